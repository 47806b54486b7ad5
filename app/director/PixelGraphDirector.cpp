/*
 * Keeps rendered results in step with a node graph. Edits, added nodes and changed settings become
 * requests to the scheduler, mostly with a snapshot from save(), and its signals bring results
 * back by node id, to be shown as previews and thumbnails or passed on for the canvas. Image sizes
 * are learned separately, by geometry passes that run on the calling thread with a controller of
 * their own and can be shared within a scope. While `loading` is set, requests for single nodes
 * are held back, since the whole graph is rendered once it is built.
 */
#include "app/director/PixelGraphDirector.h"

#include <QGraphicsScene>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/director/AnchorContextMenuEventFilter.h"
#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/graph/GroupNode.h"
#include "core/image/FilterMethod.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/transform/TransformGraph.h"
#include "core/nodes/Anchor.h"
#include "core/ops/Scale.h"

namespace {

const QString ImageField = QStringLiteral("image");
// Serves as the target size of the thumbnail level and as the box fitThumbnail fits into, so
// thumbnails from either level come out alike.
const QSize ThumbnailSize(182, 182);
// Stands only until runFullRender(QSize) passes on a real target size for the canvas level.
const QSize InitialCanvasSize(640, 480);

Vellora::FilterMethod interpolationSetting(const char* key)
{
    // The settings are read anew at each call, so a changed preference takes effect with the next
    // one. A missing key counts as "Nearest Neighbor".
    const QSettings settings;
    return Vellora::InterpolationToFilter(
        settings.value(QLatin1String(key), QStringLiteral("Nearest Neighbor")).toString());
}

Vellora::FilterMethod thumbnailInterpolation()
{
    return interpolationSetting("settings/performance/interpolation/thumbnail");
}

Vellora::ImagePtr imageValue(const QHash<QString, QVariant>& values, const QString& field)
{
    return values.value(field).value<Vellora::ImagePtr>();
}

// The size recorded by a geometry pass, (0, 0) without one.
QSize infoSize(const QHash<QString, QVariant>& values)
{
    const QVariant value = values.value(ImageField);
    // Only an ImageInfo is accepted, because the same field carries an ImagePtr after an ordinary
    // render.
    if (value.userType() != qMetaTypeId<Vellora::ImageInfo>())
        return QSize(0, 0);
    const Vellora::ImageInfo info = value.value<Vellora::ImageInfo>();
    return QSize(int(info.width), int(info.height));
}

// A set result rendered at full resolution, fitted into the thumbnail size
// as the thumbnail level would have rendered it; never enlarged.
Vellora::ImagePtr fitThumbnail(const Vellora::ImagePtr& image)
{
    if (!image || image->width == 0 || image->height == 0)
        return image;
    // The smaller ratio wins, so both sides fit and the proportions hold. For 728 × 364 the factor
    // is min(1, 0.25, 0.5) = 0.25, which gives 182 × 91. For 1456 × 4 it is 0.125, and the height
    // of 0.5, which the cast would cut to 0, is raised to 1.
    const double factor = std::min({1.0, double(ThumbnailSize.width()) / image->width,
                                    double(ThumbnailSize.height()) / image->height});
    const auto width = std::max(1u, static_cast<unsigned int>(image->width * factor));
    const auto height = std::max(1u, static_cast<unsigned int>(image->height * factor));
    if (width == image->width && height == image->height)
        return image;
    Vellora::Image scaled = Scale(*image, width, height, thumbnailInterpolation());
    // A scaled image without pixel data becomes a null pointer, so no caller gets a picture that
    // has a size but no pixels.
    if (!scaled.data)
        return nullptr;
    return std::make_shared<const Vellora::Image>(std::move(scaled));
}

// Takes the menu filters off the node's output anchors, or puts them back;
// they stay the anchors' children.
void setAnchorMenusInstalled(Vellora::Node* node, bool installed)
{
    for (unsigned long i = 0; i < node->outputFieldCount(); ++i) {
        Vellora::Anchor* anchor = node->outputAnchorOfFieldByIndex(i);
        if (!anchor)
            continue;
        // Child items are plain QGraphicsItems, which qobject_cast does not accept, so
        // dynamic_cast tells the menu filters from the anchor's other children.
        for (QGraphicsItem* child : anchor->childItems())
            if (auto* filter = dynamic_cast<AnchorContextMenuEventFilter*>(child)) {
                if (installed)
                    anchor->installSceneEventFilter(filter);
                else
                    anchor->removeSceneEventFilter(filter);
            }
    }
}

void uninstallAnchorMenus(Vellora::Node* node)
{
    setAnchorMenusInstalled(node, false);
}

// A group is gone from the snapshot the renderer flattens: its output field
// stands for the output of the child that feeds it inside. One fed from no
// child is left as it is, and renders nothing.
void followGroupOutput(const NodeNetwork::State& state, std::uint64_t& nodeId, QString& field)
{
    const NodeNetwork::State::Node* group = state.getNodeById(nodeId);
    if (!group)
        return;
    // The link that feeds a group's output from inside ends at the group itself, under the
    // output's name. An outside link into an input field of the same name looks alike; only the
    // check that the sender is one of the group's children tells them apart. If child 3 feeds
    // field "image" of group 5, then (5, "image") becomes 3 with the name of the child's own
    // output field.
    for (const NodeNetwork::State::Connection& link : state.connections) {
        if (link.inputNodeId == nodeId && link.inputFieldName == field
            && std::find(group->children.begin(), group->children.end(), link.outputNodeId)
                != group->children.end()) {
            nodeId = link.outputNodeId;
            field = link.outputFieldName;
            return;
        }
    }
}

} // namespace

