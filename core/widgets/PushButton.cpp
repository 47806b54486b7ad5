/*
 * Paints in two layers with one painter: a plain rectangle over the whole widget, then the style's
 * own button on top of it.
 */
#include "core/widgets/PushButton.h"

#include <QPainter>
#include <QStyleOptionButton>

#include "core/widgets/Palettes.h"

namespace Vellora {

PushButton::PushButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void PushButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Without this the rectangle would get an outline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(StylePalette::NodeBody);
    painter.drawRect(0, 0, width(), height());
    QStyleOptionButton option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}

} // namespace Vellora
