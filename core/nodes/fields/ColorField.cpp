/*
 * Keeps a colour in the row itself and lends it to a swatch button that SceneControl makes when
 * one is needed. The three functions in the kind do the work: make builds the button, set copies
 * m_color into it, and wire brings the user's picks back through buttonValueChanged. Since m_color
 * is the value, color() answers without a button.
 */
#include "core/nodes/fields/ColorField.h"

#include <utility>

#include "core/nodes/SceneControl.h"
#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/color/ColorPushButton.h"

namespace Vellora {

namespace {

constexpr float SwatchWidth = 150;
// The swatch starts after the label and this gap.
constexpr float LabelGap = 4;

} // namespace

ColorField::ColorField(QString name, QGraphicsItem* parent, QString displayName, bool showAlpha)
    : InputField(std::move(name), parent, nullptr, std::move(displayName))
    , m_showAlpha(showAlpha)
    , m_color(0, 0, 0, 65535)
{
    SceneControl::Kind kind;
    kind.make = [this]() -> QWidget* { return new ColorPushButton(m_showAlpha); };
    kind.set = [this](QWidget& control) { static_cast<ColorPushButton&>(control).setColor(m_color); };
    kind.wire = [this](QWidget& control) {
        connect(static_cast<ColorPushButton*>(&control), qOverload<Color>(&ColorPushButton::valueChanged), this,
                &ColorField::buttonValueChanged);
    };
    // The key carries showAlpha because make passes it to the button, so rows with and without
    // alpha get different keys.
    m_control = new SceneControl(this, this, std::move(kind),
                                 RowControlDetail::Key({QStringLiteral("color"), QString::number(int(showAlpha))}));
    m_control->setControlGeometry(QPointF(labelWidth(), 0), RowControlDetail::Cut(minWidth()), -1);
}

ColorField::~ColorField()
{
    // The kind's functions capture this row, so the control is detached before the row's members
    // go.
    m_control->detach();
}

ColorPushButton* ColorField::button() const
{
    return static_cast<ColorPushButton*>(m_control->keep());
}

QGraphicsProxyWidget* ColorField::proxy() const
{
    return m_control->proxy();
}

Color ColorField::color() const
{
    return m_color;
}

void ColorField::setColor(Color color)
{
    m_color = color;
    if (auto* live = static_cast<ColorPushButton*>(m_control->liveControl()))
        live->setColor(color);
    m_control->update();
}

void ColorField::buttonValueChanged(Color color)
{
    // Stored before the signal, so a listener that calls color() reads the new pick.
    m_color = color;
    Q_EMIT valueChanged();
}

float ColorField::minWidth() const
{
    return labelWidth() + SwatchWidth;
}

float ColorField::minHeight() const
{
    return float(m_control->ownSize().height());
}

void ColorField::sizeChanged(float width, float, float labelWidth)
{
    // With width 300 and labelWidth 100 the swatch starts at 104, and 196 goes to Cut.
    m_control->setControlGeometry(QPointF(labelWidth + LabelGap, 0),
                                  RowControlDetail::Cut(width - (labelWidth + LabelGap)), -1);
}

} // namespace Vellora