// Sets an empty image and not a null pointer, in keeping with updatedNode, which never sets a null
// preview either. Nodes that are no preview nodes are passed over.
void PixelGraphDirector::blankPreview(Vellora::Node* node)
{
    if (auto* previewNode = qobject_cast<Vellora::PreviewNode*>(node))
        previewNode->setPreviewImage(std::make_shared<const Vellora::Image>());
}

PixelGraphDirector::PixelGraphDirector(QGraphicsScene* scene, NodeNetwork::Graph* graph)
    : NodeNetwork::GraphDirector(scene, graph)
    , scheduler(PixelControllerWorker::KeepResults)
{
    qRegisterMetaType<QHash<QString, Vellora::ImagePtr>>("QHash<QString,Vellora::ImagePtr>");
    qRegisterMetaType<RenderPreviewMode>("PixelGraphDirector::RenderPreviewMode");

    // Both levels have to exist before reloadInterpolationSettings addresses them and before
    // clear() asks for the first render.
    scheduler.AddLevel(ThumbnailSize);
    scheduler.AddLevel(InitialCanvasSize);
    reloadInterpolationSettings();
    clear();
    // Taken after clear(), so the stored state already holds the new render node and its id as
    // primary and secondary preview.
    storedState = save();

    connect(&scheduler, &PixelControllerScheduler::StartedUpdatingNodes, this,
            &PixelGraphDirector::startedUpdatingNodes);
    connect(&scheduler, &PixelControllerScheduler::UpdatedNode, this, &PixelGraphDirector::updatedNode);
    connect(&scheduler, &PixelControllerScheduler::UpdatedSetNode, this, &PixelGraphDirector::updatedSetNode);
    connect(&scheduler, &PixelControllerScheduler::ProgressUpdated, this, &PixelGraphDirector::renderProgressChanged);
    connect(&scheduler, &PixelControllerScheduler::RenderFinished, this, &PixelGraphDirector::renderFinished);
}

// The scheduler, destroyed as a member, waits for its running task and sends nothing more.
PixelGraphDirector::~PixelGraphDirector()
{
    // The scene that outlives the director looks through all its event
    // filters for every item it removes: taken off now, a large graph goes
    // in linear time.
    if (graph())
        for (Vellora::Node* node : graph()->nodes())
            uninstallAnchorMenus(node);
}

void PixelGraphDirector::setAnchorMenusInstalled(bool installed)
{
    // The leading :: is needed: inside this member its own name hides the helper of the same name
    // that works on one node.
    for (Vellora::Node* node : graph()->nodes())
        ::setAnchorMenusInstalled(node, installed);
}

// Nodes

