#include "tests/support/WindowManager.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace VelloraTest {

namespace {

// The tool's standard output; empty when it failed.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

WindowManager::~WindowManager()
{
    if (m_process.state() != QProcess::NotRunning) {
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
    while (m_process.waitForReadyRead(10000)) {
        if (m_process.readAllStandardOutput().contains("managing"))
            return true;
    }
    if (why)
        *why = QStringLiteral("openbox did not start: ") + m_process.errorString();
    return false;
}

WId WindowManager::activeWindow()
{
    const QString output = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("window id # (0x[0-9a-fA-F]+)")).match(output);
    return id.hasMatch() ? WId(id.captured(1).toULongLong(nullptr, 16)) : 0;
}

bool WindowManager::isMapped(WId window)
{
    // xwininfo would wait for a click to pick a window.
    if (window == 0)
        return false;
    const QString output = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    return output.contains(QStringLiteral("Map State: IsViewable"));
}

} // namespace VelloraTest
