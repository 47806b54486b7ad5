#include "core/nodes/fields/ColorField.h"

#include <QGraphicsProxyWidget>

#include <utility>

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
    , m_button(new ColorPushButton(showAlpha))
{
    RowControlDetail::FixWidth(m_button, minWidth());
    RowControlDetail::PrepareControl(m_button);
    connect(m_button, qOverload<Color>(&ColorPushButton::valueChanged), this, &ColorField::valueChanged);
    m_button->setColor(Color(0, 0, 0, 65535));
}

ColorField::~ColorField()
{
    RowControlDetail::ReleaseControl(this, m_button, m_proxy);
}

Color ColorField::color() const
{
    return m_button->color();
}

void ColorField::setColor(Color color)
{
    m_button->setColor(color);
}

float ColorField::minWidth() const
{
    return labelWidth() + SwatchWidth;
}

float ColorField::minHeight() const
{
    return float(m_button->height());
}

void ColorField::addedToScene()
{
    m_proxy = RowControlDetail::EmbedControl(this, m_button, QPointF(labelWidth(), 0));
}

void ColorField::sizeChanged(float width, float, float labelWidth)
{
    if (!m_proxy)
        return;
    m_proxy->setPos(labelWidth + LabelGap, 0);
    RowControlDetail::FixWidth(m_button, width - (labelWidth + LabelGap));
}

} // namespace Vellora
