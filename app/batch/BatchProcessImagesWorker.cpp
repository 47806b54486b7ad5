#include "app/batch/BatchProcessImagesWorker.h"

#include <QElapsedTimer>
#include <QSize>
#include <QVariant>

#include <functional>
#include <system_error>

#include "app/batch/BatchFailureReasons.h"
#include "app/batch/BatchReadAhead.h"
#include "app/common/ThreadHandOver.h"
#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "core/image/Image.h"
#include "core/image/store/ImageInfo.h"

namespace {

using namespace BatchFailureReasons;

bool stopRequested(const Vellora::ThreadedOperationStatus* status)
{
    return status && status->load() == 1;
}

} // namespace

bool ProgressFunctionTrampoline(int percent, void* function)
{
    return (*static_cast<std::function<bool(int)>*>(function))(percent);
}

bool BatchSavingProgressCallback::operator()(int percent)
{
    {
        const ThreadHandOver::Sending sending;
        Q_EMIT worker->savingProgress(percent);
    }
    if (stopRequested(status)) {
        cancelled = true;
        return false;
    }
    return true;
}

BatchProcessImagesWorker::BatchProcessImagesWorker(ResourceEngine::Format format,
                                                   ResourceEngine::ExportJPEGSettings jpegSettings,
                                                   ResourceEngine::ExportPNGSettings pngSettings,
                                                   ResourceEngine::ExportTIFFSettings tiffSettings)
    : outputFormat(format), jpegSettings(jpegSettings), pngSettings(pngSettings), tiffSettings(tiffSettings)
{
}

BatchProcessImagesWorker::~BatchProcessImagesWorker()
{
    dropReadAhead();
}

bool BatchProcessImagesWorker::event(QEvent* event)
{
    ThreadHandOver::takeAt(event);
    return QObject::event(event);
}

void BatchProcessImagesWorker::fail(const QString& reason)
{
    const ThreadHandOver::Sending sending;
    Q_EMIT processFailed(reason);
}

BatchProcessImagesWorker::AddedInput BatchProcessImagesWorker::addInput(const std::string& path,
                                                                        ResourceEngine::Format format,
                                                                        const Vellora::ThreadedOperationStatus* status)
{
    if (readAhead && readAhead->path == path && format != ResourceEngine::RawFile) {
        const AddedInput ahead = readAhead->added.get();
        readAhead.reset();
        // Whatever stopped it (memory the picture before held, a file still
        // being written), the row reads its input itself.
        if (ahead.added || stopRequested(status))
            return ahead;
    } else {
        dropReadAhead();
    }
    return readInput(path, format, status);
}

BatchProcessImagesWorker::AddedInput BatchProcessImagesWorker::readInput(const std::string& path,
                                                                         ResourceEngine::Format format,
                                                                         const Vellora::ThreadedOperationStatus* status)
{
    ResourceEngine* store = ResourceEngine::Get();
    AddedInput input;
    QElapsedTimer timer;
    timer.start();
    input.added = format == ResourceEngine::RawFile ? store->AddRawImage(path, input.id, {status}, &input.failure)
                                                    : store->AddImage(path, input.id, {status}, &input.failure);
    input.milliseconds = timer.elapsed();
    return input;
}

// Camera RAW files are not read ahead: LibRaw cannot be stopped, and a cancel
// would wait for it.
void BatchProcessImagesWorker::startReadAhead(const QString& path, ResourceEngine::Format format,
                                              const Vellora::ThreadedOperationStatus* status,
                                              std::uint64_t pictureInHand)
{
    if (path.isEmpty() || format == ResourceEngine::RawFile || stopRequested(status))
        return;
    const std::string name = path.toUtf8().toStdString();
    if (!BatchReadAheadFits(name, pictureInHand))
        return;
    try {
        readAhead = ReadAhead{name, std::async(std::launch::async, [name, format, status] {
                                  return readInput(name, format, status);
                              })};
    } catch (const std::system_error&) {
        // No thread to be had: the next call reads its input itself.
    }
}

void BatchProcessImagesWorker::dropReadAhead()
{
    if (!readAhead)
        return;
    const AddedInput ahead = readAhead->added.get();
    readAhead.reset();
    if (ahead.added)
        ResourceEngine::Get()->RemoveResource(ahead.id);
}

