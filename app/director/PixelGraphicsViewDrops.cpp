// Image files into the graph: a file becomes the core plug-in's image-open
// node (its RAW form for camera files) reading the file's bytes from the
// resource store; files dragged from a file manager onto the view do the
// same at the drop point. One added file, or all files of one drop, undo as
// one step. The files of a drop that add nothing are listed, each with its
// reason, in one box once the drop is over.
#include "app/director/PixelGraphicsView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include "app/common/ImageRefusal.h"
#include "app/director/PixelGraphDirector.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"

namespace {

const QString RawImageOpenType = QStringLiteral("quorvane.core.node.rawimageopen");
const QString ImageOpenType = QStringLiteral("quorvane.core.node.imageopen");
// The input field both node types read their resource from.
constexpr unsigned long ResourceField = 2;
// Files named one by one in the box of a drop; the rest only in its details.
constexpr int ListedRefusals = 10;

void setReason(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
}

} // namespace

bool PixelGraphicsView::addImageNode(const QString& path, const QPointF& scenePosition, QString* reason,
                                     QString* details)
{
    // Adding the node and giving it its resource are two commands; undoing
    // only the second would leave a node without a picture.
    Q_EMIT beginUndoMacro();
    const bool added = addImageNodeWithinMacro(path, scenePosition, reason, details);
    Q_EMIT endUndoMacro();
    return added;
}

bool PixelGraphicsView::addImageNodeWithinMacro(const QString& path, const QPointF& scenePosition, QString* reason,
                                                QString* details)
{
    if (path.isEmpty()) {
        setReason(reason, QStringLiteral("It is not a file on this computer."));
        return false;
    }
    if (!director)
        return false;
    ResourceEngine* store = ResourceEngine::Get();
    const std::string file = path.toUtf8().toStdString();
    Vellora::ResourceId id;
    QString type = RawImageOpenType;
    ResourceEngine::ReadFailure asRaw;
    if (!store->AddRawImage(file, id, {}, &asRaw)) {
        type = ImageOpenType;
        ResourceEngine::ReadFailure failure;
        if (!store->AddImage(file, id, {}, &failure)) {
            // A file no ordinary reader takes may be camera data refused as such.
            if (failure.refusal == ResourceEngine::NotAnImage && failure.detail.empty())
                failure = asRaw;
            setReason(reason, ImageRefusalText(failure));
            setReason(details, ImageRefusalDetails(failure));
            return false;
        }
    }
    Vellora::Node* node = director->addNode(type, &scenePosition);
    if (!node) {
        // Nothing would ever use it, and a saved project would carry its bytes.
        store->RemoveResource(id);
        setReason(reason, QStringLiteral("The plug-in that opens images is not loaded."));
        return false;
    }
    node->setInputValue(ResourceField, QVariant::fromValue(id));
    director->runNodeUpdateRender(node);
    return true;
}

void PixelGraphicsView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")) && event->proposedAction() != Qt::IgnoreAction)
        event->acceptProposedAction();
}

void PixelGraphicsView::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void PixelGraphicsView::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data->hasUrls())
        return;
    const QPointF scenePosition = mapToScene(event->posF().toPoint());
    QStringList refused;
    QStringList reasons;
    QStringList details;
    Q_EMIT beginUndoMacro();
    // Files that are no readable image (and links that are no local file) add nothing.
    // (The undo stack's macros do not nest: one macro for the whole drop.)
    for (const QUrl& url : data->urls()) {
        QString reason;
        QString detail;
        if (!addImageNodeWithinMacro(url.toLocalFile(), scenePosition, &reason, &detail)) {
            refused << (url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString());
            reasons << reason;
            details << detail;
        }
    }
    Q_EMIT endUndoMacro();
    // After the drop has returned: the file manager that sent it waits for
    // its end, and a box's own event loop would hold that back.
    if (!refused.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, refused, reasons, details] { showRefusedFiles(refused, reasons, details); },
            Qt::QueuedConnection);
}

void PixelGraphicsView::showRefusedFiles(const QStringList& files, const QStringList& reasons,
                                         const QStringList& libraryWords)
{
    QStringList listed;
    QStringList details;
    for (int i = 0; i < files.size(); ++i) {
        if (i < ListedRefusals)
            listed << QStringLiteral("\u2022 ") + QFileInfo(files[i]).fileName() + ": " + reasons[i];
        details << files[i] + "\n" + reasons[i]
                + (libraryWords[i].isEmpty() ? QString() : QStringLiteral("\n") + libraryWords[i]);
    }
    if (files.size() > ListedRefusals)
        listed << QStringLiteral("... and %1 more.").arg(files.size() - ListedRefusals);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Unable to add files"),
                    files.size() == 1 ? QStringLiteral("This file could not be added to the graph:")
                                      : QStringLiteral("These %1 files could not be added to the graph:").arg(files.size()),
                    QMessageBox::Ok, this);
    box.setInformativeText(listed.join("\n"));
    box.setDetailedText(details.join("\n\n"));
    box.exec();
}
