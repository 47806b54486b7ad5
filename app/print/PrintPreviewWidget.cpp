#include "app/print/PrintPreviewWidget.h"

#include <QBrush>
#include <QPainter>
#include <QTimer>
#include <QVariant>

#include <limits>

#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "app/print/PageUnits.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/store/ImageInfo.h"
#include "core/ops/ColorConversion.h"
#include "core/widgets/Palettes.h"

namespace {

const QString ImageField = QStringLiteral("image");

// The picture's size at full resolution, from a geometry pass of a
// controller of its own: no pixel is computed and nothing is kept.
QSize measurePicture(const NodeNetwork::State& state, std::uint64_t renderNodeId)
{
    PixelController controller;
    PixelController::WorkOrder order = controller.CachelessRender(state);
    PixelControllerWorker worker(&order, nullptr);
    worker.processForGeometry(nullptr);
    controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);

    Vellora::NodeData node;
    controller.cache().QueryNodeFromBestLevel(renderNodeId, node);
    const QVariant value = node.inputs.value(ImageField);
    if (value.userType() != qMetaTypeId<Vellora::ImageInfo>())
        return QSize(0, 0);
    const auto info = value.value<Vellora::ImageInfo>();
    const unsigned int largest = unsigned(std::numeric_limits<int>::max());
    if (info.width > largest || info.height > largest)
        return QSize(0, 0);
    return QSize(int(info.width), int(info.height));
}

QPageLayout zeroMarginLayout(const QPageSize& size, QPageLayout::Orientation orientation)
{
    return QPageLayout(size, orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Unit(size.definitionUnits()),
                       QMarginsF(0, 0, 0, 0));
}

} // namespace

PrintPreviewWidget::PrintPreviewWidget(const NodeNetwork::State& state, unsigned long renderNodeId, QWidget* parent)
    : QWidget(parent)
    , m_renderNodeId(renderNodeId)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumWidth(150);

    m_imageSize = measurePicture(state, m_renderNodeId);

    // Keeps the placeholder moving while the render runs.
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setInterval(66);
    connect(m_repaintTimer, &QTimer::timeout, this, [this] { update(); });
    m_repaintTimer->start();

    connect(&m_scheduler, &PixelControllerScheduler::ProgressUpdated, this,
            &PrintPreviewWidget::renderProgressUpdatedPrivate);
    connect(&m_scheduler, &PixelControllerScheduler::RenderFinished, this,
            QOverload<>::of(&PrintPreviewWidget::renderFinished));
    // An order that finished nothing sends no RenderFinished; its end still comes.
    connect(&m_scheduler, &PixelControllerScheduler::WorkOrderEnded, this, &PrintPreviewWidget::renderEnded);

    m_scheduler.AddLevel(QSize(-1, -1));
    m_scheduler.RenderNode(state, m_renderNodeId);
}

// The scheduler, a member, stops the render and waits for its thread; it
// sends nothing more, so no receiver here runs once the widget is going.
PrintPreviewWidget::~PrintPreviewWidget() = default;

bool PrintPreviewWidget::isImagePrintable() const
{
    return m_imageSize.width() >= 1 && m_imageSize.height() >= 1;
}

Vellora::ImagePtr PrintPreviewWidget::image() const
{
    return m_image;
}

QSize PrintPreviewWidget::imageSize() const
{
    return m_imageSize;
}

bool PrintPreviewWidget::isRendering() const
{
    return m_repaintTimer->isActive();
}

QSize PrintPreviewWidget::pageSizePixels(int dpi) const
{
    return m_pageSize.sizePixels(dpi);
}

QRect PrintPreviewWidget::imageRectPixels(int dpi) const
{
    // The picture's rectangle as the margins it leaves on the oriented page:
    // QPageLayout then puts its edges on whole pixels.
    QPageLayout layout = zeroMarginLayout(m_pageSize, m_orientation);
    const QRectF full = layout.fullRect();
    layout.setMode(QPageLayout::FullPageMode);
    layout.setMargins(QMarginsF(m_imageLeft, m_imageTop, full.width() - m_imageLeft - m_imageWidth,
                                full.height() - m_imageTop - m_imageHeight));
    layout.setMode(QPageLayout::StandardMode);
    return layout.paintRectPixels(dpi);
}

