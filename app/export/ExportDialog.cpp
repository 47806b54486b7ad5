#include "app/export/ExportDialog.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "app/export/ExportFormatSettingsWidget.h"
#include "app/export/RenderDialog.h"
#include "app/widgets/ProgressBar.h"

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
        QSettings settings;
        m_panel->saveSettings(settings);
    }

    RenderDialog renderDialog(m_state, m_renderNodeId, RenderDialog::Input, QStringLiteral("image"), parentWidget());
    if (renderDialog.exec() != QDialog::Accepted) {
        reject();
        return;
    }

    // The rendered picture itself, only read by the writer.
    const Vellora::ImagePtr image = renderDialog.renderedImage();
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
    progress.setMinimumDuration(0);
    // Escape rejects a dialog, which would only hide this one: it cancels, as Cancel does.
    connect(&progress, &QProgressDialog::rejected, &progress, &QProgressDialog::cancel);
    progress.show();
    progress.setValue(0);

    const bool written = WriteUnderProgressDialog(writer(), *image, progress);
    // Hides it for good: a show still pending from setValue(0) would bring it
    // back over the message below.
    progress.reset();
    if (!written) {
        QMessageBox::critical(parentWidget(), QStringLiteral("Export Failed"),
                              QStringLiteral("Unable to save to file system. Please make sure you have the required "
                                             "permissions and then try again."),
                              QMessageBox::Ok);
    }
    QDialog::accept();
}
