/*
 * Runs a batch over the model's rows, one image at a time, on a worker thread, and shows progress,
 * times and a log. The report that the thumbnail thread has paused starts the chain:
 * processNextImage queues one row, and the worker's answer logs it, advances currentRow and calls
 * processNextImage again. A status word shared with the worker turns 1 when the user confirms
 * cancelling, and the next turn of the chain then closes the dialog. Output paths stay frozen and
 * the thumbnail thread paused from the constructor to the destructor, which ends the worker's
 * thread before freeing what it used.
 */
#include "app/batch/BatchProcessImagesProgressDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

#include "app/common/ThreadHandOver.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/batch/BatchProcessImagesWorker.h"
#include "app/graph/Graph.h"
#include "app/widgets/ProgressBar.h"

namespace {

// These two texts are also the state of the log: toggleDetailsVisibility compares the button's
// text with ShowDetails to decide what a click does, so they must differ and the button must carry
// one of them unchanged.
const QString ShowDetails = QStringLiteral("Show Details...");
const QString HideDetails = QStringLiteral("Hide Details...");
// Shown until the first image has finished, and again whenever the estimate comes to exactly 0.
const QString Calculating = QStringLiteral("Remaining: Calculating...");
constexpr int LogMinimumHeight = 100;
// The log asks for this many lines at most; the user may make it taller.
constexpr int LogLinesAskedFor = 20;

// The log asks for room for its widest line, so that no file name is cut
// off, and for its lines up to LogLinesAskedFor.
class LogView : public QTextEdit {
public:
    QSize sizeHint() const override
    {
        const QSizeF text = document()->size();
        const int frame = 2 * frameWidth();
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        const int lines = fontMetrics().lineSpacing() * LogLinesAskedFor;
        // Width and height both include a scroll bar, so that one appearing does not cover text.
        // With a line spacing of 15, a log 600 pixels tall asks for 300 plus frame and bar, while
        // one of two lines falls back to LogMinimumHeight.
        return QSize(qCeil(text.width()) + frame + bar,
                     std::max(std::min(qCeil(text.height()), lines) + frame + bar, LogMinimumHeight));
    }
};

// Made without a parent: the label becomes the dialog's child when its layout is added to the
// dialog's.
QLabel* centredLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A column of labels with the room below them.
QVBoxLayout* labelColumn(std::initializer_list<QLabel*> labels)
{
    auto* column = new QVBoxLayout;
    for (QLabel* label : labels)
        column->addWidget(label);
    column->addStretch();
    return column;
}

// Seconds with three significant digits: 0.5, 12.3, 1.23e+03.
QString seconds(qint64 msecs)
{
    // Dividing by 1000.0 keeps the fraction; integer division would turn 500 ms into 0.
    return QString::number(msecs / 1000.0, 'g', 3);
}

} // namespace

