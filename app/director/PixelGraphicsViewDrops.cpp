// Image files into the graph: a file becomes the core plug-in's image-open
// node (its RAW form for camera files) reading the file's bytes from the
// resource store; files dragged from a file manager onto the view do the
// same at the drop point. One added file, or all files of one drop, undo as
// one step.
#include "app/director/PixelGraphicsView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "app/director/PixelGraphDirector.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"

namespace {

const QString RawImageOpenType = QStringLiteral("quorvane.core.node.rawimageopen");
const QString ImageOpenType = QStringLiteral("quorvane.core.node.imageopen");
// The input field both node types read their resource from.
constexpr unsigned long ResourceField = 2;

} // namespace

bool PixelGraphicsView::addImageNode(const QString& path, const QPointF& scenePosition)
{
    // Adding the node and giving it its resource are two commands; undoing
    // only the second would leave a node without a picture.
    Q_EMIT beginUndoMacro();
    const bool added = addImageNodeWithinMacro(path, scenePosition);
    Q_EMIT endUndoMacro();
    return added;
}

bool PixelGraphicsView::addImageNodeWithinMacro(const QString& path, const QPointF& scenePosition)
{
    if (path.isEmpty() || !director)
        return false;
    ResourceEngine* store = ResourceEngine::Get();
    const std::string file = path.toUtf8().toStdString();
    Vellora::ResourceId id;
    QString type = RawImageOpenType;
    if (!store->AddRawImage(file, id)) {
        type = ImageOpenType;
        if (!store->AddImage(file, id))
            return false;
    }
    Vellora::Node* node = director->addNode(type, &scenePosition);
    if (!node) {
        // Nothing would ever use it, and a saved project would carry its bytes.
        store->RemoveResource(id);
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
    Q_EMIT beginUndoMacro();
    // Files that are no readable image (and links that are no local file) add nothing.
    // (The undo stack's macros do not nest: one macro for the whole drop.)
    for (const QUrl& url : data->urls())
        addImageNodeWithinMacro(url.toLocalFile(), scenePosition);
    Q_EMIT endUndoMacro();
}