void PixelGraphDirector::addNode(Vellora::Node* node, const QPointF* position)
{
    // The graph is about to change, so a geometry pass kept for sharing would no longer describe
    // it.
    forgetSharedGeometry();
    NodeNetwork::GraphDirector::addNode(node, position);
    if (auto* previewNode = qobject_cast<Vellora::PreviewNode*>(node))
        connect(previewNode,
                qOverload<Vellora::PreviewNode*, QString, std::vector<QVariant>>(
                    &Vellora::PreviewNode::thumbnailsRequested),
                this, &PixelGraphDirector::generateThumbnails);

    // Has to follow the base class's addNode, because installAnchorMenu skips an anchor that is in
    // no scene. Output fields a group gains later come through its outputFieldAdded signal.
    for (unsigned long i = 0; i < node->outputFieldCount(); ++i)
        installAnchorMenu(node, node->outputAnchorOfFieldByIndex(i));
    if (auto* group = qobject_cast<NodeNetwork::GroupNode*>(node))
        connect(group, &NodeNetwork::GroupNode::outputFieldAdded, this, &PixelGraphDirector::installAnchorMenu);
}

void PixelGraphDirector::installAnchorMenu(Vellora::Node* node, Vellora::Anchor* anchor)
{
    // A filter works only on an item of its own scene.
    if (!anchor || !anchor->scene())
        return;
    // The filter is a child item of the anchor, so it and the connection below end together with
    // the anchor whose bare pointer the lambda keeps.
    auto* filter = new AnchorContextMenuEventFilter(anchor);
    // Looked up when the menu is used: a group's fields may have been
    // renamed or reordered since.
    connect(filter, &AnchorContextMenuEventFilter::renderToPaintCanvasNode, this, [this, node, anchor] {
        std::uint64_t id = node->id();
        QString field = node->outputNameOfFieldByAnchor(anchor);
        if (node->isGroupNode())
            followGroupOutput(save(), id, field);
        Q_EMIT renderToPaintCanvasNodeRequested(id, field);
    });
    anchor->installSceneEventFilter(filter);
}

Vellora::Node* PixelGraphDirector::addNode(const QString& typeId, const QPointF* position)
{
    return addNode(typeId, position, false);
}

Vellora::Node* PixelGraphDirector::addNode(const QString& typeId, const QPointF* position, bool collapsed)
{
    const PixelNodeEngine* engine = PixelNodeEngine::Get();
    Vellora::Node* node = engine->CreateNode(typeId);
    // When the engine makes no node, the graph, the undo history and the scheduler are left
    // untouched.
    if (!node)
        return nullptr;
    // Done before the node is added, so that the group enters the graph already collapsed.
    if (collapsed && node->isGroupNode())
        if (auto* group = qobject_cast<NodeNetwork::GroupNode*>(node))
            group->setExpanded(false);
    addNode(node, position);

    if (auto* previewNode = qobject_cast<Vellora::PreviewNode*>(node)) {
        connect(previewNode, &Vellora::PreviewNode::emblemChanged, this, &PixelGraphDirector::nodeEmblemChanged);
        // Remembered by pointer, because updatedNode looks this up for each thumbnail result, to
        // decide whether the node also gets its input image.
        if (engine->IsNodeFlagSet(typeId, Vellora::NODE_INFORMATION))
            informationNodes.insert(previewNode);
        if (engine->IsNodeFlagSet(typeId, Vellora::NODE_NO_OUTPUT))
            noOutputNodes.insert(previewNode);
    }

    emitGraphStateUndoCommand();
    // While loading the whole graph is rendered once it is built: a snapshot
    // per node would make loading quadratic.
    if (!loading)
        scheduler.UpdateRender(save(), node->id(), QString(), Vellora::Rect::invalid());
    return node;
}

NodeNetwork::State PixelGraphDirector::save() const
{
    // Each call takes a snapshot of the whole graph, so its cost grows with the graph. Code that
    // changes many nodes should take one and pass it on, as the `current` parameter of
    // runNodeUpdateRender allows. The two preview ids are added here because the base class's
    // state is taken without them.
    NodeNetwork::State state = NodeNetwork::GraphDirector::save();
    state.primaryNodeId = primaryPreviewNodeId;
    state.secondaryNodeId = secondaryPreviewNodeId;
    return state;
}

