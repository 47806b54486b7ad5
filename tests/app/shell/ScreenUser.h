#pragma once
// A person at the main window under the test's Xvfb server: the real pointer
// and keyboard through xdotool, each action waited for until the window
// system's event has been handled, on items of the graph view. What a person
// cannot reach (an item scrolled out of sight) is brought into the view
// first, as a person would scroll to it. Header only.
#include <QCursor>
#include <QGraphicsItem>
#include <QPoint>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <algorithm>
#include <cstdlib>

#include "app/director/PixelGraphicsView.h"
#include "app/shell/MainWindow.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/XdoTool.h"

namespace VelloraTest {

class ScreenUser {
public:
    explicit ScreenUser(MainWindow* window)
        : m_window(window)
    {
    }

    PixelGraphicsView* view() const { return m_window->graphView(); }

    // Where a point of the item shows on the screen; the view scrolls to it
    // first when it lies outside or near the view's edge, as a pan with the
    // middle button does: beyond the scene's rectangle too.
    QPoint onScreen(const QGraphicsItem* item, QPointF local) const
    {
        const QPointF scenePoint = item->mapToScene(local);
        const QRect inside = view()->viewport()->rect().adjusted(60, 60, -60, -60);
        const QPoint shown = view()->mapFromScene(scenePoint);
        if (!inside.contains(shown)) {
            const QPoint by = shown - inside.center();
            QScrollBar* const bars[2] = {view()->horizontalScrollBar(), view()->verticalScrollBar()};
            const int steps[2] = {by.x(), by.y()};
            for (int i = 0; i < 2; ++i) {
                const int value = bars[i]->value() + steps[i];
                bars[i]->setRange(std::min(bars[i]->minimum(), value), std::max(bars[i]->maximum(), value));
                bars[i]->setValue(value);
            }
        }
        return view()->viewport()->mapToGlobal(view()->mapFromScene(scenePoint));
    }
    QPoint onScreen(const QGraphicsItem* item) const { return onScreen(item, item->boundingRect().center()); }

    // Each action is one run of xdotool, its commands chained, and ends with
    // a key no one uses: once its release has arrived, the window has
    // handled everything before it, since the server keeps the order.
    bool moveTo(QPoint global) { return act(move(global)); }
    bool click(QPoint global) { return act(move(global) + QStringList{"mousedown", "1", "mouseup", "1"}); }
    bool shiftClick(QPoint global)
    {
        return act(QStringList{"keydown", "shift"} + move(global)
                   + QStringList{"mousedown", "1", "mouseup", "1", "keyup", "shift"});
    }
    // Pressed at `from`, moved in four steps as a hand drags, released at `to`.
    bool drag(QPoint from, QPoint to)
    {
        QStringList commands = move(from) + QStringList{"mousedown", "1"};
        for (int i = 1; i <= 4; ++i)
            commands += move(from + (to - from) * i / 4, from);
        return act(commands + QStringList{"mouseup", "1"});
    }
    // Wheel notches over the pointer: up when positive.
    bool wheel(int notches)
    {
        QStringList commands;
        for (int i = 0; i < std::abs(notches); ++i)
            commands << "click" << (notches > 0 ? "4" : "5");
        return act(commands);
    }
    // A key chord as xdotool names it ("ctrl+z", "Return", "shift+alt+g").
    bool key(const QString& chord) { return act({"key", chord}); }
    // xdotool types every argument after "type": the closing key comes apart.
    bool type(const QString& text) { return xdotool({"type", text}) && act({}); }

    // No button or key stays down for what follows.
    static void letGo() { xdotool({"keyup", "shift", "ctrl", "alt", "mouseup", "1"}); }

private:
    // A move to `global`; none where the pointer already is (from `before`).
    static QStringList move(QPoint global, QPoint before = QCursor::pos())
    {
        if (global == before)
            return {};
        return {"mousemove", QString::number(global.x()), QString::number(global.y())};
    }

    static bool act(const QStringList& commands)
    {
        InputWaiter sentinel(QEvent::KeyRelease, Qt::Key_Pause);
        return xdotool(commands + QStringList{"key", "Pause"}) && sentinel.wait();
    }

    MainWindow* m_window;
};

} // namespace VelloraTest