// Builds the widgets, freezes the output paths, starts the worker's thread and last of all asks
// for the pause that sets off the first image. Nothing is processed in here: the pause is reported
// through the event loop. The model and the graph are used until the dialog is destroyed and must
// outlive it. The pause and the freeze taken here are each given back once in the destructor.
BatchProcessImagesProgressDialog::BatchProcessImagesProgressDialog(
    BatchProcessImagesInputModel* model, NodeNetwork::Graph* graph, std::uint64_t renderNodeId,
    std::uint64_t imageOpenNodeId, std::uint64_t rawImageOpenNodeId, ResourceEngine::Format outputFormat,
    ResourceEngine::ExportJPEGSettings jpegSettings, ResourceEngine::ExportPNGSettings pngSettings,
    ResourceEngine::ExportTIFFSettings tiffSettings, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      worker(new BatchProcessImagesWorker(outputFormat, jpegSettings, pngSettings, tiffSettings)),
      status(new Vellora::ThreadedOperationStatus(0)),
      model(model),
      graph(graph),
      renderNodeId(renderNodeId),
      imageOpenNodeId(imageOpenNodeId),
      rawImageOpenNodeId(rawImageOpenNodeId)
{
    overallProgressBar = new ProgressBar;
    currentProgressBar = new ProgressBar;
    pendingLabel = new QLabel(QStringLiteral("Pending: 0"));
    completedLabel = new QLabel(QStringLiteral("Completed: 0"));
    failedLabel = new QLabel(QStringLiteral("Failed: 0"));
    elapsedLabel = new QLabel(QStringLiteral("Elapsed: 00:00"));
    remainingLabel = new QLabel(Calculating);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal);
    detailsButton = buttonBox->addButton(ShowDetails, QDialogButtonBox::ActionRole);
    detailsSeparator = new QFrame;
    detailsSeparator->setFrameShape(QFrame::HLine);
    detailsSeparator->setFrameShadow(QFrame::Sunken);
    // Hidden widgets take no room in the layout, so the fitHeight call below sizes the dialog
    // without the log.
    detailsSeparator->hide();
    detailsTextEdit = new LogView;
    detailsTextEdit->setMinimumHeight(LogMinimumHeight);
    detailsTextEdit->setFocusPolicy(Qt::NoFocus);
    detailsTextEdit->setReadOnly(true);
    detailsTextEdit->setLineWrapMode(QTextEdit::NoWrap);
    QFont monospace = detailsTextEdit->font();
    monospace.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    monospace.setFamily(QStringLiteral("monospace"));
    detailsTextEdit->setFont(monospace);
    detailsTextEdit->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(centredLabel(QStringLiteral("Overall Progress")));
    layout->addWidget(overallProgressBar);
    layout->addWidget(centredLabel(QStringLiteral("Current Progress")));
    layout->addWidget(currentProgressBar);
    auto* counts = new QHBoxLayout;
    counts->addStretch();
    counts->addLayout(labelColumn({pendingLabel, completedLabel, failedLabel}));
    counts->addStretch();
    counts->addLayout(labelColumn({elapsedLabel, remainingLabel}));
    counts->addStretch();
    layout->addLayout(counts);
    // Room a taller dialog gives goes to the log when it is shown.
    layout->addStretch();
    layout->addWidget(buttonBox);
    layout->addWidget(detailsSeparator);
    layout->addWidget(detailsTextEdit, 1);

    elapsedTimer = new QTimer(this);
    // Just under a second, so that a tick up to 50 ms late still does not make the label skip a
    // second.
    elapsedTimer->setInterval(950);
    elapsedTimer->start();
    startTime = QDateTime::currentDateTimeUtc();

    // The box has no accepting button at first; processNextImage adds Close with AcceptRole at the
    // end of the batch, and that button arrives here.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &BatchProcessImagesProgressDialog::reject);
    connect(detailsButton, &QPushButton::clicked, this, &BatchProcessImagesProgressDialog::toggleDetailsVisibility);
    connect(elapsedTimer, &QTimer::timeout, this, &BatchProcessImagesProgressDialog::updateElapsedLabel);

    setWindowTitle(QStringLiteral("Batch Processing Images"));
    setMinimumSize(800, 200);
    setSizeGripEnabled(true);
    // The width comes first because fitHeight works out the height for the current width.
    resize(minimumWidth(), height());
    fitHeight();

    // The paths the batch dialog checked, held until the dialog goes, so
    // that names built from the clock or a file's dates stay those.
    model->freezeOutputFilePaths();
    // The longest names set the column widths of the log. They are measured after the freeze, so
    // that they are the names the log will show.
    for (int row = 0; row < rowCount(); ++row) {
        maxInputFileNameLength =
            std::max(maxInputFileNameLength, QFileInfo(model->inputFilePathForRow(row)).fileName().size());
        maxOutputFileNameLength =
            std::max(maxOutputFileNameLength, QFileInfo(model->outputFilePathForRow(row)).fileName().size());
    }

    // The worker was made without a parent, as moveToThread requires. With the two objects on
    // different threads, the connections below are queued: processImage runs on the worker's
    // thread and the dialog's slots on the GUI thread.
    worker->moveToThread(&thread);
    connect(this, &BatchProcessImagesProgressDialog::queueImage, worker, &BatchProcessImagesWorker::processImage);
    connect(worker, &BatchProcessImagesWorker::renderingProgress, this,
            &BatchProcessImagesProgressDialog::updateRenderingProgress);
    connect(worker, &BatchProcessImagesWorker::savingProgress, this,
            &BatchProcessImagesProgressDialog::updateSavingProgress);
    connect(worker, &BatchProcessImagesWorker::processFailed, this,
            &BatchProcessImagesProgressDialog::markImageFailed);
    connect(worker, &BatchProcessImagesWorker::processCompleted, this,
            &BatchProcessImagesProgressDialog::markImageCompleted);
    connect(model, &BatchProcessImagesInputModel::thumbnailThreadPaused, this,
            &BatchProcessImagesProgressDialog::processNextImage);

    thread.start(QThread::InheritPriority);
    updateProgressLabels();
    // The first image waits for the thumbnail thread to stop.
    model->pauseThumbnailThread();
}

