// Cut, copy and paste of graph nodes. The buffer lives in the window, never on
// the system clipboard: the copied snapshot plus the bytes (or a copy of the
// in-memory image) of every resource its inputs name, so that a paste can
// register them again in whatever document is open by then.
#include "app/shell/MainWindow.h"

#include <QAction>
#include <QCursor>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/graph/Graph.h"
#include "app/undo/GraphNodeSelectedUndoCommand.h"
#include "app/undo/GraphStateUndoCommand.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/project/ProjectDocument.h"
#include "core/image/store/ImageInfo.h"

namespace {

const QString RenderType = QStringLiteral("render");

bool isResourceValue(const QVariant& value)
{
    return value.userType() == qMetaTypeId<Vellora::ResourceId>();
}

// Halves upward: 2.5 gives 3, -2.5 gives -2.
int roundHalfUp(double value)
{
    return int(std::floor(value + 0.5));
}

// A selection snapshot holds a group's record but not its children; a group
// pasted that way would come back empty. Adds, from the whole graph, the
// children of every copied group and the links among the nodes then copied.
void addGroupContents(NodeNetwork::State& copy, const NodeNetwork::State& whole)
{
    std::unordered_set<std::uint64_t> copied;
    std::unordered_set<std::uint64_t> children;
    for (const NodeNetwork::State::Node& node : copy.nodes) {
        copied.insert(node.id);
        children.insert(node.children.begin(), node.children.end());
    }
    bool added = false;
    for (const NodeNetwork::State::Node& node : whole.nodes) {
        if (children.count(node.id) && copied.insert(node.id).second) {
            copy.nodes.push_back(node);
            copy.nodes.back().selectionOrder = -1;
            added = true;
        }
    }
    if (!added)
        return;
    copy.connections.clear();
    for (const NodeNetwork::State::Connection& connection : whole.connections) {
        if (copied.count(connection.inputNodeId) && copied.count(connection.outputNodeId))
            copy.connections.push_back(connection);
    }
}

// The record a pasted copy is placed by: among the top-level records (a group's
// children move with it), the smallest x, then the smallest y, then the first.
const NodeNetwork::State::Node* anchorNode(const NodeNetwork::State& state)
{
    std::unordered_set<std::uint64_t> children;
    for (const NodeNetwork::State::Node& node : state.nodes)
        children.insert(node.children.begin(), node.children.end());
    const NodeNetwork::State::Node* anchor = nullptr;
    for (const NodeNetwork::State::Node& node : state.nodes) {
        if (children.count(node.id))
            continue;
        if (!anchor || node.position.x() < anchor->position.x()
            || (node.position.x() == anchor->position.x() && node.position.y() < anchor->position.y()))
            anchor = &node;
    }
    return anchor ? anchor : &state.nodes.front();
}

} // namespace

void MainWindow::copySelectedNodes()
{
    copiedState = graph->saveSelectedNodes();
    addGroupContents(copiedState, graph->save());
    copiedResources.clear();

    // The render node is the graph's own: it is never copied, nor what feeds it.
    std::set<std::uint64_t> renderIds;
    for (const NodeNetwork::State::Node& node : copiedState.nodes) {
        if (node.type == RenderType)
            renderIds.insert(node.id);
    }
    if (!renderIds.empty()) {
        auto& nodes = copiedState.nodes;
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [&](const NodeNetwork::State::Node& node) { return renderIds.count(node.id); }),
                    nodes.end());
        auto& connections = copiedState.connections;
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [&](const NodeNetwork::State::Connection& connection) {
                                             return renderIds.count(connection.inputNodeId);
                                         }),
                          connections.end());
    }

    ResourceEngine* store = ResourceEngine::Get();
    const ColorProfileHash noProfile = {};
    const Vellora::RunStatus running;
    for (NodeNetwork::State::Node& node : copiedState.nodes) {
        // By name, not in the hash's order: a paste numbers the pictures it
        // registers in this order, and the numbers reach the saved project.
        for (const QString& name : SortedNames(node.inputs)) {
            QVariant& value = node.inputs[name];
            if (!isResourceValue(value))
                continue;
            CopiedResourceData record;
            record.nodeId = node.id;
            record.fieldName = name;
            bool carried =
                store->CopyData(value.value<Vellora::ResourceId>(), record.format, record.data, record.path);
            if (carried && record.format == ResourceEngine::ImageBuffer)
                carried = store->CopyImage(value.value<Vellora::ResourceId>(), record.image, noProfile, running);
            if (carried) {
                copiedResources.push_back(std::move(record));
            } else {
                // The old id may name another image by the time of the paste,
                // or one an undo frees: the copy shows no image instead.
                value = QVariant::fromValue(Vellora::ResourceId());
            }
        }
    }

    pasteAction->setEnabled(!copiedState.nodes.empty());
}

void MainWindow::cutSelectedNodes()
{
    copySelectedNodes();
    // Declined while a node or a connection is dragged; the copy stays taken.
    director->deleteSelectedNodes();
}

void MainWindow::pasteNodes()
{
    if (copiedState.nodes.empty())
        return;

    // Every paste registers its own resources: two pastes never share one.
    ResourceEngine* store = ResourceEngine::Get();
    for (const CopiedResourceData& record : copiedResources) {
        Vellora::NodeData* node = copiedState.getNodeDataById(record.nodeId);
        if (!node)
            continue;
        Vellora::ResourceId id;
        const bool added = record.format == ResourceEngine::ImageBuffer
                               ? record.image && store->AddImageBuffer(*record.image, id)
                               : store->AddImageByData(record.format, record.data, record.path, id);
        if (!added)
            id = Vellora::ResourceId();
        node->inputs.insert(record.fieldName, QVariant::fromValue(id));
    }

    QPointF target;
    if (view->underMouse()) {
        target = view->mapToScene(view->viewport()->mapFromGlobal(QCursor::pos()));
    } else {
        const QRectF visible = view->mapToScene(QRect(0, 0, view->viewport()->width(), view->viewport()->height()))
                                   .boundingRect();
        target = QPointF(visible.x() + visible.width() / 2, visible.y() + visible.height() / 2);
    }
    const QPoint targetPoint(roundHalfUp(target.x()), roundHalfUp(target.y()));
    const QPoint shift = targetPoint - anchorNode(copiedState)->position;
    for (NodeNetwork::State::Node& node : copiedState.nodes)
        node.position += shift;

    beginUndoMacro();
    NodeNetwork::State before = director->save();
    const std::vector<Vellora::Node*> pasted = director->insert(copiedState, true);
    NodeNetwork::State inserted = director->save();

    // The pasted nodes of the top level become the selection, in one change
    // (the first selected node reported once). Selecting changes nothing of
    // the snapshot but its selection marks: the graph is not saved again.
    std::vector<Vellora::Node*> topLevel;
    topLevel.reserve(pasted.size());
    for (Vellora::Node* node : pasted)
        if (!node->groupNode())
            topLevel.push_back(node);
    graph->restoreSelectedNodes(topLevel);
    NodeNetwork::State selected = inserted;
    graph->saveSelection(selected);

    auto* selecting = new GraphNodeSelectedUndoCommand(director, graph, inserted, selected);
    pushUndoCommand(new GraphStateUndoCommand(director, graph, std::move(before), std::move(inserted)));
    pushUndoCommand(selecting);
    endUndoMacro();
    director->storeState(std::move(selected));

    // One request for all of them: a snapshot per node would make a large
    // paste quadratic in time and memory.
    director->runNodeUpdateRender(pasted, &director->storedSnapshot());
}