void PixelGraphDirector::clear()
{
    forgetSharedGeometry();
    // Keeps addNode below from asking for an update of its own; the Render call at the end covers
    // the new graph.
    loading = true;
    // The scene looks through all its event filters for every item it
    // removes: taken off first, a large graph goes in linear time.
    for (Vellora::Node* node : graph()->nodes())
        uninstallAnchorMenus(node);
    NodeNetwork::GraphDirector::clear();
    // These sets hold bare pointers to nodes that are now gone. Left filled, they could take a new
    // node at a reused address for one of the old kind.
    informationNodes.clear();
    noOutputNodes.clear();

    renderNode = qobject_cast<Vellora::PreviewNode*>(addNode(QStringLiteral("render"), nullptr));
    if (renderNode) {
        renderNode->setEmblem(Vellora::PreviewNode::EmblemPrimaryAndSecondary, true);
        primaryPreviewNodeId = secondaryPreviewNodeId = renderNode->id();
    }

    loading = false;
    // Comes after the new render node's id has been stored, since the set of unflushable nodes is
    // built from the two preview ids.
    notifySchedulerUnflushableNodesChanged();
    previewSourceChanged = false;
    scheduler.Render(save());
}

void PixelGraphDirector::nodeEditedEvent(Vellora::Node* node)
{
    nodeEditedEvent(node, QString(), Vellora::Rect::invalid());
}

void PixelGraphDirector::nodeEditedEvent(Vellora::Node* node, const QString& fieldName,
                                         const Vellora::Rect& updateRect)
{
    // Done even while loading, since the edit makes a kept pass outdated whether or not a render
    // follows.
    forgetSharedGeometry();
    if (loading || !node)
        return;
    // The narrow update needs both a field name and a valid rectangle. With either one missing the
    // whole node is updated, on the path that also replaces a group by the nodes reading from it.
    if (!fieldName.isEmpty() && !updateRect.isInvalid())
        runNodeUpdateRender(node, fieldName, updateRect);
    else
        runNodeUpdateRender(node, nullptr, false);

    // The edited node becomes the only selected one, in one change.
    graph()->restoreSelectedNodes({node});

    // Told only when the edited node's type modifies geometry, and without the edited node itself,
    // which is the source of the change.
    notifyNodeDependentsInputGeometryChanged(node, true, false);
    Q_EMIT selectedNodeEdited(node);
    emitGraphNodeEditedUndoCommand(node);
}

std::uint64_t PixelGraphDirector::renderNodeId() const
{
    // Zero stands for no render node, which is the case when the engine could not make one in
    // clear().
    return renderNode ? renderNode->id() : 0;
}

void PixelGraphDirector::setLoading(bool value)
{
    loading = value;
}

void PixelGraphDirector::setBlockNewUndos(bool block)
{
    blockNewUndos = block;
}

bool PixelGraphDirector::canUndoOrRedo() const
{
    return !isDragging();
}

void PixelGraphDirector::storeState()
{
    storedState = save();
}

void PixelGraphDirector::storeState(NodeNetwork::State current)
{
    // Spares a second snapshot when the caller already has one of the current graph.
    storedState = std::move(current);
}

bool PixelGraphDirector::isInformationNode(Vellora::PreviewNode* node) const
{
    return informationNodes.count(node) != 0;
}

bool PixelGraphDirector::isNoOutputNode(Vellora::PreviewNode* node) const
{
    return noOutputNodes.count(node) != 0;
}

Vellora::PreviewNode* PixelGraphDirector::findPreviewNode(std::uint64_t id) const
{
    return qobject_cast<Vellora::PreviewNode*>(graph()->findNodeById(id));
}

// Requests

void PixelGraphDirector::runFullRender()
{
    // A request made during loading or a switch of the preview mode is dropped here, not queued,
    // so whoever ends that phase has to ask for the render.
    if (loading || switchingPreviewMode)
        return;
    // Cleared so that renderFinished does not send its update without node data for a render
    // requested here.
    previewSourceChanged = false;
    scheduler.Render(save());
}

void PixelGraphDirector::runFullRender(QSize targetRenderSize)
{
    // A collapsed view would scale the canvas level to nothing: it keeps its size.
    if (targetRenderSize.width() < 1 || targetRenderSize.height() < 1)
        return;
    if (switchingPreviewMode) {
        // Only the latest size is held; each further resize during the switch overwrites the one
        // before.
        heldCanvasRenderSize = targetRenderSize;
        return;
    }
    scheduler.SetLevelTargetRenderSize(CanvasLevel, targetRenderSize, save());
}

