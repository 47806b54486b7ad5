#include "core/nodes/fields/RangeSliderInputField.h"

#include <QGraphicsProxyWidget>

#include <utility>

#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/StyleSheet.h"

namespace Vellora {

RangeSliderInputField::RangeSliderInputField(QString name, QGraphicsItem* parent, QString displayName,
                                             const QString& min, const QString& max, const QString& left,
                                             const QString& right)
    : InputField(std::move(name), parent, nullptr, displayName)
    , m_rangeSlider(new PrecisionRangeSlider(displayName, min, max, left, right))
{
    m_rangeSlider->setStyleSheet(StyleSheetText(QStringLiteral("slider.css")));
    RowControlDetail::PrepareControl(m_rangeSlider);
    connect(m_rangeSlider, &PrecisionRangeSlider::valueChanged, this, &RangeSliderInputField::valueChanged);
}

RangeSliderInputField::~RangeSliderInputField()
{
    RowControlDetail::ReleaseControl(this, m_rangeSlider, m_proxy);
}

PrecisionRangeSlider::RangeValue RangeSliderInputField::value() const
{
    return m_rangeSlider->value();
}

void RangeSliderInputField::setValue(const PrecisionRangeSlider::RangeValue& value)
{
    m_rangeSlider->setValue(value);
}

void RangeSliderInputField::setGrooveGradient(const QVector<QPair<double, QColor>>& stops)
{
    m_rangeSlider->setGrooveGradient(stops);
}

void RangeSliderInputField::setBarGradient(const QVector<QPair<double, QColor>>& stops)
{
    m_rangeSlider->setBarGradient(stops);
}

float RangeSliderInputField::minWidth() const
{
    return float(m_rangeSlider->minimumSizeHint().width());
}

float RangeSliderInputField::minHeight() const
{
    return float(m_rangeSlider->minimumSizeHint().height());
}

float RangeSliderInputField::labelWidth() const
{
    return 0;
}

void RangeSliderInputField::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void RangeSliderInputField::addedToScene()
{
    m_proxy = RowControlDetail::EmbedControl(this, m_rangeSlider, QPointF(0, 0));
}

void RangeSliderInputField::sizeChanged(float width, float height, float)
{
    if (!m_proxy)
        return;
    RowControlDetail::FixSize(m_rangeSlider, width, height);
}

} // namespace Vellora
