#pragma once
// Runs a batch and shows it running. The dialog owns the batch thread and the
// BatchProcessImagesWorker on it, and hands the worker the rows of the batch
// input list one at a time: the next image is queued only once the result of
// the one before has come back. It shows an overall and a per-image bar, the
// counts of pending, completed and failed images, the elapsed and the
// estimated remaining time, and on request a log line per finished image.
// The user may resize it; a shown log widens it to its longest line and
// lengthens it up to a screenful of lines.
//
// While the dialog exists the list's thumbnail thread is paused, and the
// first image is queued only once the list reports that pause. The output
// paths are frozen for as long as the dialog lives, so the files written and
// logged are those the batch dialog checked. Cancel asks, and no further
// image is queued while the question is open; Yes stops the batch after the
// image in work and the dialog closes rejected, No lets it go on. Once every row
// has a result Close replaces Cancel, and Escape or the window's close button
// act as Close. GUI thread only; the worker's signals arrive as queued calls.
#include <QDateTime>
#include <QDialog>
#include <QSize>
#include <QString>
#include <QThread>

#include <cstdint>
#include <vector>

#include "app/snapshot/State.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ResourceEngine.h"

class BatchProcessImagesInputModel;
class BatchProcessImagesWorker;
class ProgressBar;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

namespace NodeNetwork {
class Graph;
}

class BatchProcessImagesProgressDialog : public QDialog {
    Q_OBJECT

public:
    // Neither the model nor the graph is owned; the format and the three
    // records go to the worker unchanged. Asks the model for the pause last.
    BatchProcessImagesProgressDialog(BatchProcessImagesInputModel* model, NodeNetwork::Graph* graph,
                                     std::uint64_t renderNodeId, std::uint64_t imageOpenNodeId,
                                     std::uint64_t rawImageOpenNodeId, ResourceEngine::Format outputFormat,
                                     ResourceEngine::ExportJPEGSettings jpegSettings,
                                     ResourceEngine::ExportPNGSettings pngSettings,
                                     ResourceEngine::ExportTIFFSettings tiffSettings, QWidget* parent = nullptr);
    // Ends the thread (idle by then), then lets the thumbnail thread go on.
    ~BatchProcessImagesProgressDialog() override;

    // `completedRows` becomes the rows written, in the order they finished;
    // true when that is every row of the model.
    bool wereAllFilesCompleted(std::vector<int>& completedRows) const;

    // "mm:ss", with hours and days in front when there are any, each number
    // of at least two digits: 5 s "00:05", 2 days and 1 s "02:00:00:01".
    static QString durationText(qint64 msecs);
    // The log's message for a written image, the seconds with three
    // significant digits: "Took 0.5 sec(s) to render and 1.23e+03 sec(s) to save."
    static QString timingText(qint64 renderingTimeMSecs, qint64 savingTimeMSecs);

public Q_SLOTS:
    // Cancel, Escape and the window's close button: asks, and on Yes stops
    // the batch after the image in work. Once the batch is complete: Close.
    void reject() override;

    void toggleDetailsVisibility(bool);
    void updateElapsedLabel();
    // Queues the next row, or ends the batch: complete, or closed when cancelled.
    void processNextImage();
    void updateRenderingProgress(int progress);
    void updateSavingProgress(int progress);
    void markImageFailed(const QString& reason);
    void markImageCompleted(qint64 renderingTimeMSecs, qint64 savingTimeMSecs);

Q_SIGNALS:
    // To the worker's processImage; emitted under ThreadHandOver::Sending.
    void queueImage(const QString& inputFilePath, ResourceEngine::Format inputFileFormat,
                    const QString& outputFilePath, NodeNetwork::State state, std::uint64_t renderNodeId,
                    std::uint64_t imageOpenNodeId, Vellora::ThreadedOperationStatus* threadedOperationStatus,
                    const QString& nextInputFilePath, ResourceEngine::Format nextInputFileFormat);

protected:
    bool event(QEvent* event) override;

private:
    void updateProgressBars(int currentProgress);
    void updateProgressLabels();
    // The row in work: its input and output file names padded to columns, " -> " between.
    QString currentImageDetailPrefix() const;
    // One line of the log, the message in bold or not; shown as the text it is.
    void appendLogLine(const QString& message, bool bold);
    // The height the layout needs at the present width: the dialog without its log.
    void fitHeight();
    // Room for what the log holds, within the screen; only new content grows
    // the dialog, so a size the user chose stays until the log needs more.
    void growWithLog();
    int rowCount() const;

    ProgressBar* overallProgressBar = nullptr;
    ProgressBar* currentProgressBar = nullptr;
    QLabel* elapsedLabel = nullptr;
    QLabel* remainingLabel = nullptr;
    QLabel* pendingLabel = nullptr;
    QLabel* completedLabel = nullptr;
    QLabel* failedLabel = nullptr;
    QPushButton* detailsButton = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QFrame* detailsSeparator = nullptr;
    QTextEdit* detailsTextEdit = nullptr;
    // The dialog's size hint growWithLog last made room for.
    QSize grownTo;

    BatchProcessImagesWorker* worker = nullptr;
    QThread thread;
    // 1 once the user has confirmed the cancel; read by the worker.
    Vellora::ThreadedOperationStatus* status = nullptr;
    BatchProcessImagesInputModel* model = nullptr;
    NodeNetwork::Graph* graph = nullptr;
    std::uint64_t renderNodeId = 0;
    std::uint64_t imageOpenNodeId = 0;
    std::uint64_t rawImageOpenNodeId = 0;

    // The row in work; the number of finished images.
    int currentRow = 0;
    std::vector<int> failedRows;
    std::vector<int> completedRows;
    bool complete = false;
    // The cancel question is open; the next row waits for its answer.
    bool asking = false;
    bool nextRowHeld = false;
    int maxInputFileNameLength = 0;
    int maxOutputFileNameLength = 0;

    QTimer* elapsedTimer = nullptr;
    QDateTime startTime;
    QDateTime lastFinishedTime;
};
