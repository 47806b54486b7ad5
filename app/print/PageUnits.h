#pragma once
// The print settings' vocabulary for lengths on paper: Qt's page-layout units
// (0 millimetre, 1 point, 2 inch, 3 pica, 4 Didot, 5 cicero), the suffix a
// length field shows after its number, and the one conversion between units
// that every part of printing uses, so that a length converted anywhere comes
// out the same everywhere.
#include <QPageLayout>
#include <QString>

// "mm", "pt", "in", a P with a long solidus through it (pica), "DD", "CC";
// a null string for any other value.
QString PageLayoutUnitAbbreviation(QPageLayout::Unit unit);

// `value`, a length in `from`, expressed in `to`, exactly as QPageLayout
// converts a margin: unchanged when the units are equal or the value is 0;
// into points rounded to whole points; into any other unit rounded to two
// decimals. Negative values convert like any other.
double MapFromUnitToUnit(double value, QPageLayout::Unit from, QPageLayout::Unit to);
