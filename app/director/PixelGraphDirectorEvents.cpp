// The director's answers to the graph's reports: snapshots inserted and
// loaded, deletions that keep the render node and move the preview marks,
// re-renders after connections change. The undo commands these answers leave
// are built in app/undo/PixelGraphDirectorUndo.cpp.
#include "app/director/PixelGraphDirector.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include <QHash>
#include <QMetaMethod>
#include <QSet>

#include "app/common/StandardOutput.h"
#include "app/graph/GroupNode.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/VariableInputNode.h"

namespace {

const QString RenderType = QStringLiteral("render");
// The row of a node with growing inputs that holds their order.
constexpr unsigned long OrderRow = 1;

NodeNetwork::GroupNode* asGroup(Vellora::Node* node)
{
    return node && node->isGroupNode() ? qobject_cast<NodeNetwork::GroupNode*>(node) : nullptr;
}

Vellora::PreviewNode* asPreview(Vellora::Node* node)
{
    return qobject_cast<Vellora::PreviewNode*>(node);
}

} // namespace

void PixelGraphDirector::releaseReplacedResource(const QVariant& before, const QVariant& after)
{
    const int resourceType = qMetaTypeId<Vellora::ResourceId>();
    if (before.userType() != resourceType)
        return;
    const auto replaced = before.value<Vellora::ResourceId>();
    const bool kept = after.userType() == resourceType && after.value<Vellora::ResourceId>() == replaced;
    if (replaced == Vellora::ResourceId() || kept)
        return;
    ResourceEngine::Get()->RemoveResource(replaced);
}

namespace {

// One connection made while a snapshot is inserted.
struct MadeConnection {
    Vellora::Node* inputNode;
    Vellora::Anchor* input;
    Vellora::Node* outputNode;
    Vellora::Anchor* output;
};

// Tells the node the display name of the output now feeding its input.
void tellConnected(const MadeConnection& made)
{
    if (Vellora::PreviewNode* preview = asPreview(made.inputNode))
        preview->anchorHasBeenConnected(
            made.input, made.outputNode ? made.outputNode->outputDisplayNameOfFieldByAnchor(made.output) : QString());
}

// The same for a connection the graph made, found by its input.
void tellConnected(const NodeNetwork::Graph& graph, Vellora::Node* node, Vellora::Anchor* input)
{
    MadeConnection made{node, input, nullptr, nullptr};
    graph.nodeAndAnchorConnectedToInputAnchor(input, &made.outputNode, &made.output);
    tellConnected(made);
}

// The anchor a stored connection leaves from: an output field's, or for a
// group the inner anchor of its input pass-through field.
Vellora::Anchor* outputAnchorOf(Vellora::Node* node, const QString& field)
{
    Vellora::Anchor* output = node->outputAnchorOfFieldByName(field);
    if (!output)
        if (NodeNetwork::GroupNode* group = asGroup(node))
            output = group->internalOutputAnchorOfFieldByName(field);
    return output;
}

} // namespace

// --- Snapshots -------------------------------------------------------------------

