#pragma once
// The table behind the batch dialog's "Images" tab: one row per input image
// with its file name, its output file name, a thumbnail of the input and a
// preview of it through the user's graph. It refuses duplicate paths, numbers
// the inputs for the output names, accepts dropped file URLs (announcing
// them; the dialog validates and appends), animates a loading picture while
// thumbnails are made, and drives a BatchProcessImagesThumbnailWorker on a
// thread of its own (BatchProcessImagesInputModelThumbnails.cpp).
//
// Preview requests carry a status word each, allocated here and freed when
// their answer arrives: a request made stale by a change of the picked nodes
// or by a removal is cancelled through it rather than waited for. The word of
// a removed row's request stays "parked" under its path until its answer
// arrives, and a row appended again with that path adopts it, so that the
// stale answer is recognised as such. Every word is either one row's pending
// preview or one parked entry.
//
// Output paths may be frozen while a batch runs, so that a name built from
// the clock or a file's date stays the name that was checked and written.
//
// GUI thread only, apart from what the worker shares: the pause mutex, the
// model's cancel word and the preview status words.
#include <QAbstractTableModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>
#include <QThread>

#include <cstdint>
#include <vector>

#include "app/batch/NameBuilderWidget.h"
#include "app/snapshot/State.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ResourceEngine.h"

class BatchProcessImagesThumbnailWorker;
class QTimer;

namespace NodeNetwork {
class Graph;
}

class BatchProcessImagesInputModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // One input row.
    struct ImageFile {
        // As appended; no two rows share one.
        QString filePath;
        ResourceEngine::Format format = ResourceEngine::PNGFile;
        // Handed to the name builder.
        int sequenceNumber = 0;
        // Null until it arrives, and when it could not be made.
        QImage originalThumbnail;
        bool originalThumbnailLoaded = false;
        QString fileName;
        QImage previewThumbnail;
        // Set when a current preview answer has arrived.
        bool previewThumbnailLoaded = false;
        // The status word of the preview request in flight, null when none.
        Vellora::ThreadedOperationStatus* pendingPreview = nullptr;
        // While output paths are frozen: what outputFilePathForRow and
        // column 1 show.
        QString frozenOutputFileName;
        QString frozenOutputFilePath;
    };

    explicit BatchProcessImagesInputModel(QObject* parent = nullptr);
    // Stops the thumbnail thread: queued requests are dropped and the decode
    // or render in hand stops at its next band of rows or node. The thread
    // must not be paused.
    ~BatchProcessImagesInputModel() override;

    // Rows of the table; a table has none below a cell.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // File URLs dropped onto the table or a cell, not between rows.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    // Announces the local paths with droppedInputImages; adds nothing itself.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends a row and asks for its thumbnails, unless a row has exactly
    // this path (compared as text).
    void appendImageFile(const QString& filePath, ResourceEngine::Format format);
    // Removes each named row once; rows out of range are ignored. With
    // `renumber` the remaining rows are numbered 0, 1, 2, ... again.
    void removeImageFiles(const QList<QModelIndex>& indexes, bool renumber);
    void removeImageFiles(const std::vector<int>& rows, bool renumber);

    // Empty path, format 0, empty output path for a row out of range.
    QString inputFilePathForRow(int row) const;
    ResourceEngine::Format imageFormatForRow(int row) const;
    // The absolute output directory, "/" and the output file name.
    QString outputFilePathForRow(int row) const;
    // The name builder's base name, "." and the output extension.
    QString buildOutputFileName(const ImageFile& imageFile) const;

    // Builds every row's output path once; until the matching thaw (calls
    // nest) outputFilePathForRow and column 1 give those, and rows appended
    // meanwhile are frozen as they come.
    void freezeOutputFilePaths();
    void thawOutputFilePaths();

    // The graph previews are rendered with, its render node and the nodes
    // that receive standard and RAW inputs (0: none). A change sends every
    // row back to a loading preview and renders them all anew.
    void setPreviewDetails(NodeNetwork::Graph* graph, unsigned long renderNodeId, unsigned long imageOpenNodeId,
                           unsigned long rawImageOpenNodeId);

    // The thumbnail thread stops the decode or render in hand (made again
    // after the pause), reaches its next pause point and reports it with
    // thumbnailThreadPaused, once per pause, while it is held; unpause on the
    // same thread, once per pause. A pause lifted before its report arrived
    // is not reported.
    void pauseThumbnailThread();
    void unpauseThumbnailThread();