BatchProcessImagesProgressDialog::~BatchProcessImagesProgressDialog()
{
    // Idle: an image is queued only from processNextImage, and the dialog
    // closes only from there or from Close once the batch is complete.
    thread.quit();
    // The worker and the status word may be in use until the thread has ended, so both are deleted
    // only after this wait.
    thread.wait();
    ThreadHandOver::take();
    delete worker;
    delete status;
    model->thawOutputFilePaths();
    model->unpauseThumbnailThread();
}

bool BatchProcessImagesProgressDialog::event(QEvent* event)
{
    // The worker's queued signals reach the dialog as events, and QDialog::event runs their slots,
    // so this call has to come before it.
    ThreadHandOver::takeAt(event);
    return QDialog::event(event);
}

int BatchProcessImagesProgressDialog::rowCount() const
{
    return model->rowCount(QModelIndex());
}

// Hands out the completed rows in the order they finished, whether or not the answer is true.
// Comparing counts is enough because currentRow only moves forward, so no row is entered twice;
// one failed row makes the answer false, and a table without rows gives true.
bool BatchProcessImagesProgressDialog::wereAllFilesCompleted(std::vector<int>& completedRows) const
{
    completedRows = this->completedRows;
    return int(completedRows.size()) == rowCount();
}

// One step of the chain, reached from the pause report, from either answer of the worker, or from
// reject() for a held row. At most one image is with the worker at a time, since the next is
// queued only after an answer to the last.
void BatchProcessImagesProgressDialog::processNextImage()
{
    // Tested before the end of the batch: a cancel confirmed during the last image still closes
    // the dialog as rejected. QDialog::reject is called directly, since our own reject() would ask
    // again.
    if (status->load() == 1) {
        QDialog::reject();
        return;
    }
    // Tested before `asking`, so the batch can complete behind an open cancel question; reject()
    // looks at `complete` once the question is answered. A table without rows completes on the
    // first call.
    if (currentRow >= rowCount()) {
        complete = true;
        overallProgressBar->setValue(100);
        currentProgressBar->setPrefix(QString());
        currentProgressBar->setValue(100);
        remainingLabel->setText(QStringLiteral("Remaining: Complete"));
        if (QPushButton* cancel = buttonBox->button(QDialogButtonBox::Cancel)) {
            buttonBox->removeButton(cancel);
            // Its click may be what asks the cancel question now open.
            cancel->deleteLater();
        }
        buttonBox->addButton(QStringLiteral("Close"), QDialogButtonBox::AcceptRole);
        // The elapsed time stays at its last reading.
        elapsedTimer->stop();
        return;
    }
    // While the user decides, no new image is started. reject() clears the flag and calls this
    // function again after the answer.
    if (asking) {
        nextRowHeld = true;
        return;
    }

    updateProgressBars(0);
    const ResourceEngine::Format format = model->imageFormatForRow(currentRow);
    const std::uint64_t openNodeId = format == ResourceEngine::RawFile ? rawImageOpenNodeId : imageOpenNodeId;
    // The graph as it is now, for every image.
    const NodeNetwork::State state = graph->save();
    // The worker reads the next input while it writes this one.
    const int next = currentRow + 1;
    // After the last row there is no next input: the path is empty and the format is only a
    // filler.
    const QString nextInput = next < rowCount() ? model->inputFilePathForRow(next) : QString();
    const ResourceEngine::Format nextFormat =
        next < rowCount() ? model->imageFormatForRow(next) : ResourceEngine::PNGFile;
    // Stays alive to the end of the function and so covers the emit below.
    const ThreadHandOver::Sending sending;
    Q_EMIT queueImage(model->inputFilePathForRow(currentRow), format, model->outputFilePathForRow(currentRow), state,
                      renderNodeId, openNodeId, status, nextInput, nextFormat);
}

void BatchProcessImagesProgressDialog::markImageCompleted(qint64 renderingTimeMSecs, qint64 savingTimeMSecs)
{
    // The row is recorded and logged before currentRow moves on, because appendLogLine takes the
    // file names from currentRow.
    completedRows.push_back(currentRow);
    lastFinishedTime = QDateTime::currentDateTimeUtc();
    appendLogLine(timingText(renderingTimeMSecs, savingTimeMSecs), false);
    updateProgressLabels();
    ++currentRow;
    processNextImage();
}