std::vector<Vellora::Node*> PixelGraphDirector::insert(const NodeNetwork::State& state, bool newIds, bool geometryPass)
{
    NodeNetwork::GraphHandler* handler = graph()->graphHandler();
    graph()->setGraphHandler(nullptr);
    const bool wasLoading = loading;
    loading = true;

    // Stored id to node; of two records with one id the first is the one
    // connections and group children reach.
    QHash<std::uint64_t, Vellora::Node*> byStoredId;
    std::vector<std::pair<std::uint64_t, Vellora::Node*>> created;
    std::vector<std::pair<const NodeNetwork::State::Node*, Vellora::Node*>> records;
    std::set<std::uint64_t> claimedIds;
    bool renderNodeTaken = false;

    const auto setValues = [this](const NodeNetwork::State::Node& record, Vellora::Node* node,
                                  const QSet<QString>& fedInputs) {
        const bool isRender = node == renderNode;
        for (unsigned long i = 0; i < node->inputFieldCount(); ++i) {
            const QString field = node->inputNameOfFieldByIndex(i);
            const auto stored = record.inputs.constFind(field);
            if (stored == record.inputs.cend()) {
                if (!field.startsWith(QLatin1String("cache_")))
                    WriteStandardOutputLine(QStringLiteral("Warning: Unable to load field '") + field
                                            + QStringLiteral("' for node '") + record.type + QStringLiteral("'."));
                continue;
            }
            const QVariant before = isRender ? QVariant() : node->inputValue(int(i));
            if (auto* variable = qobject_cast<Vellora::VariableInputNode*>(node); variable && i == OrderRow) {
                node->setInputValue(i, variable->connectedOrderText(stored.value().toString(), fedInputs));
                continue;
            }
            node->setInputValue(i, stored.value());
            releaseReplacedResource(before, stored.value());
        }
    };
    // A node with growing inputs makes rows only for the inputs a connection
    // will reach, known once every node exists: a row without one would be
    // saved, and gone on the next open.
    std::vector<std::pair<const NodeNetwork::State::Node*, Vellora::Node*>> growing;

    for (const NodeNetwork::State::Node& record : state.nodes) {
        const bool isRender = record.type == RenderType;
        if (isRender && (renderNodeTaken || !renderNode))
            continue;
        // A stored collapsed group is made collapsed, before its rows and
        // children arrive; an empty one too, as it was left.
        const bool collapsed = !record.expanded;
        Vellora::Node* node = isRender ? renderNode : addNode(record.type, nullptr, collapsed);
        if (!node)
            continue;
        renderNodeTaken = renderNodeTaken || isRender;

        if (!newIds) {
            if (claimedIds.insert(record.id).second)
                graph()->setNodeId(node, record.id);
            else
                WriteStandardOutputLine(QStringLiteral("Warning: Found node ") + record.type
                                        + QStringLiteral(" with duplicate id ") + QString::number(record.id));
        }
        if (!byStoredId.contains(record.id))
            byStoredId.insert(record.id, node);
        created.emplace_back(record.id, node);
        records.emplace_back(&record, node);

        node->setPos(QPointF(record.position));
        const bool grows = qobject_cast<Vellora::VariableInputNode*>(node) != nullptr;
        if (grows)
            growing.emplace_back(&record, node);
        else
            setValues(record, node, {});

        if (NodeNetwork::GroupNode* group = asGroup(node)) {
            group->setDisplayHeaderText(record.header);
            for (const auto& field : record.inputGroupFields)
                group->addInputPassThroughField(field.name, field.displayName);
            for (const auto& field : record.outputGroupFields)
                group->addOutputPassThroughField(field.name, field.displayName);
        }
    }

    if (!growing.empty()) {
        QHash<std::uint64_t, QSet<QString>> fedInputs;
        for (const NodeNetwork::State::Connection& connection : state.connections)
            if (Vellora::Node* output = byStoredId.value(connection.outputNodeId))
                if (outputAnchorOf(output, connection.outputFieldName))
                    fedInputs[connection.inputNodeId].insert(connection.inputFieldName);
        for (const auto& [record, node] : growing)
            setValues(*record, node, fedInputs.value(record->id));
    }

    // Children are drawn in the snapshot's node order, which is also the
    // order undo restacks them in.
    std::unordered_map<const Vellora::Node*, std::size_t> drawingRanks;
    const auto drawingRank = [&drawingRanks](const Vellora::Node* node) { return drawingRanks.at(node); };
    for (const auto& [record, node] : records) {
        NodeNetwork::GroupNode* group = asGroup(node);
        if (!group || record->children.empty())
            continue;
        if (drawingRanks.empty())
            for (std::size_t i = 0; i < records.size(); ++i)
                drawingRanks.emplace(records[i].second, i);
        std::vector<Vellora::Node*> children;
        for (const std::uint64_t child : record->children)
            if (Vellora::Node* found = byStoredId.value(child))
                children.push_back(found);
        group->addNodes(children, drawingRank);
    }

    std::vector<MadeConnection> connected;
    for (const NodeNetwork::State::Connection& connection : state.connections) {
        Vellora::Node* inputNode = byStoredId.value(connection.inputNodeId);
        Vellora::Node* outputNode = byStoredId.value(connection.outputNodeId);
        if (!inputNode || !outputNode)
            continue;
        Vellora::Anchor* input = inputNode->inputAnchorOfFieldByName(connection.inputFieldName);
        if (!input)
            if (NodeNetwork::GroupNode* group = asGroup(inputNode))
                input = group->internalInputAnchorOfFieldByName(connection.inputFieldName);
        Vellora::Anchor* output = outputAnchorOf(outputNode, connection.outputFieldName);
        if (!input || !output)
            continue;
        graph()->connectNodes(outputNode, output, inputNode, input);
        connected.push_back({inputNode, input, outputNode, output});
    }
    // What connectedNodeAnchor does with `loading` set, once for all: the
    // graph no longer changes here, so every geometry pass would come out
    // the same. The canvas sizes are not reported here: a load reports them
    // once the preview marks are back, an undo that changes the graph in
    // place once its links are made, and nodes pasted into a graph feed only
    // one another, never a node that was there before them, as every node
    // the canvas shows is.
    for (const MadeConnection& made : connected)
        tellConnected(made);
    if (geometryPass && !connected.empty())
        notifyNodeDependentsInputGeometryChanged(connected.front().inputNode, false, true);

    graph()->setGraphHandler(handler);
    loading = wasLoading;

    std::stable_sort(created.begin(), created.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Vellora::Node*> result;
    result.reserve(created.size());
    for (const auto& entry : created)
        result.push_back(entry.second);
    return result;
}

void PixelGraphDirector::load(const NodeNetwork::State& state, bool restorePreviewNodes)
{
    // A pass kept from an earlier command of the step reads the graph before this one.
    forgetSharedGeometry();
    if (!restorePreviewNodes && reconcile(state))
        return;
    const std::uint64_t primary = primaryPreviewNodeId;
    const std::uint64_t secondary = secondaryPreviewNodeId;
    clear();
    Q_EMIT selectedFirstNodeChanged(0, Vellora::TransformSeries());
    primaryPreviewNodeId = restorePreviewNodes ? state.primaryNodeId : primary;
    secondaryPreviewNodeId = restorePreviewNodes ? state.secondaryNodeId : secondary;

    NodeNetwork::GraphHandler* handler = graph()->graphHandler();
    graph()->setGraphHandler(nullptr);
    loading = true;

    insert(state, false);

    // Marks stay on their ids; a node that is gone hands its mark to the render node.
    if (renderNode) {
        renderNode->setEmblem(Vellora::PreviewNode::EmblemNone, true);
        Vellora::PreviewNode* primaryNode = findPreviewNode(primaryPreviewNodeId);
        if (!primaryNode)
            primaryNode = renderNode;
        primaryPreviewNodeId = primaryNode->id();
        primaryNode->setEmblem(Vellora::PreviewNode::EmblemPrimary, false);
        Vellora::PreviewNode* secondaryNode = findPreviewNode(secondaryPreviewNodeId);
        if (!secondaryNode)
            secondaryNode = renderNode;
        secondaryPreviewNodeId = secondaryNode->id();
        secondaryNode->setEmblem(Vellora::PreviewNode::EmblemSecondary, false);
    }
    // The graph stands: it only takes its selection and sends itself.
    const SharedGeometry sharedGeometry(*this);
    emitRenderSizeUpdated();

    graph()->setGraphHandler(handler);
    loading = false;

    if (!restorePreviewNodes)
        graph()->restoreSelectedNodes(graph()->findNodesById(state.getSelectedNodeIds()));

    notifySchedulerUnflushableNodesChanged();
    runFullRender();
    storedState = state;
}

// --- Deletion --------------------------------------------------------------------

bool PixelGraphDirector::aboutToDeleteNode(Vellora::Node* node)
{
    forgetSharedGeometry();
    if (!node || node == renderNode)
        return false;
    informationNodes.erase(asPreview(node));
    noOutputNodes.erase(asPreview(node));
    scheduler.ClearNode(node->id());

    bool markMoved = false;
    if (renderNode && node->id() == primaryPreviewNodeId) {
        primaryPreviewNodeId = renderNode->id();
        renderNode->setEmblem(Vellora::PreviewNode::EmblemPrimary, false);
        previewSourceChanged = true;
        markMoved = true;
    }
    if (renderNode && node->id() == secondaryPreviewNodeId) {
        secondaryPreviewNodeId = renderNode->id();
        renderNode->setEmblem(Vellora::PreviewNode::EmblemSecondary, false);
        previewSourceChanged = true;
        markMoved = true;
    }
    pendingEdit.unflushable = true;
    pendingEdit.canvas = pendingEdit.canvas || markMoved;
    if (pendingEdit.depth == 0)
        settleEdit();
    return true;
}

// --- Connections -----------------------------------------------------------------

void PixelGraphDirector::emitRenderSizeUpdated()
{
    Vellora::PreviewNode* first = nullptr;
    Vellora::PreviewNode* second = nullptr;
    findRenderPreviewNodes(&first, &second);
    if (!first)
        return;
    const QSize firstSize = calculateRealNodePreviewImageSize(first, showNodeInput, nullptr);
    QSize secondSize(0, 0);
    if (second)
        secondSize = second == first ? firstSize : calculateRealNodePreviewImageSize(second, showNodeInput, nullptr);
    Q_EMIT renderSizeUpdated(firstSize, secondSize);
}

void PixelGraphDirector::connectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* input)
{
    forgetSharedGeometry();
    if (!node)
        return;
    // What the node does while it adapts makes no undo step.
    const bool wasLoading = loading;
    loading = true;
    tellConnected(*graph(), node, input);
    loading = wasLoading;

    pendingEdit.geometry = true;
    pendingEdit.renderSize = true;
    pendingEdit.renders.emplace_back(node, input);
    if (pendingEdit.depth == 0) {
        settleEdit();
        emitGraphStateUndoCommand();
    }
}

