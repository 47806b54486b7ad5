#pragma once
// What the rows that show a toolkit control share. The control itself stands
// in the row through a SceneControl (core/nodes/SceneControl.h), made only
// while it is in use; the row holds what the control shows, and the text of
// everything that making the control takes names the shared stand-ins.
#include <QColor>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Vellora {
namespace RowControlDetail {

// A row's measure as a widget's side: cut toward zero, never below 0.
int Cut(float measure);

// Parts of a stand-in's key, joined so that no two lists of parts give one text.
QString Key(const QStringList& parts);
QString StopsText(const QVector<QPair<double, QColor>>& stops);

} // namespace RowControlDetail
} // namespace Vellora
