#include "app/print/PrintDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "app/common/ThreadHandOver.h"
#include "app/print/PrintWorker.h"
#include "app/widgets/ProgressBar.h"

namespace {

using HandOver = ThreadHandOver;

// `call` runs on the print thread at each of the worker's signals, before the
// slots connected later and after those connected earlier.
void ConnectToEverySignal(PrintWorker* worker, void (*call)())
{
    HandOver::connectToSignals(worker, call, &PrintWorker::progress, &PrintWorker::error, &PrintWorker::success);
}

} // namespace

PrintDialog::PrintDialog(const PrintInfo& info, QWidget* parent)
    : QProgressDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_info(info), m_thread(new QThread)
{
    m_bar = new ProgressBar(nullptr);
    m_bar->setMinimum(0);
    m_bar->setMaximum(100);
    m_bar->setValue(0);
    m_bar->setMinimumWidth(600);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));

    setWindowTitle(QStringLiteral("Printing"));
    setLabelText(QStringLiteral("Rendering image..."));
    setAutoClose(false);
    setAutoReset(false);
    setMinimumWidth(640);
    setBar(m_bar);
    setCancelButton(m_cancelButton);
    // QProgressDialog would show itself 4 s after construction, also after
    // the job has ended; this one shows only in exec(). reset() stops that
    // timer (and clears the bar).
    reset();
    m_bar->setValue(0);

    // QProgressDialog's own answer to canceled() would reset and hide the
    // dialog over a job that may still print: Cancel only asks the job to stop.
    disconnect(this, &QProgressDialog::canceled, nullptr, nullptr);
    connect(this, &QProgressDialog::canceled, this, &PrintDialog::cancelThread);
}

PrintDialog::~PrintDialog()
{
    m_thread->quit();
    m_thread->wait();
    HandOver::take();
    delete m_worker;
    delete m_thread;
}

void PrintDialog::setRenderedImage(const std::shared_ptr<const Vellora::Image>& image)
{
    if (m_started)
        return;
    QString failure;
    if (!image || image->width == 0 || image->height == 0 || !image->data) {
        failure = PrintWorker::noImageText();
    } else {
        auto copy = std::make_shared<Vellora::Image>(*image);
        if (copy->data) {
            m_info.image = std::move(copy);
            m_pendingError.clear();
            if (isVisible())
                startThread();
            return;
        }
        failure = PrintWorker::noMemoryText();
    }
    m_info.image.reset();
    // Before the modal loop runs, a reject would be lost and exec() would wait
    // for a picture that never comes: the failure waits for the loop instead.
    if (isVisible())
        error(failure);
    else
        m_pendingError = failure;
}

int PrintDialog::exec()
{
    if (!m_pendingError.isEmpty()) {
        const QString failure = m_pendingError;
        m_pendingError.clear();
        QMetaObject::invokeMethod(this, [this, failure] { error(failure); }, Qt::QueuedConnection);
    } else if (m_info.image) {
        startThread();
    }
    return QProgressDialog::exec();
}

void PrintDialog::updateRenderProgress(int percent)
{
    // Set on the bar itself: QProgressDialog's setValue would show, reset or close the dialog.
    m_bar->setValue(qRound(percent / 100.0 * 33.0));
}

void PrintDialog::updateWorkerProgress(int percent)
{
    HandOver::take();
    const int value = qRound(percent / 100.0 * 66.0 + 33.0);
    m_bar->setValue(value);
    if (value > 65)
        setLabelText(QStringLiteral("Printing..."));
    else if (value >= 33)
        setLabelText(QStringLiteral("Preparing to print..."));
}

void PrintDialog::error(const QString& text)
{
    HandOver::take();
    if (!text.isEmpty())
        QMessageBox::critical(this, QStringLiteral("Printing Error"), text);
    reject();
}

void PrintDialog::success()
{
    HandOver::take();
    accept();
}

void PrintDialog::cancelThread()
{
    m_status = 1;
    if (!m_started) {
        // No job to wait for: the picture may never come.
        reject();
        return;
    }
    m_cancelButton->setEnabled(false);
}

void PrintDialog::closeEvent(QCloseEvent* event)
{
    cancelThread();
    event->ignore();
}

void PrintDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog's Escape would close over a job that may still print.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelThread();
        event->accept();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

void PrintDialog::startThread()
{
    if (m_started)
        return;
    m_started = true;
    m_worker = new PrintWorker(m_info, &m_status);
    // The worker now holds the only reference to the job's copy and lays the backdrop into it.
    m_info.image.reset();
    m_worker->moveToThread(m_thread);
    if (HandOver::needed)
        ConnectToEverySignal(m_worker, &HandOver::beginQueueing);
    connect(m_worker, &PrintWorker::progress, this, &PrintDialog::updateWorkerProgress);
    connect(m_worker, &PrintWorker::error, this, &PrintDialog::error);
    connect(m_worker, &PrintWorker::error, m_thread, &QThread::quit);
    connect(m_worker, &PrintWorker::success, this, &PrintDialog::success);
    connect(m_worker, &PrintWorker::success, m_thread, &QThread::quit);
    if (HandOver::needed)
        ConnectToEverySignal(m_worker, &HandOver::endQueueing);
    connect(m_thread, &QThread::started, m_worker, &PrintWorker::process);
    // Deleted here, not on the print thread: what Qt keeps for the queued
    // calls to this dialog is let go of on the thread that made them.
    connect(m_thread, &QThread::finished, this, &PrintDialog::deleteWorker);
    m_thread->start(QThread::InheritPriority);
}

void PrintDialog::deleteWorker()
{
    // The thread has left its event loop; it ends at once.
    m_thread->wait();
    HandOver::take();
    delete m_worker;
    m_worker = nullptr;
}