void PixelGraphDirector::runNodeUpdateRender(Vellora::Node* node, const QString& fieldName,
                                             const Vellora::Rect& updateRect)
{
    if (!node)
        return;
    previewSourceChanged = false;
    // The id goes to the scheduler as it is, whereas requestUpdates first replaces a group by its
    // readers. Loading is not checked here either; nodeEditedEvent does that before it calls.
    scheduler.UpdateRender(save(), node->id(), fieldName, updateRect);
}

void PixelGraphDirector::runNodeUpdateRender(Vellora::Node* node)
{
    runNodeUpdateRender(node, nullptr, false);
}

void PixelGraphDirector::runNodeUpdateRender(const std::vector<Vellora::Node*>& nodes,
                                             const NodeNetwork::State* current)
{
    // All nodes go into one request with one snapshot; a request per node would save the whole
    // graph each time. Null entries are skipped, and the null anchor stands for a change of the
    // node as a whole.
    std::vector<std::pair<Vellora::Node*, Vellora::Anchor*>> changes;
    changes.reserve(nodes.size());
    for (Vellora::Node* node : nodes)
        if (node)
            changes.emplace_back(node, nullptr);
    if (!loading)
        requestUpdates(changes, false, current);
}

void PixelGraphDirector::runNodeUpdateRender(Vellora::Node* node, Vellora::Anchor* anchor, bool clearPreview)
{
    if (loading || !node)
        return;
    requestUpdates({{node, anchor}}, clearPreview);
}

void PixelGraphDirector::requestUpdates(const std::vector<std::pair<Vellora::Node*, Vellora::Anchor*>>& changes,
                                        bool clearPreview, const NodeNetwork::State* current)
{
    // The changes are first turned into the nodes that have to render. `seen` is shared by all the
    // calls, so a node reached from several changes is requested once.
    std::vector<Vellora::Node*> targets;
    std::unordered_set<const Vellora::Node*> seen;
    for (const auto& [node, anchor] : changes)
        collectUpdateTargets(node, anchor, targets, seen);
    // Nothing may read through a changed group; then no snapshot is taken and no flag touched.
    if (targets.empty())
        return;
    std::vector<std::uint64_t> ids;
    ids.reserve(targets.size());
    for (Vellora::Node* target : targets) {
        if (clearPreview)
            blankPreview(target);
        ids.push_back(target->id());
    }
    previewSourceChanged = false;
    // Saved only now, and only without a snapshot from the caller, which must describe the graph
    // as it is after the changes.
    scheduler.UpdateRender(current ? *current : save(), ids);
}

void PixelGraphDirector::collectUpdateTargets(Vellora::Node* node, Vellora::Anchor* anchor,
                                              std::vector<Vellora::Node*>& targets,
                                              std::unordered_set<const Vellora::Node*>& seen) const
{
    const auto add = [&](Vellora::Node* target) {
        // insert reports true only for a new entry, so duplicates fall out while the targets keep
        // the order in which they were first found.
        if (seen.insert(target).second)
            targets.push_back(target);
    };
    auto* group = node->isGroupNode() ? qobject_cast<NodeNetwork::GroupNode*>(node) : nullptr;
    if (!group) {
        add(node);
        return;
    }

    // A group renders nothing itself: the nodes reading through the anchor do.
    Vellora::Anchor* source = anchor;
    // A group's field has an anchor on each side of its border, and the value leaves through the
    // opposite one. A change at an outer input is read by children from the inner output anchor of
    // that field; a change at an inner input is read outside from the group's outer output. An
    // anchor that is neither is taken as the source itself.
    const int inputIndex = anchor ? group->inputIndexOfFieldByAnchor(anchor) : -1;
    if (inputIndex != -1) {
        source = group->internalOutputAnchorOfFieldByName(group->inputNameOfFieldByIndex(inputIndex));
    } else if (anchor) {
        const QString innerOutput = group->internalInputNameOfFieldByAnchor(anchor);
        if (!innerOutput.isEmpty())
            source = group->outputAnchorOfFieldByName(innerOutput);
    }
    // Without an anchor, or without a counterpart for it, a group adds no targets.
    if (!source)
        return;

    const std::vector<NodeNetwork::Graph::Connection>& connections = graph()->connections();
    for (const NodeNetwork::Graph::Connection& connection : connections) {
        // Links into the group's children and links to nodes outside both start at the group, so
        // this one test serves either direction; the source anchor decides which are meant.
        if (connection.outputNode != group || connection.outputAnchor != source)
            continue;
        auto* reader = connection.inputNode->isGroupNode()
                           ? qobject_cast<NodeNetwork::GroupNode*>(connection.inputNode)
                           : nullptr;
        // A plain node renders and is a target itself. A group reading the value is replaced below
        // by the nodes that read the same field inside it.
        if (!reader) {
            add(connection.inputNode);
            continue;
        }
        // One level into a reading group, no deeper.
        const Vellora::Anchor* innerSource = reader->internalOutputAnchorOfFieldByName(
            reader->inputNameOfFieldByAnchor(connection.inputAnchor));
        if (!innerSource)
            continue;
        // The graph keeps the links inside groups in the same list as the outer ones, so the
        // group's inner readers are found by going through it again.
        for (const NodeNetwork::Graph::Connection& inner : connections)
            if (inner.outputNode == reader && inner.outputAnchor == innerSource)
                add(inner.inputNode);
    }
}

