/*
 * Starts this same executable with a filter for one test, waits for it, and kills it when the time
 * runs out.
 */
#include "tests/support/TestInChild.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace VelloraTest {

ChildTestRun RunTestInChild(const QString& test, const QVector<QPair<QString, QString>>& variables, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    ChildTestRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        // The killed child is waited for too, so that the output it left can be read.
        process.waitForFinished();
    }
    run.output = QString::fromLocal8Bit(process.readAll());
    // Status 0 alone is not enough: a skipped test also ends with 0, but then the summary counts 0
    // tests as passed.
    run.passed = run.finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && run.output.contains(QLatin1String("[  PASSED  ] 1 test"));
    return run;
}

} // namespace VelloraTest