void PixelGraphDirector::disconnectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* anchor)
{
    forgetSharedGeometry();
    if (!node)
        return;
    const bool wasLoading = loading;
    loading = true;
    if (Vellora::PreviewNode* preview = asPreview(node))
        preview->anchorHasBeenDisconnected(anchor);
    loading = wasLoading;

    pendingEdit.geometry = true;
    pendingEdit.renders.emplace_back(node, anchor);
    if (pendingEdit.depth == 0) {
        settleEdit();
        emitGraphStateUndoCommand();
    }
}

void PixelGraphDirector::beginEdit()
{
    if (pendingEdit.depth++ == 0)
        setAnchorMenusInstalled(false);
    blockNewUndos = true;
}

void PixelGraphDirector::endEdit()
{
    if (pendingEdit.depth > 0 && --pendingEdit.depth > 0)
        return;
    setAnchorMenusInstalled(true);
    settleEdit();
    blockNewUndos = false;
    emitGraphStateUndoCommand();
}

void PixelGraphDirector::settleEdit()
{
    PendingEdit edit = std::move(pendingEdit);
    pendingEdit = PendingEdit();
    pendingEdit.depth = edit.depth;

    if (edit.unflushable)
        notifySchedulerUnflushableNodesChanged();
    if (edit.canvas)
        emitRenderUpdated(nullptr, {}, {});
    // Only what is still in the graph: a node the edit deleted has nothing
    // left to render.
    std::vector<std::pair<Vellora::Node*, Vellora::Anchor*>> renders;
    renders.reserve(edit.renders.size());
    for (const auto& [node, anchor] : edit.renders)
        if (node && graph()->findNodeById(node->id()) == node)
            renders.emplace_back(node.data(), anchor);
    if (edit.geometry && !renders.empty()) {
        // The pass covers the whole graph: one tells every node its input geometry.
        const bool wasLoading = loading;
        loading = true;
        notifyNodeDependentsInputGeometryChanged(renders.front().first, false, true);
        loading = wasLoading;
    }
    if (edit.renderSize)
        emitRenderSizeUpdated();
    if (!loading)
        requestUpdates(renders, true);
}

