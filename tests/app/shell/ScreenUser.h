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

    // The pointer to a global position.
    bool moveTo(QPoint global)
    {
        if (QCursor::pos() == global)
            return true;
        return act({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())},
                   QEvent::MouseMove);
    }
    // To `to` in `steps` moves, as a hand drags.
    bool glideTo(QPoint to, int steps = 4)
    {
        const QPoint from = QCursor::pos();
        for (int i = 1; i <= steps; ++i)
            if (!moveTo(from + (to - from) * i / steps))
                return false;
        return true;
    }

    bool press(int button = 1) { return act({"mousedown", QString::number(button)}, QEvent::MouseButtonPress); }
    bool release(int button = 1) { return act({"mouseup", QString::number(button)}, QEvent::MouseButtonRelease); }
    bool click(QPoint global) { return moveTo(global) && press() && release(); }
    bool shiftClick(QPoint global)
    {
        return moveTo(global) && act({"keydown", "shift"}, QEvent::KeyPress) && press() && release()
            && act({"keyup", "shift"}, QEvent::KeyRelease);
    }
    bool drag(QPoint from, QPoint to) { return moveTo(from) && press() && glideTo(to) && release(); }
    // Wheel notches over the pointer: up when positive.
    bool wheel(int notches)
    {
        const QString button = notches > 0 ? QStringLiteral("4") : QStringLiteral("5");
        for (int i = 0; i < std::abs(notches); ++i)
            if (!act({"click", button}, QEvent::Wheel))
                return false;
        return true;
    }

    // A key chord as xdotool names it ("ctrl+z", "Return", "shift+alt+g").
    bool key(const QString& chord) { return act({"key", chord}, QEvent::KeyRelease); }
    bool type(const QString& text)
    {
        // One waited release per character.
        for (const QChar c : text)
            if (!act({"type", QString(c)}, QEvent::KeyRelease))
                return false;
        return true;
    }

    // No button or key stays down for what follows.
    static void letGo() { xdotool({"keyup", "shift", "ctrl", "alt", "mouseup", "1"}); }

private:
    static bool act(const QStringList& arguments, QEvent::Type handled)
    {
        InputWaiter waiter(handled);
        return xdotool(arguments) && waiter.wait();
    }

    MainWindow* m_window;
};

} // namespace VelloraTest
