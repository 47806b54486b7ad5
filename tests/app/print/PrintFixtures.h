#pragma once
// Shared pieces of the print tests: running the PDF and colour tools that
// judge the documents, reading their answers, and the spool folder a job's
// temporary files go to.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

struct PrintToolRun {
    int exitCode = -1;
    QByteArray output; // standard output
    QString errors;    // standard error
};

inline PrintToolRun RunPrintTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    PrintToolRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The raw bytes of the stream of object `number` of a PDF file, as qpdf reads them.
inline QByteArray PdfStream(const QString& pdf, int number)
{
    const PrintToolRun run =
        RunPrintTool("qpdf", {"--show-object=" + QString::number(number), "--raw-stream-data", pdf});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    return run.output;
}

// The folder that CUPS's temporary files go to in a print test (TMPDIR); the
// test checks it is empty after each job.
inline QString SpoolFolder()
{
    const QString folder = temporaryRoot() + "/spool-tmp";
    QDir().mkpath(folder);
    qputenv("TMPDIR", QFile::encodeName(folder));
    return folder;
}

inline QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Descriptors of this process that still point into `folder` (removed files included).
inline QStringList OpenFilesIn(const QString& folder)
{
    QStringList open;
    const QString prefix = QDir(folder).canonicalPath() + "/";
    for (const QFileInfo& entry : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = entry.symLinkTarget();
        if (target.startsWith(prefix))
            open << target;
    }
    return open;
}

} // namespace VelloraTest