void PixelGraphDirector::insertedNode(Vellora::Node* source, Vellora::Anchor* sourceOutput, Vellora::Node* inserted,
                                      Vellora::Anchor* insertedInput, Vellora::Anchor*, Vellora::Node* target,
                                      Vellora::Anchor* targetInput)
{
    if (!inserted)
        return;
    const bool wasLoading = loading;
    loading = true;
    if (Vellora::PreviewNode* preview = asPreview(inserted))
        preview->anchorHasBeenConnected(insertedInput,
                                        source ? source->outputDisplayNameOfFieldByAnchor(sourceOutput) : QString());
    notifyNodeDependentsInputGeometryChanged(inserted, true, true);
    loading = wasLoading;

    runNodeUpdateRender(inserted, insertedInput, true);
    if (asGroup(target))
        runNodeUpdateRender(target, targetInput, true);
    emitGraphStateUndoCommand();
}

void PixelGraphDirector::movedNodeAnchorConnection(Vellora::Node* node, Vellora::Anchor* from, Vellora::Anchor* to)
{
    if (!node)
        return;
    if (Vellora::PreviewNode* preview = asPreview(node))
        preview->anchorHasBeenDisconnected(from);
    runNodeUpdateRender(node, to, true);
    if (asGroup(node))
        runNodeUpdateRender(node, from, true);
    emitGraphStateUndoCommand();
}

