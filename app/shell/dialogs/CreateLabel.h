#pragma once
// The text labels of the information windows: word-wrapped, in a font of the
// given pixel size, and with links that open in the desktop's browser through
// OpenUrlInBrowser (never through the label's own handling, which would keep
// the application's library search path).
#include <QString>

class QLabel;
class QWidget;

QLabel* CreateLabel(const QString& text, int pixelSize, QWidget* parent);
