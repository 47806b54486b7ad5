#pragma once
// The application's graph director: it joins the live graph to the render
// engine. It owns the interactive scheduler and keeps it rendering the
// current graph at three levels (0 full resolution, 1 the 182 x 182 node
// thumbnails, 2 the canvas size), handing every request a fresh snapshot,
// never a live node. Finished nodes come back as thumbnails and loading marks
// into the nodes and as canvas images, changed regions, full-resolution sizes
// and transforms for the view and the main window, which connect to its
// signals.
//
// Which nodes feed the canvas follows the preview mode and the primary and
// secondary marks (PixelGraphDirectorPreview.cpp). GUI thread only.
#include <QHash>
#include <QPointer>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/engine/PixelControllerScheduler.h"
#include "app/graph/GraphDirector.h"
#include "app/snapshot/State.h"
#include "core/plugin/RunInterface.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"
#include "core/image/transform/TransformSeries.h"
#include "core/nodes/PreviewNode.h"

class PixelController;
class QGraphicsScene;
class TransformGraph;

namespace Vellora {
class Anchor;
class MemoryAwareUndoCommand;
class Node;
} // namespace Vellora

class PixelGraphDirector : public NodeNetwork::GraphDirector {
    Q_OBJECT

public:
    // Which nodes feed the canvas: the first image, and for 2, 4 and 5 a second one.
    enum RenderPreviewMode {
        PreviewPrimary = 0,
        PreviewSecondary = 1,
        PreviewPrimaryAndSecondary = 2,
        PreviewSelected = 3,
        PreviewSelectedAndPrimary = 4,
        PreviewSelectedAndSecondary = 5,
    };
    Q_ENUM(RenderPreviewMode)

    // The level numbers this director gives its scheduler.
    static constexpr unsigned int FullResolutionLevel = 0;
    static constexpr unsigned int ThumbnailLevel = 1;
    static constexpr unsigned int CanvasLevel = 2;

    // Builds the levels, creates the render node and asks for the first full render.
    PixelGraphDirector(QGraphicsScene* scene, NodeNetwork::Graph* graph);
    ~PixelGraphDirector() override;

    // Graph hooks. Every output anchor of an added node gets its context
    // menu, a group's also those of the fields it makes later.
    void addNode(Vellora::Node* node, const QPointF* position) override;
    // The graph's snapshot with the preview ids set.
    NodeNetwork::State save() const override;
    // Creates a node of the type through the registry and files it; null for
    // a type the registry cannot create.
    Vellora::Node* addNode(const QString& typeId, const QPointF* position);
    void changedFirstSelectedNode(Vellora::Node* node) override;

    std::uint64_t renderNodeId() const;
    // Read access for what the cache holds.
    const PixelControllerScheduler& renderScheduler() const { return scheduler; }
    void setLoading(bool loading);
    void setBlockNewUndos(bool block);
    // False while a node or a connection is being dragged.
    bool canUndoOrRedo() const;
    // Held around one undo or redo of a step of history. Its commands bring
    // back the graph and then the selection, or the other way round; the
    // first selected node is answered once, when the step is over, not once
    // per command. The answer reads the geometry pass the step's rebuild
    // ended with, when nothing changed the graph since.
    class HistoryStep {
    public:
        explicit HistoryStep(PixelGraphDirector& director);
        ~HistoryStep();
        HistoryStep(const HistoryStep&) = delete;
        HistoryStep& operator=(const HistoryStep&) = delete;

    private:
        PixelGraphDirector& director;
    };
    void storeState();
    // The same with the snapshot of the graph as it is now, which the caller holds.
    void storeState(NodeNetwork::State current);
    bool isInformationNode(Vellora::PreviewNode* node) const;
    bool isNoOutputNode(Vellora::PreviewNode* node) const;