void BatchProcessImagesWorker::processImage(const QString& inputFilePath, ResourceEngine::Format inputFileFormat,
                                            const QString& outputFilePath, NodeNetwork::State state,
                                            std::uint64_t renderNodeId, std::uint64_t imageOpenNodeId,
                                            Vellora::ThreadedOperationStatus* threadedOperationStatus,
                                            const QString& nextInputFilePath,
                                            ResourceEngine::Format nextInputFileFormat)
{
    ResourceEngine* store = ResourceEngine::Get();
    const std::string path = inputFilePath.toUtf8().toStdString();
    const AddedInput input = addInput(path, inputFileFormat, threadedOperationStatus);
    if (!input.added) {
        // A read stops early once the batch is stopped: no fault of the file.
        fail(stopRequested(threadedOperationStatus) ? Canceled : openFailure(input.failure));
        return;
    }
    const Vellora::ResourceId resource = input.id;
    // The input stays stored until its output is written, on every path: the
    // profile it embeds is registered only while it is, and the output may be
    // in that profile.
    const struct StoredInput {
        ResourceEngine* store;
        Vellora::ResourceId id;
        ~StoredInput() { store->RemoveResource(id); }
    } storedInput{store, resource};

    // Without its image-open node the graph cannot show the input.
    Vellora::NodeData* open = state.getNodeDataById(imageOpenNodeId);
    if (!open) {
        fail(EmptyImage);
        return;
    }
    open->inputs.insert(QStringLiteral("resource"), QVariant::fromValue(resource));

    // A controller of its own for every image, gone before the writing starts,
    // so that a batch holds the memory of one render at a time.
    Vellora::ImagePtr picture;
    // The store decodes an input once, when it adds it, and Image Open takes
    // that picture: its decode is part of rendering the output.
    qint64 renderingTime = input.milliseconds;
    {
        PixelController controller;
        controller.AddLevel(QSize(-1, -1));
        PixelController::WorkOrder order = controller.RenderNode(state, renderNodeId);
        PixelControllerWorker renderer(&order, threadedOperationStatus);
        renderer.setCacheMode(PixelControllerWorker::ReleaseResults);
        // Forwarded as it comes, on this thread.
        connect(
            &renderer, &PixelControllerWorker::progress, this,
            [this](int progress) {
                const ThreadHandOver::Sending sending;
                Q_EMIT renderingProgress(progress);
            },
            Qt::DirectConnection);
        QElapsedTimer timer;
        timer.start();
        renderer.process();
        renderingTime += timer.elapsed();

        controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
        Vellora::NodeData renderNode;
        controller.cache().QueryNodeFromBestLevel(renderNodeId, renderNode);
        const QVariant image = renderNode.inputs.value(QStringLiteral("image"));
        if (image.userType() == qMetaTypeId<Vellora::ImagePtr>())
            picture = image.value<Vellora::ImagePtr>();
    }

    // A stopped render hands out nothing: that is no empty picture.
    if (stopRequested(threadedOperationStatus)) {
        fail(Canceled);
        return;
    }
    if (!picture || picture->width == 0 || picture->height == 0) {
        fail(EmptyImage);
        return;
    }

    startReadAhead(nextInputFilePath, nextInputFileFormat, threadedOperationStatus, picture->byteSize);

    QElapsedTimer timer;
    timer.start();
    BatchSavingProgressCallback callback{this, threadedOperationStatus};
    std::function<bool(int)> function = std::ref(callback);
    bool written = false;
    ResourceEngine::WriteFailure failure = ResourceEngine::WriteFailed;
    switch (outputFormat) {
    case ResourceEngine::JPEGFile:
        written = ResourceEngine::ExportJPEG(outputFilePath, *picture, jpegSettings, ProgressFunctionTrampoline,
                                             &function, &failure);
        break;
    case ResourceEngine::PNGFile:
        written = ResourceEngine::ExportPNG(outputFilePath, *picture, pngSettings, ProgressFunctionTrampoline,
                                            &function, &failure);
        break;
    case ResourceEngine::TIFFFile:
        written = ResourceEngine::ExportTIFF(outputFilePath, *picture, tiffSettings, ProgressFunctionTrampoline,
                                             &function, &failure);
        break;
    default:
        // Batch processing writes no other format.
        break;
    }
    const qint64 savingTime = timer.elapsed();

    if (callback.cancelled) {
        fail(Canceled);
    } else if (!written) {
        fail(saveFailure(outputFilePath, failure, picture->width, picture->height));
    } else {
        const ThreadHandOver::Sending sending;
        Q_EMIT processCompleted(renderingTime, savingTime);
    }
}
