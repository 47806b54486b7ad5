/*
 * Switches the whole QApplication to the Fusion style, then gives it a palette mixed from the
 * StylePalette colours and a few fixed greys.
 */
#include "tests/support/DarkTheme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "core/widgets/Palettes.h"

namespace VelloraTest {

void UseDarkTheme()
{
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette palette;
    palette.setColor(QPalette::Window, StylePalette::NodeBody);
    palette.setColor(QPalette::WindowText, StylePalette::NodeTitleText);
    palette.setColor(QPalette::Base, QColor(40, 39, 39));
    palette.setColor(QPalette::AlternateBase, QColor(60, 59, 59));
    palette.setColor(QPalette::Text, StylePalette::FieldLabelText);
    palette.setColor(QPalette::Button, QColor(62, 61, 61));
    palette.setColor(QPalette::ButtonText, StylePalette::FieldLabelText);
    palette.setColor(QPalette::Highlight, StylePalette::Highlight);
    palette.setColor(QPalette::HighlightedText, StylePalette::HighlightText);
    // The calls above name no colour group and so set a role for all groups at once. The disabled
    // grey has to come after them, or they would overwrite it.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(142, 140, 140));
    QApplication::setPalette(palette);
}

} // namespace VelloraTest
