#pragma once
// A 16-bit RGBA colour. Its text form "r,g,b,a" is what project files and
// node descriptions store.
#include <QColor>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT Color {
public:
    Color() = default;
    constexpr Color(unsigned short red, unsigned short green, unsigned short blue, unsigned short alpha)
        : r(red), g(green), b(blue), a(alpha)
    {
    }
    // Starts from opaque black and reads the text with parseName.
    explicit Color(const QString& text);

    void setRed(unsigned short value) { r = value; }
    void setGreen(unsigned short value) { g = value; }
    void setBlue(unsigned short value) { b = value; }
    void setAlpha(unsigned short value) { a = value; }

    // "r,g,b,a" in decimal, no spaces.
    QString name() const;
    // Sets all four components from a text; anything unreadable gives opaque black.
    void parseName(QString text);

    operator QVariant() const;

    bool operator==(const Color& other) const { return r == other.r && g == other.g && b == other.b && a == other.a; }
    bool operator!=(const Color& other) const { return !(*this == other); }

    unsigned short r = 0;
    unsigned short g = 0;
    unsigned short b = 0;
    unsigned short a = 65535;
};

VELLORA_EXPORT QColor ColorToQColor(const Color& color);

} // namespace Vellora

Q_DECLARE_METATYPE(Vellora::Color)
