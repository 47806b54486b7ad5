#include "app/director/PendingControlWork.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGraphicsItem>
#include <QGraphicsObject>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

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

PendingControlWork::PendingControlWork(QGraphicsScene* scene)
    : m_scene(scene)
{
}

PendingControlWork::~PendingControlWork()
{
    for (const QPointer<QWidget>& viewport : m_suspended)
        if (viewport)
            viewport->setUpdatesEnabled(true);
}

void PendingControlWork::suspendPainting()
{
    if (!m_scene || !m_suspended.empty())
        return;
    for (QGraphicsView* view : m_scene->views()) {
        QWidget* viewport = view->viewport();
        if (viewport->updatesEnabled()) {
            viewport->setUpdatesEnabled(false);
            m_suspended.emplace_back(viewport);
        }
    }
}

void PendingControlWork::add(Vellora::Node* node)
{
    if (!node)
        return;
    const std::size_t first = m_objects.size();
    collect(node, m_objects);
    // A node's timers at once: restarting one searches every timer pending.
    fireShortTimers(first);
    if (++m_nodes < m_nextDelivery)
        return;
    deliver();
    m_nextDelivery = m_nodes + std::max(SmallestBatch, int(std::sqrt(double(m_nodes))));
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

bool PendingControlWork::fireShortTimers(std::size_t first)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    bool firedAny = false;
    for (int round = 0; round < MostRounds; ++round) {
        bool fired = false;
        for (std::size_t i = first; i < m_objects.size(); ++i) {
            const QPointer<QObject>& object = m_objects[i];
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
        firedAny = firedAny || fired;
        if (!fired)
            break;
    }
    return firedAny;
}

void PendingControlWork::deliver()
{
    suspendPainting();
    for (int round = 0; round < MostRounds; ++round) {
        // Only a delivery of everything drops the delivered entries from
        // Qt's list; one per receiver would leave them for the next search.
        QCoreApplication::sendPostedEvents();
        if (!fireShortTimers(0))
            break;
    }
    m_objects.clear();
}
