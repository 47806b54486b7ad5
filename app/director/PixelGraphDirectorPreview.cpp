// Which nodes feed the canvas and what is sent for them: the picture (a
// node's "image" output, or its input while a canvas mode locks the canvas to
// it or for nodes that only show what they receive), its changed region, its
// full-resolution size and the transforms from the first selected node; and
// how the primary and secondary marks move between nodes.
#include "app/director/PixelGraphDirector.h"

#include <QStringList>

#include <map>

#include "app/engine/PixelController.h"
#include "app/common/HumanReadableByteDisplayString.h"
#include "core/image/transform/TransformGraph.h"

namespace {

const QString ImageField = QStringLiteral("image");

// Stands in for a missing picture, so that findNodePreviewImage and the signals hand on a non-null
// pointer.
Vellora::ImagePtr emptyImage()
{
    return std::make_shared<const Vellora::Image>();
}

// These are the modes in which findRenderPreviewNodes can fill the second place.
// setRenderPreviewMode asks this to tell when the second picture has to be cleared.
bool showsTwoImages(PixelGraphDirector::RenderPreviewMode mode)
{
    return mode == PixelGraphDirector::PreviewPrimaryAndSecondary
           || mode == PixelGraphDirector::PreviewSelectedAndPrimary
           || mode == PixelGraphDirector::PreviewSelectedAndSecondary;
}

} // namespace

// Either result may be null, and both may be the same node, for instance when the selected node
// also holds the primary mark. In the mixed modes the selected node comes first and the marked one
// second.
void PixelGraphDirector::findRenderPreviewNodes(Vellora::PreviewNode** first, Vellora::PreviewNode** second) const
{
    Vellora::PreviewNode* primary = findPreviewNode(primaryPreviewNodeId);
    Vellora::PreviewNode* secondary = findPreviewNode(secondaryPreviewNodeId);
    // The cast gives null both when nothing is selected and when the selected node is no
    // PreviewNode, so the selection then puts nothing on the canvas.
    Vellora::PreviewNode* selected = qobject_cast<Vellora::PreviewNode*>(graph()->firstSelectedNode());

    Vellora::PreviewNode* firstNode = nullptr;
    Vellora::PreviewNode* secondNode = nullptr;
    switch (renderPreviewMode) {
    case PreviewPrimary:
        firstNode = primary;
        break;
    case PreviewSecondary:
        firstNode = secondary;
        break;
    case PreviewPrimaryAndSecondary:
        firstNode = primary;
        secondNode = secondary;
        break;
    case PreviewSelected:
        firstNode = selected;
        break;
    case PreviewSelectedAndPrimary:
        firstNode = selected;
        secondNode = primary;
        break;
    case PreviewSelectedAndSecondary:
        firstNode = selected;
        secondNode = secondary;
        break;
    }
    // A caller that needs one of the two passes null for the other, as
    // emitSelectedFirstNodeChanged does.
    if (first)
        *first = firstNode;
    if (second)
        *second = secondNode;
}

// Reads the picture from data when it is given, else from what the scheduler holds for the node.
// Not const, since a miss asks the scheduler to restore the node.
Vellora::ImagePtr PixelGraphDirector::findNodePreviewImage(Vellora::PreviewNode* node, Vellora::NodeData* data,
                                                           bool showInput)
{
    if (!node)
        return emptyImage();
    // Declared outside the branch because data may point to it until the picture is read below.
    Vellora::NodeData cached;
    if (!data) {
        if (!scheduler.QueryNodeFromBestLevel(node->id(), cached)) {
            // Flushed or never rendered: shown once the render comes back.
            scheduler.RestoreNode(node->id());
            return emptyImage();
        }
        data = &cached;
    }
    // findNodeUpdateRect and calculateRealNodePreviewImageSize make the same choice of side. The
    // three must agree, or the region and size sent would belong to another picture than the one
    // shown.
    const bool input = showInput || (isInformationNode(node) && isNoOutputNode(node));
    // A missing field yields an invalid QVariant, which converts to a null pointer and ends as the
    // empty image.
    const Vellora::ImagePtr image = (input ? data->inputs : data->outputs).value(ImageField).value<Vellora::ImagePtr>();
    return image ? image : emptyImage();
}

