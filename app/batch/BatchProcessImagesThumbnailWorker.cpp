#include "app/batch/BatchProcessImagesThumbnailWorker.h"

#include <QMutex>
#include <QSize>
#include <QVariant>

#include <algorithm>

#include "app/common/ThreadHandOver.h"
#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "core/image/Image.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/store/RawDecoding.h"
#include "core/ops/Scale.h"

namespace {

constexpr int ThumbnailBox = 180;

// The largest size of the source's aspect that fits the box, then resampled
// with `filter`. A source with no pixels gives an empty image; a very thin
// one keeps at least one pixel across.
QImage Thumbnail(const Vellora::Image& image, Vellora::FilterMethod filter)
{
    if (image.width == 0 || image.height == 0)
        return QImage();
    const QSize fitted =
        QSize(int(image.width), int(image.height)).scaled(ThumbnailBox, ThumbnailBox, Qt::KeepAspectRatio);
    const Vellora::Image scaled =
        Scale(image, unsigned(std::max(fitted.width(), 1)), unsigned(std::max(fitted.height(), 1)), filter);
    // Thumbnails show the samples as they are, without the display profile.
    return Vellora::ColorTransformer::toQImage(scaled, true);
}

Vellora::Image Decode(const QString& filePath, ResourceEngine::Format format, const Vellora::RunStatus& status)
{
    Vellora::Image image;
    // A failed import leaves the image empty, which is the answer then.
    switch (format) {
    case ResourceEngine::PNGFile:
        ResourceEngine::ImportPNG(filePath, image, status);
        break;
    case ResourceEngine::JPEGFile:
        ResourceEngine::ImportJPEG(filePath, image, status);
        break;
    case ResourceEngine::TIFFFile:
        ResourceEngine::ImportTIFF(filePath, image, status);
        break;
    case ResourceEngine::RawFile:
        // The camera's embedded thumbnail; the raw data is not developed here.
        ImportRawThumbnail(filePath, image, status);
        break;
    default:
        break;
    }
    return image;
}

} // namespace

// While it lives, `word` is what stopWorkInHand sets.
class BatchProcessImagesThumbnailWorker::InHand {
public:
    InHand(BatchProcessImagesThumbnailWorker& worker, Vellora::ThreadedOperationStatus* word) : worker(worker)
    {
        worker.workInHand.store(word);
    }
    ~InHand() { worker.workInHand.store(nullptr); }
    InHand(const InHand&) = delete;
    InHand& operator=(const InHand&) = delete;

private:
    BatchProcessImagesThumbnailWorker& worker;
};

BatchProcessImagesThumbnailWorker::BatchProcessImagesThumbnailWorker(QMutex& pauseMutex,
                                                                     Vellora::ThreadedOperationStatus* listCancelWord)
    : pauseMutex(pauseMutex), listCancelWord(listCancelWord)
{
}

bool BatchProcessImagesThumbnailWorker::event(QEvent* event)
{
    ThreadHandOver::takeAt(event);
    const bool handled = QObject::event(event);
    // Passed again after the call, answered or not, so that the list, which
    // deletes this worker once the thread has ended, finds the call finished.
    ThreadHandOver::takeAt(event);
    return handled;
}

bool BatchProcessImagesThumbnailWorker::listCancelled() const
{
    return listCancelWord && listCancelWord->load() == 1;
}

void BatchProcessImagesThumbnailWorker::stopWorkInHand()
{
    if (Vellora::ThreadedOperationStatus* word = workInHand.load())
        word->store(1);
}

void BatchProcessImagesThumbnailWorker::processPause()
{
    if (!pauseMutex.tryLock()) {
        // Set before the announcement leaves, so that it is seen with it.
        heldAtPausePoint.store(true);
        {
            const ThreadHandOver::Sending sending;
            Q_EMIT paused();
        }
        // As long as the pause lasts.
        pauseMutex.lock();
        heldAtPausePoint.store(false);
    }
    pauseMutex.unlock();
}

