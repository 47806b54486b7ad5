#pragma once
// What every row showing a toolkit control does with it. The control is made
// without parent and belongs to the row until the row first enters a scene;
// there a proxy widget made by the scene takes it over and becomes a child
// item of the row, so control and proxy go with the row.
#include <QPointF>

class QGraphicsProxyWidget;
class QObject;
class QWidget;

namespace Vellora {

class FieldBase;

namespace RowControlDetail {

// Readies a new control for a node: the node body shows around its own
// painting, and it starts at its preferred size (a parentless widget would
// start 640 x 480).
void PrepareControl(QWidget* control);

// The proxy of `control`, made in the row's scene, a child item of the row at `position`.
QGraphicsProxyWidget* EmbedControl(FieldBase* row, QWidget* control, const QPointF& position);

// The control's minimum and maximum become the row's measure cut toward zero
// (never below 0), so it takes exactly that size.
void FixWidth(QWidget* control, float width);
void FixHeight(QWidget* control, float height);
void FixSize(QWidget* control, float width, float height);

// For the row's destructor: the control stops reaching the row, whose own
// part is gone by the time the proxy deletes the control; a control that
// never got a proxy is deleted here.
void ReleaseControl(QObject* row, QWidget* control, QGraphicsProxyWidget* proxy);

} // namespace RowControlDetail
} // namespace Vellora
