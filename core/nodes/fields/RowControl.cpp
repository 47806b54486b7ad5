/*
 * Converts row measures to widget sides and joins a control's settings into one comparable text.
 */
#include "core/nodes/fields/RowControl_p.h"

#include <QWidget>

namespace Vellora {
namespace RowControlDetail {

int Cut(float measure)
{
    // Negated so that NaN, which fails every comparison, also gives 0.
    if (!(measure > 0))
        return 0;
    return measure < float(QWIDGETSIZE_MAX) ? int(measure) : QWIDGETSIZE_MAX;
}

QString Key(const QStringList& parts)
{
    // Each part led by its length: texts may hold any character.
    QString key;
    // {"ab", "c"} gives "2:ab1:c", while {"a", "bc"} gives "1:a2:bc".
    for (const QString& part : parts)
        key += QString::number(part.size()) + QLatin1Char(':') + part;
    return key;
}

QString StopsText(const QVector<QPair<double, QColor>>& stops)
{
    QString text;
    // 17 significant digits keep different doubles apart.
    for (const QPair<double, QColor>& stop : stops)
        text += QString::number(stop.first, 'g', 17) + QLatin1Char('=') + stop.second.name(QColor::HexArgb)
            + QLatin1Char(';');
    return text;
}

} // namespace RowControlDetail
} // namespace Vellora
