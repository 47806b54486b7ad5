#include "core/nodes/fields/RowControl_p.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QWidget>

#include "core/nodes/FieldBase.h"

namespace Vellora {
namespace RowControlDetail {

void PrepareControl(QWidget* control)
{
    control->setAttribute(Qt::WA_TranslucentBackground);
    // Measured with its style sheet's font and padding.
    control->ensurePolished();
    control->resize(control->sizeHint().expandedTo(control->minimumSize()).boundedTo(control->maximumSize()));
}

QGraphicsProxyWidget* EmbedControl(FieldBase* row, QWidget* control, const QPointF& position)
{
    QGraphicsProxyWidget* proxy = row->scene()->addWidget(control);
    proxy->setParentItem(row);
    proxy->setPos(position);
    return proxy;
}

namespace {

// Toward zero, within what a widget can measure.
int cut(float measure)
{
    if (!(measure > 0))
        return 0;
    return measure < float(QWIDGETSIZE_MAX) ? int(measure) : QWIDGETSIZE_MAX;
}

} // namespace

void FixWidth(QWidget* control, float width)
{
    control->setFixedWidth(cut(width));
}

void FixHeight(QWidget* control, float height)
{
    control->setFixedHeight(cut(height));
}

void FixSize(QWidget* control, float width, float height)
{
    control->setFixedSize(cut(width), cut(height));
}

void ReleaseControl(QObject* row, QWidget* control, QGraphicsProxyWidget* proxy)
{
    QObject::disconnect(control, nullptr, row, nullptr);
    if (!proxy)
        delete control;
}

} // namespace RowControlDetail
} // namespace Vellora
