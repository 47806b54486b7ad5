#include "app/print/PrintDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "app/print/PrintWorker.h"
#include "app/widgets/ProgressBar.h"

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
    const int value = qRound(percent / 100.0 * 66.0 + 33.0);
    m_bar->setValue(value);
    if (value > 65)
        setLabelText(QStringLiteral("Printing..."));
    else if (value >= 33)
        setLabelText(QStringLiteral("Preparing to print..."));
}

void PrintDialog::error(const QString& text)
{
    if (!text.isEmpty())
        QMessageBox::critical(this, QStringLiteral("Printing Error"), text);
    reject();
}

void PrintDialog::success()
{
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
    auto* worker = new PrintWorker(m_info, &m_status);
    // The worker now holds the only reference to the job's copy and lays the backdrop into it.
    m_info.image.reset();
    worker->moveToThread(m_thread);
    connect(worker, &PrintWorker::progress, this, &PrintDialog::updateWorkerProgress);
    connect(worker, &PrintWorker::error, this, &PrintDialog::error);
    connect(worker, &PrintWorker::error, m_thread, &QThread::quit);
    connect(worker, &PrintWorker::success, this, &PrintDialog::success);
    connect(worker, &PrintWorker::success, m_thread, &QThread::quit);
    connect(m_thread, &QThread::started, worker, &PrintWorker::process);
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_thread->start(QThread::InheritPriority);
}
