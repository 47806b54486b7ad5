#pragma once
// Sorts the files added to a batch, on a thread of its own: each is accepted
// with its format, refused as unavailable (unreadable, shorter than 8 bytes,
// of no kind batch processing handles), or refused because the graph has no
// node to receive its kind (a standard image without an "Image Open" node, a
// camera RAW file without a "Raw Image Open" node).
//
// A file's kind comes from its first 8 bytes (PNG, then JPEG), then from
// LibRaw (camera RAW), then from the TIFF header. LibRaw runs in the RAW check
// program (RawFileCheck), never in this process; a file that kills or stalls
// that program is unavailable. Files are opened without waiting and only
// regular files count, so a FIFO, socket or device never blocks the thread.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/batch/ImageSignatures.h"
#include "app/batch/RawFileCheck.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ResourceEngine.h"

class BatchProcessImagesValidateWorker : public QObject {
    Q_OBJECT

public:
    // The flags say whether standard images (PNG, JPEG, TIFF) and camera RAW
    // files may be accepted. `stop` (may be null; not owned) ends the
    // examination before the next file once it holds 1.
    BatchProcessImagesValidateWorker(const QStringList& files, bool standardImagesAccepted, bool rawImagesAccepted,
                                     const Vellora::ThreadedOperationStatus* stop = nullptr);

    // The RAW check program, by default the one beside the running program,
    // and the clock that measures how long one file keeps it busy.
    void setRawCheckProgram(const QString& program, RawFileCheck::Clock clock = RawFileCheck::steadyClock);

    // The first bytes of the file: opened read-only without waiting, and only
    // a regular file holding at least that many bytes gives them. Otherwise
    // `reason` (when given) receives why, in the user's words.
    static bool readSignature(const QString& path, unsigned char (&head)[ImageSignatures::Length],
                              QString* reason = nullptr);
    // The format of a file from its first bytes and, only for a file with
    // neither a PNG nor a JPEG signature, the RAW check's answer (asked once).
    // False for a file of no kind batch processing handles or without an answer.
    static bool classify(const unsigned char* head, const std::function<RawFileCheck::Answer()>& askRaw,
                         ResourceEngine::Format& format);

public Q_SLOTS:
    // One result signal per file in path order (fewer after a stop), then finished().
    void process();

Q_SIGNALS:
    // The progress is the share of files examined before this one, in percent.
    void fileValidated(int progress, const QString& filePath, ResourceEngine::Format format);
    // `reason` says why, in the user's words.
    void fileNotAvailable(int progress, const QString& filePath, const QString& reason);
    void fileUnsupportedStandardImage(int progress, const QString& filePath);
    void fileUnsupportedRawImage(int progress, const QString& filePath);
    void finished();

private:
    QStringList files;
    bool standardImagesAccepted = false;
    bool rawImagesAccepted = false;
    const Vellora::ThreadedOperationStatus* stop = nullptr;
    QString rawCheckProgram;
    RawFileCheck::Clock rawCheckClock = RawFileCheck::steadyClock;
};
