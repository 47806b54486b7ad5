#include "core/nodes/fields/SliderInputField.h"

#include <QGraphicsProxyWidget>

#include <utility>

#include "core/nodes/fields/RowControl_p.h"

namespace Vellora {

SliderInputField::SliderInputField(QString name, QGraphicsItem* parent, QString displayName, const QString& min,
                                   const QString& max, const QString& value, PrecisionSlider::NumberMode mode,
                                   PrecisionSlider::DisplayStyle style)
    : InputField(std::move(name), parent, nullptr, displayName)
    , m_slider(new PrecisionSlider(displayName, min, max, value, mode, style))
{
    RowControlDetail::PrepareControl(m_slider);
    connect(m_slider, qOverload<const QString&>(&PrecisionSlider::valueChanged), this,
            &SliderInputField::valueChanged);
}

SliderInputField::~SliderInputField()
{
    RowControlDetail::ReleaseControl(this, m_slider, m_proxy);
}

QString SliderInputField::value() const
{
    return m_slider->valueAsString();
}

void SliderInputField::setValue(const QString& value)
{
    m_slider->setValue(value);
}

void SliderInputField::setGradient(const QVector<QPair<double, QColor>>& stops)
{
    m_slider->setGradient(stops);
}

void SliderInputField::setPostfix(const QString& postfix)
{
    m_slider->setPostfix(postfix);
}

float SliderInputField::minWidth() const
{
    return float(m_slider->minimumSizeHint().width());
}

float SliderInputField::minHeight() const
{
    return float(m_slider->minimumSizeHint().height());
}

float SliderInputField::labelWidth() const
{
    return 0;
}

void SliderInputField::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void SliderInputField::addedToScene()
{
    m_proxy = RowControlDetail::EmbedControl(this, m_slider, QPointF(0, 0));
}

void SliderInputField::sizeChanged(float width, float height, float)
{
    if (!m_proxy)
        return;
    RowControlDetail::FixSize(m_slider, width, height);
}

} // namespace Vellora
