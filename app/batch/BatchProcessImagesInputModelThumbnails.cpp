// The thumbnail side of the batch input list: preview requests and their
// status words, the worker's answers, the pause and the loading animation.
#include "app/batch/BatchProcessImagesInputModel.h"

#include <QPainter>
#include <QTime>
#include <QTimer>

#include "app/common/ThreadHandOver.h"
#include "app/batch/BatchProcessImagesThumbnailWorker.h"
#include "app/graph/Graph.h"

namespace {

constexpr int ThumbnailColumn = 2;
constexpr int PreviewColumn = 3;

} // namespace

void BatchProcessImagesInputModel::setPreviewDetails(NodeNetwork::Graph* graph, unsigned long renderNodeId,
                                                     unsigned long imageOpenNodeId, unsigned long rawImageOpenNodeId)
{
    if (graph == this->graph && renderNodeId == this->renderNodeId && imageOpenNodeId == this->imageOpenNodeId
        && rawImageOpenNodeId == this->rawImageOpenNodeId)
        return;
    this->graph = graph;
    this->renderNodeId = renderNodeId;
    this->imageOpenNodeId = imageOpenNodeId;
    this->rawImageOpenNodeId = rawImageOpenNodeId;

    for (std::size_t row = 0; row < imageFiles.size(); ++row) {
        ImageFile& file = imageFiles[row];
        file.previewThumbnail = QImage();
        file.previewThumbnailLoaded = false;
        // Its answer comes all the same, is dropped, and the row is asked for again.
        if (file.pendingPreview)
            file.pendingPreview->store(1);
        Q_EMIT thumbnailLoaded(int(row));
    }
    columnChanged(PreviewColumn);
    for (std::size_t row = 0; row < imageFiles.size(); ++row)
        queuePreview(int(row));
    startLoadingAnimation();
}

void BatchProcessImagesInputModel::queuePreview(int row)
{
    ImageFile& file = imageFiles[std::size_t(row)];
    if (file.pendingPreview || !graph)
        return;
    file.pendingPreview = new Vellora::ThreadedOperationStatus(0);
    const NodeNetwork::State state = graph->save();
    const std::uint64_t openNodeId = file.format == ResourceEngine::RawFile ? rawImageOpenNodeId : imageOpenNodeId;
    const ThreadHandOver::Sending sending;
    Q_EMIT queuePreviewThumbnail(file.filePath, file.format, state, renderNodeId, openNodeId, file.pendingPreview);
}

void BatchProcessImagesInputModel::setOriginalThumbnail(const QString& filePath, const QImage& thumbnailImage)
{
    const int row = rowOfFile(filePath);
    if (row < 0)
        return;
    ImageFile& file = imageFiles[std::size_t(row)];
    file.originalThumbnail = thumbnailImage;
    file.originalThumbnailLoaded = true;
    const QModelIndex cell = index(row, ThumbnailColumn);
    Q_EMIT dataChanged(cell, cell);
    Q_EMIT thumbnailLoaded(row);
    queuePreview(row);
}

void BatchProcessImagesInputModel::setPreviewThumbnail(const QString& filePath, const QImage& thumbnailImage)
{
    const int row = rowOfFile(filePath);
    if (row < 0) {
        // The row was removed while its request was in flight.
        delete parkedPreviews.take(filePath);
        return;
    }
    ImageFile& file = imageFiles[std::size_t(row)];
    Vellora::ThreadedOperationStatus* word = file.pendingPreview;
    file.pendingPreview = nullptr;
    // Every request leaves a word with its row or parked under its path; an
    // answer without one belongs to no request of this row.
    if (!word)
        return;
    const bool cancelled = word->load() == 1;
    delete word;
    if (cancelled) {
        queuePreview(row);
        return;
    }
    file.previewThumbnail = thumbnailImage;
    file.previewThumbnailLoaded = true;
    const QModelIndex cell = index(row, PreviewColumn);
    Q_EMIT dataChanged(cell, cell);
    Q_EMIT thumbnailLoaded(row);
}

void BatchProcessImagesInputModel::pauseThumbnailThread()
{
    pauseMutex.lock();
    pauseHeld = true;
    pauseReported = false;
    // A decode or render of a large picture could hold the pause for many
    // seconds: it stops, and is asked for again after the pause.
    worker->stopWorkInHand();
    // Right after an unpause the thread may not have woken yet and taken the
    // mutex: it stays held where it is and will not say so again.
    if (worker->isHeldAtPausePoint())
        QMetaObject::invokeMethod(this, &BatchProcessImagesInputModel::reportPause, Qt::QueuedConnection);
    // An idle thread reaches a pause point at once.
    const ThreadHandOver::Sending sending;
    Q_EMIT queuePause();
}

void BatchProcessImagesInputModel::unpauseThumbnailThread()
{
    pauseHeld = false;
    pauseMutex.unlock();
}

void BatchProcessImagesInputModel::reportPause()
{
    // A report of a pause lifted before it arrived may come during the next
    // one, before or after that one's own: the first that finds the thread
    // held (it cannot leave while the mutex is ours) is passed on.
    if (!pauseHeld || pauseReported || !worker->isHeldAtPausePoint())
        return;
    pauseReported = true;
    Q_EMIT thumbnailThreadPaused();
}

void BatchProcessImagesInputModel::startLoadingAnimation()
{
    if (animationTimer->isActive())
        return;
    // Loading cells show the spinner before the first tick.
    drawLoadingPicture();
    animationTimer->start();
}

void BatchProcessImagesInputModel::drawLoadingPicture()
{
    loadingPicture.fill(Qt::transparent);
    {
        QPainter painter(&loadingPicture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(loadingPicture.width() / 2, loadingPicture.height() / 2);
        // One turn a second, the same angle in every cell.
        painter.rotate(QTime::currentTime().msec() / 1000.0 * 360.0);
        painter.translate(-30, -30);
        loadingRenderer.render(&painter, QRectF(0, 0, 60, 60));
    }
}

void BatchProcessImagesInputModel::updateLoadingAnimation()
{
    drawLoadingPicture();

    // Cells without a picture (still loading, or showing "unavailable") are
    // refreshed, runs of neighbouring rows in one notice.
    bool refreshed = false;
    const int rows = int(imageFiles.size());
    for (const int column : {ThumbnailColumn, PreviewColumn}) {
        int first = -1;
        for (int row = 0; row <= rows; ++row) {
            const bool missing = row < rows
                && (column == ThumbnailColumn ? imageFiles[std::size_t(row)].originalThumbnail.isNull()
                                              : imageFiles[std::size_t(row)].previewThumbnail.isNull());
            if (missing && first < 0) {
                first = row;
            } else if (!missing && first >= 0) {
                Q_EMIT dataChanged(index(first, column), index(row - 1, column), {Qt::DecorationRole});
                refreshed = true;
                first = -1;
            }
        }
    }
    if (!refreshed)
        animationTimer->stop();
}
