#include "app/print/PageUnits.h"

#include <QMarginsF>
#include <QPageSize>

QString PageLayoutUnitAbbreviation(QPageLayout::Unit unit)
{
    switch (unit) {
    case QPageLayout::Millimeter:
        return QStringLiteral("mm");
    case QPageLayout::Point:
        return QStringLiteral("pt");
    case QPageLayout::Inch:
        return QStringLiteral("in");
    case QPageLayout::Pica:
        // U+0338 COMBINING LONG SOLIDUS OVERLAY strikes through the P.
        return QStringLiteral("P") + QChar(0x0338);
    case QPageLayout::Didot:
        return QStringLiteral("DD");
    case QPageLayout::Cicero:
        return QStringLiteral("CC");
    }
    return QString();
}

double MapFromUnitToUnit(double value, QPageLayout::Unit from, QPageLayout::Unit to)
{
    // A full-page layout takes any margin, so the left margin carries the
    // value through QPageLayout's own conversion and rounding.
    QPageLayout layout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), from,
                       QMarginsF(0, 0, 0, 0));
    layout.setMode(QPageLayout::FullPageMode);
    layout.setLeftMargin(value);
    return layout.margins(to).left();
}
