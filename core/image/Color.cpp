#include "core/image/Color.h"

#include <QStringList>

namespace Vellora {

namespace {

// A part too large for 32 bits reads as 0; of the rest only the low 16 bits count.
unsigned short ReadComponent(const QString& part)
{
    bool ok = false;
    const uint value = part.toUInt(&ok, 10);
    return ok ? static_cast<unsigned short>(value & 0xFFFFu) : 0;
}

} // namespace

Color::Color(const QString& text)
{
    parseName(text);
}

QString Color::name() const
{
    return QStringLiteral("%1,%2,%3,%4").arg(r).arg(g).arg(b).arg(a);
}

void Color::parseName(QString text)
{
    // Keep only ASCII digits and commas, so stray spaces or signs never make a part unreadable.
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= '0' && u <= '9') || u == ',')
            kept.append(c);
    }
    const QStringList parts = kept.split(QLatin1Char(','), Qt::SkipEmptyParts);

    r = 0;
    g = 0;
    b = 0;
    a = 65535;
    if (parts.size() < 3)
        return;
    r = ReadComponent(parts[0]);
    g = ReadComponent(parts[1]);
    b = ReadComponent(parts[2]);
    if (parts.size() >= 4)
        a = ReadComponent(parts[3]);
}

Color::operator QVariant() const
{
    static const int typeId = qRegisterMetaType<Vellora::Color>("Vellora::Color");
    Q_UNUSED(typeId);
    return QVariant::fromValue(*this);
}

QColor ColorToQColor(const Color& color)
{
    return QColor::fromRgbF(color.r / 65535.0f, color.g / 65535.0f, color.b / 65535.0f, color.a / 65535.0f);
}

} // namespace Vellora