// An invalid result means the whole picture. Reads showNodeInput itself, the same value
// canvasImage passes on for the picture and the size.
Vellora::Rect PixelGraphDirector::findNodeUpdateRect(Vellora::PreviewNode* node,
                                                     const Vellora::FieldUpdateRectMap& inputRects,
                                                     const Vellora::FieldUpdateRectMap& outputRects) const
{
    Vellora::Rect rect = Vellora::Rect::invalid();
    if (!node)
        return rect;
    const bool input = showNodeInput || (isInformationNode(node) && isNoOutputNode(node));
    const Vellora::FieldUpdateRectMap& rects = input ? inputRects : outputRects;
    const auto found = rects.constFind(ImageField);
    // Without an entry for the image the region stays invalid, which is also what the empty maps
    // of a full send lead to.
    if (found != rects.constEnd())
        rect = found.value();
    // An empty region is no region: the whole picture is sent.
    if (rect.width() == 0 || rect.height() == 0)
        rect = Vellora::Rect::invalid();
    return rect;
}

// The pass that works out the size also fills transformGraph, which createTransformSeries reads
// afterwards. For a null node or a group no pass runs and transformGraph stays as it came.
QSize PixelGraphDirector::calculateRealNodePreviewImageSize(Vellora::PreviewNode* node, bool showInput,
                                                            TransformGraph* transformGraph) const
{
    if (!node || node->isGroupNode())
        return QSize(0, 0);
    // Looked up before the pass: the lists are compared by pointer only.
    const bool input = showInput || (isInformationNode(node) && isNoOutputNode(node));
    const QSize size = input ? calculateRealNodeInputImageSize(node->id(), transformGraph)
                             : calculateRealNodeOutputImageSize(node->id(), transformGraph);
    // A size with one negative side becomes 0x0 as a whole, so -1x20 gives 0x0 and not 0x20. Thus
    // -1x-1 reaches the canvas only from the case in emitRenderUpdated where no node is found.
    if (size.width() < 0 || size.height() < 0)
        return QSize(0, 0);
    return size;
}

// Runs from the first selected node to the given one, and stays empty when either is missing.
Vellora::TransformSeries PixelGraphDirector::createTransformSeries(const TransformGraph& transformGraph,
                                                                   Vellora::PreviewNode* node) const
{
    Vellora::TransformSeries series;
    Vellora::Node* selected = graph()->firstSelectedNode();
    if (!selected || !node)
        return series;
    transformGraph.buildTransformSeries(selected->id(), node->id(), series);
    return series;
}

// Gathers what one half of the canvas needs. A null data makes the picture come from the
// scheduler.
PixelGraphDirector::CanvasImage PixelGraphDirector::canvasImage(Vellora::PreviewNode* node, Vellora::NodeData* data,
                                                                const Vellora::Rect& rect)
{
    CanvasImage canvas;
    canvas.image = findNodePreviewImage(node, data, showNodeInput);
    canvas.rect = rect;
    TransformGraph transformGraph;
    // Must come before the series on the next line, which is built from the graph this call fills.
    canvas.realSize = calculateRealNodePreviewImageSize(node, showNodeInput, &transformGraph);
    canvas.series = createTransformSeries(transformGraph, node);
    return canvas;
}

// With data null, everything on the canvas is sent from what the scheduler holds. With data given,
// it is the result of one node, and the region maps belong to that result.
void PixelGraphDirector::emitRenderUpdated(Vellora::NodeData* data, const Vellora::FieldUpdateRectMap& inputRects,
                                           const Vellora::FieldUpdateRectMap& outputRects)
{
    Vellora::PreviewNode* first = nullptr;
    Vellora::PreviewNode* second = nullptr;
    findRenderPreviewNodes(&first, &second);

    // Tested before the filter by data, so it means that the mode finds no node at all, not that
    // the finished node is off the canvas. Both halves are then emptied.
    if (!first && !second) {
        Q_EMIT bothRendersUpdated(emptyImage(), Vellora::Rect::invalid(), QSize(-1, -1), emptyImage(),
                                  Vellora::Rect::invalid(), QSize(-1, -1));
        Q_EMIT firstRenderTransformChanged(Vellora::TransformSeries());
        Q_EMIT secondRenderTransformChanged(Vellora::TransformSeries());
        return;
    }

    // With primary 7 and secondary 9, data of node 9 leaves only the second to send, and data of
    // node 4 sends nothing. If both marks are on 7, its data keeps both and takes the last branch
    // below.
    if (data) {
        // Only a finished node that is on the canvas is sent.
        if (first && first->id() != data->id)
            first = nullptr;
        if (second && second->id() != data->id)
            second = nullptr;
        if (!first && !second)
            return;
    }

    // A null node is allowed here and gives an invalid region.
    const Vellora::Rect firstRect = findNodeUpdateRect(first, inputRects, outputRects);
    const Vellora::Rect secondRect = findNodeUpdateRect(second, inputRects, outputRects);

    // At least one of the two is set from here on, so a null first means that second can be used.
    if (!first) {
        const CanvasImage canvas = canvasImage(second, data, secondRect);
        Q_EMIT secondRenderUpdated(canvas.image, canvas.rect, canvas.realSize);
        Q_EMIT secondRenderTransformChanged(canvas.series);
    } else if (!second) {
        const CanvasImage canvas = canvasImage(first, data, firstRect);
        Q_EMIT firstRenderUpdated(canvas.image, canvas.rect, canvas.realSize);
        Q_EMIT firstRenderTransformChanged(canvas.series);
        emitSelectedFirstNodeInputImagesChanged();
    } else {
        const CanvasImage firstCanvas = canvasImage(first, data, firstRect);
        const CanvasImage secondCanvas = canvasImage(second, data, secondRect);
        // One signal carries both pictures, so the receiver gets the pair together.
        Q_EMIT bothRendersUpdated(firstCanvas.image, firstCanvas.rect, firstCanvas.realSize, secondCanvas.image,
                                  secondCanvas.rect, secondCanvas.realSize);
        Q_EMIT firstRenderTransformChanged(firstCanvas.series);
        Q_EMIT secondRenderTransformChanged(secondCanvas.series);
    }
}

