/*
 * Works through a list of files one by one and emits a single result signal for each file it
 * examines. For each path, process() has readSignature() fetch the leading bytes, then classify()
 * turn them into a format, starting the RAW check only when those bytes leave the question open.
 * The two acceptance flags are consulted last, so a file is identified before it can be turned
 * down for its kind. The program and clock must be set before process() runs, because it builds
 * its checker from them once at the start.
 */
#include "app/batch/BatchProcessImagesValidateWorker.h"

#include <QFile>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common/ImageRefusal.h"
#include "app/common/ThreadHandOver.h"

BatchProcessImagesValidateWorker::BatchProcessImagesValidateWorker(const QStringList& files,
                                                                   bool standardImagesAccepted,
                                                                   bool rawImagesAccepted,
                                                                   const Vellora::ThreadedOperationStatus* stop)
    : files(files),
      standardImagesAccepted(standardImagesAccepted),
      rawImagesAccepted(rawImagesAccepted),
      stop(stop),
      rawCheckProgram(RawFileCheck::defaultProgram())
{
}

void BatchProcessImagesValidateWorker::setRawCheckProgram(const QString& program, RawFileCheck::Clock clock)
{
    rawCheckProgram = program;
    rawCheckClock = std::move(clock);
}

bool BatchProcessImagesValidateWorker::readSignature(const QString& path,
                                                     unsigned char (&head)[ImageSignatures::Length], QString* reason)
{
    const QByteArray name = QFile::encodeName(path);
    // Shared exit for failures that have an error number: it words the reason if the caller wants
    // one and returns false, so callers can return its result directly.
    const auto refuse = [reason, &name](int error) {
        if (reason)
            *reason = ImageRefusalText(ResourceEngine::ExplainOpenError(name.toStdString(), error));
        return false;
    };
    // A NUL byte would cut the path short and open another file.
    if (name.isEmpty() || name.contains('\0'))
        return refuse(ENOENT);
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int file = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return refuse(errno);
    struct stat status {};
    std::size_t size = 0;
    // Asks the open descriptor, not the path, so the file tested is the one read even if the path
    // is replaced meanwhile.
    const bool regular = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    if (regular) {
        // A read may deliver less than asked: 5 bytes, then 3, still fill a head of 8. An
        // interrupted read is retried; end of file or another error ends the loop with size short.
        while (size < sizeof head) {
            const ssize_t count = ::read(file, head + size, sizeof head - size);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            size += std::size_t(count);
        }
    }
    ::close(file);
    if (!regular)
        return refuse(EINVAL);
    if (size != sizeof head && reason)
        *reason = QStringLiteral("The file is too short to hold an image.");
    return size == sizeof head;
}

bool BatchProcessImagesValidateWorker::classify(const unsigned char* head,
                                                const std::function<RawFileCheck::Answer()>& askRaw,
                                                ResourceEngine::Format& format)
{
    if (ImageSignatures::isPNG(head)) {
        format = ResourceEngine::PNGFile;
        return true;
    }
    if (ImageSignatures::isJPEG(head)) {
        format = ResourceEngine::JPEGFile;
        return true;
    }
    // LibRaw before the TIFF header: camera RAW files built on TIFF are RAW.
    switch (askRaw()) {
    case RawFileCheck::Answer::Raw:
        format = ResourceEngine::RawFile;
        return true;
    case RawFileCheck::Answer::NotRaw:
        if (!ImageSignatures::isTIFF(head))
            return false;
        format = ResourceEngine::TIFFFile;
        return true;
    // Without an answer a TIFF header is not trusted either, since the file might be camera RAW.
    case RawFileCheck::Answer::Failed:
        break;
    }
    return false;
}

void BatchProcessImagesValidateWorker::process()
{
    RawFileCheck rawCheck(rawCheckProgram, RawFileCheck::DefaultTimeoutMilliseconds, rawCheckClock);
    const int count = files.size();
    // An empty list skips the body, so the division by count never meets zero.
    for (int i = 0; i < count; ++i) {
        if (stop && stop->load() == 1)
            break;
        // In single precision: the 54th of 100 files shows 52.
        const int progress = int(float(i) / float(count) * 100.0f);
        const QString& path = files.at(i);

        unsigned char head[ImageSignatures::Length];
        ResourceEngine::Format format = ResourceEngine::PNGFile;
        QString reason;
        // Keeps the answer beyond classify(), whose false covers both NotRaw and Failed; the
        // reason below depends on which it was.
        RawFileCheck::Answer raw = RawFileCheck::Answer::NotRaw;
        const bool read = readSignature(path, head, &reason);
        // The head is complete only after a successful read, so classify() must not run otherwise.
        const bool known = read && classify(head, [&] { return raw = rawCheck.check(path, stop); }, format);
        if (read && !known)
            reason = raw == RawFileCheck::Answer::Failed
                ? QStringLiteral("It could not be examined: the camera RAW check gave no answer.")
                : ImageRefusalText(ResourceEngine::NotAnImage);
        // Created after the slow examination and held to the end of this pass, so it covers
        // whichever signal is emitted.
        const ThreadHandOver::Sending sending;
        if (!known)
            Q_EMIT fileNotAvailable(progress, path, reason);
        else if (format == ResourceEngine::RawFile && rawImagesAccepted)
            Q_EMIT fileValidated(progress, path, format);
        else if (format == ResourceEngine::RawFile)
            Q_EMIT fileUnsupportedRawImage(progress, path);
        else if (standardImagesAccepted)
            Q_EMIT fileValidated(progress, path, format);
        else
            Q_EMIT fileUnsupportedStandardImage(progress, path);
    }
    // Reached after a stop as well, so finished() is emitted either way.
    const ThreadHandOver::Sending sending;
    Q_EMIT finished();
}