public Q_SLOTS:
    void setOutputDirectory(const QString& directoryPath);
    void setOutputNameFormat(const NameBuilderWidget::State& nameBuilderState);
    void setOutputExtension(const QString& extension);
    void updateLoadingAnimation();
    // The worker's answers.
    void setOriginalThumbnail(const QString& filePath, const QImage& thumbnailImage);
    void setPreviewThumbnail(const QString& filePath, const QImage& thumbnailImage);

Q_SIGNALS:
    void droppedInputImages(const QStringList& files);
    void thumbnailThreadPaused();
    // A thumbnail of the row arrived or was cleared.
    void thumbnailLoaded(int row);
    // Requests to the worker, emitted under ThreadHandOver::Sending.
    void queuePause();
    void queueOriginalThumbnail(const QString& filePath, ResourceEngine::Format format);
    void queuePreviewThumbnail(const QString& filePath, ResourceEngine::Format format, const NodeNetwork::State& state,
                               std::uint64_t renderNodeId, std::uint64_t imageOpenNodeId,
                               Vellora::ThreadedOperationStatus* threadedOperationStatus);

protected:
    bool event(QEvent* event) override;

private Q_SLOTS:
    // The worker's paused(), or the model's own report for a thread still
    // held by the pause before: passed on as thumbnailThreadPaused when it
    // comes while a pause is held, not yet reported, and the thread is held.
    void reportPause();

private:
    // -1 when no row has the path.
    int rowOfFile(const QString& filePath) const;
    QString absoluteOutputDirectory() const;
    // The row's output name and path, frozen or built now.
    QString outputFileNameOf(const ImageFile& imageFile) const;
    QString outputFilePathOf(const ImageFile& imageFile) const;
    void freezeOutputFilePath(ImageFile& imageFile) const;
    // dataChanged over one column of every row; nothing without rows.
    void columnChanged(int column, const QVector<int>& roles = {});
    // Asks for the row's preview unless one is in flight or no graph is set.
    void queuePreview(int row);
    // Draws the loading picture at this moment's angle.
    void drawLoadingPicture();
    void startLoadingAnimation();

    std::vector<ImageFile> imageFiles;
    QHash<QString, Vellora::ThreadedOperationStatus*> parkedPreviews;
    QString outputDirectory;
    NameBuilderWidget::State outputNameFormat;
    QString outputExtension;
    int outputPathsFrozen = 0;

    NodeNetwork::Graph* graph = nullptr;
    std::uint64_t renderNodeId = 0;
    std::uint64_t imageOpenNodeId = 0;
    std::uint64_t rawImageOpenNodeId = 0;

    // Held by the GUI thread while the thumbnail thread is to stay paused.
    QMutex pauseMutex;
    bool pauseHeld = false;
    bool pauseReported = false;
    // 1 once the model is being destroyed.
    Vellora::ThreadedOperationStatus cancelWord{0};
    // Lives on the thumbnail thread; deleted here once that thread has ended.
    BatchProcessImagesThumbnailWorker* worker = nullptr;
    QThread thumbnailThread;

    QImage unavailablePicture;
    // Drawn once per animation tick and shared by every loading cell.
    QImage loadingPicture;
    QSvgRenderer loadingRenderer;
    QTimer* animationTimer = nullptr;
};