void PixelGraphDirector::swappedNodeAnchorConnections(Vellora::Node* node, Vellora::Anchor* first,
                                                      Vellora::Anchor* second)
{
    if (!node)
        return;
    runNodeUpdateRender(node, first, true);
    if (asGroup(node))
        runNodeUpdateRender(node, second, true);
    emitGraphStateUndoCommand();
}

// --- Moves, expansion and bracketed operations -----------------------------------

void PixelGraphDirector::nodeMovedEvent(Vellora::Node* node)
{
    if (loading || !node)
        return;
    const NodeNetwork::State::Node* record = storedState.getNodeById(node->id());
    if (!record) {
        // Added while undo steps were blocked: no step to start from.
        storedState = save();
        return;
    }
    // Rounded as the snapshot rounds it: halves away from zero would let a
    // node dragged to -2.5 from -3 keep its stored place while a save gives -2.
    if (NodeNetwork::Graph::savedPosition(node) != record->position)
        emitGraphNodeMovedUndoCommand();
}

void PixelGraphDirector::expandedNode(Vellora::Node* node, bool expanded)
{
    emitGraphNodeExpandedUndoCommand(node, expanded);
}

// One whole-graph step for everything the operation changed, its renders
// and geometry settled once.
void PixelGraphDirector::beginDeleteNodes()
{
    beginEdit();
}

void PixelGraphDirector::endDeleteNodes()
{
    endEdit();
}

void PixelGraphDirector::beginConnectSelectedNodes()
{
    beginEdit();
}

void PixelGraphDirector::endConnectSelectedNodes()
{
    endEdit();
}

void PixelGraphDirector::beginDisconnectSelectedNodes()
{
    beginEdit();
}

void PixelGraphDirector::endDisconnectSelectedNodes()
{
    endEdit();
}

void PixelGraphDirector::beginGroupNodes()
{
    beginEdit();
}

void PixelGraphDirector::endGroupNodes()
{
    endEdit();
}

void PixelGraphDirector::beginUngroupNodes()
{
    beginEdit();
}

void PixelGraphDirector::endUngroupNodes()
{
    endEdit();
}

void PixelGraphDirector::beginNodeFieldsMadeUnavailable()
{
    beginEdit();
}

void PixelGraphDirector::endNodeFieldsMadeUnavailable()
{
    endEdit();
}

void PixelGraphDirector::beginSelectNodes()
{
    Q_EMIT beginUndoMacro();
}

void PixelGraphDirector::endSelectNodes()
{
    emitGraphNodeSelectedUndoCommand();
    Q_EMIT endUndoMacro();
}
