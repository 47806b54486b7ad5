#pragma once
// A person at the main window under the test's Xvfb server, on items of the
// graph view. What a person cannot reach (an item scrolled out of sight) is
// brought into the view first, as a person would scroll to it. Header only.
//
// Two hands. The real one moves the real pointer and presses real keys
// through xdotool, each action waited for until the window system's event
// has been handled: what the window system keeps (the pointer's place, which
// the program asks for on a drop or a paste; popup windows and their grabs)
// changes as it does for a person. The delivered one hands the same input to
// the real xcb window through Qt's own entry for the window system's events
// (tests/support/MouseEvents.h, Qt Test's key helpers for windows):
// shortcuts, popups and focus are routed as for real input, at once and
// without a process per action, but the window system never hears of it.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGraphicsItem>
#include <QHash>
#include <QPoint>
#include <QScreen>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QTransform>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/director/PixelGraphicsView.h"
#include "app/shell/MainWindow.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/XdoTool.h"

namespace VelloraTest {

class ScreenUser {
public:
    enum class Hand { Real, Delivered };

    explicit ScreenUser(MainWindow* window, Hand hand = Hand::Real)
        : m_window(window)
        , m_hand(hand)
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

    bool moveTo(QPoint global)
    {
        if (m_hand == Hand::Delivered)
            return deliver(mouseMove, global);
        return act(move(global));
    }
    bool click(QPoint global)
    {
        if (m_hand == Hand::Delivered)
            return deliver(mouseMove, global) && deliver(mouseClick, global);
        return act(move(global) + QStringList{"mousedown", "1", "mouseup", "1"});
    }
    bool shiftClick(QPoint global)
    {
        if (m_hand == Hand::Delivered)
            return deliver(mouseMove, global, Qt::ShiftModifier) && deliver(mouseClick, global, Qt::ShiftModifier);
        return act(QStringList{"keydown", "shift"} + move(global)
                   + QStringList{"mousedown", "1", "mouseup", "1", "keyup", "shift"});
    }
    // Pressed at `from`, moved in four steps as a hand drags, released at
    // `to`; the modifier keys (Shift, Control, Alt) held throughout.
    bool drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (m_hand == Hand::Delivered) {
            bool delivered = deliver(mouseMove, from, modifiers) && deliver(mousePress, from, modifiers);
            for (int i = 1; i <= 4 && delivered; ++i)
                delivered = deliver(mouseMove, from + (to - from) * i / 4, modifiers);
            return delivered && deliver(mouseRelease, to, modifiers);
        }
        QStringList held;
        if (modifiers & Qt::ShiftModifier)
            held << "shift";
        if (modifiers & Qt::ControlModifier)
            held << "ctrl";
        if (modifiers & Qt::AltModifier)
            held << "alt";
        QStringList commands;
        for (const QString& key : held)
            commands << "keydown" << key;
        commands += move(from) + QStringList{"mousedown", "1"};
        for (int i = 1; i <= 4; ++i)
            commands += move(from + (to - from) * i / 4, from);
        commands << "mouseup" << "1";
        if (held.isEmpty())
            return act(commands);
        // The keys come up once the release has been handled: what asks the
        // window system for them then still finds them down, as under a
        // hand. (Held, they would also turn the closing key into another.)
        InputWaiter released(QEvent::MouseButtonRelease);
        if (!xdotool(commands) || !released.wait())
            return false;
        QStringList letGo;
        for (const QString& key : held)
            letGo << "keyup" << key;
        return act(letGo);
    }
    // Wheel notches over the pointer: up when positive. Real input only: the
    // notches go where the window system's pointer is.
    bool wheel(int notches)
    {
        QStringList commands;
        for (int i = 0; i < std::abs(notches); ++i)
            commands << "click" << (notches > 0 ? "4" : "5");
        return m_hand == Hand::Real && act(commands);
    }
    // A key chord as xdotool names it ("ctrl+z", "Return", "shift+alt+g").
    bool key(const QString& chord)
    {
        if (m_hand == Hand::Real)
            return act({"key", chord});
        const Chord pressed = parse(chord);
        return pressed.key != Qt::Key_unknown
            && deliverKey(pressed.key, pressed.modifiers, pressed.text, QTest::Click);
    }
    // Text typed key by key, as a keyboard layout that has every letter does.
    bool type(const QString& text)
    {
        if (m_hand == Hand::Real)
            // xdotool types every argument after "type": the closing key comes apart.
            return xdotool({"type", text}) && act({});
        for (const QChar letter : text) {
            const Qt::KeyboardModifiers modifiers = letter.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
            if (!deliverKey(Qt::Key(letter.toUpper().unicode()), modifiers, QString(letter), QTest::Click))
                return false;
        }
        return true;
    }

