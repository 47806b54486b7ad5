#pragma once
// How well text or an icon stands out from what it is drawn on: the contrast
// ratio of two colours (relative luminance as the web's accessibility
// guidelines define it; 1 for equal colours, 21 for black on white). Text of
// 3:1 or more counts as legible here, the guidelines' floor for large text.
#include <QColor>
#include <QImage>
#include <QRect>

class QWidget;

namespace VelloraTest {

double ContrastRatio(const QColor& a, const QColor& b);

// Within `area` (the whole image when null): the colour most pixels have (the
// face behind a label or an icon).
QColor FaceColor(const QImage& image, const QRect& area = QRect());
// That face against the pixel that differs from it most (the darkest or
// brightest of the marks on it).
double InkContrast(const QImage& image, const QRect& area = QRect());
// The same for a control as it paints itself now, where it draws its text or
// icon: a combo box's edit field, a check box's label, a spin box's line
// edit; any other control inside a margin of 3 pixels (its frame).
double InkContrast(QWidget& control);

} // namespace VelloraTest