void PixelGraphDirector::generateThumbnails(Vellora::PreviewNode* node, QString fieldName,
                                            std::vector<QVariant> fieldValues)
{
    if (!node)
        return;
    // Asks for one thumbnail per value of the field; each comes back on its own through
    // updatedSetNode, with an index that tells them apart.
    scheduler.RenderNodeSet(ThumbnailLevel, save(), node->id(), fieldName, fieldValues);
}

// Results

void PixelGraphDirector::startedUpdatingNodes(unsigned int level, std::vector<std::uint64_t>& nodes)
{
    // Canvas results leave updatedNode before it takes a loading mark off, so a canvas pass must
    // not set one.
    if (level == CanvasLevel)
        return;
    for (const std::uint64_t id : nodes)
        if (Vellora::PreviewNode* node = findPreviewNode(id))
            node->setLoading(true);
}

void PixelGraphDirector::updatedNode(unsigned int level, Vellora::NodeData* data,
                                     const Vellora::FieldUpdateRectMap& inputUpdateRects,
                                     const Vellora::FieldUpdateRectMap& outputUpdateRects)
{
    if (!data)
        return;
    if (!graph()->findNodeById(data->id)) {
        // Deleted while its order ran.
        scheduler.ClearNode(data->id);
        return;
    }

    // A canvas result is only announced with its changed rectangles; the node's own preview comes
    // from the levels handled below.
    if (level == CanvasLevel) {
        emitRenderUpdated(data, inputUpdateRects, outputUpdateRects);
        return;
    }
    if (level != ThumbnailLevel)
        return;

    Vellora::PreviewNode* node = findPreviewNode(data->id);
    if (!node)
        return;
    node->setLoading(false);

    // A node that renders at full resolution only has no image in its thumbnail result, so that
    // level's result is kept at hand for both the input and the preview.
    Vellora::NodeData fullResolution;
    const bool hasFullResolution = scheduler.QueryNode(FullResolutionLevel, data->id, fullResolution);

    // An information node is also given the image it reads: the thumbnail level's first, then the
    // full-resolution one, and an empty image if neither has any, so an input that is gone does
    // not stay on show.
    if (isInformationNode(node) && data->inputs.size() >= 2) {
        Vellora::ImagePtr input = imageValue(data->inputs, ImageField);
        if (!input && hasFullResolution)
            input = imageValue(fullResolution.inputs, ImageField);
        if (!input)
            input = std::make_shared<const Vellora::Image>();
        node->setInputImage(input);
    }

    // A missing result leaves the preview as it is: it is never set to null.
    const QVariant output = data->outputs.value(ImageField);
    Vellora::ImagePtr preview;
    if (output.isValid() && !output.isNull())
        preview = output.value<Vellora::ImagePtr>();
    else if (hasFullResolution) {
        const QVariant fullOutput = fullResolution.outputs.value(ImageField);
        if (fullOutput.isValid() && !fullOutput.isNull())
            preview = fullOutput.value<Vellora::ImagePtr>();
    }
    if (preview)
        node->setPreviewImage(preview);
}

