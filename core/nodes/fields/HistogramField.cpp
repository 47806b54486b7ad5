/*
 * Draws a histogram by rendering a widget that stays outside the scene. The row holds channel,
 * scale, width and compression itself; histogram() builds the widget from them on first use, and
 * the setters afterwards write to both. setImage() hands the image to the widget, whose
 * histogramBuilt signal makes the row repaint and emit its own.
 */
#include "core/nodes/fields/HistogramField.h"

#include <QPainter>

#include <utility>

#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

namespace {

constexpr int HistogramWidth = 182;
constexpr int NormalHeight = 150;
constexpr int CompressedHeight = 75;

} // namespace

HistogramField::HistogramField(QString name, HistogramWidget::Channel channel, HistogramWidget::Scale scale,
                               QGraphicsItem* parent)
    : InputField(std::move(name), parent, nullptr, QString())
    , m_channel(channel)
    , m_scale(scale)
    , m_width(HistogramWidth)
{
}

HistogramField::~HistogramField()
{
    // The widget is a member and outlives this destructor body, so its signals are cut off before
    // they could reach a half-destroyed row.
    if (m_histogram)
        QObject::disconnect(m_histogram.get(), nullptr, this, nullptr);
}

int HistogramField::height() const
{
    return m_compressed ? CompressedHeight : NormalHeight;
}

HistogramWidget* HistogramField::histogram() const
{
    if (!m_histogram) {
        m_histogram = std::make_unique<HistogramWidget>();
        m_histogram->setChannel(m_channel);
        m_histogram->setScale(m_scale);
        m_histogram->setFocusPolicy(Qt::NoFocus);
        m_histogram->setAttribute(Qt::WA_TranslucentBackground);
        // The layout may have set m_width long before the widget exists, so the current value is
        // used, not the 182 default.
        m_histogram->setFixedSize(m_width, height());
        // The widget is made lazily in a const method, but repainting and emitting need a
        // non-const row.
        auto* self = const_cast<HistogramField*>(this);
        connect(m_histogram.get(), qOverload<>(&HistogramWidget::histogramBuilt), self, [self] {
            self->update();
            Q_EMIT self->histogramBuilt();
        });
    }
    return m_histogram.get();
}

void HistogramField::setImage(ImagePtr image)
{
    // This overload of update() takes the image to count; it is not the plain repaint.
    histogram()->update(std::move(image));
}

void HistogramField::setChannel(HistogramWidget::Channel channel)
{
    m_channel = channel;
    // A missing widget is not made just for this; histogram() applies m_channel when it makes one.
    if (m_histogram)
        m_histogram->setChannel(channel);
    update();
}

void HistogramField::setScaleMode(HistogramWidget::Scale scale)
{
    m_scale = scale;
    if (m_histogram)
        m_histogram->setScale(scale);
    update();
}

void HistogramField::setCompressedHeight(bool compressed)
{
    m_compressed = compressed;
    if (m_histogram)
        m_histogram->setFixedHeight(height());
    update();
}

float HistogramField::minWidth() const
{
    return HistogramWidth;
}

float HistogramField::minHeight() const
{
    return float(height());
}

void HistogramField::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // Uses the same width and height as the widget's fixed size, so the empty ground and the
    // rendered histogram cover the same area.
    const QRect area(0, 0, m_width, height());
    if (m_histogram) {
        m_histogram->render(painter, QPoint(0, 0), QRegion(area));
        return;
    }
    // What the widget draws before it has counted anything.
    painter->fillRect(area, HistogramPalette::Background);
}

void HistogramField::sizeChanged(float width, float, float)
{
    m_width = RowControlDetail::Cut(width);
    if (m_histogram)
        m_histogram->setFixedWidth(m_width);
}

} // namespace Vellora
