#include "app/export/ExportWriteThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>

#include <atomic>
#include <thread>

#include "app/common/ThreadHandOver.h"

namespace {

// What the writing thread and the GUI thread share.
struct Reporting {
    // Takes the writing thread's queued calls on the GUI thread.
    ThreadHandOver::Receiver receiver;
    QProgressDialog* dialog = nullptr;
    std::atomic<bool> cancelled{false};
    // Writing thread only.
    int percent = -1;     // the last one sent to the dialog
    bool stopped = false; // the writer was told to stop
};

// The writer's callback, on the writing thread.
bool report(int percent, void* context)
{
    auto* reporting = static_cast<Reporting*>(context);
    if (reporting->percent != percent) {
        reporting->percent = percent;
        QProgressDialog* dialog = reporting->dialog;
        const ThreadHandOver::Sending sending;
        QMetaObject::invokeMethod(
            &reporting->receiver,
            [dialog, percent] {
                // Once cancelled, a new value would show the dialog again.
                if (!dialog->wasCanceled())
                    dialog->setValue(percent);
            },
            Qt::QueuedConnection);
    }
    reporting->stopped = reporting->cancelled.load();
    return !reporting->stopped;
}

} // namespace

ExportWrite WriteUnderProgressDialog(const ExportWriter& writer, const Vellora::Image& image,
                                     QProgressDialog& progress)
{
    Reporting reporting;
    reporting.dialog = &progress;
    // Cancel and closing the window send canceled(); Escape may only reject the dialog.
    const auto cancel = [&reporting] { reporting.cancelled = true; };
    const QMetaObject::Connection cancelling[] = {
        QObject::connect(&progress, &QProgressDialog::canceled, cancel),
        QObject::connect(&progress, &QDialog::rejected, cancel),
    };

    QEventLoop loop;
    ExportWrite write;
    std::thread writing([&] {
        write.succeeded = writer(image, report, &reporting);
        write.cancelled = reporting.stopped;
        const ThreadHandOver::Sending sending;
        QMetaObject::invokeMethod(
            &reporting.receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    writing.join();
    for (const QMetaObject::Connection& connection : cancelling)
        QObject::disconnect(connection);
    // Progress still queued would show the dialog again after the write.
    QCoreApplication::removePostedEvents(&reporting.receiver, QEvent::MetaCall);
    return write;
}
