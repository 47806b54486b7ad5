#pragma once
// Turns one input image into one output file by running the document's graph
// over it, on the batch thread: the file is added to the resource store, set
// on the chosen image-open node of the worker's copy of the snapshot, the
// render node is rendered at full resolution with a controller of its own,
// the resource is removed again, and the picture arriving at the render
// node's "image" input is written as PNG, JPEG or TIFF. Every call ends with
// exactly one processFailed or processCompleted; nothing carries over from
// one image to the next but the next input: while an image is written, the
// next input (a PNG, JPEG or TIFF file) is read into the store on a thread of
// its own, for the call that brings it, where that fits within the memory
// the program allows itself (BatchReadAhead.h). A read ahead that failed is
// read again when its call comes. The rendering time reported covers the
// input's decode, wherever it ran, and the render of the graph.
//
// Created without parent and moved to the batch thread; processImage arrives
// there as a queued call, one image at a time.
#include <QObject>
#include <QString>

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "app/snapshot/State.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ResourceEngine.h"

class BatchProcessImagesWorker : public QObject {
    Q_OBJECT

public:
    // The output format (PNG, JPEG or TIFF) and the writers' options.
    BatchProcessImagesWorker(ResourceEngine::Format format, ResourceEngine::ExportJPEGSettings jpegSettings,
                             ResourceEngine::ExportPNGSettings pngSettings,
                             ResourceEngine::ExportTIFFSettings tiffSettings);

public Q_SLOTS:
    // `inputFileFormat` 3 reads the input as camera RAW, any other as PNG,
    // JPEG or TIFF. `threadedOperationStatus` (may be null) is the batch's
    // status word: once it holds 1 the image ends without output, and the
    // reading of the next input stops. `nextInputFilePath` (may be empty) is the
    // input the next call will bring, in `nextInputFileFormat`.
    void processImage(const QString& inputFilePath, ResourceEngine::Format inputFileFormat,
                      const QString& outputFilePath, NodeNetwork::State state, std::uint64_t renderNodeId,
                      std::uint64_t imageOpenNodeId, Vellora::ThreadedOperationStatus* threadedOperationStatus,
                      const QString& nextInputFilePath = QString(),
                      ResourceEngine::Format nextInputFileFormat = ResourceEngine::PNGFile);

Q_SIGNALS:
    // Each is emitted under ThreadHandOver::Sending: they cross to the GUI thread.
    // The render's progress, 0 to 100.
    void renderingProgress(int progress);
    // The writer's progress, one per written row, 0 to 99.
    void savingProgress(int progress);
    void processFailed(const QString& reason);
    void processCompleted(qint64 renderingTimeMSecs, qint64 savingTimeMSecs);

protected:
    bool event(QEvent* event) override;

public:
    // Drops an input read ahead that no call took.
    ~BatchProcessImagesWorker() override;

private:
    // An input added to the store: whether it was, under which id, and how
    // long reading and decoding it took.
    struct AddedInput {
        bool added = false;
        Vellora::ResourceId id;
        qint64 milliseconds = 0;
        ResourceEngine::ReadFailure failure; // why it was not added
    };
    // An input being added to the store while the image before it is written.
    struct ReadAhead {
        std::string path; // UTF-8, as the store takes it
        std::future<AddedInput> added;
    };

    void fail(const QString& reason);
    // Adds the input as the call asks: taken from the read ahead when it is that
    // input and was added, else read now (also when the read ahead failed).
    AddedInput addInput(const std::string& path, ResourceEngine::Format format,
                        const Vellora::ThreadedOperationStatus* status);
    // Reads the input into the store (stopped through `status`), timed.
    static AddedInput readInput(const std::string& path, ResourceEngine::Format format,
                                const Vellora::ThreadedOperationStatus* status);
    // Reads the next input ahead where it fits beside `pictureInHand` bytes.
    void startReadAhead(const QString& path, ResourceEngine::Format format,
                        const Vellora::ThreadedOperationStatus* status, std::uint64_t pictureInHand);
    // Waits for the read ahead and removes what it stored.
    void dropReadAhead();

    std::optional<ReadAhead> readAhead;

    ResourceEngine::Format outputFormat;
    ResourceEngine::ExportJPEGSettings jpegSettings;
    ResourceEngine::ExportPNGSettings pngSettings;
    ResourceEngine::ExportTIFFSettings tiffSettings;
};

// The writers' plain callback calling a function object: `function` points to
// a std::function<bool(int)>, which must not be empty.
bool ProgressFunctionTrampoline(int percent, void* function);

// The saving callback of one image: reports the percentage as savingProgress
// and answers false, stopping the writer, once the status word holds 1.
struct BatchSavingProgressCallback {
    BatchProcessImagesWorker* worker = nullptr;
    const Vellora::ThreadedOperationStatus* status = nullptr;
    // Whether an answer was false.
    bool cancelled = false;

    bool operator()(int percent);
};