void PixelGraphDirector::setRenderPreviewMode(RenderPreviewMode mode, bool showInput)
{
    if (mode == renderPreviewMode && showInput == showNodeInput)
        return;
    // Has to be read before the old mode is overwritten.
    const bool hadTwoImages = showsTwoImages(renderPreviewMode);
    renderPreviewMode = mode;
    showNodeInput = showInput;
    // Set before any signal goes out. A size put into heldCanvasRenderSize while those signals are
    // handled is rendered once at the end; -1x-1 marks that none came.
    switchingPreviewMode = true;
    heldCanvasRenderSize = QSize(-1, -1);

    // In a mode with one image emitRenderUpdated sends just the first as long as it finds a node,
    // so the old second picture would otherwise stay.
    if (hadTwoImages && !showsTwoImages(mode)) {
        Q_EMIT secondRenderUpdated(emptyImage(), Vellora::Rect::invalid(), QSize(0, 0));
        Q_EMIT secondRenderTransformChanged(Vellora::TransformSeries());
    }
    emitRenderUpdated(nullptr, {}, {});

    // Ended before the held size is rendered. A held 800x600 starts a render here, while the
    // untouched -1x-1 does not.
    switchingPreviewMode = false;
    if (heldCanvasRenderSize.width() >= 0 && heldCanvasRenderSize.height() >= 0)
        runFullRender(heldCanvasRenderSize);
}

// Keeps each mark on one node: a mark given up falls back to renderNode, and a mark taken is
// removed from its former holder. Does nothing while loading or without a renderNode.
void PixelGraphDirector::nodeEmblemChanged(Vellora::PreviewNode* node, Vellora::PreviewNode::Emblem emblem)
{
    if (loading || !node || !renderNode)
        return;
    Vellora::PreviewNode* primary = findPreviewNode(primaryPreviewNodeId);
    Vellora::PreviewNode* secondary = findPreviewNode(secondaryPreviewNodeId);
    // Both start from the present holders, so a case below sets only the marks it moves.
    Vellora::PreviewNode* newPrimary = primary;
    Vellora::PreviewNode* newSecondary = secondary;

    switch (emblem) {
    case Vellora::PreviewNode::EmblemNone:
        // Two separate tests, because the node may have held both marks and then gives both to
        // renderNode.
        if (node == primary) {
            newPrimary = renderNode;
            renderNode->setEmblem(Vellora::PreviewNode::EmblemPrimary, false);
        }
        if (node == secondary) {
            newSecondary = renderNode;
            renderNode->setEmblem(Vellora::PreviewNode::EmblemSecondary, false);
        }
        break;
    case Vellora::PreviewNode::EmblemPrimary:
        // If A is secondary, B is primary and A is now marked primary, the secondary mark goes to
        // renderNode, A becomes primary and B loses its primary mark.
        if (node == secondary) {
            newSecondary = renderNode;
            renderNode->setEmblem(Vellora::PreviewNode::EmblemSecondary, false);
        }
        // Skipped for a node that is primary already, which would otherwise have the mark cleared
        // again.
        if (node != primary) {
            newPrimary = node;
            if (primary)
                primary->clearEmblem(Vellora::PreviewNode::EmblemPrimary);
        }
        break;
    case Vellora::PreviewNode::EmblemSecondary:
        // The mirror of the primary case: a primary node that turns secondary leaves its old mark
        // to renderNode.
        if (node == primary) {
            newPrimary = renderNode;
            renderNode->setEmblem(Vellora::PreviewNode::EmblemPrimary, false);
        }
        if (node != secondary) {
            newSecondary = node;
            if (secondary)
                secondary->clearEmblem(Vellora::PreviewNode::EmblemSecondary);
        }
        break;
    case Vellora::PreviewNode::EmblemPrimaryAndSecondary:
        // The tests against node keep it from losing the emblem it was just given when it already
        // held one of the marks.
        if (primary && primary != node)
            primary->setEmblem(Vellora::PreviewNode::EmblemNone, true);
        if (secondary && secondary != node)
            secondary->setEmblem(Vellora::PreviewNode::EmblemNone, true);
        newPrimary = newSecondary = node;
        break;
    }

    // A mark whose holder was not found goes to renderNode as well. The ids are stored before the
    // send at the end, since findRenderPreviewNodes looks the nodes up by them.
    primaryPreviewNodeId = newPrimary ? newPrimary->id() : renderNode->id();
    secondaryPreviewNodeId = newSecondary ? newSecondary->id() : renderNode->id();
    previewSourceChanged = true;
    notifySchedulerUnflushableNodesChanged();
    emitRenderUpdated(nullptr, {}, {});
}

