#pragma once
// A window manager (openbox) on the test's own Xvfb server, for tests where
// it matters which window a desktop puts on top and gives the focus, and what
// it reads from the window system (with xprop and xwininfo), as a person's
// desktop would see it.
#include <QProcess>
#include <QRect>
#include <QString>
#include <QWidget>

#include "tests/support/HangTimeout.h"

namespace VelloraTest {

class WindowManager {
public:
    WindowManager() = default;
    // Ends the window manager.
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Starts openbox and waits until it manages the display; false, with the
    // reason in `why`, when it is not installed or did not start.
    bool start(QString* why = nullptr);

    // The window the window manager says is active (_NET_ACTIVE_WINDOW, 0 for
    // none) once it is `expected`, or the last one it named within
    // `milliseconds`: it hands the focus on after the windows' own requests,
    // so a window Qt calls active may not be the desktop's yet.
    static WId activeWindowOnceItIs(WId expected, int milliseconds = HangTimeoutMs);
    // True while the window exists and is shown on the screen (xwininfo's
    // "IsViewable").
    static bool isMapped(WId window);
    // Where the window's own area is on the screen, as the X server has it
    // (xwininfo), whatever Qt last heard of it; empty when it cannot be read.
    static QRect screenGeometry(WId window);

private:
    QProcess m_process;
};

} // namespace VelloraTest
