// "Batch Process": the checks and questions before a batch, and the batch in
// the progress dialog. A step that stops leaves the dialog, its inputs and
// the settings as they were.
#include "app/batch/BatchProcessImagesDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>

#include <sys/stat.h>

#include <set>
#include <utility>

#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/batch/BatchProcessImagesProgressDialog.h"
#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"

namespace {

// Output paths stay as checked until the batch has ended: a name built from
// the clock or a file's date must name the file the questions named.
class FrozenOutputPaths {
public:
    // The count behind freezing is in the model, so this guard may sit inside another freeze
    // without ending it early.
    explicit FrozenOutputPaths(BatchProcessImagesInputModel* model)
        : model(model)
    {
        model->freezeOutputFilePaths();
    }
    // Runs on each way out of the enclosing scope, early returns included, so a refused or
    // cancelled batch cannot leave the names frozen.
    ~FrozenOutputPaths() { model->thawOutputFilePaths(); }
    // A copy would thaw once more than was frozen: with a count of 1, the copy's end would bring
    // it to 0 while the first guard still relies on it.
    FrozenOutputPaths(const FrozenOutputPaths&) = delete;
    FrozenOutputPaths& operator=(const FrozenOutputPaths&) = delete;

private:
    BatchProcessImagesInputModel* model;
};

using FileIdentity = std::pair<dev_t, ino_t>;

// Tells files apart by device and inode instead of by path, so two spellings of one file, or a
// hard link to it, compare equal. Returns false, with identity left as it was, when the path
// cannot be examined, as for a missing file.
bool identityOf(const QString& path, FileIdentity& identity)
{
    struct stat status {};
    // stat follows symbolic links, so a link gets the identity of its target, and a dangling link
    // fails here.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

// Blocks until the box is closed. Callers return right after it, which keeps the batch dialog open
// for a correction.
void refuse(QWidget* parent, const QString& title, const QString& text, const QString& detailedText = QString())
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    if (!detailedText.isEmpty())
        box.setDetailedText(detailedText);
    box.exec();
}

// A warning box without parent window whose title and main text are the same.
int ask(const QString& title, const QString& informativeText, const QString& detailedText,
        QMessageBox::StandardButton okMeaning, const QString& okText, QMessageBox::StandardButtons others,
        const QString& cancelText, bool cancelIsDefault)
{
    // okMeaning has to be among the buttons made here, because the relabelling below looks the
    // button up by that value.
    QMessageBox box(QMessageBox::Warning, title, title, okMeaning | others);
    box.setInformativeText(informativeText);
    if (!detailedText.isEmpty())
        box.setDetailedText(detailedText);
    // Only the label changes: exec still returns okMeaning for this button, so callers compare
    // with the standard value and not with the text.
    box.button(okMeaning)->setText(okText);
    // A cancel text requires Cancel among the other buttons, since button() gives null for one
    // that the box does not have.
    if (!cancelText.isEmpty())
        box.button(QMessageBox::Cancel)->setText(cancelText);
    if (cancelIsDefault)
        box.setDefaultButton(QMessageBox::Cancel);
    // Escape or closing the window counts as Cancel when the box has that button, so callers need
    // no extra case for it.
    return box.exec();
}

} // namespace

