/*
 * Lets a node row show a two-handle range slider while the row's own members stay the source of
 * truth. The constructor hands a SceneControl three callbacks that build a control from those
 * members, load the value into it and connect its change signal. A new value goes to a control
 * first and comes back through rangeSliderValueChanged, so m_value holds the text as the control
 * reports it. Settings that shape the control are also part of a key, which has to be renewed
 * whenever one of them changes.
 */
#include "core/nodes/fields/RangeSliderInputField.h"

#include <utility>

#include "core/nodes/SceneControl.h"
#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/StyleSheet.h"

namespace Vellora {

RangeSliderInputField::RangeSliderInputField(QString name, QGraphicsItem* parent, QString displayName,
                                             const QString& min, const QString& max, const QString& left,
                                             const QString& right)
    : InputField(std::move(name), parent, nullptr, displayName)
    , m_caption(displayName)
    , m_minimum(min)
    , m_maximum(max)
    , m_value{left, right}
{
    SceneControl::Kind kind;
    // Reads the members when it is called, not copies taken here, so a control built later starts
    // with the current value and gradients.
    kind.make = [this]() -> QWidget* {
        auto* rangeSlider = new PrecisionRangeSlider(m_caption, m_minimum, m_maximum, m_value.left, m_value.right);
        rangeSlider->setStyleSheet(StyleSheetText(QStringLiteral("slider.css")));
        if (!m_grooveGradient.isEmpty())
            rangeSlider->setGrooveGradient(m_grooveGradient);
        if (!m_barGradient.isEmpty())
            rangeSlider->setBarGradient(m_barGradient);
        return rangeSlider;
    };
    kind.set = [this](QWidget& control) { static_cast<PrecisionRangeSlider&>(control).setValue(m_value); };
    kind.wire = [this](QWidget& control) {
        connect(static_cast<PrecisionRangeSlider*>(&control), &PrecisionRangeSlider::valueChanged, this,
                &RangeSliderInputField::rangeSliderValueChanged);
    };
    // controlKey() and the callbacks read the members, so these have to be filled first. Both
    // gradients are still empty here and enter the key through their setters.
    m_control = new SceneControl(this, this, std::move(kind), controlKey());
    // As the range slider takes its ends when it is made.
    m_value = static_cast<PrecisionRangeSlider*>(m_control->measured())->value();
}

RangeSliderInputField::~RangeSliderInputField()
{
    // Done while the members that the callbacks reach through this still exist.
    m_control->detach();
}

QString RangeSliderInputField::controlKey() const
{
    // The value is not a part, so moving a handle leaves the key unchanged.
    return RowControlDetail::Key({QStringLiteral("rangeslider"), m_caption, m_minimum, m_maximum,
                                  RowControlDetail::StopsText(m_grooveGradient),
                                  RowControlDetail::StopsText(m_barGradient)});
}

PrecisionRangeSlider* RangeSliderInputField::rangeSlider() const
{
    return static_cast<PrecisionRangeSlider*>(m_control->keep());
}

QGraphicsProxyWidget* RangeSliderInputField::proxy() const
{
    return m_control->proxy();
}

PrecisionRangeSlider::RangeValue RangeSliderInputField::value() const
{
    return m_value;
}

void RangeSliderInputField::setValue(const PrecisionRangeSlider::RangeValue& value)
{
    // m_value is not assigned here; it follows when the control emits valueChanged. The lambda
    // refers to the caller's value, so it must not outlive this call.
    m_control->use([&value](QWidget& control) { static_cast<PrecisionRangeSlider&>(control).setValue(value); });
}

void RangeSliderInputField::rangeSliderValueChanged(const PrecisionRangeSlider::RangeValue& value)
{
    // Stored before the signal goes out, so listeners that call value() read the new pair.
    m_value = value;
    m_control->update();
    Q_EMIT valueChanged();
}

void RangeSliderInputField::setGrooveGradient(const QVector<QPair<double, QColor>>& stops)
{
    m_grooveGradient = stops;
    // With no live control the stored stops are enough, because make applies them later. The key
    // comes last since it is built from the stored stops.
    if (auto* live = static_cast<PrecisionRangeSlider*>(m_control->liveControl()))
        live->setGrooveGradient(stops);
    m_control->setKey(controlKey());
}

void RangeSliderInputField::setBarGradient(const QVector<QPair<double, QColor>>& stops)
{
    m_barGradient = stops;
    if (auto* live = static_cast<PrecisionRangeSlider*>(m_control->liveControl()))
        live->setBarGradient(stops);
    m_control->setKey(controlKey());
}

float RangeSliderInputField::minWidth() const
{
    return float(m_control->measured()->minimumSizeHint().width());
}

float RangeSliderInputField::minHeight() const
{
    return float(m_control->measured()->minimumSizeHint().height());
}

float RangeSliderInputField::labelWidth() const
{
    return 0;
}

void RangeSliderInputField::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void RangeSliderInputField::sizeChanged(float width, float height, float)
{
    // Fractions are dropped: a row 200.7 wide gives a control 200 wide.
    m_control->setControlGeometry(QPointF(0, 0), RowControlDetail::Cut(width), RowControlDetail::Cut(height));
}

} // namespace Vellora
