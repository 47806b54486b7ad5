#include "core/nodes/InputField.h"

#include <QPainter>

#include <utility>

#include "core/nodes/FieldMetrics_p.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

InputField::InputField(QString name, QGraphicsItem* parent, Anchor* anchor, QString displayName)
    : FieldBase(std::move(name), parent, anchor, std::move(displayName))
{
}

void InputField::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setPen(StylePalette::FieldLabelText);
    QFont font = painter->font();
    font.setPixelSize(FieldFontPixelSize);
    painter->setFont(font);
    // The text box is one line high, so a tall row keeps its label on top.
    const qreal x = anchor() ? AnchorLabelOffset : 0;
    painter->drawText(QRectF(x, 0, rect().width() - x, minHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                      displayName());
}

} // namespace Vellora
