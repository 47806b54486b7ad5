#include "app/director/PendingControlWork.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGraphicsItem>
#include <QGraphicsObject>
#include <QGraphicsProxyWidget>
#include <QTimerEvent>
#include <QWidget>

#include "core/nodes/Node.h"

namespace {

// A timer handler may post events and a posted event may start a timer
// again (a layout restarts its view's fetch timer); a few rounds settle it.
constexpr int MostRounds = 4;

bool isRegistered(QAbstractEventDispatcher* dispatcher, QObject* object, int timerId)
{
    for (const QAbstractEventDispatcher::TimerInfo& timer : dispatcher->registeredTimers(object))
        if (timer.timerId == timerId)
            return true;
    return false;
}

} // namespace

void PendingControlWork::add(Vellora::Node* node)
{
    if (!node)
        return;
    collect(node, m_objects);
    if (++m_nodes % NodesPerBatch == 0)
        run();
}

void PendingControlWork::collect(QGraphicsItem* item, std::vector<QPointer<QObject>>& objects)
{
    if (QGraphicsObject* object = item->toGraphicsObject()) {
        objects.emplace_back(object);
        for (QObject* child : object->findChildren<QObject*>())
            objects.emplace_back(child);
        if (auto* proxy = qobject_cast<QGraphicsProxyWidget*>(object))
            if (QWidget* widget = proxy->widget()) {
                objects.emplace_back(widget);
                for (QObject* child : widget->findChildren<QObject*>())
                    objects.emplace_back(child);
            }
    }
    for (QGraphicsItem* child : item->childItems())
        collect(child, objects);
}

void PendingControlWork::run()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; round < MostRounds; ++round) {
        bool fired = false;
        for (const QPointer<QObject>& object : m_objects) {
            if (!object)
                continue;
            for (const QAbstractEventDispatcher::TimerInfo& timer : dispatcher->registeredTimers(object)) {
                if (timer.interval > ShortTimerMilliseconds)
                    continue;
                // The handler of an earlier one may have stopped this one,
                // or taken its object along.
                if (!object || !isRegistered(dispatcher, object, timer.timerId))
                    continue;
                QTimerEvent event(timer.timerId);
                QCoreApplication::sendEvent(object, &event);
                fired = true;
            }
        }
        // Only a delivery of everything drops the delivered entries from
        // Qt's list; one per receiver would leave them for the next search.
        QCoreApplication::sendPostedEvents();
        if (!fired)
            break;
    }
    m_objects.clear();
}