    // Synchronous geometry passes over the current graph: sizes and transforms
    // only, no pixels. `transformGraph`, when given, is filled as well.
    Vellora::NodeData calculateRealNodeGeometry(unsigned long nodeId, TransformGraph* transformGraph) const;
    // (0, 0) when the node has no such value.
    QSize calculateRealNodeInputImageSize(unsigned long nodeId, TransformGraph* transformGraph) const;
    QSize calculateRealNodeOutputImageSize(unsigned long nodeId, TransformGraph* transformGraph) const;
    // Tells the nodes downstream of `node` (and the node itself when asked)
    // their new input geometry; nothing for a node without geometry of its
    // own when `onlyGeometryNodes` is set.
    void notifyNodeDependentsInputGeometryChanged(Vellora::Node* node, bool onlyGeometryNodes, bool includeNode);
    // Passes the primary, secondary and first selected nodes to the scheduler
    // as unflushable and has those that were flushed rendered again.
    void notifySchedulerUnflushableNodesChanged();

    // Canvas preview (PixelGraphDirectorPreview.cpp)
    RenderPreviewMode renderPreviewModeValue() const { return renderPreviewMode; }
    bool isShowingNodeInput() const { return showNodeInput; }
    std::uint64_t primaryNodeId() const { return primaryPreviewNodeId; }
    std::uint64_t secondaryNodeId() const { return secondaryPreviewNodeId; }
    // Chooses the canvas nodes and the lock flag and sends the canvas again;
    // the same mode and flag do nothing.
    void setRenderPreviewMode(RenderPreviewMode mode, bool showNodeInput);
    // Either may come back null.
    void findRenderPreviewNodes(Vellora::PreviewNode** first, Vellora::PreviewNode** second) const;
    // The picture the canvas shows for the node, from `data` or the best cache
    // level; never null. A flushed node is queued for rendering again.
    Vellora::ImagePtr findNodePreviewImage(Vellora::PreviewNode* node, Vellora::NodeData* data, bool showNodeInput);
    // The changed region of that picture; invalid is all of it.
    Vellora::Rect findNodeUpdateRect(Vellora::PreviewNode* node, const Vellora::FieldUpdateRectMap& inputRects,
                                     const Vellora::FieldUpdateRectMap& outputRects) const;
    // Full-resolution size of that picture; (0, 0) for none and for groups.
    QSize calculateRealNodePreviewImageSize(Vellora::PreviewNode* node, bool showNodeInput,
                                            TransformGraph* transformGraph) const;
    // From the first selected node to `node`; empty when nothing is selected.
    Vellora::TransformSeries createTransformSeries(const TransformGraph& transformGraph,
                                                   Vellora::PreviewNode* node) const;
    // Sends the canvas images; null `data` sends every canvas image again,
    // otherwise only a canvas node that `data` is.
    void emitRenderUpdated(Vellora::NodeData* data, const Vellora::FieldUpdateRectMap& inputRects,
                           const Vellora::FieldUpdateRectMap& outputRects);
    void emitSelectedFirstNodeChanged(unsigned long nodeId);
    void emitSelectedFirstNodeInputImagesChanged();