// A failure does not stop the batch: the reason goes to the log in bold and the next row follows.
void BatchProcessImagesProgressDialog::markImageFailed(const QString& reason)
{
    failedRows.push_back(currentRow);
    lastFinishedTime = QDateTime::currentDateTimeUtc();
    appendLogLine(reason, true);
    updateProgressLabels();
    ++currentRow;
    processNextImage();
}

void BatchProcessImagesProgressDialog::appendLogLine(const QString& message, bool bold)
{
    // File names and reasons are text, never markup; spaces are kept so that
    // the padded names form columns.
    const QString text = message.toHtmlEscaped();
    detailsTextEdit->append(QStringLiteral("<span style=\"white-space: pre\">")
                            + currentImageDetailPrefix().toHtmlEscaped()
                            + (bold ? QStringLiteral("<b>") + text + QStringLiteral("</b>") : text)
                            + QStringLiteral("</span>"));
    // The longer text changes the log's size hint. The layout has to be told before growWithLog
    // reads the dialog's hint, which is built from it.
    detailsTextEdit->updateGeometry();
    growWithLog();
}

// Pads both names to the longest of their column. The colon stays next to the output name and the
// spaces follow it, hence the 2 extra characters: with a longest output name of 9, "a.png: " is
// filled up to 11.
QString BatchProcessImagesProgressDialog::currentImageDetailPrefix() const
{
    const QString input = QFileInfo(model->inputFilePathForRow(currentRow)).fileName();
    const QString output = QFileInfo(model->outputFilePathForRow(currentRow)).fileName() + QStringLiteral(": ");
    // Both at once: a name holding "%2" stays as it is.
    return QStringLiteral("%1 -> %2")
        .arg(input.leftJustified(maxInputFileNameLength), output.leftJustified(maxOutputFileNameLength + 2));
}

// Rendering fills the first half of the image's bar and saving the second: 40 percent rendered
// shows as 20, 40 percent saved as 70.
void BatchProcessImagesProgressDialog::updateRenderingProgress(int progress)
{
    currentProgressBar->setPrefix(QStringLiteral("Rendering "));
    updateProgressBars(int(progress / 100.0 * 50.0));
}

void BatchProcessImagesProgressDialog::updateSavingProgress(int progress)
{
    currentProgressBar->setPrefix(QStringLiteral("Saving "));
    updateProgressBars(int(progress / 100.0 * 50.0 + 50.0));
}

// Sets the image's bar and derives the overall one from it. With 4 rows, one finished and the
// second at 50, the overall bar is (0.25 * 0.5 + 0.25) * 100 = 37.5, cut to 37.
void BatchProcessImagesProgressDialog::updateProgressBars(int currentProgress)
{
    currentProgressBar->setValue(currentProgress);
    const int rows = rowCount();
    if (rows == 0)
        return;
    // One row's share in single precision, as is the share of the rows done.
    const float share = 1.0f / float(rows);
    const float done = float(currentRow) * share;
    overallProgressBar->setValue(int((share * float(currentProgress) / 100.0 + done) * 100.0));
}

void BatchProcessImagesProgressDialog::updateProgressLabels()
{
    // Each finished row is in exactly one of the two lists, so the image in work still counts as
    // pending.
    const int finished = int(completedRows.size() + failedRows.size());
    pendingLabel->setText(QStringLiteral("Pending: %1").arg(rowCount() - finished));
    completedLabel->setText(QStringLiteral("Completed: %1").arg(completedRows.size()));
    failedLabel->setText(QStringLiteral("Failed: %1").arg(failedRows.size()));
}