void PrintPreviewWidget::setPageOrientation(QPageLayout::Orientation newOrientation)
{
    m_orientation = newOrientation;
    update();
}

void PrintPreviewWidget::setPageSize(QPageSize newPageSize)
{
    const QPageLayout::Unit previousUnits = definitionUnits();
    m_pageSize = newPageSize.isValid() ? newPageSize : QPageSize(QPageSize::Letter);
    m_hardMargins = mapMarginsToPage(m_hardMargins, previousUnits);
    update();
}

void PrintPreviewWidget::setHardMargins(QMarginsF newHardMargins, QPageLayout::Unit unit)
{
    m_hardMargins = mapMarginsToPage(newHardMargins, unit);
    update();
}

void PrintPreviewWidget::setPageImagePosition(float left, float top, QPageLayout::Unit unit)
{
    m_imageLeft = MapFromUnitToUnit(double(left), unit, definitionUnits());
    m_imageTop = MapFromUnitToUnit(double(top), unit, definitionUnits());
    update();
}

void PrintPreviewWidget::setPageImageSize(float width, float height, QPageLayout::Unit unit)
{
    m_imageWidth = MapFromUnitToUnit(double(width), unit, definitionUnits());
    m_imageHeight = MapFromUnitToUnit(double(height), unit, definitionUnits());
    update();
}

void PrintPreviewWidget::setSoftProofing(bool enable, QByteArray printerProfile, cmsUInt32Number renderingIntent,
                                         bool showOutOfGammut, bool enableBlackPointCompensation)
{
    const bool repaint = enable || enable != m_softProof;
    m_softProof = enable;
    m_printerProfile = printerProfile;
    m_renderingIntent = renderingIntent;
    m_showOutOfGamut = showOutOfGammut;
    m_blackPointCompensation = enableBlackPointCompensation;
    if (repaint)
        update();
}

void PrintPreviewWidget::renderProgressUpdatedPrivate(int progress)
{
    m_placeholder.setProgress(progress);
    update();
    Q_EMIT renderProgressUpdated(progress);
}

void PrintPreviewWidget::renderFinished()
{
    stopRendering();
    Vellora::NodeData node;
    m_scheduler.QueryNodeFromBestLevel(m_renderNodeId, node);
    const QVariant value = node.inputs.value(ImageField);
    m_image = value.userType() == qMetaTypeId<Vellora::ImagePtr>() ? value.value<Vellora::ImagePtr>()
                                                                   : Vellora::ImagePtr();
    update();
    if (m_image)
        Q_EMIT renderFinished(m_image);
    else
        Q_EMIT renderEndedWithoutImage();
}

void PrintPreviewWidget::renderEnded()
{
    // Only an order that finished nothing is still rendering here.
    if (!isRendering())
        return;
    stopRendering();
    update();
    Q_EMIT renderEndedWithoutImage();
}

void PrintPreviewWidget::stopRendering()
{
    m_repaintTimer->stop();
}

QMarginsF PrintPreviewWidget::mapMarginsToPage(const QMarginsF& margins, QPageLayout::Unit unit) const
{
    // A standard-mode layout refuses margins that do not fit the page, and
    // then keeps its own, 0.
    QPageLayout layout = zeroMarginLayout(m_pageSize, m_orientation);
    const QPageLayout::Unit units = layout.units();
    layout.setUnits(unit);
    layout.setMargins(margins);
    layout.setUnits(units);
    return layout.margins();
}

QPageLayout::Unit PrintPreviewWidget::definitionUnits() const
{
    return QPageLayout::Unit(m_pageSize.definitionUnits());
}

bool PrintPreviewWidget::PictureKey::operator==(const PictureKey& other) const
{
    return image == other.image && softProof == other.softProof && printerProfile == other.printerProfile
           && renderingIntent == other.renderingIntent && showOutOfGamut == other.showOutOfGamut
           && blackPointCompensation == other.blackPointCompensation && colorManaged == other.colorManaged
           && displayProfile == other.displayProfile && displayIntent == other.displayIntent;
}

