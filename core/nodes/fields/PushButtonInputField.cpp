/*
 * Shows a text button beside the row's label and passes its clicks on as the row's own signal. The
 * text is fixed at construction and decides the button's face, its key and the row's minimum
 * width. SceneControl makes the button through the callbacks and places it.
 */
#include "core/nodes/fields/PushButtonInputField.h"

#include <QFontMetricsF>

#include <algorithm>
#include <utility>

#include "core/nodes/FieldMetrics_p.h"
#include "core/nodes/SceneControl.h"
#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/PushButton.h"
#include "core/widgets/StyleSheet.h"

namespace Vellora {

namespace {

constexpr float MinimumButtonWidth = 150;
constexpr float LabelGap = 10;

} // namespace

PushButtonInputField::PushButtonInputField(QString name, QGraphicsItem* parent, QString displayName, QString text)
    : InputField(std::move(name), parent, nullptr, std::move(displayName))
    , m_text(std::move(text))
{
    SceneControl::Kind kind;
    kind.make = [this]() -> QWidget* {
        auto* button = new PushButton(m_text);
        button->setStyleSheet(StyleSheetText(QStringLiteral("pushbutton.css")));
        return button;
    };
    // Nothing to set: make() already gives the button its text, and the row keeps no other state
    // for it.
    kind.set = [](QWidget&) {};
    kind.wire = [this](QWidget& control) {
        connect(static_cast<PushButton*>(&control), &PushButton::clicked, this, &PushButtonInputField::clicked);
    };
    // The text is part of the key because make() builds it into the button.
    m_control = new SceneControl(this, this, std::move(kind), RowControlDetail::Key({QStringLiteral("push"), m_text}));
    // Gives the control a width before the first sizeChanged(). The call to minWidth() runs this
    // class's version even when a subclass overrides it, as virtual calls in a constructor do.
    m_control->setControlGeometry(QPointF(0, 0), RowControlDetail::Cut(minWidth()), -1);
}

PushButtonInputField::~PushButtonInputField()
{
    m_control->detach();
}

PushButton* PushButtonInputField::button() const
{
    return static_cast<PushButton*>(m_control->keep());
}

QGraphicsProxyWidget* PushButtonInputField::proxy() const
{
    return m_control->proxy();
}

float PushButtonInputField::minWidth() const
{
    const float text = float(QFontMetricsF(FieldFont()).horizontalAdvance(m_text));
    // With a label of 40 and a text of 60 the sum is 110, so the row asks for 150; with a text of
    // 120 it asks for 170.
    return std::max(MinimumButtonWidth, labelWidth() + LabelGap + text);
}

float PushButtonInputField::minHeight() const
{
    // The height comes from the control itself, so m_control must be set before this is called.
    return float(m_control->ownSize().height());
}

void PushButtonInputField::sizeChanged(float width, float, float)
{
    m_control->setControlGeometry(QPointF(0, 0), RowControlDetail::Cut(width), -1);
}

} // namespace Vellora