void BatchProcessImagesThumbnailWorker::processOriginalThumbnail(const QString& filePath,
                                                                 ResourceEngine::Format format)
{
    Vellora::Image picture;
    // A decode stopped by a pause is made again once the pause is over (its
    // word is set before the pause point is reached, so the pause holds the
    // next attempt); one stopped by the list's end is dropped.
    for (;;) {
        if (listCancelled())
            return;
        originalStatus.store(0);
        const InHand inHand(*this, &originalStatus);
        processPause();
        picture = Decode(filePath, format, Vellora::RunStatus{&originalStatus});
        if (originalStatus.load() == 0)
            break;
    }
    const QImage thumbnail = Thumbnail(picture, Vellora::Bilinear);
    const ThreadHandOver::Sending sending;
    Q_EMIT originalThumbnail(filePath, thumbnail);
}

void BatchProcessImagesThumbnailWorker::answerPreview(const QString& filePath, const QImage& thumbnailImage)
{
    const ThreadHandOver::Sending sending;
    Q_EMIT previewThumbnail(filePath, thumbnailImage);
}

void BatchProcessImagesThumbnailWorker::processPreviewThumbnail(
    const QString& filePath, ResourceEngine::Format format, NodeNetwork::State state, std::uint64_t renderNodeId,
    std::uint64_t imageOpenNodeId, Vellora::ThreadedOperationStatus* threadedOperationStatus)
{
    if (listCancelled())
        return;
    // Stale before it started: no render for it.
    if (threadedOperationStatus && threadedOperationStatus->load() == 1) {
        answerPreview(filePath, QImage());
        return;
    }

    ResourceEngine* store = ResourceEngine::Get();
    Vellora::ResourceId resource;
    bool added = false;
    Vellora::NodeData* open = nullptr;
    // A controller of its own: nothing of a preview stays cached between requests.
    PixelController controller;
    controller.AddLevel(QSize(ThumbnailBox, ThumbnailBox));
    PixelController::WorkOrder order;
    {
        // A pause or the list's end stops the validating decode or the render
        // in hand through the request's word; the answer then comes as for a
        // request the list cancelled.
        const InHand inHand(*this, threadedOperationStatus);
        processPause();
        const std::string path = filePath.toUtf8().toStdString();
        const Vellora::RunStatus running{threadedOperationStatus};
        added = format == ResourceEngine::RawFile ? store->AddRawImage(path, resource, running)
                                                  : store->AddImage(path, resource, running);
        open = added ? state.getNodeDataById(imageOpenNodeId) : nullptr;
        if (open) {
            open->inputs.insert(QStringLiteral("resource"), QVariant::fromValue(resource));
            order = controller.RenderNode(state, renderNodeId);
            for (PixelController::WorkOrder::Level& level : order.levels)
                level.filterMethod = Vellora::Bilinear;
            PixelControllerWorker renderer(&order, threadedOperationStatus);
            renderer.setCacheMode(PixelControllerWorker::ReleaseResults);
            renderer.process();
        }
    }
    if (added)
        store->RemoveResource(resource);
    // Stopped because the list is going: nobody is left to answer.
    if (listCancelled())
        return;
    if (!open) {
        answerPreview(filePath, QImage());
        return;
    }

    // A pause that stopped the render, or came once it had ended, holds the
    // thread before the result is read.
    processPause();

    controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
    Vellora::NodeData renderNode;
    controller.cache().QueryNodeFromBestLevel(renderNodeId, renderNode);
    const QVariant value = renderNode.inputs.value(QStringLiteral("image"));
    Vellora::ImagePtr picture;
    if (value.userType() == qMetaTypeId<Vellora::ImagePtr>())
        picture = value.value<Vellora::ImagePtr>();
    // A stopped render is answered too; the list drops what it brings.
    answerPreview(filePath, picture ? Thumbnail(*picture, Vellora::NearestNeighbor) : QImage());
}
