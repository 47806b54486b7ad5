#include "app/batch/BatchProcessImagesWorker.h"

#include <QElapsedTimer>
#include <QSize>
#include <QVariant>

#include <functional>
#include <system_error>

#include "app/common/ImageRefusal.h"
#include "app/common/ThreadHandOver.h"
#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "core/image/Image.h"
#include "core/image/store/ImageInfo.h"

namespace {

const QString OpenFailed = QStringLiteral("Could not open image or is in an unsupported format.");
const QString EmptyImage = QStringLiteral("Rendered an empty image.");
const QString Canceled = QStringLiteral("Canceled.");
const QString SaveFailed =
    QStringLiteral("Could not save to disk. Make sure you have enough disk space and any necessary permissions.");

// Why the writer failed, as far as the system or the format told it.
QString saveFailureText(ResourceEngine::WriteFailure failure)
{
    switch (failure) {
    case ResourceEngine::DiskFull:
        return QStringLiteral("Could not save to disk. There is not enough free space on the disk.");
    case ResourceEngine::WriteNotPermitted:
        return QStringLiteral("Could not save to disk. The output folder or file may not be written.");
    case ResourceEngine::NameTooLong:
        return QStringLiteral("Could not save to disk. The output file name is longer than the disk allows.");
    case ResourceEngine::NameIsFolder:
        return QStringLiteral("Could not save to disk. A folder already has the output file's name.");
    case ResourceEngine::TooLargeForFormat:
        return QStringLiteral("The picture is larger than the output format allows.");
    case ResourceEngine::ProfileUnusable:
        return QStringLiteral("The picture could not be written in the chosen colour profile: its own profile or "
                              "the chosen one is unknown, or one cannot be converted into the other.");
    case ResourceEngine::WriteFailed:
        break;
    }
    return SaveFailed;
}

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

bool BatchProcessImagesWorker::addInput(const std::string& path, ResourceEngine::Format format,
                                        Vellora::ResourceId& resource)
{
    if (readAhead && readAhead->path == path && format != ResourceEngine::RawFile) {
        const auto [added, id] = readAhead->added.get();
        readAhead.reset();
        resource = id;
        return added;
    }
    dropReadAhead();
    ResourceEngine* store = ResourceEngine::Get();
    return format == ResourceEngine::RawFile ? store->AddRawImage(path, resource) : store->AddImage(path, resource);
}

// Camera RAW files are not read ahead: LibRaw cannot be stopped, and a cancel
// would wait for it.
void BatchProcessImagesWorker::startReadAhead(const QString& path, ResourceEngine::Format format,
                                              const Vellora::ThreadedOperationStatus* status)
{
    if (path.isEmpty() || format == ResourceEngine::RawFile || stopRequested(status))
        return;
    const std::string name = path.toUtf8().toStdString();
    try {
        readAhead = ReadAhead{name, std::async(std::launch::async, [name, status] {
                                  Vellora::ResourceId id;
                                  const bool added = ResourceEngine::Get()->AddImage(name, id, {status});
                                  return std::make_pair(added, id);
                              })};
    } catch (const std::system_error&) {
        // No thread to be had: the next call reads its input itself.
    }
}

void BatchProcessImagesWorker::dropReadAhead()
{
    if (!readAhead)
        return;
    const auto [added, id] = readAhead->added.get();
    readAhead.reset();
    if (added)
        ResourceEngine::Get()->RemoveResource(id);
}

void BatchProcessImagesWorker::processImage(const QString& inputFilePath, ResourceEngine::Format inputFileFormat,
                                            const QString& outputFilePath, NodeNetwork::State state,
                                            std::uint64_t renderNodeId, std::uint64_t imageOpenNodeId,
                                            Vellora::ThreadedOperationStatus* threadedOperationStatus,
                                            const QString& nextInputFilePath,
                                            ResourceEngine::Format nextInputFileFormat)
{
    ResourceEngine* store = ResourceEngine::Get();
    Vellora::ResourceId resource;
    const std::string path = inputFilePath.toUtf8().toStdString();
    if (!addInput(path, inputFileFormat, resource)) {
        // A read ahead ends early once the batch is stopped: no fault of the file.
        if (stopRequested(threadedOperationStatus)) {
            fail(Canceled);
            return;
        }
        // What the bytes tell: gone, unreadable, refused camera data, or no
        // image at all. Camera data is refused only where it was tried as such.
        ResourceEngine::Refusal refusal = ResourceEngine::ExplainRefusal(path);
        if (refusal == ResourceEngine::CameraRawRefused && inputFileFormat != ResourceEngine::RawFile)
            refusal = ResourceEngine::NotAnImage;
        fail(refusal == ResourceEngine::NotAnImage ? OpenFailed : ImageRefusalText(refusal));
        return;
    }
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
    qint64 renderingTime = 0;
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
        renderingTime = timer.elapsed();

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

    startReadAhead(nextInputFilePath, nextInputFileFormat, threadedOperationStatus);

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
        fail(saveFailureText(failure));
    } else {
        const ThreadHandOver::Sending sending;
        Q_EMIT processCompleted(renderingTime, savingTime);
    }
}
