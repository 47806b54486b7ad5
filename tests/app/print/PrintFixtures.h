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

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "app/print/PrintInfo.h"
#include "app/print/PrintWorker.h"
#include "core/image/RunStatus.h"
#include "tests/support/HangTimeout.h"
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
    EXPECT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs)) << program.toStdString();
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

// Every entry of a folder, folders and hidden ones included.
inline QStringList EntriesIn(const QString& folder)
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

// The 8-bit CMYK samples of a TIFF that tificc wrote; empty unless it is width x height CMYK.
inline std::vector<unsigned char> ReadCMYK8Tiff(const QString& path, unsigned int width, unsigned int height)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return {};
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<unsigned char> result;
    if (w == width && h == height && bits == 8 && samples == 4 && photometric == PHOTOMETRIC_SEPARATED) {
        result.resize(std::size_t(width) * height * 4);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tiff, result.data() + std::size_t(y) * width * 4, y, 0) != 1) {
                result.clear();
                break;
            }
    }
    TIFFClose(tiff);
    return result;
}

// What a worker reported.
struct PrintOutcome {
    std::vector<int> progress;
    QStringList errors;
    int successes = 0;
};

// Runs a job on the calling thread, as the print thread runs it.
inline PrintOutcome RunPrintJob(const PrintInfo& info, Vellora::ThreadedOperationStatus* status = nullptr)
{
    PrintWorker worker(info, status);
    PrintOutcome outcome;
    QObject::connect(&worker, &PrintWorker::progress, [&](int amount) { outcome.progress.push_back(amount); });
    QObject::connect(&worker, &PrintWorker::error, [&](const QString& text) { outcome.errors << text; });
    QObject::connect(&worker, &PrintWorker::success, [&] { ++outcome.successes; });
    worker.process();
    return outcome;
}

// A Letter page with the picture in its half-inch margins, on the raw queue.
inline PrintInfo RawQueueJob(std::shared_ptr<const Vellora::Image> image)
{
    PrintInfo info;
    info.image = std::move(image);
    info.title = "Vellora - Test picture";
    info.printerName = "vtest-raw";
    info.pageSize = QSize(612, 792);
    info.imageRect = QRect(QPoint(36, 36), QPoint(575, 755));
    return info;
}

} // namespace VelloraTest
