/*
 * Paints an output row's label and, whenever the row is resized, puts its anchor back at the right
 * edge.
 */
#include "core/nodes/OutputField.h"

#include <QPainter>

#include <utility>

#include "core/nodes/Anchor.h"
#include "core/nodes/FieldMetrics_p.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

OutputField::OutputField(QString name, QGraphicsItem* parent, Anchor* anchor, QString displayName)
    : FieldBase(std::move(name), parent, anchor, std::move(displayName))
{
}

void OutputField::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setPen(StylePalette::FieldLabelText);
    QFont font(painter->font().family());
    font.setPixelSize(FieldFontPixelSize);
    painter->setFont(font);
    // The box is minHeight() tall rather than the row's height, so the label stays level with the
    // anchor, which sizeChanged centres in the same band.
    painter->drawText(QRectF(0, 0, rect().width() - AnchorLabelOffset, minHeight()),
                      Qt::AlignRight | Qt::AlignVCenter, displayName());
}

void OutputField::sizeChanged(float width, float, float)
{
    if (!anchor())
        return;
    anchor()->setPos(width - AnchorSize, (minHeight() - AnchorSize) * 0.5);
    anchor()->setRect(0, 0, AnchorSize, AnchorSize);
}

} // namespace Vellora
