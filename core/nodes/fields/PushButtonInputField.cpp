#include "core/nodes/fields/PushButtonInputField.h"

#include <QFontMetricsF>
#include <QGraphicsProxyWidget>

#include <algorithm>
#include <utility>

#include "core/nodes/FieldMetrics_p.h"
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
    , m_button(new PushButton(text))
{
    RowControlDetail::FixWidth(m_button, minWidth());
    m_button->setStyleSheet(StyleSheetText(QStringLiteral("pushbutton.css")));
    RowControlDetail::PrepareControl(m_button);
    connect(m_button, &PushButton::clicked, this, &PushButtonInputField::clicked);
}

PushButtonInputField::~PushButtonInputField()
{
    RowControlDetail::ReleaseControl(this, m_button, m_proxy);
}

float PushButtonInputField::minWidth() const
{
    const float text = float(QFontMetricsF(FieldFont()).horizontalAdvance(m_button->text()));
    return std::max(MinimumButtonWidth, labelWidth() + LabelGap + text);
}

float PushButtonInputField::minHeight() const
{
    return float(m_button->height());
}

void PushButtonInputField::addedToScene()
{
    m_proxy = RowControlDetail::EmbedControl(this, m_button, QPointF(0, 0));
}

void PushButtonInputField::sizeChanged(float width, float, float)
{
    if (m_proxy)
        m_proxy->setPos(0, 0);
    RowControlDetail::FixWidth(m_button, width);
}

} // namespace Vellora
