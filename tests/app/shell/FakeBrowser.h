#pragma once
// A stand-in for the desktop's browser: an `xdg-open` script first on PATH
// that appends "<url> LD_LIBRARY_PATH=<value or (unset)>" to a log. Qt's
// desktop services (xcb platform) start it detached, so run() hands every
// opener it starts the write end of a pipe and reads until the last of them
// has ended: the lines are then complete, with no waiting on a clock.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <unistd.h>

#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

class FakeBrowser {
public:
    FakeBrowser()
        : m_directory(temporaryRoot() + "/fake-browser"), m_log(m_directory + "/opened.log")
    {
        QDir().mkpath(m_directory);
        QFile script(m_directory + "/xdg-open");
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\nprintf '%s LD_LIBRARY_PATH=%s\\n' \"$1\" \"${LD_LIBRARY_PATH-(unset)}\" >> '"
                         + QFile::encodeName(m_log) + "'\n");
            script.close();
            script.setPermissions(script.permissions() | QFile::ExeOwner);
        }
        // Named browsers come before xdg-open in Qt's search.
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        qputenv("PATH", QFile::encodeName(m_directory) + ":" + qgetenv("PATH"));
    }

    // The lines of the openers that `action` started.
    QStringList run(const std::function<void()>& action) const
    {
        QFile::remove(m_log);
        int ends[2];
        if (::pipe(ends) != 0)
            return {QStringLiteral("(no pipe)")};
        action();
        ::close(ends[1]);
        char byte;
        while (::read(ends[0], &byte, 1) > 0) {
        }
        ::close(ends[0]);

        QFile log(m_log);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QString m_directory;
    QString m_log;
};

} // namespace VelloraTest