    // Graph events and undo commands (PixelGraphDirectorEvents.cpp)
    //
    // Creates the snapshot's nodes, groups and connections with the graph's
    // handler off and `loading` set: no render, no undo step. The stored
    // "render" record is the existing render node. Stored ids are kept unless
    // `newIds` (paste); of two records with one id the first keeps it. The
    // created nodes by ascending stored id. Once connected they get the
    // geometry pass, unless `geometryPass` is false: a caller that changes
    // more links after runs the one pass itself.
    std::vector<Vellora::Node*> insert(const NodeNetwork::State& state, bool newIds, bool geometryPass = true);
    // Replaces the graph by the snapshot and renders it in full. Opening a
    // project takes the preview ids from it; undo and redo keep the current
    // ones (the render node where they no longer exist) and restore its
    // selection, and change only what differs from the stored snapshot
    // where they can (the same graph, sizes and renders as the rebuild).
    void load(const NodeNetwork::State& state, bool restorePreviewNodes);
    bool aboutToDeleteNode(Vellora::Node* node) override;
    void beginDeleteNodes() override;
    void endDeleteNodes() override;
    void connectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* input) override;
    void disconnectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* anchor) override;
    void beginConnectSelectedNodes() override;
    void endConnectSelectedNodes() override;
    void beginDisconnectSelectedNodes() override;
    void endDisconnectSelectedNodes() override;
    void insertedNode(Vellora::Node* source, Vellora::Anchor* sourceOutput, Vellora::Node* inserted,
                      Vellora::Anchor* insertedInput, Vellora::Anchor* insertedOutput, Vellora::Node* target,
                      Vellora::Anchor* targetInput) override;
    void beginGroupNodes() override;
    void endGroupNodes() override;
    void beginUngroupNodes() override;
    void endUngroupNodes() override;
    void beginSelectNodes() override;
    void endSelectNodes() override;
    void movedNodeAnchorConnection(Vellora::Node* node, Vellora::Anchor* from, Vellora::Anchor* to) override;
    void swappedNodeAnchorConnections(Vellora::Node* node, Vellora::Anchor* first, Vellora::Anchor* second) override;
    void nodeMovedEvent(Vellora::Node* node) override;
    void expandedNode(Vellora::Node* node, bool expanded) override;
    void editedGroup(Vellora::Node* node) override;
    void beginNodeFieldsMadeUnavailable() override;
    void endNodeFieldsMadeUnavailable() override;
    // Each builds its command from `storedState` and the current snapshot and
    // sends it by newUndoCommand, or discards it when nothing changed.
    void emitGraphStateUndoCommand();
    void emitGraphNodeMovedUndoCommand();
    void emitGraphNodeSelectedUndoCommand();
    void emitGraphNodeEditedUndoCommand(Vellora::Node* node);
    void emitGraphNodeExpandedUndoCommand(Vellora::Node* node, bool expanded);
    // A value replacing `before` in a node's input: when `before` named a
    // resource that `after` does not (the empty picture a fresh resource row
    // stores), nothing names it any more and the store lets it go.
    static void releaseReplacedResource(const QVariant& before, const QVariant& after);
    // Where the next undo command starts.
    const NodeNetwork::State& storedSnapshot() const { return storedState; }
    bool isLoading() const { return loading; }
    bool areNewUndosBlocked() const { return blockNewUndos; }

public Q_SLOTS:
    void reloadColorManagementSettings();
    void reloadInterpolationSettings();
    // Empties the graph down to a new render node carrying both marks and
    // renders it in full.
    void clear() override;
    // A new canvas size; held while the preview mode switches, ignored when a
    // side is below 1 (a collapsed view).
    void runFullRender(QSize targetRenderSize);
    // Everything, at every level; not while loading or switching.
    void runFullRender();
    // The node, or for a group the nodes reading through `anchor` (one level
    // into a reading group), blanking their previews first when asked.
    void runNodeUpdateRender(Vellora::Node* node, Vellora::Anchor* anchor, bool clearPreview);
    // Only `updateRect` of the field is dirty; an empty name and an invalid
    // rectangle: the whole node.
    void runNodeUpdateRender(Vellora::Node* node, const QString& fieldName, const Vellora::Rect& updateRect);
    void runNodeUpdateRender(Vellora::Node* node);
    // Each node as a whole (a group: nothing), in one request with one snapshot.
    // `current`: the graph's snapshot as it is now, when the caller holds one.
    void runNodeUpdateRender(const std::vector<Vellora::Node*>& nodes, const NodeNetwork::State* current = nullptr);
    void setSchedulerPriority(PixelControllerScheduler::Priority priority);
    void flushSelectedNodesCache();
    void printDebugInfo();
    // Developer aid: ids, flags, sizes, run times and memory above every node.
    void displayNodeDebugInfo();
    void nodeEditedEvent(Vellora::Node* node) override;
    void nodeEditedEvent(Vellora::Node* node, const QString& fieldName, const Vellora::Rect& updateRect);
    // The user toggled a node's marks; `emblem` is its new one.
    void nodeEmblemChanged(Vellora::PreviewNode* node, Vellora::PreviewNode::Emblem emblem);
    void startedUpdatingNodes(unsigned int level, std::vector<std::uint64_t>& nodes);
    void updatedNode(unsigned int level, Vellora::NodeData* node, const Vellora::FieldUpdateRectMap& inputUpdateRects,
                     const Vellora::FieldUpdateRectMap& outputUpdateRects);
    // Renders the node at the thumbnail level once per value of the field.
    void generateThumbnails(Vellora::PreviewNode* node, QString fieldName, std::vector<QVariant> fieldValues);
    void updatedSetNode(unsigned int level, Vellora::NodeData* node, const QString& fieldName, unsigned int setIndex);
    void renderFinished();

