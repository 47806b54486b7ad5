/*
 * Runs Openbox for a test and asks the X command-line tools what the window system shows. start()
 * returns true once the window manager has reported itself, and the destructor ends that process.
 * The window queries each start a process of their own and read its text, so their answers come
 * from the X server and not from Qt's idea of its windows. Without usable text they give 0, false
 * or a rectangle of -1 values.
 */
#include "tests/support/WindowManager.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace VelloraTest {

namespace {

// The tool's standard output; empty when it failed.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The wait also fails for a program that could not be started, so a missing tool gives empty
    // text as well.
    if (!process.waitForFinished(HangTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The window a line of xprop's about _NET_ACTIVE_WINDOW names; 0 for none.
WId activeWindowIn(const QString& output)
{
    // "window id # 0x1a" gives 26, and an id of 0x0 gives 0, the same as no match.
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("window id # (0x[0-9a-fA-F]+)")).match(output);
    return id.hasMatch() ? WId(id.captured(1).toULongLong(nullptr, 16)) : 0;
}

} // namespace

WindowManager::~WindowManager()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Openbox is asked to end first and killed only after five seconds; the last wait lets
        // QProcess see the end before it is destroyed.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool WindowManager::start(QString* why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        if (why)
            *why = QStringLiteral("openbox is not installed (tools/install-deps.sh installs it)");
        return false;
    }
    // Openbox runs the start-up command once it manages the display: its line
    // on standard output is the sign to go on.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("openbox"),
                    {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("echo managing")});
    // The wait also returns false when the process ends, so a failed start need not use up the
    // timeout, which applies to each wait separately.
    while (m_process.waitForReadyRead(HangTimeoutMs)) {
        if (m_process.readAllStandardOutput().contains("managing"))
            return true;
    }
    if (why)
        *why = QStringLiteral("openbox did not start: ") + m_process.errorString();
    return false;
}

WId WindowManager::activeWindowOnceItIs(WId expected, int milliseconds)
{
    // xprop -spy prints the property now and again at every change.
    QProcess spy;
    spy.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-spy"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    WId active = 0;
    QElapsedTimer clock;
    clock.start();
    // Each wait gets only the time left: of 1000 ms with 300 gone, 700. The floor of 1 matters
    // because a negative timeout would wait without limit.
    while (active != expected && spy.waitForReadyRead(int(std::max<qint64>(1, milliseconds - clock.elapsed())))) {
        while (spy.canReadLine())
            active = activeWindowIn(QString::fromLocal8Bit(spy.readLine()));
    }
    spy.kill();
    spy.waitForFinished();
    // After a timeout this is the last window reported, so the caller has to compare it with the
    // expected one.
    return active;
}

bool WindowManager::isMapped(WId window)
{
    // xwininfo would wait for a click to pick a window.
    if (window == 0)
        return false;
    const QString output = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    // IsViewable also requires the window's ancestors to be mapped; a mapped window under an
    // unmapped parent reads IsUnviewable.
    return output.contains(QStringLiteral("Map State: IsViewable"));
}

QRect WindowManager::screenGeometry(WId window)
{
    if (window == 0)
        return QRect();
    const QString output = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    const auto field = [&output](const char* name) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name))).match(output);
        // A position can really be -1, so a failed query is recognised by its width and height.
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

} // namespace VelloraTest
