// The main window's outputs of the document: image export (to a new target,
// or to the last one again without a dialog), batch processing, a picture of
// the graph, printing, and the rendering of one node output into a new
// paint-canvas node. The dialogs that render and write are the export and
// print subsystems'; this file decides what they get and what is checked first.
//
// Every dialog here runs modally while the window could still be destroyed
// under it (the application quitting): it lives on the heap as the window's
// child, so the window takes it along, and nothing of the window is touched
// after a dialog returns unless the window is still there.
#include <QAction>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <memory>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/PixelGraphicsView.h"
#include "app/batch/BatchProcessImagesDialog.h"
#include "app/export/ExportFormatDialogs.h"
#include "app/export/ExportGraphDialog.h"
#include "app/export/RenderDialog.h"
#include "app/print/PrintSettingsDialog.h"
#include "app/shell/MainWindow.h"
#include "app/undo/GraphStateUndoCommand.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ImageInfo.h"
#include "core/nodes/Node.h"

namespace {

const QString ExportTitle = QStringLiteral("Export Image");
const QString JPEGFilter = QStringLiteral("JPEG image (*.jpg *.jpeg)");
const QString PNGFilter = QStringLiteral("PNG image (*.png)");
const QString TIFFFilter = QStringLiteral("TIFF image (*.tif *.tiff)");
const QString PaintCanvasType = QStringLiteral("quorvane.core.node.paintcanvas");
const QString PaintCanvasFailedTitle = QStringLiteral("Render to Paint Canvas Node Failed");
const QString PrintingUnavailableTitle = QStringLiteral("Printing Unavailable");

enum class ExportFormat { JPEG, PNG, TIFF };

// By the lower-cased last suffix; anything unknown is PNG.
ExportFormat exportFormatOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return ExportFormat::JPEG;
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return ExportFormat::TIFF;
    return ExportFormat::PNG;
}

QString filterOf(ExportFormat format)
{
    switch (format) {
    case ExportFormat::JPEG:
        return JPEGFilter;
    case ExportFormat::TIFF:
        return TIFFFilter;
    case ExportFormat::PNG:
        break;
    }
    return PNGFilter;
}

ExportDialog* newExportDialog(ExportFormat format, const NodeNetwork::State& state, unsigned long renderNodeId,
                              const QString& path, QWidget* parent)
{
    switch (format) {
    case ExportFormat::JPEG:
        return new ExportJPEGDialog(state, renderNodeId, path, parent);
    case ExportFormat::TIFF:
        return new ExportTIFFDialog(state, renderNodeId, path, parent);
    case ExportFormat::PNG:
        break;
    }
    return new ExportPNGDialog(state, renderNodeId, path, parent);
}

// Paint-canvas input rows the command writes, by index.
enum PaintCanvasRow : unsigned long {
    SizeRow = 1,
    WidthRow = 3,
    HeightRow = 4,
    ProfileRow = 5,
    ResourceRow = 6,
};

} // namespace

bool MainWindow::confirmSomethingToExport(const NodeNetwork::State& state)
{
    if (ExportDialog::isAnythingToExport(state, director->renderNodeId()))
        return true;
    QMessageBox::information(this, QStringLiteral("Export Unavailable"),
                             "You must have an image connected to the \"Render\" node to export.", QMessageBox::Ok);
    return false;
}

void MainWindow::exportImageAs()
{
    // The graph cannot change while the file dialog is open.
    const NodeNetwork::State state = director->save();
    if (!confirmSomethingToExport(state))
        return;
    QString selectedFilter = filterOf(exportFormatOf(lastExportPath));
    QString path = QFileDialog::getSaveFileName(this, ExportTitle, lastExportPath,
                                                JPEGFilter + ";;" + PNGFilter + ";;" + TIFFFilter, &selectedFilter);
    if (path.isEmpty())
        return;
    const std::uint64_t renderNodeId = director->renderNodeId();
    // The name decides the format, whatever filter was shown.
    const ExportFormat format = exportFormatOf(path);
    if (format == ExportFormat::PNG && !ConfirmFileSuffix(path, QStringLiteral(".png"), this, ExportTitle))
        return;

    const QPointer<MainWindow> alive(this);
    const QPointer<ExportDialog> dialog = newExportDialog(format, state, renderNodeId, path, this);
    const int result = dialog->exec();
    if (!alive)
        return;
    const bool written = result == QDialog::Accepted && dialog->fileWritten();
    delete dialog.data();
    // Only a file that is there is the target of "Export Image..." again.
    if (!written)
        return;
    lastExportPath = path;
    exportImageAction->setText("Export image " + QFileInfo(path).fileName());
}

void MainWindow::exportImage()
{
    if (lastExportPath.isEmpty()) {
        exportImageAs();
        return;
    }
    const NodeNetwork::State state = director->save();
    if (!confirmSomethingToExport(state))
        return;
    const QPointer<MainWindow> alive(this);
    const QPointer<ExportDialog> dialog = newExportDialog(exportFormatOf(lastExportPath), state,
                                                          director->renderNodeId(), lastExportPath, this);
    // Not shown: the options last stored for that format.
    dialog->accept();
    if (alive)
        delete dialog.data();
}