// Cancel, Escape and closing the window all end up here. The dialog does not close at once on a
// Yes: it waits for the worker's answer, so that the destructor finds the worker idle.
void BatchProcessImagesProgressDialog::reject()
{
    // Nothing left to cancel.
    if (complete) {
        accept();
        return;
    }
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Cancel Batch Processing"),
                         QStringLiteral("Are you sure you want to cancel batch processing?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    // exec() runs an event loop of its own, so the worker's answers keep arriving while the
    // question is open; this flag makes processNextImage hold the next row meanwhile.
    asking = true;
    const bool confirmed = question.exec() != QMessageBox::No;
    asking = false;
    // The last image may have ended while the question was open.
    if (confirmed && complete) {
        accept();
        return;
    }
    if (confirmed) {
        if (QPushButton* cancel = buttonBox->button(QDialogButtonBox::Cancel))
            cancel->setEnabled(false);
        // The worker stops the image in work; its result, or the held row, closes the dialog.
        status->store(1);
    }
    // After a No the held row is now sent to the worker; after a Yes the same call finds the
    // status word at 1 and closes the dialog, as no answer is left to do it.
    if (nextRowHeld) {
        nextRowHeld = false;
        processNextImage();
    }
}

void BatchProcessImagesProgressDialog::toggleDetailsVisibility(bool)
{
    const bool show = detailsButton->text() == ShowDetails;
    detailsSeparator->setVisible(show);
    detailsTextEdit->setVisible(show);
    detailsButton->setText(show ? HideDetails : ShowDetails);
    // An invalid size is smaller than every hint, so the log grows the dialog afresh each time it
    // is shown.
    grownTo = QSize();
    if (show)
        growWithLog();
    else
        fitHeight();
}

void BatchProcessImagesProgressDialog::fitHeight()
{
    // Changes the height only; a width gained while the log was shown is kept. The dialog's
    // minimum size still applies.
    resize(width(), layout()->hasHeightForWidth() ? layout()->heightForWidth(width())
                                                 : layout()->minimumSize().height());
}

void BatchProcessImagesProgressDialog::growWithLog()
{
    // isHidden rather than a test for visibility: it depends on the log's own state, not on
    // whether the dialog is on screen.
    if (detailsTextEdit->isHidden())
        return;
    const QSize hint = sizeHint();
    // Grows only when the hint passes the largest one met so far in width or height, so a dialog
    // the user made smaller is not enlarged again by every line. After 900 x 600, a hint of 850 x
    // 600 changes nothing, but 950 x 600 does.
    if (hint.width() <= grownTo.width() && hint.height() <= grownTo.height())
        return;
    grownTo = grownTo.expandedTo(hint);
    QSize wanted = size().expandedTo(hint);
    if (const QScreen* screen = this->screen())
        wanted = wanted.boundedTo(screen->availableGeometry().size());
    // The minimum size is applied last and so wins over the limit set by the screen.
    resize(wanted.expandedTo(minimumSize()));
}

void BatchProcessImagesProgressDialog::updateElapsedLabel()
{
    const qint64 startMSecs = startTime.toMSecsSinceEpoch();
    elapsedLabel->setText(QStringLiteral("Elapsed: ")
                          + durationText(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() - startMSecs));

    const qint64 finished = qint64(completedRows.size() + failedRows.size());
    // Without a finished image there is no average, and the division below would be by zero.
    if (finished == 0) {
        remainingLabel->setText(Calculating);
        return;
    }
    // Every image as long as the finished ones took on average, the bar of
    // the one in work counted as done.
    const qint64 average = (lastFinishedTime.toMSecsSinceEpoch() - startMSecs) / finished;
    // With 10 rows, 4 of them finished in 20 s, the average is 5 s; the image in work at 50 takes
    // off half of that, leaving 6 * 5 - 2.5 = 27.5 s, shown as 00:27. The average runs to the last
    // finish, not to now, so it holds still between images.
    const qint64 remaining =
        qint64(double((rowCount() - finished) * average) - currentProgressBar->value() / 100.0 * double(average));
    remainingLabel->setText(remaining == 0 ? Calculating : QStringLiteral("Remaining: ") + durationText(remaining));
}

QString BatchProcessImagesProgressDialog::timingText(qint64 renderingTimeMSecs, qint64 savingTimeMSecs)
{
    return QStringLiteral("Took ") + seconds(renderingTimeMSecs) + QStringLiteral(" sec(s) to render and ")
        + seconds(savingTimeMSecs) + QStringLiteral(" sec(s) to save.");
}

// Minutes and seconds are always given, hours from one hour on, and days from one day on, when the
// hours appear even if 0. Fractions of a second are dropped: 65900 gives 01:05, 93784000 gives
// 01:02:03:04.
QString BatchProcessImagesProgressDialog::durationText(qint64 msecs)
{
    const qint64 days = msecs / 86400000;
    const qint64 hours = (msecs / 3600000) % 24;
    const qint64 minutes = (msecs / 60000) % 60;
    const qint64 secs = (msecs / 1000) % 60;
    const auto twoDigits = [](qint64 number) { return QString::number(number).rightJustified(2, QLatin1Char('0')); };
    QString text;
    if (days >= 1)
        text += twoDigits(days) + QLatin1Char(':');
    if (days >= 1 || hours >= 1)
        text += twoDigits(hours) + QLatin1Char(':');
    return text + twoDigits(minutes) + QLatin1Char(':') + twoDigits(secs);
}
