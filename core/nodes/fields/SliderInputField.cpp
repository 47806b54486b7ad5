/*
 * Lets a node row show a precision slider while the row keeps the caption, limits, number mode,
 * style, gradient, postfix and value text. A SceneControl builds and fills sliders from these
 * members through callbacks. Values set in code and values set by the user take the same way back:
 * the slider's signal reaches sliderValueChanged, which stores the text, refreshes the
 * SceneControl and tells the row's listeners. The gradient and postfix setters update the member,
 * then a live slider, then the key.
 */
#include "core/nodes/fields/SliderInputField.h"

#include <utility>

#include "core/nodes/SceneControl.h"
#include "core/nodes/fields/RowControl_p.h"

namespace Vellora {

SliderInputField::SliderInputField(QString name, QGraphicsItem* parent, QString displayName, const QString& min,
                                   const QString& max, const QString& value, PrecisionSlider::NumberMode mode,
                                   PrecisionSlider::DisplayStyle style)
    : InputField(std::move(name), parent, nullptr, displayName)
    , m_caption(displayName)
    , m_minimum(min)
    , m_maximum(max)
    , m_mode(mode)
    , m_style(style)
    , m_value(value)
{
    SceneControl::Kind kind;
    // Runs whenever a slider is needed, so it must apply every setting that a setter can change;
    // one left out here would be lost on the next slider made.
    kind.make = [this]() -> QWidget* {
        auto* slider = new PrecisionSlider(m_caption, m_minimum, m_maximum, m_value, m_mode, m_style);
        if (!m_gradient.isEmpty())
            slider->setGradient(m_gradient);
        slider->setPostfix(m_postfix);
        return slider;
    };
    kind.set = [this](QWidget& control) { static_cast<PrecisionSlider&>(control).setValue(m_value); };
    kind.wire = [this](QWidget& control) {
        // The overload carrying text is chosen because the slot and m_value hold text.
        connect(static_cast<PrecisionSlider*>(&control), qOverload<const QString&>(&PrecisionSlider::valueChanged),
                this, &SliderInputField::sliderValueChanged);
    };
    // The key and the callbacks read the members, so this comes after the initialisers.
    m_control = new SceneControl(this, this, std::move(kind), controlKey());
    // As the slider takes a value when it is made: read, then kept within the range.
    auto* slider = static_cast<PrecisionSlider*>(m_control->measured());
    slider->setRange(m_minimum, m_maximum);
    // Read back after setRange, so the row starts with the slider's text and not the constructor's
    // argument.
    m_value = slider->valueAsString();
}

SliderInputField::~SliderInputField()
{
    m_control->detach();
}

QString SliderInputField::controlKey() const
{
    // Mode and style enter as their integer values. The value is left out, so dragging the slider
    // does not change the key.
    return RowControlDetail::Key({QStringLiteral("slider"), m_caption, m_minimum, m_maximum,
                                  QString::number(int(m_mode)), QString::number(int(m_style)),
                                  RowControlDetail::StopsText(m_gradient), m_postfix});
}

PrecisionSlider* SliderInputField::slider() const
{
    return static_cast<PrecisionSlider*>(m_control->keep());
}

QGraphicsProxyWidget* SliderInputField::proxy() const
{
    return m_control->proxy();
}

QString SliderInputField::value() const
{
    return m_value;
}

void SliderInputField::setValue(const QString& value)
{
    // Only the slider's signal updates m_value, through sliderValueChanged.
    m_control->use([&value](QWidget& control) { static_cast<PrecisionSlider&>(control).setValue(value); });
}

void SliderInputField::sliderValueChanged(const QString& value)
{
    // Stored first, so that value() is current for whoever handles valueChanged().
    m_value = value;
    m_control->update();
    Q_EMIT valueChanged();
}

void SliderInputField::setGradient(const QVector<QPair<double, QColor>>& stops)
{
    m_gradient = stops;
    if (auto* live = static_cast<PrecisionSlider*>(m_control->liveControl()))
        live->setGradient(stops);
    m_control->setKey(controlKey());
}

void SliderInputField::setPostfix(const QString& postfix)
{
    m_postfix = postfix;
    // A slider made later gets the postfix from make, so only one that exists now needs the call.
    if (auto* live = static_cast<PrecisionSlider*>(m_control->liveControl()))
        live->setPostfix(postfix);
    m_control->setKey(controlKey());
}

float SliderInputField::minWidth() const
{
    return float(m_control->measured()->minimumSizeHint().width());
}

float SliderInputField::minHeight() const
{
    return float(m_control->measured()->minimumSizeHint().height());
}

float SliderInputField::labelWidth() const
{
    return 0;
}

void SliderInputField::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void SliderInputField::sizeChanged(float width, float height, float)
{
    // Both sides are cut to whole pixels, so the slider never extends past the row.
    m_control->setControlGeometry(QPointF(0, 0), RowControlDetail::Cut(width), RowControlDetail::Cut(height));
}

} // namespace Vellora