void MainWindow::exportGraphImage()
{
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export Graph Image"), lastGraphImagePath, PNGFilter);
    if (path.isEmpty())
        return;
    // Offered again next time even when the settings dialog is cancelled;
    // the name is used as typed.
    lastGraphImagePath = path;

    const QPointer<MainWindow> alive(this);
    const QPointer<ExportGraphDialog> dialog = new ExportGraphDialog(path, graph, scene, view, this);
    dialog->exec();
    if (alive)
        delete dialog.data();
}

void MainWindow::batchProcessImages()
{
    if (!BatchProcessImagesDialog::areImageOpenNodesAvailable(graph)) {
        QMessageBox::information(this, QStringLiteral("Batch Processing Unavailable"),
                                 "You must have a \"Image Open\" or \"Raw Image Open\" node in your graph.",
                                 QMessageBox::Ok);
        return;
    }
    const QPointer<MainWindow> alive(this);
    const QPointer<BatchProcessImagesDialog> dialog = new BatchProcessImagesDialog(graph, scene, view, this);
    dialog->exec();
    if (alive)
        delete dialog.data();
}

void MainWindow::print()
{
    // The dialog starts rendering at once; whether there is a picture is
    // known from construction on.
    auto dialog = std::make_unique<PrintSettingsDialog>(QFileInfo(currentFile).fileName(), director->save(),
                                                        director->renderNodeId(), this);
    QString unavailable;
    if (!dialog->isImagePrintable())
        unavailable = "You must have an image made up of at least one pixel connected to the \"Render\" node to print.";
    else if (!dialog->isPrintingAvailable())
        unavailable = "No printers detected.";
    if (!unavailable.isEmpty()) {
        // Its render stops before the box waits for the user.
        dialog.reset();
        QMessageBox::information(this, PrintingUnavailableTitle, unavailable, QMessageBox::Ok);
        return;
    }

    const QPointer<MainWindow> alive(this);
    const QPointer<PrintSettingsDialog> shown = dialog.release();
    shown->exec();
    if (alive)
        delete shown.data();
}

void MainWindow::renderToPaintCanvasNode(std::uint64_t nodeId, QString outputFieldName)
{
    const QPointF scenePoint = view->mapToScene(view->viewport()->mapFromGlobal(QCursor::pos()));

    const QPointer<MainWindow> alive(this);
    const QPointer<RenderDialog> dialog =
        new RenderDialog(director->save(), nodeId, RenderDialog::Output, outputFieldName, this);
    const int result = dialog->exec();
    // Gone with its render, stopped and waited for, when the window went.
    if (!alive)
        return;
    // The rendered picture itself goes into the store: nobody writes it.
    const Vellora::ImagePtr rendered = result == QDialog::Accepted ? dialog->renderedImage() : nullptr;
    delete dialog.data();
    if (result != QDialog::Accepted)
        return;
    // A 0 x 0 canvas would show nothing and could not be painted on.
    if (!rendered || rendered->width == 0 || rendered->height == 0 || !rendered->data) {
        QMessageBox::warning(this, PaintCanvasFailedTitle, "Rendered image does not contain any data.",
                             QMessageBox::Ok);
        return;
    }
    const Vellora::Image& image = *rendered;

    ResourceEngine* store = ResourceEngine::Get();
    Vellora::ResourceId id;
    if (!store->AddImageBuffer(rendered, id))
        return;

    // Adding the node records no undo step of its own: one step for the whole command.
    const NodeNetwork::State before = director->save();
    director->setLoading(true);
    Vellora::Node* node = director->addNode(PaintCanvasType, &scenePoint);
    if (!node) {
        director->setLoading(false);
        // Nothing would ever name it, and a saved project would carry it.
        store->RemoveResource(id);
        QMessageBox::warning(this, PaintCanvasFailedTitle,
                             "Paint Canvas node could not be found. Make sure Vellora is installed correctly.",
                             QMessageBox::Ok);
        return;
    }

    node->setInputValue(SizeRow, QStringLiteral("Custom"));
    node->setInputValue(WidthRow, QVariant(std::uint32_t(image.width)));
    node->setInputValue(HeightRow, QVariant(std::uint32_t(image.height)));
    node->setInputValue(ProfileRow, Vellora::ColorProfileHashToQByteArray(image.colorProfileHash));
    const QVariant emptyResource = node->inputValue(int(ResourceRow));
    const QVariant resource = QVariant::fromValue(id);
    node->setInputValue(ResourceRow, resource);
    PixelGraphDirector::releaseReplacedResource(emptyResource, resource);

    director->setLoading(false);
    director->setBlockNewUndos(true);
    director->nodeEditedEvent(node, node->inputNameOfFieldByIndex(ResourceRow),
                              Vellora::Rect(0, 0, int(image.width), int(image.height)));
    director->setBlockNewUndos(false);

    const NodeNetwork::State after = director->save();
    auto* command = new GraphStateUndoCommand(director, graph, before, after);
    director->storeState();
    pushUndoCommand(command);
}