void PixelGraphDirector::updatedSetNode(unsigned int level, Vellora::NodeData* data, const QString& fieldName,
                                        unsigned int setIndex)
{
    // Nodes that render at full resolution only have their sets rendered there.
    if (!data || (level != ThumbnailLevel && level != FullResolutionLevel) || graph()->nodes().empty())
        return;
    Vellora::PreviewNode* node = findPreviewNode(data->id);
    if (!node)
        return;
    // Null when the result holds no image; it is still handed on, so the node gets an answer for
    // this index.
    Vellora::ImagePtr image = imageValue(data->outputs, ImageField);
    if (level == FullResolutionLevel)
        image = fitThumbnail(image);
    node->setRequestedThumbnail(fieldName, setIndex, image);
}

void PixelGraphDirector::renderFinished()
{
    // The flag is cleared by each new request, so this reports a changed preview source for which
    // no render was asked since. Receivers get null node data here and have to expect it.
    if (previewSourceChanged)
        emitRenderUpdated(nullptr, {}, {});
}

// Unflushable nodes

void PixelGraphDirector::notifySchedulerUnflushableNodesChanged()
{
    // A set, because the ids often coincide: after clear() both previews are the render node,
    // which leaves a single entry. The first selected node joins them if there is one.
    std::set<std::uint64_t> ids{primaryPreviewNodeId, secondaryPreviewNodeId};
    if (Vellora::Node* selected = graph()->firstSelectedNode())
        ids.insert(selected->id());
    scheduler.SetUnflushableNodes(ids);
    for (const std::uint64_t id : ids)
        scheduler.RestoreNode(id);
}

// Geometry passes

struct PixelGraphDirector::GeometryPass {
    // Holds the cache that the size questions are answered from, so it has to live as long as
    // anyone asks.
    std::shared_ptr<const PixelController> controller;
    TransformGraph transforms;
};

// Opens a scope in which geometry passes are shared. `outermost` is set before the body raises the
// flag, so among nested scopes only the first finds it down, and only that one ends the sharing.
PixelGraphDirector::SharedGeometry::SharedGeometry(const PixelGraphDirector& director)
    : director(director)
    , outermost(!director.sharingGeometry)
{
    director.sharingGeometry = true;
}

PixelGraphDirector::SharedGeometry::~SharedGeometry()
{
    if (!outermost)
        return;
    director.sharingGeometry = false;
    // Within a step of history the pass waits for the step's answer to its selection.
    if (director.historySteps == 0)
        director.sharedGeometry.reset();
}

void PixelGraphDirector::forgetSharedGeometry() const
{
    sharedGeometry.reset();
}

// Steps of history

PixelGraphDirector::HistoryStep::HistoryStep(PixelGraphDirector& director)
    : director(director)
{
    // Steps can nest; the count lets only the end of the outermost one answer the selection
    // change.
    ++director.historySteps;
}

PixelGraphDirector::HistoryStep::~HistoryStep()
{
    if (--director.historySteps > 0)
        return;
    // The flag is taken down before the answer, so a change made during it is recorded afresh.
    // However often the selection changed within the step, it is answered once, for the node
    // selected at the end.
    if (std::exchange(director.firstSelectedChanged, false)) {
        // Lets the answer reuse the pass kept from the step and share any further one.
        const SharedGeometry sharedGeometry(director);
        director.changedFirstSelectedNode(director.graph()->firstSelectedNode());
    }
    // Also covers a step without a selection change, where no scope was opened that would drop the
    // kept pass.
    director.forgetSharedGeometry();
}

std::shared_ptr<const PixelController> PixelGraphDirector::runGeometryPass(TransformGraph* transformGraph,
                                                                           std::set<std::uint64_t>* updated) const
{
    // The pass that tells nodes their input geometry is always its own:
    // what they do on hearing it may change their values.
    if (!sharingGeometry || updated)
        return runFreshGeometryPass(transformGraph, updated);
    if (!sharedGeometry) {
        auto pass = std::make_shared<GeometryPass>();
        // The transforms are collected even if this caller did not ask for them, because a later
        // one served from the same pass may.
        pass->controller = runFreshGeometryPass(&pass->transforms, nullptr);
        sharedGeometry = std::move(pass);
    }
    // Held by the caller too: a change meanwhile may drop the shared one.
    const std::shared_ptr<GeometryPass> pass = sharedGeometry;
    // A copy, so that a caller changing its graph does not alter the one others will be given.
    if (transformGraph)
        *transformGraph = pass->transforms;
    return pass->controller;
}