Q_SIGNALS:
    void renderProgressChanged(int progress);
    void renderSizeUpdated(QSize firstImageRealSize, QSize secondImageRealSize);
    void firstRenderUpdated(Vellora::ImagePtr firstImage, Vellora::Rect firstImageUpdatedRect,
                            QSize firstImageRealSize);
    void secondRenderUpdated(Vellora::ImagePtr secondImage, Vellora::Rect secondImageUpdatedRect,
                             QSize secondImageRealSize);
    void bothRendersUpdated(Vellora::ImagePtr firstImage, Vellora::Rect firstImageUpdatedRect,
                            QSize firstImageRealSize, Vellora::ImagePtr secondImage,
                            Vellora::Rect secondImageUpdatedRect, QSize secondImageRealSize);
    void firstRenderTransformChanged(Vellora::TransformSeries firstImageTransform);
    void secondRenderTransformChanged(Vellora::TransformSeries secondImageTransform);
    void selectedFirstNodeChanged(std::uint64_t nodeId, Vellora::TransformSeries canvasTransformSeries);
    void selectedFirstNodeInputImagesChanged(QHash<QString, Vellora::ImagePtr> inputImages);
    void selectedNodeEdited(Vellora::Node* node);
    void beginUndoMacro();
    void endUndoMacro();
    void newUndoCommand(Vellora::MemoryAwareUndoCommand* undoCommand);
    // "Render to" > "Paint Canvas Node" was chosen on that output's anchor.
    void renderToPaintCanvasNodeRequested(std::uint64_t nodeId, QString outputFieldName);

