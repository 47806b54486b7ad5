/*
 * Carries one export from the options panel to the finished file. A derived dialog builds its
 * panel and hands it to setContent(), which must happen before accept(), since accept() reads the
 * format name and stores the options through it. accept() then runs as one straight sequence:
 * render, check, write, message. The cause of a failed write travels through m_writeFailure, which
 * the writer fills by pointer while it runs and accept() reads after it has returned.
 */
#include "app/export/ExportDialog.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "app/common/ImageRefusal.h"
#include "app/export/ExportFormatSettingsWidget.h"
#include "app/export/RenderDialog.h"
#include "app/widgets/ProgressBar.h"

namespace {

// What the writer's failure comes down to, as the system told it, for a
// picture of `width` x `height`.
QString writeFailureText(ResourceEngine::WriteFailure failure, std::uint32_t width, std::uint32_t height)
{
    // Without a default label the compiler can warn when an enumerator has no case. WriteFailed,
    // which names no particular cause, leaves the switch and gets the general text below it.
    switch (failure) {
    case ResourceEngine::WriteOutOfMemory:
        return QStringLiteral("Unable to save the picture: there is not enough memory to write %1. Please close "
                              "other programs or documents and then try again.")
            .arg(PictureMemoryText(width, height));
    case ResourceEngine::DiskFull:
        return QStringLiteral("Unable to save to file system. There is not enough free space on the disk. Please "
                              "make some space available and then try again.");
    case ResourceEngine::WriteNotPermitted:
        return QStringLiteral("Unable to save to file system. Please make sure you have the required permissions "
                              "and then try again.");
    case ResourceEngine::NameTooLong:
        return QStringLiteral("Unable to save to file system. The file name is longer than the disk allows. Please "
                              "choose a shorter name and then try again.");
    case ResourceEngine::NameIsFolder:
        return QStringLiteral("Unable to save to file system. A folder already has this name. Please choose another "
                              "name and then try again.");
    case ResourceEngine::TooLargeForFormat:
        return QStringLiteral("Unable to save the picture in this format: it is larger than the format allows. "
                              "Please choose another format and then try again.");
    case ResourceEngine::ProfileUnusable:
        return QStringLiteral("Unable to save the picture in the chosen colour profile: its own profile or the "
                              "chosen one is unknown, or one cannot be converted into the other. Please choose "
                              "another colour profile and then try again.");
    case ResourceEngine::WriteFailed:
        break;
    }
    return QStringLiteral("Unable to save to file system. Please make sure you have available disk space and the "
                          "required permissions and then try again.");
}

} // namespace

// Stops at the first connection that ends at this node's "image" field; one into another field of
// the same node, or into another node's "image", does not count. accept() renders the input of the
// same name, so the two names must stay equal.
bool ExportDialog::isAnythingToExport(const NodeNetwork::State& state, std::uint64_t renderNodeId)
{
    const QString image = QStringLiteral("image");
    for (const NodeNetwork::State::Connection& connection : state.connections)
        if (connection.inputNodeId == renderNodeId && connection.inputFieldName == image)
            return true;
    return false;
}

ExportDialog::ExportDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                           QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , m_state(state)
    , m_renderNodeId(renderNodeId)
    , m_path(path)
{
}

void ExportDialog::setContent(ExportFormatSettingsWidget* panel)
{
    // Kept under its base type, which is enough here for fileType() and saveSettings().
    m_panel = panel;
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->addButton(QStringLiteral("Export"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWindowTitle(panel->fileType() + QStringLiteral(" Settings"));
}

void ExportDialog::accept()
{
    hide();
    // Kept even when the render or the write is cancelled or fails later.
    {
        // The inner block ends the settings object before the render begins, so that its pending
        // changes are flushed by then.
        QSettings settings;
        m_panel->saveSettings(settings);
    }

    // This dialog is hidden by now, so the render dialog and the messages below hang on its parent
    // instead.
    RenderDialog renderDialog(m_state, m_renderNodeId, RenderDialog::Input, QStringLiteral("image"), parentWidget());
    if (renderDialog.exec() != QDialog::Accepted) {
        reject();
        return;
    }

    // The rendered picture itself, only read by the writer.
    const Vellora::ImagePtr image = renderDialog.renderedImage();
    // Must come before the write, which dereferences the pointer; a picture of 0 x 600 is refused
    // like a null one.
    if (!image || image->width == 0 || image->height == 0) {
        QMessageBox::warning(parentWidget(), QStringLiteral("Export Failed"),
                             QStringLiteral("Rendered image does not contain any data."), QMessageBox::Ok);
        reject();
        return;
    }

    const QString fileType = m_panel->fileType();
    QProgressDialog progress(QStringLiteral("Writing ") + fileType + QStringLiteral("..."), QStringLiteral("Cancel"),
                             0, 100, this);
    progress.setBar(new ProgressBar(&progress));
    progress.setWindowTitle(QStringLiteral("Export ") + fileType);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumWidth(640);
    // Zero shows the dialog without Qt's default delay of four seconds, so short writes show it
    // too.
    progress.setMinimumDuration(0);
    // Escape rejects a dialog, which would only hide this one: it cancels, as Cancel does.
    connect(&progress, &QProgressDialog::rejected, &progress, &QProgressDialog::cancel);
    progress.show();
    progress.setValue(0);

    // Set anew for each attempt: a writer that fails without naming a cause then gets the general
    // message, not the cause of an earlier attempt.
    m_writeFailure = ResourceEngine::WriteFailed;
    const ExportWrite write = WriteUnderProgressDialog(writer(), *image, progress);
    const bool written = write.succeeded;
    // A cancelled write succeeds without writing anything.
    m_fileWritten = written && !write.cancelled;
    // Hides it for good: a show still pending from setValue(0) would bring it
    // back over the message below.
    progress.reset();
    // A cancelled write counts as succeeded as well, so it shows no message although fileWritten()
    // stays false.
    if (!written)
        QMessageBox::critical(parentWidget(), QStringLiteral("Export Failed"),
                              writeFailureText(m_writeFailure, image->width, image->height), QMessageBox::Ok);
    // Named with its class, since a plain accept() would call this override again.
    QDialog::accept();
}
