#include "app/widgets/NoTitleGroupBox.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>

NoTitleGroupBox::NoTitleGroupBox(QWidget* parent) : QGroupBox(parent)
{
    setStyleSheet("QGroupBox { margin-top: 0px; padding-bottom: 0px; }");
}

// The frame is drawn 17 px higher than the style places it below its title
// band, which pushes the band out of the widget; its bottom edge is lowered by
// 14 px to end only 3 px higher than usual.
void NoTitleGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.translate(0, -17.0);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // A title set on the box would peek in at the top.
    option.subControls &= ~(QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxCheckBox);
    option.rect.setBottom(option.rect.bottom() + 14);
    // Drawn without the widget: the style-sheet style would place the frame of
    // a box without a title at the very top (our own sheet asks for no top
    // margin), and the lift would take its top edge away. The base style
    // keeps the band for every box.
    style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, nullptr);
}
