#pragma once
// Context menus of the graph scene in tests: a right-click sent to the scene
// as it delivers one, and the answer to the menu that shows.
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QStringList>

#include <utility>

namespace VelloraTest {

// A context-menu event at `scenePos`, as the scene delivers it to the items
// under it; one an item does not consume goes on to the items below.
inline void RightClick(QGraphicsScene& scene, const QPointF& scenePos)
{
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setScreenPos(QPoint(120, 80));
    event.setScenePos(scenePos);
    QCoreApplication::sendEvent(&scene, &event);
}

// Answers the next menu that shows from inside its own loop: the titles of
// its entries and those of their submenus are noted, then `choose` is
// triggered (when found) and every menu is closed.
class MenuAnswer : public QObject {
public:
    explicit MenuAnswer(QString choose = QString()) : m_choose(std::move(choose)) { qApp->installEventFilter(this); }
    ~MenuAnswer() override { qApp->removeEventFilter(this); }

    QStringList entries;
    QPoint shownAt;
    // Menus shown at the top level; any after the first are closed at once.
    int menus = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::Show || qobject_cast<QMenu*>(menu->parentWidget()))
            return false;
        if (++menus > 1) {
            QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
            return false;
        }
        shownAt = menu->pos();
        QPointer<QMenu> target(menu);
        QMetaObject::invokeMethod(
            menu,
            [this, target] {
                if (!target)
                    return;
                QAction* chosen = nullptr;
                for (QAction* action : target->actions()) {
                    entries << action->text();
                    if (!action->menu())
                        continue;
                    for (QAction* inner : action->menu()->actions()) {
                        entries << action->text() + " > " + inner->text();
                        if (!m_choose.isEmpty() && inner->text() == m_choose)
                            chosen = inner;
                    }
                }
                target->close();
                if (chosen)
                    chosen->trigger();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QString m_choose;
};

} // namespace VelloraTest
