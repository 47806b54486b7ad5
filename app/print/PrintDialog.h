#pragma once
// The modal "Printing" dialog of one print job. It waits for the preview's
// render of the picture, runs a PrintWorker on a thread of its own, shows
// progress, lets the user cancel and closes with the job's outcome: exec()
// returns 1 when CUPS accepted the job, 0 after a failure (reported in a
// message box) or a cancel.
#include <QProgressDialog>

#include <memory>

#include "app/print/PrintInfo.h"
#include "core/image/RunStatus.h"

class PrintWorker;
class ProgressBar;
class QPushButton;
class QThread;

class PrintDialog : public QProgressDialog {
    Q_OBJECT
public:
    // `info.image` is usually still null: the picture comes through setRenderedImage().
    PrintDialog(const PrintInfo& info, QWidget* parent);
    // Waits for a running job to end; it cannot outlive the dialog.
    ~PrintDialog() override;

public Q_SLOTS:
    // Takes a deep copy of the picture (the job writes its pixels) and starts
    // the job when the dialog is already running. A null or empty picture is a
    // failure, reported once the dialog runs; a picture after the job started is
    // ignored: a job prints once.
    void setRenderedImage(const std::shared_ptr<const Vellora::Image>& image);
    // Starts the job first when the picture is there, then runs the modal loop.
    int exec() override;

    // The preview's render, 0 to 100, shown as 0 to 33.
    void updateRenderProgress(int percent);
    // The worker's progress, 0 to 100, shown as 33 to 99 with its label.
    void updateWorkerProgress(int percent);
    // The job ended without printing: a non-empty text is shown under
    // "Printing Error"; then the dialog closes as rejected.
    void error(const QString& text);
    void success();
    // Asks a running job to stop at its next checkpoint (it then reports a
    // cancel); with no job running yet, closes the dialog as rejected at once.
    void cancelThread();

protected:
    // The title bar's close and Escape act as Cancel.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private Q_SLOTS:
    void deleteWorker();

private:
    void startThread();

    PrintInfo m_info;
    Vellora::ThreadedOperationStatus m_status{0};
    QThread* m_thread;
    PrintWorker* m_worker = nullptr;
    ProgressBar* m_bar;
    QPushButton* m_cancelButton;
    bool m_started = false;
    // A failure that came before the modal loop ran, reported once it runs.
    QString m_pendingError;
};