private:
    // addNode with the group's form set before the node enters the scene: a
    // group made collapsed makes no editors it does not show.
    Vellora::Node* addNode(const QString& typeId, const QPointF* position, bool collapsed);
    // The "Render to" menu on one output anchor of the node.
    void installAnchorMenu(Vellora::Node* node, Vellora::Anchor* anchor);
    Vellora::PreviewNode* findPreviewNode(std::uint64_t id) const;
    // What renders anew after a change at `anchor` of `node`: the node, or
    // for a group the nodes reading through the anchor (one level into a
    // reading group); appended to `targets` unless listed in `seen`.
    void collectUpdateTargets(Vellora::Node* node, Vellora::Anchor* anchor, std::vector<Vellora::Node*>& targets,
                              std::unordered_set<const Vellora::Node*>& seen) const;
    // One request for all the changes' targets, their previews blanked first when asked.
    // `current` is the graph's snapshot as it is now, when the caller holds one.
    void requestUpdates(const std::vector<std::pair<Vellora::Node*, Vellora::Anchor*>>& changes, bool clearPreview,
                        const NodeNetwork::State* current = nullptr);
    // Until the node's new thumbnail arrives.
    static void blankPreview(Vellora::Node* node);
    // The graph's edits between a begin and an end report: connections made
    // and removed and nodes deleted are noted as they come, and the geometry
    // pass, the canvas sizes, the render requests and the scheduler's
    // unflushable nodes follow once, when the outermost edit ends. An edit
    // of N nodes so costs one pass over the graph, not N.
    void beginEdit();
    void endEdit();
    // Answers what the edit noted; at once when no edit is open.
    void settleEdit();
    // The scene looks through all its event filters for every item it
    // removes, and every output anchor has one for its menu: an edit takes
    // them off every node first and puts back those of the nodes left, so
    // that removing N items costs N, not N times the graph.
    void setAnchorMenusInstalled(bool installed);
    // Undo and redo (PixelGraphDirectorReconcile.cpp): brings the graph from
    // `storedState` to `target` by changing only what differs, and stores
    // `target`. False, with nothing changed, when the two differ in more
    // than the edit covers: then `load` rebuilds the graph.
    bool reconcile(const NodeNetwork::State& target);
    // Puts the nodes at their places and their lines after them, in one go.
    void placeNodes(const std::vector<std::pair<Vellora::Node*, QPoint>>& moves);
    struct PendingEdit {
        int depth = 0;
        bool geometry = false;
        bool renderSize = false;
        bool unflushable = false;
        bool canvas = false;
        // Input anchors whose connections changed, with their nodes.
        std::vector<std::pair<QPointer<Vellora::Node>, Vellora::Anchor*>> renders;
    };
    // The cacheless geometry pass over the current graph, its results in the
    // returned controller's cache; `updated`, when given, receives their ids.
    // While a SharedGeometry stands, every pass but one asking for
    // `updated` is the first one's.
    std::shared_ptr<const PixelController> runGeometryPass(TransformGraph* transformGraph,
                                                           std::set<std::uint64_t>* updated) const;
    std::shared_ptr<const PixelController> runFreshGeometryPass(TransformGraph* transformGraph,
                                                                std::set<std::uint64_t>* updated) const;
    // Each pass covers the whole graph. The canvas sizes, the canvas pictures
    // and the selected node's series all read one and the same graph at the
    // end of an edit; while one of these stands, they share a single pass.
    // Whoever makes one vouches that no value or link changes meanwhile (it
    // only places, selects and sends). A node added, deleted, linked or
    // edited anyway drops the shared pass; the next one is made afresh. Inside
    // a HistoryStep the pass outlives the scope (unused until the step's
    // answer to its selection shares it), and is dropped the same way.
    struct GeometryPass;
    class SharedGeometry {
    public:
        explicit SharedGeometry(const PixelGraphDirector& director);
        ~SharedGeometry();
        SharedGeometry(const SharedGeometry&) = delete;
        SharedGeometry& operator=(const SharedGeometry&) = delete;

    private:
        const PixelGraphDirector& director;
        bool outermost;
    };
    void forgetSharedGeometry() const;
    // The canvas node's picture, size and series, as one canvas image is sent.
    struct CanvasImage {
        Vellora::ImagePtr image;
        Vellora::Rect rect;
        QSize realSize;
        Vellora::TransformSeries series;
    };
    CanvasImage canvasImage(Vellora::PreviewNode* node, Vellora::NodeData* data, const Vellora::Rect& rect);
    // Events: the canvas sizes after a connection; a command nobody receives is dropped.
    void emitRenderSizeUpdated();
    void sendUndoCommand(Vellora::MemoryAwareUndoCommand* command);
    // A whole-graph step from `storedState` to `current`, which is stored.
    void pushGraphStateUndoCommand(NodeNetwork::State current);
    // When a group's title or field names in `current` differ from
    // `storedState`, records `current` as a whole-graph step and says so.
    bool recordedTypedNames(NodeNetwork::State& current);

    bool loading = false;
    bool blockNewUndos = false;
    bool switchingPreviewMode = false;
    QSize heldCanvasRenderSize = QSize(-1, -1);
    Vellora::PreviewNode* renderNode = nullptr;
    std::uint64_t primaryPreviewNodeId = 0;
    std::uint64_t secondaryPreviewNodeId = 0;
    bool previewSourceChanged = false;
    std::unordered_set<const Vellora::PreviewNode*> informationNodes;
    std::unordered_set<const Vellora::PreviewNode*> noOutputNodes;
    PendingEdit pendingEdit;
    PixelControllerScheduler scheduler;
    RenderPreviewMode renderPreviewMode = PreviewPrimary;
    bool showNodeInput = false;
    NodeNetwork::State storedState;
    // The shared pass, made by the first pass asked for; read only while
    // `sharingGeometry`, and null outside a SharedGeometry or a HistoryStep.
    mutable std::shared_ptr<GeometryPass> sharedGeometry;
    mutable bool sharingGeometry = false;
    // Open HistorySteps, and whether the first selected node changed in them.
    int historySteps = 0;
    bool firstSelectedChanged = false;
};
