/*
 * Checks a list of image files on a worker thread while a modal progress dialog runs, then reports
 * what was left out. exec starts the thread, and the worker's signals come back to the GUI thread,
 * where the add methods sort each file into accepted, unavailable or unsupported and move the bar.
 * The end of the thread leads to processFinished, which accepts at once if nothing was skipped and
 * otherwise after a message box. Skipped files from the caller join that report, so they have to
 * be set before the thread finishes.
 */
#include "app/batch/BatchProcessImagesValidateDialog.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <utility>

#include "app/common/ThreadHandOver.h"
#include "app/batch/BatchProcessImagesValidateWorker.h"
#include "app/widgets/ProgressBar.h"
#include "core/widgets/DialogHelpers.h"

namespace {

// "One file requires" or "<n> files require", then the node the graph lacks.
QString missingNodeSentence(int count, const QString& node)
{
    const QString subject =
        count == 1 ? QStringLiteral("One file requires") : QString::number(count) + QStringLiteral(" files require");
    return subject + QStringLiteral(" at least one \"") + node + QStringLiteral("\" node in your graph.");
}

} // namespace

BatchProcessImagesValidateDialog::BatchProcessImagesValidateDialog(const QStringList& files,
                                                                   bool standardImagesAccepted,
                                                                   bool rawImagesAccepted, QWidget* parent)
    : QProgressDialog(QString(), QStringLiteral("Cancel"), 0, 100, parent,
                      Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    // Made without a parent, since Qt refuses to move a parented object to another thread. It
    // holds the address of stop, so it must be deleted while this dialog's members still exist.
    worker = new BatchProcessImagesValidateWorker(files, standardImagesAccepted, rawImagesAccepted, &stop);
    bar = new ProgressBar();
    setBar(bar);
    setMinimumWidth(640);
    setWindowTitle(QStringLiteral("Adding Images..."));
    setLabelText(QStringLiteral("Adding Images..."));
    // With auto close and auto reset on, reaching 100 would hide the dialog before processFinished
    // runs, which would then take it for cancelled and return without accepting.
    setAutoClose(false);
    setAutoReset(false);
}

BatchProcessImagesValidateDialog::~BatchProcessImagesValidateDialog()
{
    // Set before the wait, which blocks the GUI thread until the worker's running slot has
    // returned. After a cancel the thread may still be at work when the dialog is destroyed.
    stop.store(1);
    thread.quit();
    thread.wait();
    ThreadHandOver::take();
    deleteWorker();
}

bool BatchProcessImagesValidateDialog::event(QEvent* event)
{
    ThreadHandOver::takeAt(event);
    return QProgressDialog::event(event);
}

void BatchProcessImagesValidateDialog::deleteWorker()
{
    delete worker;
    // Null again because both processFinished and the destructor come here; the second delete then
    // does nothing.
    worker = nullptr;
}

// Call it once per dialog: the worker moved here is deleted when the thread finishes. Results
// emitted before the dialog's event loop starts wait in the queue until it runs.
int BatchProcessImagesValidateDialog::exec()
{
    worker->moveToThread(&thread);
    connect(worker, &BatchProcessImagesValidateWorker::fileValidated, this,
            &BatchProcessImagesValidateDialog::addValidatedFile);
    connect(worker, &BatchProcessImagesValidateWorker::fileNotAvailable, this,
            &BatchProcessImagesValidateDialog::addInvalidFile);
    connect(worker, &BatchProcessImagesValidateWorker::fileUnsupportedStandardImage, this,
            &BatchProcessImagesValidateDialog::addUnsupportedImageFile);
    connect(worker, &BatchProcessImagesValidateWorker::fileUnsupportedRawImage, this,
            &BatchProcessImagesValidateDialog::addUnsupportedRawFile);
    connect(worker, &BatchProcessImagesValidateWorker::finished, &thread, &QThread::quit);
    connect(&thread, &QThread::started, worker, &BatchProcessImagesValidateWorker::process);
    connect(&thread, &QThread::finished, this, &BatchProcessImagesValidateDialog::processFinished);
    thread.start();
    return QDialog::exec();
}

void BatchProcessImagesValidateDialog::setSkippedFiles(std::vector<SkippedFile> files)
{
    skippedFiles = std::move(files);
}

