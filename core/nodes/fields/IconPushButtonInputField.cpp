#include "core/nodes/fields/IconPushButtonInputField.h"

#include <QGraphicsProxyWidget>

#include <utility>

#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/IconPushButton.h"

namespace Vellora {

namespace {

constexpr float ButtonSide = 24;

} // namespace

IconPushButtonInputField::IconPushButtonInputField(QString name, QGraphicsItem* parent, const QString& icon,
                                                   const QString& toolTip)
    : InputField(std::move(name), parent, nullptr, QString())
    , m_button(new IconPushButton(icon))
{
    setUp(toolTip);
}

IconPushButtonInputField::IconPushButtonInputField(QString name, QGraphicsItem* parent, const QString& checkedIcon,
                                                   const QString& uncheckedIcon, bool checked,
                                                   const QString& toolTip)
    : InputField(std::move(name), parent, nullptr, QString())
    , m_button(new IconPushButton(QString()))
{
    m_button->setCheckable(true);
    m_button->setChecked(checked);
    m_button->setCheckableIcons(checkedIcon, uncheckedIcon);
    setUp(toolTip);
}

void IconPushButtonInputField::setUp(const QString& toolTip)
{
    m_button->setToolTip(toolTip);
    m_button->setBevel(IconPushButton::RoundedBevel);
    RowControlDetail::PrepareControl(m_button);
    connect(m_button, &IconPushButton::clicked, this, &IconPushButtonInputField::clicked);
}

IconPushButtonInputField::~IconPushButtonInputField()
{
    RowControlDetail::ReleaseControl(this, m_button, m_proxy);
}

void IconPushButtonInputField::setChecked(bool checked)
{
    m_button->setChecked(checked);
}

bool IconPushButtonInputField::isChecked() const
{
    return m_button->isChecked();
}

float IconPushButtonInputField::minWidth() const
{
    return ButtonSide;
}

float IconPushButtonInputField::minHeight() const
{
    return ButtonSide;
}

void IconPushButtonInputField::addedToScene()
{
    m_proxy = RowControlDetail::EmbedControl(this, m_button, QPointF(0, 0));
}

void IconPushButtonInputField::sizeChanged(float width, float height, float)
{
    RowControlDetail::FixSize(m_button, width, height);
}

} // namespace Vellora
