/*
 * Sizes a row's widget control, shows it in the scene through a proxy parented to the row, and
 * finally cuts its signals to that row.
 */
#include "core/nodes/RowControl_p.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QWidget>

#include "core/nodes/FieldBase.h"

namespace Vellora {
namespace RowControlDetail {

void PrepareControl(QWidget* control)
{
    control->setAttribute(Qt::WA_TranslucentBackground);
    control->resize(control->sizeHint().expandedTo(control->minimumSize()).boundedTo(control->maximumSize()));
}

QGraphicsProxyWidget* EmbedControl(FieldBase* row, QWidget* control, const QPointF& position)
{
    // The row must already be in a scene, since its scene makes the proxy.
    QGraphicsProxyWidget* proxy = row->scene()->addWidget(control);
    proxy->setParentItem(row);
    proxy->setPos(position);
    return proxy;
}

void ReleaseControl(QObject* row, QWidget* control, QGraphicsProxyWidget* proxy)
{
    QObject::disconnect(control, nullptr, row, nullptr);
    // An embedding proxy owns the control and deletes it, so only a control never embedded is
    // deleted here.
    if (!proxy)
        delete control;
}

} // namespace RowControlDetail
} // namespace Vellora
