/*
 * Wraps an icon button whose toggle state lives in m_checked, so it lasts while no button exists.
 * setUp() gives SceneControl callbacks that make a button, set its state and connect its clicks.
 * State flows out through setChecked() and back through buttonClicked(), which records it before
 * passing the click on.
 */
#include "core/nodes/fields/IconPushButtonInputField.h"

#include <utility>

#include "core/nodes/SceneControl.h"
#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/IconPushButton.h"

namespace Vellora {

namespace {

constexpr float ButtonSide = 24;

} // namespace

IconPushButtonInputField::IconPushButtonInputField(QString name, QGraphicsItem* parent, const QString& icon,
                                                   const QString& toolTip)
    : InputField(std::move(name), parent, nullptr, QString())
    , m_icon(icon)
    , m_toolTip(toolTip)
{
    setUp();
}

IconPushButtonInputField::IconPushButtonInputField(QString name, QGraphicsItem* parent, const QString& checkedIcon,
                                                   const QString& uncheckedIcon, bool checked,
                                                   const QString& toolTip)
    : InputField(std::move(name), parent, nullptr, QString())
    , m_checkedIcon(checkedIcon)
    , m_uncheckedIcon(uncheckedIcon)
    , m_toolTip(toolTip)
    , m_checkable(true)
    , m_checked(checked)
{
    setUp();
}

// Both constructors call this last, because the key is computed here at once from the icons, the
// tool tip and m_checkable.
void IconPushButtonInputField::setUp()
{
    SceneControl::Kind kind;
    kind.make = [this]() -> QWidget* {
        IconPushButton* button = nullptr;
        if (m_checkable) {
            // A toggle is made without an icon and given both.
            button = new IconPushButton(QString());
            button->setCheckable(true);
            button->setChecked(m_checked);
            button->setCheckableIcons(m_checkedIcon, m_uncheckedIcon);
        } else {
            button = new IconPushButton(m_icon);
        }
        button->setToolTip(m_toolTip);
        button->setBevel(IconPushButton::RoundedBevel);
        return button;
    };
    // Brings a button made earlier up to the row's present state; a plain button has none.
    kind.set = [this](QWidget& control) {
        if (m_checkable)
            static_cast<IconPushButton&>(control).setChecked(m_checked);
    };
    kind.wire = [this](QWidget& control) {
        connect(static_cast<IconPushButton*>(&control), &IconPushButton::clicked, this,
                &IconPushButtonInputField::buttonClicked);
    };
    // The key lists everything make() reads except m_checked, which set() applies. A plain button
    // with icon a gives icon, 0, a, two empty parts and the tool tip; a toggle between a and b
    // gives icon, 1, an empty part, a, b and the tool tip. Anything new that make() reads belongs
    // here too.
    m_control = new SceneControl(this, this, std::move(kind),
                                 RowControlDetail::Key({QStringLiteral("icon"), QString::number(int(m_checkable)), m_icon,
                                                        m_checkedIcon, m_uncheckedIcon, m_toolTip}));
}

IconPushButtonInputField::~IconPushButtonInputField()
{
    // The callbacks capture this row, so the control must let go of them before the row's members
    // are gone.
    m_control->detach();
}

IconPushButton* IconPushButtonInputField::button() const
{
    return static_cast<IconPushButton*>(m_control->keep());
}

QGraphicsProxyWidget* IconPushButtonInputField::proxy() const
{
    return m_control->proxy();
}

void IconPushButtonInputField::setChecked(bool checked)
{
    // A plain button ignores the call, so its isChecked() stays false.
    if (!m_checkable)
        return;
    m_checked = checked;
    // Without a live button the new state just waits in m_checked until set() or make() reads it.
    if (auto* live = static_cast<IconPushButton*>(m_control->liveControl()))
        live->setChecked(checked);
    m_control->update();
}

bool IconPushButtonInputField::isChecked() const
{
    return m_checked;
}

void IconPushButtonInputField::buttonClicked(bool checked)
{
    // Recorded before the signal goes out, so a slot that asks isChecked() sees the new state.
    if (m_checkable)
        m_checked = checked;
    Q_EMIT clicked(checked);
}

float IconPushButtonInputField::minWidth() const
{
    return ButtonSide;
}

float IconPushButtonInputField::minHeight() const
{
    return ButtonSide;
}

void IconPushButtonInputField::sizeChanged(float width, float height, float)
{
    m_control->setControlGeometry(QPointF(0, 0), RowControlDetail::Cut(width), RowControlDetail::Cut(height));
}

} // namespace Vellora
