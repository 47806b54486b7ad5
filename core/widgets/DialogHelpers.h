#pragma once
// Helpers shared by the toolkit's popups and the application's dialogs.
//
// Controls live in two worlds: in ordinary dialogs, and inside node items of the
// graph scene, embedded in a QGraphicsProxyWidget and drawn through a zoomable
// view. A popup opened from a control in the scene must become an item of that
// scene, placed in scene coordinates; an ordinary control's popup is a top-level
// window placed in screen coordinates.
#include <QRect>
#include <QSize>
#include <QVariant>

#include "core/VelloraExport.h"

class QComboBox;
class QDialog;
class QGraphicsProxyWidget;
class QWidget;

// The proxy that embeds `widget` or its nearest embedded ancestor; null when
// there is none (or `widget` is null).
VELLORA_EXPORT QGraphicsProxyWidget* WidgetParentGraphicsProxyWidget(QWidget* widget);

// Selects the first item whose Qt::UserRole data equals `value` exactly; when no
// item does, nothing changes and nothing is emitted.
VELLORA_EXPORT void SetComboBoxIndexByData(QComboBox* comboBox, const QVariant& value);

// Moves the dialog over the centre of its parent. A dialog never shown is laid
// out off screen to learn its size and is left hidden.
VELLORA_EXPORT void CenterDialogToParent(QDialog* dialog);

// Where `popup` (of `popupSize`) opens below `control`: in screen coordinates,
// pulled back from the screen's right and bottom edges; or, for a control in a
// graphics scene shown by a view, in scene coordinates, in which case the popup
// becomes a top-level item of that scene drawn above every node.
VELLORA_EXPORT QRect CalculateComboBoxPopupGeometry(QWidget* control, QWidget* popup, const QSize& popupSize);