    // No button or key stays down for what follows.
    static void letGo() { xdotool({"keyup", "shift", "ctrl", "alt", "mouseup", "1"}); }

private:
    // --- The real hand ------------------------------------------------------

    // A move to `global`. Where the pointer already is (from `before`) it
    // comes from the next pixel: the window hears of the pointer there only
    // by a move, and the delivered hand, or the view scrolled under it, may
    // have left the window's idea of the pointer elsewhere (a control under
    // it not made live by hovering, a wheel that misses it).
    static QStringList move(QPoint global, QPoint before = QCursor::pos())
    {
        // The window system keeps the pointer on the screen, a hand's drag past its edge too.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        global = QPoint(std::clamp(global.x(), screen.left(), screen.right()),
                        std::clamp(global.y(), screen.top(), screen.bottom()));
        const QString x = QString::number(global.x());
        const QString y = QString::number(global.y());
        if (global == before) {
            const int next = global.x() < screen.right() ? global.x() + 1 : global.x() - 1;
            return {"mousemove", QString::number(next), y, "mousemove", x, y};
        }
        return {"mousemove", x, y};
    }

    // Each action is one run of xdotool, its commands chained, and ends with
    // a key no one uses: once its release has arrived, the window has
    // handled everything before it, since the server keeps the order. The
    // window manager may hold the pointer's events back for a while (a grab
    // of its own) and let the keyboard's through: an action that lets a
    // button go waits for that release too.
    static bool act(const QStringList& commands)
    {
        InputWaiter sentinel(QEvent::KeyRelease, Qt::Key_Pause);
        InputWaiter released(QEvent::MouseButtonRelease);
        return xdotool(commands + QStringList{"key", "Pause"}) && sentinel.wait()
            && (!commands.contains(QStringLiteral("mouseup")) || released.wait());
    }

    // --- The delivered hand -------------------------------------------------

    struct Chord {
        Qt::Key key = Qt::Key_unknown;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };

    // The keys the tests name, with the text the xcb platform gives them.
    static Chord parse(const QString& chord)
    {
        static const QHash<QString, std::pair<Qt::Key, QString>> named = {
            {"return", {Qt::Key_Return, "\r"}}, {"escape", {Qt::Key_Escape, "\x1b"}},
            {"delete", {Qt::Key_Delete, "\x7f"}}, {"tab", {Qt::Key_Tab, "\t"}},
            {"backspace", {Qt::Key_Backspace, "\b"}}, {"up", {Qt::Key_Up, ""}},
            {"down", {Qt::Key_Down, ""}}, {"left", {Qt::Key_Left, ""}},
            {"right", {Qt::Key_Right, ""}}, {"home", {Qt::Key_Home, ""}},
            {"end", {Qt::Key_End, ""}}};
        static const QHash<QString, Qt::KeyboardModifier> modifierNames = {
            {"ctrl", Qt::ControlModifier}, {"shift", Qt::ShiftModifier}, {"alt", Qt::AltModifier}};
        Chord result;
        QStringList parts = chord.toLower().split('+');
        const QString name = parts.takeLast();
        for (const QString& part : parts) {
            if (!modifierNames.contains(part))
                return {};
            result.modifiers |= modifierNames.value(part);
        }
        if (named.contains(name)) {
            result.key = named.value(name).first;
            result.text = named.value(name).second;
        } else if (name.size() == 1) {
            result.key = Qt::Key(name.at(0).toUpper().unicode());
            // Control and Alt chords carry no text a line edit would insert.
            if (!(result.modifiers & (Qt::ControlModifier | Qt::AltModifier)))
                result.text = result.modifiers & Qt::ShiftModifier ? name.toUpper() : name;
        } else {
            return {};
        }
        if (result.key == Qt::Key_Tab && (result.modifiers & Qt::ShiftModifier))
            result.key = Qt::Key_Backtab;
        return result;
    }

    // Through the main window, which hands it to an open popup as the
    // window system's input.
    bool deliver(void (*action)(QWidget*, QPoint, Qt::KeyboardModifiers), QPoint global,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        action(m_window, m_window->mapFromGlobal(global), modifiers);
        settle();
        return true;
    }

    // To the window the keyboard is in: an open popup's, else the focus window.
    bool deliverKey(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text, QTest::KeyAction action)
    {
        QWindow* window = QGuiApplication::focusWindow();
        if (QWidget* popup = QApplication::activePopupWidget())
            window = popup->windowHandle();
        if (!window)
            return false;
        QTest::sendKeyEvent(action, window, key, text, modifiers);
        settle();
        return true;
    }

    // What the delivery left for later (a deferred deletion, a queued call)
    // runs before the next action, as it would between a person's actions.
    static void settle()
    {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }

    MainWindow* m_window;
    Hand m_hand;
};

} // namespace VelloraTest
