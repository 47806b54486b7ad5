/*
 * Draws the node graph into a picture and writes it to an image file, with a live preview of the
 * result. Preview and file go through the same drawing routine and differ only in the
 * checkerboard, which shows transparency in the preview. A change of an option or of the window
 * size redraws at full size and scales the result to the preview area. The drawing borrows the
 * live scene: it hides selection marks and canvas items while rendering and must put them back
 * before it returns.
 */
#include "app/export/ExportGraphDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cerrno>
#include <functional>
#include <vector>

#include "app/graph/Graph.h"
#include "app/graph/GraphicsView.h"
#include "core/image/ImageLimits.h"
#include "core/image/Platform.h"
#include "core/image/files/SaveFile.h"
#include "core/nodes/Node.h"
#include "core/ops/Gradients.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/color/ColorPushButton.h"

namespace {

// The major spacing is five times the minor one (5 x 41 = 205), so a major cell spans five minor
// ones.
constexpr int GridMinorSpacing = 41;
constexpr int GridMajorSpacing = 205;
constexpr int CheckerboardCell = 32;
// Top-level items below this lie behind the graph (the canvas) and stay out of the picture.
constexpr qreal BehindGraphZ = -50;

// The file's format: its suffix when Qt can write that; PNG, the format the
// export offers, for a name without one. Empty for a suffix no writer knows:
// such a name is refused rather than given another format's bytes.
QByteArray writerFormatFor(const QString& filePath)
{
    // Only the part after the last dot counts, in lower case as Qt lists its formats:
    // "graph.v2.PNG" gives "png", while plain "graph" has an empty suffix and becomes PNG.
    const QByteArray suffix = QFileInfo(filePath).suffix().toLower().toLatin1();
    if (suffix.isEmpty())
        return QByteArrayLiteral("png");
    return QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

const QString WriteFailedText = QStringLiteral("Unable to save to file system. Please make sure you have available "
                                               "disk space and the required permissions and then try again.");

// Beside the target, renamed over it (a link there included) only once the
// whole picture is written. The name is taken before the picture is drawn:
// a folder there is said at once. Empty on success, else why it failed.
QString writePicture(const QString& filePath, const QByteArray& format, const std::function<QImage()>& draw)
{
    Vellora::SaveFile file(filePath);
    if (!file.open())
        return file.error() == EISDIR ? QStringLiteral("Unable to save to file system. A folder already has this "
                                                       "name. Please choose another name and then try again.")
                                      : WriteFailedText;
    const QImage picture = draw();
    if (picture.isNull())
        return WriteFailedText;
    QImageWriter writer(file.device(), format);
    // commit() is reached only when write() has succeeded, so an incomplete picture does not
    // replace the target.
    return writer.write(picture) && file.commit() ? QString() : WriteFailedText;
}

} // namespace

ExportGraphDialog::ExportGraphDialog(const QString& filePath, NodeNetwork::Graph* graph, QGraphicsScene* scene,
                                     QGraphicsView* view, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , m_filePath(filePath)
    , m_graph(graph)
    , m_scene(scene)
    , m_view(view)
{
    setWindowTitle(QStringLiteral("Export Graph Settings"));

    m_formLayout = new QFormLayout;
    m_formLayout->setContentsMargins(25, 25, 25, 25);

    m_paddingSpinBox = new QSpinBox(this);
    m_paddingSpinBox->setRange(0, 1000);
    m_paddingSpinBox->setValue(100);
    m_formLayout->addRow(QStringLiteral("Padding"), m_paddingSpinBox);

    m_backgroundColorButton = new Vellora::ColorPushButton(true, this);
    m_backgroundColorButton->setColor(m_view->backgroundBrush().color());
    m_formLayout->addRow(QStringLiteral("Background Color"), m_backgroundColorButton);

    m_gridCheckBox = new QCheckBox(QStringLiteral("Background Grid"), this);
    m_gridCheckBox->setChecked(true);
    m_formLayout->addRow(m_gridCheckBox);

    // The grid colour widgets are created without a place in the form; placeGridColorRows()
    // inserts or removes their rows as the check box asks.
    m_gridMajorColorLabel = new QLabel(QStringLiteral("Grid Major Color"), this);
    m_gridMajorColorButton = new Vellora::ColorPushButton(true, this);
    m_gridMajorColorButton->setColor(StylePalette::GridMajor);
    m_gridMinorColorLabel = new QLabel(QStringLiteral("Grid Minor Color"), this);
    m_gridMinorColorButton = new Vellora::ColorPushButton(true, this);
    m_gridMinorColorButton->setColor(StylePalette::GridMinor);

    m_watermarkCheckBox = new QCheckBox(QStringLiteral("Vellora Watermark"), this);
    m_watermarkCheckBox->setChecked(true);
    m_formLayout->addRow(m_watermarkCheckBox);

    m_previewLabel = new QLabel(this);
    m_previewLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_previewLabel->setScaledContents(true);
    m_previewScrollArea = new QScrollArea(this);
    m_previewScrollArea->setBackgroundRole(QPalette::Window);
    m_previewScrollArea->setAlignment(Qt::AlignCenter);
    m_previewScrollArea->setWidget(m_previewLabel);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->addButton(QStringLiteral("Export"), QDialogButtonBox::AcceptRole);

    auto* row = new QHBoxLayout;
    row->addLayout(m_formLayout);
    row->addWidget(m_previewScrollArea, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);

    // Connected only now, after the start values are set, so that setting them does not draw with
    // widgets that do not exist yet.
    connect(m_paddingSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &ExportGraphDialog::refreshPreview);
    for (Vellora::ColorPushButton* button : {m_backgroundColorButton, m_gridMajorColorButton, m_gridMinorColorButton})
        connect(button, QOverload<QColor>::of(&Vellora::ColorPushButton::valueChanged), this,
                &ExportGraphDialog::refreshPreview);
    connect(m_gridCheckBox, &QCheckBox::toggled, this, &ExportGraphDialog::refreshPreview);
    connect(m_watermarkCheckBox, &QCheckBox::toggled, this, &ExportGraphDialog::refreshPreview);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportGraphDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportGraphDialog::reject);

    // Opened at its size hint, the preview would be a thumbnail in a corner
    // of the screen: it gets most of the screen the dialog opens on.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Three quarters of the free area, but not below the size hint: 1920 x 1040 gives 1440 x 780.
    // Without a screen the size is left to the layout.
    if (screen)
        resize((screen->availableGeometry().size() * 3 / 4).expandedTo(sizeHint()));

    refreshPreview();
}

QImage ExportGraphDialog::renderGraphImage(NodeNetwork::Graph* graph, QGraphicsScene* scene, int padding,
                                           bool checkerboard, const QColor& backgroundColor, bool grid,
                                           const QColor& gridMajorColor, const QColor& gridMinorColor, bool watermark)
{
    QImage picture;
    renderGraphImageInto(picture, graph, scene, padding, checkerboard, backgroundColor, grid, gridMajorColor,
                         gridMinorColor, watermark);
    return picture;
}

void ExportGraphDialog::renderGraphImageInto(QImage& picture, NodeNetwork::Graph* graph, QGraphicsScene* scene,
                                             int padding, bool checkerboard, const QColor& backgroundColor, bool grid,
                                             const QColor& gridMajorColor, const QColor& gridMinorColor,
                                             bool watermark)
{
    // Padding goes on each of the four sides: nodes covering 800 x 600 with padding 100 give 1000
    // x 800.
    const QRectF source = graph->nodesBoundingRect().adjusted(-padding, -padding, padding, padding);
    // Checked before allocating: the nodes may lie arbitrarily far apart.
    const bool allowed = Vellora::IsComputedImageSizeAllowed(source.width(), source.height());
    // Converted only after the check, since turning a double beyond the range of int into an int
    // is undefined. A refused size becomes 0 and takes the same way out as an empty one, with a
    // null picture.
    const int width = allowed ? int(source.width()) : 0;
    const int height = allowed ? int(source.height()) : 0;
    if (width <= 0 || height <= 0) {
        picture = QImage();
        return;
    }
    // The old buffer is reused only when size and format fit and no other QImage shares it.
    // Painting on a shared one would first copy all its pixels, only for them to be cleared.
    if (picture.size() != QSize(width, height) || picture.format() != QImage::Format_ARGB32_Premultiplied
        || !picture.isDetached())
        picture = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return;
    picture.fill(Qt::transparent);

    if (checkerboard)
        Checkerboard(picture, CheckerboardCell, CheckerboardCell, QColor(208, 208, 208, 255),
                     QColor(129, 129, 129, 255));

    QPainter painter(&picture);
    // Blended over what is there: an opaque colour covers the checkerboard, a translucent one lets
    // it through and stays translucent in the file.
    painter.fillRect(picture.rect(), QBrush(backgroundColor));

    // Counted from the picture's corner, not from the scene origin.
    if (grid) {
        const QRectF area(0, 0, width, height);
        NodeNetwork::DrawGrid(&painter, area, gridMinorColor, GridMinorSpacing);
        NodeNetwork::DrawGrid(&painter, area, gridMajorColor, GridMajorSpacing);
    }

    // The picture shows the graph, not the editing state. Only items that were
    // shown are hidden, so only those are shown again.
    scene->setFocusItem(nullptr);
    // Selection marks are switched off here and on again after rendering; returning in between
    // would leave the editor without them.
    for (Vellora::Node* node : graph->nodes())
        node->setDrawSelection(false);
    std::vector<QGraphicsItem*> hidden;
    for (QGraphicsItem* item : scene->items()) {
        // Children are skipped because they disappear with their parent. The bound itself is not
        // hidden: an item at -60 is left out, one at -50 is drawn.
        if (!item->parentItem() && item->zValue() < BehindGraphZ && item->isVisible()) {
            item->hide();
            hidden.push_back(item);
        }
    }

    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // The empty target means the whole picture. As that has the size of `source`, cut to whole
    // numbers, a scene unit comes out as about one pixel.
    scene->render(&painter, QRectF(), source);

    for (Vellora::Node* node : graph->nodes())
        node->setDrawSelection(true);
    for (QGraphicsItem* item : hidden)
        item->show();

    if (watermark) {
        const QImage mark(Vellora::Platform::IconsDirectory() + QStringLiteral("vellora_watermark.png"));
        // A file that cannot be loaded gives a null image and simply no mark. Otherwise the mark
        // goes to the lower right corner: one 200 wide in a picture 1000 wide starts at 800.
        if (!mark.isNull())
            painter.drawImage(width - mark.width(), height - mark.height(), mark);
    }
    painter.end();
}

QImage ExportGraphDialog::renderGraphImagePrivate(bool checkerboard) const
{
    // Drawn into the picture kept from the last drawing, the file's as well:
    // one picture of many megapixels at a time.
    renderGraphImageInto(m_picture, m_graph, m_scene, m_paddingSpinBox->value(), checkerboard,
                         m_backgroundColorButton->qColor(), m_gridCheckBox->isChecked(),
                         m_gridMajorColorButton->qColor(), m_gridMinorColorButton->qColor(),
                         m_watermarkCheckBox->isChecked());
    return m_picture;
}

void ExportGraphDialog::refreshPreview()
{
    const QImage picture = renderGraphImagePrivate(true);
    // The room inside the frame: a picture as large as the whole area would
    // bring up scroll bars and hide its own edges.
    const QImage scaled = picture.scaled(m_previewScrollArea->maximumViewportSize(), Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
    // A 1000 x 800 picture in a 500 x 500 area becomes 500 x 400, and a smaller one is enlarged. A
    // null picture stays null, which shrinks the label to nothing.
    m_previewLabel->setPixmap(QPixmap::fromImage(scaled));
    m_previewLabel->resize(scaled.size());
    placeGridColorRows(m_gridCheckBox->isChecked());
}

void ExportGraphDialog::placeGridColorRows(bool shown)
{
    int majorRow = -1;
    QFormLayout::ItemRole role;
    // A widget outside the layout yields row -1. The two colour rows go in and out together, so
    // the major one answers for both.
    m_formLayout->getWidgetPosition(m_gridMajorColorButton, &majorRow, &role);
    const bool placed = majorRow >= 0;
    if (shown && !placed) {
        // The colours go right below the check box: with that in row 2 they take rows 3 and 4, and
        // the watermark row moves from 3 to 5.
        int gridRow = -1;
        m_formLayout->getWidgetPosition(m_gridCheckBox, &gridRow, &role);
        m_formLayout->insertRow(gridRow + 1, m_gridMajorColorLabel, m_gridMajorColorButton);
        m_formLayout->insertRow(gridRow + 2, m_gridMinorColorLabel, m_gridMinorColorButton);
    } else if (!shown && placed) {
        // The widgets are taken out, not deleted: they come back with their colours.
        for (QWidget* field : {m_gridMajorColorButton, m_gridMinorColorButton}) {
            // takeRow() hands the layout items to the caller, who has to delete them; label and
            // button stay children of the dialog.
            const QFormLayout::TakeRowResult taken = m_formLayout->takeRow(field);
            delete taken.labelItem;
            delete taken.fieldItem;
        }
    }
    // Leaving the layout does not hide a widget; still visible, it would stay at its old place
    // over the other rows.
    QWidget* const rowWidgets[] = {m_gridMajorColorLabel, m_gridMajorColorButton, m_gridMinorColorLabel,
                                   m_gridMinorColorButton};
    for (QWidget* widget : rowWidgets)
        widget->setVisible(shown);
}

// Draws again at full size without the checkerboard instead of saving the preview. The suffix is
// checked first, so an unknown one is refused before a file is opened. After a failure the dialog
// closes with Accepted too, once the message is dismissed.
void ExportGraphDialog::accept()
{
    const QByteArray format = writerFormatFor(m_filePath);
    const QFileInfo file(m_filePath);
    QString failure;
    if (format.isEmpty())
        failure = QStringLiteral("Unable to save \"%1\": Vellora cannot write pictures as \".%2\" files. Please "
                                 "choose a name ending in \".png\" and then try again.")
                      .arg(file.fileName(), file.suffix());
    else
        failure = writePicture(m_filePath, format, [this] { return renderGraphImagePrivate(false); });
    if (!failure.isEmpty())
        QMessageBox::critical(parentWidget(), QStringLiteral("Export Graph Image Failed"), failure, QMessageBox::Ok);
    QDialog::accept();
}

void ExportGraphDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    refreshPreview();
}
