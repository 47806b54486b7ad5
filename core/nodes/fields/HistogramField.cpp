#include "core/nodes/fields/HistogramField.h"

#include <QGraphicsProxyWidget>

#include <utility>

#include "core/nodes/fields/RowControl_p.h"

namespace Vellora {

namespace {

constexpr int HistogramWidth = 182;
constexpr int NormalHeight = 150;
constexpr int CompressedHeight = 75;

} // namespace

HistogramField::HistogramField(QString name, HistogramWidget::Channel channel, HistogramWidget::Scale scale,
                               QGraphicsItem* parent)
    : InputField(std::move(name), parent, nullptr, QString())
    , m_histogram(new HistogramWidget)
{
    m_histogram->setChannel(channel);
    m_histogram->setScale(scale);
    m_histogram->setFixedWidth(HistogramWidth);
    m_histogram->setFocusPolicy(Qt::NoFocus);
    m_histogram->setFixedHeight(NormalHeight);
    RowControlDetail::PrepareControl(m_histogram);
    connect(m_histogram, qOverload<>(&HistogramWidget::histogramBuilt), this, &HistogramField::histogramBuilt);
}

HistogramField::~HistogramField()
{
    RowControlDetail::ReleaseControl(this, m_histogram, m_proxy);
}

void HistogramField::setImage(ImagePtr image)
{
    m_histogram->update(std::move(image));
}

void HistogramField::setChannel(HistogramWidget::Channel channel)
{
    m_histogram->setChannel(channel);
}

void HistogramField::setScaleMode(HistogramWidget::Scale scale)
{
    m_histogram->setScale(scale);
}

void HistogramField::setCompressedHeight(bool compressed)
{
    m_histogram->setFixedHeight(compressed ? CompressedHeight : NormalHeight);
}

float HistogramField::minWidth() const
{
    return HistogramWidth;
}

float HistogramField::minHeight() const
{
    return float(m_histogram->minimumHeight());
}

void HistogramField::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void HistogramField::addedToScene()
{
    m_proxy = RowControlDetail::EmbedControl(this, m_histogram, QPointF(0, 0));
    m_proxy->setFocusPolicy(Qt::NoFocus);
}

void HistogramField::sizeChanged(float width, float, float)
{
    RowControlDetail::FixWidth(m_histogram, width);
}

} // namespace Vellora
