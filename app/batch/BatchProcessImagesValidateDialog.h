#pragma once
// The modal progress dialog "Adding Images..." under which the files added to
// a batch are examined on a thread of its own (BatchProcessImagesValidateWorker).
// It collects the results on the GUI thread and, when anything was refused,
// lists it in one message box "Skipped Files", together with what the caller
// left out before (setSkippedFiles). exec() returns Accepted once
// every file was examined, Rejected at once when the user cancels (Cancel,
// Escape, closing the window); the caller then takes validFiles() and
// destroys the dialog.
//
// Destruction asks the worker to stop before its next file and waits for the
// thread; results still on their way are dropped with the dialog. The worker
// is deleted here, on the GUI thread, once its thread has ended, so that Qt's
// records of the queued results are let go of on this thread as well.
#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <QThread>

#include <vector>

#include "core/image/RunStatus.h"
#include "core/image/store/ResourceEngine.h"

class BatchProcessImagesValidateWorker;
class ProgressBar;

class BatchProcessImagesValidateDialog : public QProgressDialog {
    Q_OBJECT

public:
    struct ValidFile {
        QString filePath; // as given to the dialog
        ResourceEngine::Format format = ResourceEngine::PNGFile;
    };
    // Met by the caller's search and never examined, with the reason.
    struct SkippedFile {
        QString filePath;
        QString reason;
    };

    // The flags as for the worker: standard images accepted, camera RAW files accepted.
    BatchProcessImagesValidateDialog(const QStringList& files, bool standardImagesAccepted, bool rawImagesAccepted,
                                     QWidget* parent);
    ~BatchProcessImagesValidateDialog() override;

    // Reported with the refused files; set before exec().
    void setSkippedFiles(std::vector<SkippedFile> files);
    // Starts the examination and runs the modal loop.
    int exec() override;
    // The accepted files in path order.
    std::vector<ValidFile> validFiles() const;

public Q_SLOTS:
    // Each records the file, then moves the bar: a modal progress dialog runs
    // pending events in setValue, which may deliver the next file's result.
    void addValidatedFile(int progress, const QString& filePath, ResourceEngine::Format format);
    void addInvalidFile(int progress, const QString& filePath, const QString& reason);
    void addUnsupportedImageFile(int progress, const QString& filePath);
    void addUnsupportedRawFile(int progress, const QString& filePath);
    // After the thread ended: accepts, first showing the refused files if there are any.
    void processFinished();

protected:
    bool event(QEvent* event) override;

private:
    // Once the thread has ended (or never started).
    void deleteWorker();

    QThread thread;
    // Lives on the thread from exec() on.
    BatchProcessImagesValidateWorker* worker = nullptr;
    ProgressBar* bar = nullptr;
    std::vector<ValidFile> acceptedFiles;
    QStringList unavailableFiles;
    QStringList unavailableReasons; // one for each of unavailableFiles
    QStringList unsupportedImageFiles;
    QStringList unsupportedRawFiles;
    std::vector<SkippedFile> skippedFiles;
    // Set by the destructor: the worker stops before its next file.
    Vellora::ThreadedOperationStatus stop{0};
};