void PixelGraphDirector::changedFirstSelectedNode(Vellora::Node* node)
{
    // Answered when the step of history is over, for the node first then.
    if (historySteps > 0) {
        firstSelectedChanged = true;
        return;
    }
    notifySchedulerUnflushableNodesChanged();
    // An id of 0 stands for no selection.
    emitSelectedFirstNodeChanged(node ? node->id() : 0);
    emitSelectedFirstNodeInputImagesChanged();
    if (renderPreviewMode == PreviewSelected || renderPreviewMode == PreviewSelectedAndPrimary
        || renderPreviewMode == PreviewSelectedAndSecondary) {
        // In the other modes the pictures do not depend on the selection, and the transforms sent
        // by emitSelectedFirstNodeChanged are enough.
        previewSourceChanged = true;
        emitRenderUpdated(nullptr, {}, {});
    }
}

// Sends the transforms from the selected node to the first node on the canvas without sending its
// picture again.
void PixelGraphDirector::emitSelectedFirstNodeChanged(unsigned long nodeId)
{
    if (loading)
        return;
    Vellora::TransformSeries series;
    Vellora::PreviewNode* first = nullptr;
    findRenderPreviewNodes(&first, nullptr);
    // The series runs from the selected node: with none selected it stays
    // empty, and the geometry pass of the whole graph would go unused.
    if (first && graph()->firstSelectedNode()) {
        TransformGraph transformGraph;
        // Called for the transforms it puts into transformGraph; the size it returns is not
        // needed.
        calculateRealNodePreviewImageSize(first, showNodeInput, &transformGraph);
        series = createTransformSeries(transformGraph, first);
    }
    Q_EMIT selectedFirstNodeChanged(nodeId, series);
}

// Sends the image inputs of the selected node, whatever the canvas shows. Nothing is sent when its
// data has to be restored first or holds no image input.
void PixelGraphDirector::emitSelectedFirstNodeInputImagesChanged()
{
    Vellora::Node* selected = graph()->firstSelectedNode();
    if (!selected)
        return;
    Vellora::NodeData data;
    if (!scheduler.QueryNodeFromBestLevel(selected->id(), data)) {
        scheduler.RestoreNode(selected->id());
        return;
    }
    QHash<QString, Vellora::ImagePtr> images;
    // The test is on the type held, not on the pointer, so an image input that is null still goes
    // into the map under its name.
    const int imageType = qMetaTypeId<Vellora::ImagePtr>();
    for (auto input = data.inputs.constBegin(); input != data.inputs.constEnd(); ++input)
        if (input.value().userType() == imageType)
            images.insert(input.key(), input.value().value<Vellora::ImagePtr>());
    if (!images.isEmpty())
        Q_EMIT selectedFirstNodeInputImagesChanged(images);
}

// Debug overlay

