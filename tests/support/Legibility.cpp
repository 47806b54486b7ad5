/*
 * Measures legibility by counting colours. The pixels of an area are tallied by colour, the most
 * frequent colour is taken as the face, and the highest contrast ratio between it and the colours
 * found is the result. For a control, the widget is grabbed as an image and the part holding its
 * text or icon is worked out first, so that its frame or arrow does not count as ink.
 */
#include "tests/support/Legibility.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <cmath>

namespace VelloraTest {

namespace {

// Undoes the sRGB transfer curve for a channel of 0 to 255, because luminance adds up light and
// not stored values. A channel of 128 (0.502) gives about 0.216.
double Linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c)
{
    // The weights add up to 1, so white has luminance 1 and black 0.
    return 0.2126 * Linear(c.red()) + 0.7152 * Linear(c.green()) + 0.0722 * Linear(c.blue());
}

QRect InkArea(QWidget& control)
{
    if (auto* box = qobject_cast<QComboBox*>(&control)) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    }
    if (auto* box = qobject_cast<QCheckBox*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (qobject_cast<QAbstractSpinBox*>(&control)) {
        // geometry() is in the coordinates of the edit's parent, the spin box. Without a line edit
        // the margin below applies.
        if (auto* edit = control.findChild<QLineEdit*>())
            return edit->geometry();
    }
    return control.rect().adjusted(3, 3, -3, -3);
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter; 0.05 keeps
    // black from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// How many pixels of `area` have each colour.
QHash<QRgb, int> ColourCounts(const QImage& image, const QRect& area)
{
    const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    return counts;
}

// Needs a table that is not empty, which both callers check first. On a tie the colour met first
// stays, and QHash promises no order.
QRgb MostCommon(const QHash<QRgb, int>& counts)
{
    QRgb face = counts.begin().key();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts.value(face))
            face = it.key();
    return face;
}

} // namespace

QColor FaceColor(const QImage& image, const QRect& area)
{
    const QHash<QRgb, int> counts = ColourCounts(image, area);
    return counts.isEmpty() ? QColor() : QColor(MostCommon(counts));
}

double InkContrast(const QImage& image, const QRect& area)
{
    const QHash<QRgb, int> counts = ColourCounts(image, area);
    if (counts.isEmpty())
        return 1.0;
    const QRgb face = MostCommon(counts);
    double strongest = 1.0;
    // One pixel is enough to set the result, so the paler antialiased edges of a glyph do not
    // lower it. A flat area meets only its own face and gives 1.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        strongest = std::max(strongest, ContrastRatio(QColor(face), QColor(it.key())));
    return strongest;
}

double InkContrast(QWidget& control)
{
    return InkContrast(control.grab().toImage(), InkArea(control));
}

} // namespace VelloraTest