std::shared_ptr<const PixelController> PixelGraphDirector::runFreshGeometryPass(TransformGraph* transformGraph,
                                                                                std::set<std::uint64_t>* updated) const
{
    const NodeNetwork::State state = save();
    auto controller = std::make_shared<PixelController>();
    PixelController::WorkOrder order = controller->CachelessRender(state);
    {
        // Called directly, so the work is done on this thread before the next line. The inner
        // block ends the worker, which points at the order, before the order is consumed.
        PixelControllerWorker worker(&order, nullptr);
        worker.processForGeometry(transformGraph);
    }
    // Moves the results into the controller's cache, where callers query them by node id, and
    // fills `updated`, if given, with the ids of the nodes concerned.
    controller->ConsumeCompletedWorkOrder(order, true, nullptr, updated);
    return controller;
}

Vellora::NodeData PixelGraphDirector::calculateRealNodeGeometry(unsigned long nodeId,
                                                                TransformGraph* transformGraph) const
{
    const std::shared_ptr<const PixelController> controller = runGeometryPass(transformGraph, nullptr);
    Vellora::NodeData data;
    // A node the pass has no result for gives empty data, which infoSize turns into (0, 0).
    if (!controller->cache().QueryNodeFromBestLevel(nodeId, data))
        return Vellora::NodeData();
    return data;
}

QSize PixelGraphDirector::calculateRealNodeInputImageSize(unsigned long nodeId, TransformGraph* transformGraph) const
{
    return infoSize(calculateRealNodeGeometry(nodeId, transformGraph).inputs);
}

QSize PixelGraphDirector::calculateRealNodeOutputImageSize(unsigned long nodeId, TransformGraph* transformGraph) const
{
    return infoSize(calculateRealNodeGeometry(nodeId, transformGraph).outputs);
}

void PixelGraphDirector::notifyNodeDependentsInputGeometryChanged(Vellora::Node* node, bool onlyGeometryNodes,
                                                                  bool includeNode)
{
    if (!node)
        return;
    if (onlyGeometryNodes && !PixelNodeEngine::Get()->IsNodeFlagSet(node->name(), Vellora::NODE_MODIFY_GEOMETRY))
        return;

    // Asking for the updated ids forces a fresh pass, even inside a sharing scope.
    std::set<std::uint64_t> updated;
    const std::shared_ptr<const PixelController> controller = runGeometryPass(nullptr, &updated);
    for (const std::uint64_t id : updated) {
        if (id == node->id() && !includeNode)
            continue;
        // Looked up by id at each turn instead of being held as pointers, so a target that went
        // away while an earlier one was told is passed over.
        Vellora::PreviewNode* target = findPreviewNode(id);
        Vellora::NodeData data;
        if (target && controller->cache().QueryNodeFromBestLevel(id, data))
            target->inputGeometryChanged(&data);
    }
}

// Settings and other slots

void PixelGraphDirector::reloadInterpolationSettings()
{
    const Vellora::FilterMethod canvas = interpolationSetting("settings/performance/interpolation/canvas");
    const Vellora::FilterMethod thumbnail = thumbnailInterpolation();
    // One snapshot serves both levels, which spares saving the graph twice.
    const NodeNetwork::State state = save();
    scheduler.SetLevelInterpolation(ThumbnailLevel, thumbnail, state);
    scheduler.SetLevelInterpolation(CanvasLevel, canvas, state);
}

void PixelGraphDirector::reloadColorManagementSettings()
{
    // Only nodes whose type is flagged as aware of colour profiles are told; the others do not
    // depend on the list of profiles.
    const PixelNodeEngine* engine = PixelNodeEngine::Get();
    for (Vellora::Node* node : graph()->nodes())
        if (engine->IsNodeFlagSet(node->name(), Vellora::NODE_COLOR_PROFILE_AWARE))
            if (auto* previewNode = qobject_cast<Vellora::PreviewNode*>(node))
                previewNode->availableColorProfilesChanged();
}

void PixelGraphDirector::setSchedulerPriority(PixelControllerScheduler::Priority priority)
{
    scheduler.SetPriority(priority);
}

void PixelGraphDirector::flushSelectedNodesCache()
{
    // Covers all selected nodes, whereas notifySchedulerUnflushableNodesChanged names only the
    // first selected one besides the two previews.
    for (Vellora::Node* node : graph()->selectedNodes())
        scheduler.FlushNode(node->id());
}

void PixelGraphDirector::printDebugInfo()
{
    scheduler.PrintDebugInfo();
}
