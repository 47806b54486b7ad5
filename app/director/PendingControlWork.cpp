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

// A posted event may start a timer again (a layout restarts its view's
// fetch timer), and a timer's handler may start another one.
constexpr int MostRounds = 4;

struct ShortTimer {
    QObject* owner = nullptr;
    int id = 0;
    int count = 0;
};

// Counts the short timers of `object` and its children, noting the first.
void findObjectShortTimers(QObject* object, ShortTimer& found)
{
    for (const QAbstractEventDispatcher::TimerInfo& timer :
         QAbstractEventDispatcher::instance()->registeredTimers(object)) {
        if (timer.interval > PendingControlWork::ShortTimerMilliseconds)
            continue;
        if (found.count++ == 0) {
            found.owner = object;
            found.id = timer.timerId;
        }
    }
    for (QObject* child : object->children())
        findObjectShortTimers(child, found);
}

// The same for the objects of an item and its child items: the items
// themselves and the widgets their proxies show.
void findItemShortTimers(QGraphicsItem* item, ShortTimer& found)
{
    if (QGraphicsObject* object = item->toGraphicsObject()) {
        findObjectShortTimers(object, found);
        if (auto* proxy = qobject_cast<QGraphicsProxyWidget*>(object))
            if (QWidget* widget = proxy->widget())
                findObjectShortTimers(widget, found);
    }
    for (QGraphicsItem* child : item->childItems())
        findItemShortTimers(child, found);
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
    m_batch.emplace_back(node);
    // A node's timers at once: restarting one searches every timer pending.
    fireShortTimers(node);
    if (++m_nodes < m_nextDelivery)
        return;
    deliver();
    m_nextDelivery = m_nodes + std::max(SmallestBatch, int(std::sqrt(double(m_nodes))));
}

bool PendingControlWork::fireShortTimers(Vellora::Node* node)
{
    // One at a time, looked for again after each: a handler may stop
    // another one, start one or take an object along. A timer that always
    // starts again is left to the event loop after a few rounds.
    ShortTimer found;
    findItemShortTimers(node, found);
    const int most = MostRounds * found.count;
    int fired = 0;
    while (found.count > 0 && fired < most) {
        QTimerEvent event(found.id);
        QCoreApplication::sendEvent(found.owner, &event);
        ++fired;
        found = ShortTimer();
        findItemShortTimers(node, found);
    }
    return fired > 0;
}

void PendingControlWork::deliver()
{
    suspendPainting();
    for (int round = 0; round < MostRounds; ++round) {
        // Only a delivery of everything drops the delivered entries from
        // Qt's list; one per receiver would leave them for the next search.
        QCoreApplication::sendPostedEvents();
        bool fired = false;
        for (const QPointer<Vellora::Node>& node : m_batch)
            if (node && fireShortTimers(node))
                fired = true;
        if (!fired)
            break;
    }
    m_batch.clear();
}