void PixelGraphDirector::displayNodeDebugInfo()
{
    const NodeNetwork::State state = save();
    const PixelControllerCache& cache = scheduler.Cache();
    const std::uint32_t levelCount = cache.LevelCount();

    // Which nodes an order would render at full resolution: built on a
    // private controller with the same levels, never run.
    std::set<std::uint64_t> requireFull;
    {
        PixelController controller;
        // Level 0 is left to the controller itself; only the levels from 1 up are added, with the
        // sizes the cache holds for them.
        for (std::uint32_t level = 1; level < levelCount; ++level) {
            QSize size;
            cache.QueryTargetRenderSize(level, size);
            controller.AddLevel(size);
        }
        PixelController::WorkOrder order = controller.Render(state);
        for (const PixelController::WorkOrder::Level& level : order.levels)
            if (level.fullResolution)
                for (const PixelController::WorkOrder::Task& task : level.tasks)
                    if (task.node)
                        requireFull.insert(task.node->id);
        // The ids were copied out above, so requireFull does not depend on the order once it is
        // freed.
        controller.FreeWorkOrder(order);
    }

    for (Vellora::Node* node : graph()->nodes()) {
        const std::uint64_t id = node->id();
        QString text = QStringLiteral("<b>ID:</b> %1<br>").arg(id);
        text += QStringLiteral("<b>Require Full:</b> %1<br>")
                    .arg(requireFull.count(id) ? QStringLiteral("Yes") : QStringLiteral("No"));
        // A node counts as flushed when neither the full resolution nor the canvas level has its
        // output; other levels are not asked.
        const bool flushed = !cache.IsNodeOutputAvailable(FullResolutionLevel, id)
                             && !cache.IsNodeOutputAvailable(CanvasLevel, id);
        text += flushed ? QStringLiteral("<b>Flushed:</b> <font color=\"red\">Yes</font><br>")
                        : QStringLiteral("<b>Flushed:</b> <font color=\"green\">No</font><br>");

        // Per level: run time, image sizes and memory.
        long long totalRunTime = 0;
        unsigned long long memory = 0;
        QString times, inputs, outputs;
        for (std::uint32_t level = 0; level < levelCount; ++level) {
            Vellora::NodeData data;
            if (!cache.QueryNode(level, id, data))
                continue;
            long long runTime = 0;
            // The run time can be missing though the data is there; the level then lists its
            // images but no time.
            if (cache.QueryNodeRunTime(level, id, runTime)) {
                totalRunTime += runTime;
                times += QStringLiteral(" L%1: %2 ms").arg(level).arg(runTime);
            }
            // Adds one line per image field to out and passes over values of other types. The
            // memory is summed where bytes is given, which is for the outputs.
            const auto describe = [level](const QHash<QString, QVariant>& values, QString& out,
                                          unsigned long long* bytes) {
                for (auto value = values.constBegin(); value != values.constEnd(); ++value) {
                    if (value.value().userType() != qMetaTypeId<Vellora::ImagePtr>())
                        continue;
                    const Vellora::ImagePtr image = value.value().value<Vellora::ImagePtr>();
                    // A null image is listed as 0x0 and adds no memory.
                    const unsigned int width = image ? image->width : 0;
                    const unsigned int height = image ? image->height : 0;
                    out += QStringLiteral("%1 L%2: %3x%4<br>").arg(value.key()).arg(level).arg(width).arg(height);
                    // Widened before the product, since 65536x65536 would wrap to 0 in 32 bits. At
                    // 8 bytes a pixel, 1920x1080 adds 16588800.
                    if (bytes)
                        *bytes += static_cast<unsigned long long>(width) * height * 8;
                }
            };
            describe(data.inputs, inputs, nullptr);
            describe(data.outputs, outputs, &memory);
        }
        text += QStringLiteral("<b>Time:</b>%1<br>").arg(times);
        text += QStringLiteral("<b>Input</b><br>") + inputs;
        text += QStringLiteral("<b>Output</b><br>") + outputs;
        text += QStringLiteral("<b>Memory:</b> %1<br>").arg(HumanReadableByteDisplayString(memory));
        // The guard avoids a division by zero. The rating is milliseconds of run time per 1048576
        // bytes of output: 50 ms for 16588800 bytes gives 3.16049, and a higher value means more
        // time to render again for the memory held.
        if (memory != 0)
            text += QStringLiteral("<b>Cache Rating:</b> %1<br>")
                        .arg(double(totalRunTime) / double(memory) * 1048576.0, 0, 'g', 6);
        node->setDebugText(text);
    }
}
