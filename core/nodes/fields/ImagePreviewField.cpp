#include "core/nodes/fields/ImagePreviewField.h"

#include <QPainter>
#include <QSettings>

#include <functional>
#include <utility>

#include "core/image/FilterMethod.h"
#include "core/nodes/fields/ImagePreviewFieldThumbnailJob_p.h"
#include "core/ops/Gradients.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

namespace {

constexpr unsigned int CheckerCellSize = 32;
const QColor CheckerGround(208, 208, 208);
const QColor CheckerCell(129, 129, 129);

} // namespace

ImagePreviewField::ImagePreviewField(QString name, QGraphicsItem* parent)
    : InputField(std::move(name), parent, nullptr, QString())
{
}

void ImagePreviewField::setImage(ImagePtr image)
{
    const QSettings settings;
    ImagePreviewFieldThumbnailJob job;
    job.image = std::move(image);
    job.withoutColorManagement =
        settings.value(QStringLiteral("settings/colormanagement/thumbnails"), QStringLiteral("No")).toString()
        == QLatin1String("No");
    job.filter = InterpolationToFilter(
        settings.value(QStringLiteral("settings/performance/interpolation/thumbnail"), QStringLiteral("Nearest Neighbor"))
            .toString());
    if (!m_queue) {
        m_queue = std::make_unique<BackgroundWorkQueue>();
        connect(m_queue.get(), qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished),
                this, &ImagePreviewField::imageFinished);
    }
    // Only the newest image matters: a thumbnail still waiting is dropped.
    m_queue->queueWork(std::function<QImage()>(std::move(job)), 0, true, false, QVariant());
}

void ImagePreviewField::imageFinished(const QImage& image, int)
{
    m_image = image;
    if (!m_image.isNull() && m_checkerboard.size() != m_image.size()) {
        m_checkerboard = QImage(m_image.size(), QImage::Format_ARGB32_Premultiplied);
        Checkerboard(m_checkerboard, CheckerCellSize, CheckerCellSize, CheckerGround, CheckerCell);
    }
    Q_EMIT imageChanged();
    update();
}

float ImagePreviewField::minWidth() const
{
    return float(ImagePreviewFieldThumbnailJob::Side);
}

float ImagePreviewField::minHeight() const
{
    return m_image.isNull() ? 0.0f : float(m_image.height());
}

void ImagePreviewField::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setPen(Qt::transparent);
    if (m_image.isNull())
        return;
    const QRectF row = rect();
    const int x = qRound(row.x());
    const int y = qRound(row.y());
    const int width = qRound(row.width());

    painter->save();
    painter->translate(x + (width - m_image.width()) / 2, y);
    painter->drawImage(0, 0, m_checkerboard);
    const QRect whole(0, 0, m_image.width(), m_image.height());
    painter->drawImage(whole, m_image, whole);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(StylePalette::HeaderGradientStart, 0));
    painter->drawRect(whole);
    painter->setPen(QPen(StylePalette::HeaderGradientStart, 1.5));
    painter->drawRect(whole);
    painter->restore();
}

} // namespace Vellora