const QImage& PrintPreviewWidget::shownPicture()
{
    // A paint converts a full-resolution picture only when what it shows
    // changed: repaints while the layout is edited cost a scaled draw.
    PictureKey key;
    key.image = m_image;
    key.softProof = m_softProof;
    if (m_softProof) {
        key.printerProfile = m_printerProfile;
        key.renderingIntent = m_renderingIntent;
        key.showOutOfGamut = m_showOutOfGamut;
        key.blackPointCompensation = m_blackPointCompensation;
        key.colorManaged = Vellora::ColorManager::isColorManagementEnabled();
        key.displayProfile = Vellora::ColorManager::displayProfileAsHash();
        key.displayIntent = Vellora::ColorManager::getDisplayRenderingIntent();
    }
    if (key == m_pictureKey && !m_picture.isNull())
        return m_picture;

    m_picture = QImage();
    if (m_softProof) {
        const Vellora::Image proofed = SoftProof(*m_image, m_printerProfile, m_renderingIntent, m_showOutOfGamut,
                                                 m_blackPointCompensation);
        m_picture = Vellora::ColorTransformer::toQImage(proofed, false);
    } else {
        // The samples as they are: the page shows what the printer is sent.
        m_picture = Vellora::ColorTransformer::toQImage(*m_image, true);
    }
    // Drawn in Difference mode, the inverted picture shows its own colours
    // over the white printable area and altered ones over the border.
    m_picture.invertPixels(QImage::InvertRgb);
    m_pictureKey = key;
    return m_picture;
}

void PrintPreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.fillRect(rect(), StylePalette::CanvasBackground);

    const QRectF available(15, 15, width() - 30, height() - 30);
    const bool landscape = m_orientation == QPageLayout::Landscape;
    const QSizeF definition = m_pageSize.definitionSize();
    const QSizeF page = (landscape ? definition.transposed() : definition)
                            .scaled(available.size(), Qt::KeepAspectRatio);
    // Pixels per definition unit.
    float scale = 0.0f;
    if (definition.width() != 0)
        scale = float((landscape ? page.height() : page.width()) / definition.width());
    // On whole pixels, so that the clip below and the fills agree on its edges.
    const QRectF sheet(QRectF(available.x() + available.width() / 2 - page.width() / 2,
                              available.y() + available.height() / 2 - page.height() / 2, page.width(),
                              page.height())
                           .toRect());

    // The border hatched; the printable area white. The margins are those of
    // the portrait sheet: turned with it, its top lies on the left.
    painter.fillRect(sheet, QColor(QStringLiteral("#DEDEDE")));
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.fillRect(sheet, QBrush(QColor(QStringLiteral("#404040")), Qt::BDiagPattern));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const qreal l = m_hardMargins.left() * scale, t = m_hardMargins.top() * scale;
    const qreal r = m_hardMargins.right() * scale, b = m_hardMargins.bottom() * scale;
    const QRectF printable = landscape
                                 ? QRectF(sheet.x() + t, sheet.y() + r, sheet.width() - t - b, sheet.height() - r - l)
                                 : QRectF(sheet.x() + l, sheet.y() + t, sheet.width() - l - r, sheet.height() - t - b);
    painter.fillRect(printable, Qt::white);

    const QRectF picture(sheet.x() + scale * m_imageLeft, sheet.y() + scale * m_imageTop, scale * m_imageWidth,
                         scale * m_imageHeight);
    // A picture without a size yet is not drawn at all.
    if (picture.width() <= 0 || picture.height() <= 0)
        return;
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.setClipRect(sheet);
    if (isRendering()) {
        m_placeholder.paint(&painter, picture);
        painter.setPen(Qt::NoPen);
        painter.fillRect(picture, Qt::white);
    } else if (m_image) {
        const QImage& shown = shownPicture();
        painter.drawImage(picture, shown, QRectF(shown.rect()));
    }
}