std::vector<BatchProcessImagesValidateDialog::ValidFile> BatchProcessImagesValidateDialog::validFiles() const
{
    // A copy, in the order the results arrived. Files accepted before a cancel are still in it, so
    // the caller has to look at the result of exec as well.
    return acceptedFiles;
}

void BatchProcessImagesValidateDialog::addValidatedFile(int progress, const QString& filePath,
                                                        ResourceEngine::Format format)
{
    // Recorded before setValue, which in a modal dialog may process events: the next result, or
    // processFinished itself, can be handled inside that call and must find this file listed.
    acceptedFiles.push_back({filePath, format});
    setValue(progress);
}

void BatchProcessImagesValidateDialog::addInvalidFile(int progress, const QString& filePath, const QString& reason)
{
    // The two lists run in parallel: processFinished pairs file i with reason i.
    unavailableFiles.append(filePath);
    unavailableReasons.append(reason);
    setValue(progress);
}

void BatchProcessImagesValidateDialog::addUnsupportedImageFile(int progress, const QString& filePath)
{
    unsupportedImageFiles.append(filePath);
    setValue(progress);
}

void BatchProcessImagesValidateDialog::addUnsupportedRawFile(int progress, const QString& filePath)
{
    unsupportedRawFiles.append(filePath);
    setValue(progress);
}

void BatchProcessImagesValidateDialog::processFinished()
{
    deleteWorker();
    // A cancelled dialog reports nothing.
    if (!isVisible())
        return;
    if (unavailableFiles.isEmpty() && unsupportedImageFiles.isEmpty() && unsupportedRawFiles.isEmpty()
        && skippedFiles.empty()) {
        accept();
        return;
    }
    // Goes to the bar directly, as the dialog's own setValue could process events here.
    bar->setValue(100);

    QString text;
    if (!unavailableFiles.isEmpty()) {
        text += unavailableFiles.size() == 1
            ? QStringLiteral("One file could not be opened or is not a supported image.")
            : QString::number(unavailableFiles.size())
                + QStringLiteral(" files could not be opened or are not supported images.");
        text += QStringLiteral("\n\n");
    }
    if (!unsupportedImageFiles.isEmpty())
        text += missingNodeSentence(unsupportedImageFiles.size(), QStringLiteral("Image Open")) + QStringLiteral("\n\n");
    if (!unsupportedRawFiles.isEmpty())
        text += missingNodeSentence(unsupportedRawFiles.size(), QStringLiteral("Raw Image Open"))
            + QStringLiteral("\n\n");
    // Each file with its reason.
    const auto withReason = [](const QString& path, const QString& reason) {
        // Both texts are filled in by one arg call, so a path that itself contains "%2" is kept as
        // it is; chained calls would put the reason into it.
        return reason.isEmpty() ? path : QStringLiteral("%1: %2").arg(path, reason);
    };
    QStringList details;
    for (int i = 0; i < unavailableFiles.size(); ++i)
        details << withReason(unavailableFiles[i], unavailableReasons[i]);
    for (const QString& path : unsupportedImageFiles)
        details << withReason(path, QStringLiteral("It needs an \"Image Open\" node."));
    for (const QString& path : unsupportedRawFiles)
        details << withReason(path, QStringLiteral("It needs a \"Raw Image Open\" node."));
    if (!skippedFiles.empty()) {
        text += skippedFiles.size() == 1
            ? QStringLiteral("One item found in the added folders could not be added.")
            : QString::number(skippedFiles.size()) + QStringLiteral(" items found in the added folders could not be added.");
        text += QStringLiteral("\n\n");
        for (const SkippedFile& skipped : skippedFiles)
            details << withReason(skipped.filePath, skipped.reason);
    }
    text += QStringLiteral("See below for a complete list.");

    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Skipped Files"));
    box.setText(QStringLiteral("Some files were skipped"));
    box.setStandardButtons(QMessageBox::Ok);
    box.setMinimumWidth(640);
    box.setInformativeText(text);
    box.setDetailedText(details.join(QLatin1Char('\n')));
    // A message box sizes itself to its layout's minimum, whatever its own is;
    // the texts set above have rebuilt that layout.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(640, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    CenterDialogToParent(&box);
    box.exec();
    // Accepted even if every file was skipped, in which case validFiles is empty.
    accept();
}