// Checks run from cheap to costly: rows, directory, names, then the questions. QDialog::accept,
// which closes the dialog, is reached only after a complete batch or when the user picks Close at
// the end; the other returns keep the dialog open.
void BatchProcessImagesDialog::accept()
{
    const int rows = inputModel->rowCount();
    if (rows == 0) {
        refuse(this, QStringLiteral("No Input Images"), QStringLiteral("There are no images to process."));
        return;
    }

    const QFileInfo outputDirectory(outputDirectoryLineEdit->text());
    if (!outputDirectory.exists()) {
        // mkpath also creates missing parent directories and succeeds if the directory has
        // appeared in the meantime.
        if (!QDir().mkpath(outputDirectory.absoluteFilePath())) {
            refuse(this, QStringLiteral("Output Directory Unavailable"),
                   QStringLiteral("The output directory could not be created. Please make sure you have the required "
                                  "permissions and then try again."));
            return;
        }
    } else if (!outputDirectory.isDir()) {
        refuse(this, QStringLiteral("Output Directory Unavailable"),
               QStringLiteral("The output directory is not actually a directory. Please select an output directory "
                              "and then try again."));
        return;
    } else if (!outputDirectory.isWritable()) {
        refuse(this, QStringLiteral("Output Directory Not Writable"),
               QStringLiteral("The output directory is not writable. Please make sure you have the required "
                              "permissions and then try again."));
        return;
    }

    // Has to come before the paths are collected and lasts until accept returns, so the questions,
    // the batch and the removal of finished rows all work with the same names.
    const FrozenOutputPaths frozen(inputModel);

    QStringList outputPaths;
    QStringList existingNames;
    for (int row = 0; row < rows; ++row) {
        // Column 1 is the output name column; its tooltip is the full path, while its display text
        // is the bare name.
        const QString path = inputModel->data(inputModel->index(row, 1), Qt::ToolTipRole).toString();
        outputPaths.append(path);
        // A link is replaced like a file, so a dangling one is named too.
        const QFileInfo output(path);
        // exists() looks through a link at its target and is false for a dangling one, hence the
        // second test.
        if (output.exists() || output.isSymLink())
            existingNames.append(output.fileName());
    }

    // Sources are only read: an output that is an input would be written
    // before (or while) a later row reads it.
    if (!existingNames.isEmpty()) {
        // An output can be one of the inputs only if it exists already, so this check is needed
        // only when existing names were found.
        std::set<FileIdentity> inputs;
        QHash<FileIdentity, QString> inputPaths;
        for (int row = 0; row < rows; ++row) {
            FileIdentity identity;
            const QString path = inputModel->inputFilePathForRow(row);
            // An input that cannot be examined is left out of the comparison; it does not stop the
            // batch at this point.
            if (identityOf(path, identity)) {
                inputs.insert(identity);
                inputPaths.insert(identity, path);
            }
        }
        QStringList replaced;
        for (const QString& path : outputPaths) {
            FileIdentity identity;
            // If /out/a.png is a link to the input /in/a.png, both give the same device and inode,
            // so the batch is refused although the paths differ. The list then shows /in/a.png,
            // the image that would be lost.
            if (identityOf(path, identity) && inputs.count(identity) != 0)
                replaced.append(inputPaths.value(identity));
        }
        if (!replaced.isEmpty()) {
            refuse(this, QStringLiteral("Output Would Replace Input"),
                   QStringLiteral("Some output files would replace input images of this batch. Please choose another "
                                  "output directory or name and then try again."),
                   replaced.join(QLatin1Char('\n')));
            return;
        }

        // One name gives "A File Already Exists" and "this file"; two or more give "Some Files
        // Already Exist" and "these files".
        const bool one = existingNames.size() == 1;
        const QString title = QStringLiteral("%1 File%2 Already Exist%3")
                                  .arg(one ? QStringLiteral("A") : QStringLiteral("Some"))
                                  .arg(one ? QString() : QStringLiteral("s"))
                                  .arg(one ? QStringLiteral("s") : QString());
        const int answer = ask(title,
                               QStringLiteral("Do you want to overwrite %1?")
                                   .arg(one ? QStringLiteral("this file") : QStringLiteral("these files")),
                               (one ? QStringLiteral("File") : QStringLiteral("Files")) + QStringLiteral(":\n") +
                                   existingNames.join(QLatin1Char('\n')),
                               QMessageBox::Ok, QStringLiteral("Overwrite"), QMessageBox::Cancel, QString(), true);
        if (answer != QMessageBox::Ok)
            return;
    }

    // The set drops repeated paths: three paths of which two are equal leave a set of 2 against a
    // list of 3, and the question is asked.
    if (QSet<QString>(outputPaths.cbegin(), outputPaths.cend()).size() != outputPaths.size()) {
        const int answer =
            ask(QStringLiteral("Duplicate Output File Names"),
                QStringLiteral("Do you want to continue even though some output images will overwrite each other?"),
                QString(), QMessageBox::Ok, QStringLiteral("Continue"), QMessageBox::Cancel, QString(), true);
        if (answer != QMessageBox::Ok)
            return;
    }

    // Comes before the batch, so a batch that is stopped halfway does not keep the settings from
    // being saved.
    saveSettings();

    unsigned long renderNodeId = 0;
    unsigned long imageOpenNodeId = 0;
    unsigned long rawImageOpenNodeId = 0;
    renderingDetails(renderNodeId, imageOpenNodeId, rawImageOpenNodeId);

    const QString format = outputFormatComboBox->currentText();
    // PNG and TIFF must match the combo box text exactly; any other text means JPEG.
    const ResourceEngine::Format outputFormat = format == QLatin1String("PNG")    ? ResourceEngine::PNGFile
                                                : format == QLatin1String("TIFF") ? ResourceEngine::TIFFFile
                                                                                  : ResourceEngine::JPEGFile;

    // Declared after the freeze guard and therefore destroyed before it: the names stay fixed for
    // as long as the progress dialog exists.
    BatchProcessImagesProgressDialog progress(inputModel, graph, renderNodeId, imageOpenNodeId, rawImageOpenNodeId,
                                              outputFormat, jpegSettingsWidget->value(), pngSettingsWidget->value(),
                                              tiffSettingsWidget->value(), this);
    const int result = progress.exec();
    std::vector<int> completedRows;
    const bool allDone = progress.wereAllFilesCompleted(completedRows);
    // Both conditions count: a dialog that was accepted with files left over still leads to the
    // question below.
    if (result == QDialog::Accepted && allDone) {
        QDialog::accept();
        return;
    }

    // Three outcomes: OK removes the finished rows and stays open, Cancel, labelled "Leave
    // Completed Images", changes nothing, and Close closes the batch dialog with the rows
    // untouched.
    const int answer = ask(QStringLiteral("Unprocessed Images"),
                           QStringLiteral("Would you like to remove any completed images from the batch processing "
                                          "queue?"),
                           QString(), QMessageBox::Ok, QStringLiteral("Remove Completed Images"),
                           QMessageBox::Cancel | QMessageBox::Close, QStringLiteral("Leave Completed Images"), false);
    // Without renumbering, the rows left keep their output names. If 0 of the numbers 0, 1, 2 is
    // done, the others stay 1 and 2, so a second run does not take over the finished file's
    // number.
    if (answer == QMessageBox::Ok)
        inputModel->removeImageFiles(completedRows, false);
    else if (answer == QMessageBox::Close)
        QDialog::accept();
}
