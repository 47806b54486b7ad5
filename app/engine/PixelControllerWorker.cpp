#include "app/engine/PixelControllerWorker.h"

#include <QElapsedTimer>
#include <QMetaType>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "app/common/StandardOutput.h"
#include "app/engine/FieldUpdateRectMapUnionInsert.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/engine/QVariantUtility.h"
#include "core/image/Image.h"
#include "core/image/ImageLimits.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/transform/TransformGraph.h"
#include "core/ops/PixelOpenCL.h"
#include "core/ops/Scale.h"

namespace {

using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;
using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;

const long long NotRun = std::numeric_limits<long long>::max();
const QString ImageField = QStringLiteral("image");
const QString DevicePrefix = QStringLiteral("opencl_");
const QString PrivateMarker = QStringLiteral("cache_");

// The output regions of the tasks run so far in one level, by node data.
using ChangeMap = std::unordered_map<const NodeData*, Vellora::FieldUpdateRectMap>;

// Merges the region the producer changed in one output into an input's
// region. A producer that reported nothing for it (it did not run in this
// level, the output is no image, or private state) passes the zero
// rectangle, which is valid and so still lands in the map.
void mergeProducerRegion(const ChangeMap& changes, const NodeData* producer, const QString& outputField,
                         Vellora::FieldUpdateRectMap& into, const QString& inputField)
{
    Rect region(0, 0, 0, 0);
    const auto changed = changes.find(producer);
    if (changed != changes.end()) {
        const auto it = changed->second.constFind(outputField);
        if (it != changed->second.constEnd())
            region = it.value();
    }
    FieldUpdateRectMapUnionInsert(into, inputField, region);
}

// A stop before task `from` ran (or right after it ran): no task from there on
// runs, but each keeps the regions its producers changed, so that consuming
// the order returns exactly what is still missing.
void stopLevel(Level& level, std::size_t from, const ChangeMap& changes)
{
    for (std::size_t position = from; position < level.tasks.size(); ++position) {
        Task& task = level.tasks[position];
        for (const Task::InputDependency& dependency : task.inputDependencies) {
            if (dependency.source && dependency.source->outputs.contains(dependency.outputField))
                mergeProducerRegion(changes, dependency.source, dependency.outputField, task.inputUpdateRects,
                                    dependency.inputField);
        }
    }
}

// Every image output the run did not report counts as changed as a whole,
// except the type's private state. An output without an image has no region.
void markUnreportedOutputs(const NodeData& node, Vellora::FieldUpdateRectMap& changed)
{
    for (auto it = node.outputs.cbegin(); it != node.outputs.cend(); ++it) {
        if (it.key().contains(PrivateMarker) || changed.contains(it.key())
            || !QVariantUtility::isVelloraImagePtr(it.value()))
            continue;
        const ImagePtr image = it.value().value<ImagePtr>();
        if (image)
            changed.insert(it.key(), Rect(0, 0, int(image->width), int(image->height)));
    }
}

// The RAW information block and tone curve a rescaled image keeps from its source.
void takeRawInformation(Image& target, const Image& source)
{
    target.cfa = source.cfa;
    target.filters = source.filters;
    target.raw = source.raw;
    std::copy(std::begin(source.preMultipliers), std::end(source.preMultipliers), target.preMultipliers);
    std::copy(std::begin(source.cameraMultipliers), std::end(source.cameraMultipliers), target.cameraMultipliers);
    target.identityMatrix = source.identityMatrix;
    target.rotation = source.rotation;
    std::memcpy(target.cfaPattern, source.cfaPattern, sizeof target.cfaPattern);
    target.toneCurve = source.toneCurve;
}

// A level-0 task that only hands on cached results.
bool isPseudoTask(const NodeData& node)
{
    return node.type.endsWith(QLatin1String("__no-op"), Qt::CaseSensitive);
}

QVariant noImage()
{
    return QVariant::fromValue(ImagePtr());
}

// The value of one of the node's outputs as a task of the target level needs
// it. Images are scaled by the target level's render scale (sizes truncated),
// from the node's device copy when it left one and the interpolation has a
// device kernel, otherwise on the processor. A missing output gives an empty
// value; no image, an empty one or a zero side gives an empty image; other
// values pass unchanged.
QVariant rescaledOutput(const NodeData& node, const QString& field, const Level& target)
{
    const auto output = node.outputs.constFind(field);
    if (output == node.outputs.constEnd())
        return QVariant();
    if (!QVariantUtility::isVelloraImagePtr(output.value()))
        return output.value();
    const ImagePtr source = output.value().value<ImagePtr>();
    if (!source || !source->data || source->width == 0 || source->height == 0)
        return noImage();

    const float width = float(source->width) * target.targetRenderScale;
    const float height = float(source->height) * target.targetRenderScale;
    if (!Vellora::IsComputedImageSizeAllowed(width, height))
        return noImage();
    const auto scaledWidth = static_cast<unsigned int>(width);
    const auto scaledHeight = static_cast<unsigned int>(height);
    if (scaledWidth == 0 || scaledHeight == 0)
        return noImage();
    // Images are shared read-only: the same size needs no copy.
    if (scaledWidth == source->width && scaledHeight == source->height)
        return output.value();

    const auto device = node.outputs.constFind(DevicePrefix + field);
    if (target.filterMethod != Vellora::Bicubic && device != node.outputs.constEnd()
        && device.value().userType() == qMetaTypeId<cl::Buffer>()) {
        // Our own image, so that the device writes into it and it can still be labelled.
        // It must be the only reference for the device to write into it.
        auto own = std::make_shared<Image>(scaledWidth, scaledHeight);
        Image* const labelled = own.get();
        std::shared_ptr<const Image> result = std::move(own);
        cl::Buffer buffer = device.value().value<cl::Buffer>();
        if (labelled->data
            && Scale_OpenCL(buffer, source->width, source->height, result, scaledWidth, scaledHeight,
                            target.filterMethod)
            && result.get() == labelled) {
            labelled->colorProfileHash = source->colorProfileHash;
            takeRawInformation(*labelled, *source);
            return QVariant::fromValue<ImagePtr>(result);
        }
    }
    Image scaled = Scale(*source, scaledWidth, scaledHeight, target.filterMethod);
    if (!scaled.data)
        return noImage();
    takeRawInformation(scaled, *source);
    return QVariant::fromValue<ImagePtr>(std::make_shared<const Image>(std::move(scaled)));
}

// The same, where a rescale that throws (out of memory, or of threads for
// its parallel loop) hands on no image instead of ending the process.
QVariant guardedRescale(const NodeData& node, const QString& field, const Level& target)
{
    try {
        return rescaledOutput(node, field, target);
    } catch (const std::exception& exception) {
        WriteStandardOutputLine(QStringLiteral("Warning: Rescaling the output \"") + field
                                + QStringLiteral("\" of a node failed: ") + QString::fromLocal8Bit(exception.what()));
    }
    return noImage();
}

} // namespace

void PixelControllerWorker::registerSignalTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<PixelController::WorkOrder::Task*>("PixelController::WorkOrder::Task*");
        qRegisterMetaType<Vellora::NodeData*>("Vellora::NodeData*");
        qRegisterMetaType<Vellora::FieldUpdateRectMap>("Vellora::FieldUpdateRectMap");
        qRegisterMetaType<TransformGraph*>("TransformGraph*");
        return true;
    }();
    Q_UNUSED(registered);
}

PixelControllerWorker::PixelControllerWorker(PixelController::WorkOrder* order,
                                             Vellora::ThreadedOperationStatus* status)
    : order(order)
{
    this->status.status = status;
    registerSignalTypes();
}

void PixelControllerWorker::setCacheMode(const CacheMode& mode)
{
    cacheMode = mode;
}

void PixelControllerWorker::process()
{
    Q_EMIT progress(0);
    std::vector<Level> noLevels;
    std::vector<Level>& levels = order ? order->levels : noLevels;
    const PixelNodeEngine* engine = PixelNodeEngine::Get();

    // Where parents are found: each level by its index, each task by its node
    // id; and the task of each node data, for the consumers at other levels.
    std::unordered_map<std::uint32_t, std::unordered_map<std::uint64_t, Task*>> tasksByLevel;
    std::unordered_map<std::uint32_t, const Level*> levelsByIndex;
    std::unordered_map<const NodeData*, Task*> tasksByNode;
    std::size_t taskCount = 0;
    for (Level& level : levels) {
        levelsByIndex.emplace(level.index, &level);
        auto& tasks = tasksByLevel[level.index];
        for (Task& task : level.tasks) {
            if (task.node) {
                tasks.emplace(task.node->id, &task);
                tasksByNode.emplace(task.node, &task);
            }
        }
        taskCount += level.tasks.size();
    }
    const float total = float(taskCount);
    std::uint32_t done = 0;

    for (Level& level : levels) {
        Vellora::RunSettings settings;
        if (level.fullResolution) {
            settings.size = QSize(-1, -1);
            settings.scale = 1.0f;
        } else {
            settings.size = level.targetRenderSize;
            settings.scale = level.targetRenderScale;
        }
        settings.filterMethod = level.filterMethod;

        ChangeMap changes;
        for (std::size_t position = 0; position < level.tasks.size(); ++position) {
            if (status.isCancelled()) {
                stopLevel(level, position, changes);
                break;
            }
            Task& task = level.tasks[position];
            NodeData* node = task.node;
            Vellora::FieldUpdateRectMap& changed = changes[node];

            if (cacheMode == KeepResults && node) {
                for (const Task::InputDependency& dependency : task.inputDependencies) {
                    if (!dependency.source)
                        continue;
                    const auto value = dependency.source->outputs.constFind(dependency.outputField);
                    if (value == dependency.source->outputs.constEnd())
                        continue;
                    node->inputs.insert(dependency.inputField, value.value());
                    mergeProducerRegion(changes, dependency.source, dependency.outputField, task.inputUpdateRects,
                                        dependency.inputField);
                }
            }

            QElapsedTimer timer;
            timer.start();
            const bool ok = node && engine->RunNode(node, settings, task.inputUpdateRects, changed, status);
            if (node)
                markUnreportedOutputs(*node, changed);

            if (status.isCancelled()) {
                stopLevel(level, position, changes);
                break;
            }

            if (node) {
                // Each (level, field) is rescaled once and shared by its consumers there.
                std::map<std::pair<std::uint32_t, QString>, QVariant> rescaled;
                for (const Task::OutputDependency& dependency : task.outputDependencies) {
                    const auto target = levelsByIndex.find(dependency.level);
                    if (target == levelsByIndex.end() || !dependency.consumer)
                        continue;
                    const auto key = std::make_pair(dependency.level, dependency.outputField);
                    auto value = rescaled.find(key);
                    if (value == rescaled.end())
                        value = rescaled.emplace(key, guardedRescale(*node, dependency.outputField, *target->second))
                                    .first;
                    dependency.consumer->inputs.insert(dependency.inputField, value->second);

                    // A picture the task made anew is new as a whole at the
                    // other level, so an incremental consumer runs whole, also
                    // when it is stopped now and edited in a region later.
                    // What a pseudo-task hands on from the cache is unchanged.
                    const auto consumer = tasksByNode.find(dependency.consumer);
                    const ImagePtr picture = value->second.value<ImagePtr>();
                    if (!isPseudoTask(*node) && consumer != tasksByNode.end() && picture && picture->data)
                        FieldUpdateRectMapUnionInsert(consumer->second->inputUpdateRects, dependency.inputField,
                                                      Rect(0, 0, int(picture->width), int(picture->height)));
                }
                // Device copies never leave the worker.
                for (auto it = node->outputs.begin(); it != node->outputs.end();) {
                    if (it.key().startsWith(DevicePrefix))
                        it = node->outputs.erase(it);
                    else
                        ++it;
                }

                // Release early: hand the results to the later tasks of the
                // level that need them, then let go of them. What nothing in
                // the order consumes stays: it is what the order was built for.
                if (cacheMode == ReleaseResults && (task.consumerCount > 0 || !task.outputDependencies.empty())) {
                    for (std::size_t later = position + 1; later < level.tasks.size(); ++later) {
                        Task& consumer = level.tasks[later];
                        for (const Task::InputDependency& dependency : consumer.inputDependencies) {
                            if (dependency.source != node || !consumer.node)
                                continue;
                            consumer.node->inputs.insert(dependency.inputField,
                                                         node->outputs.value(dependency.outputField));
                            mergeProducerRegion(changes, node, dependency.outputField, consumer.inputUpdateRects,
                                                dependency.inputField);
                        }
                    }
                    node->inputs.clear();
                    node->outputs.clear();
                }
            }

            task.runTime = ok ? timer.elapsed() : NotRun;
            Q_EMIT nodeCompleted(level.index, &task, changed);

            ++done;
            ++level.completedTasks;
            Q_EMIT progress(int(float(done) / total * 100.0f));

            for (const Task::Parent& parent : task.parents) {
                const auto tasks = tasksByLevel.find(parent.level);
                if (tasks == tasksByLevel.end())
                    continue;
                const auto producer = tasks->second.find(parent.nodeId);
                if (producer == tasks->second.end() || producer->second->consumerCount == 0)
                    continue;
                if (--producer->second->consumerCount == 0)
                    Q_EMIT nodeNoLongerNeeded(parent.level, producer->second->node);
            }
            if (task.consumerCount == 0)
                Q_EMIT nodeNoLongerNeeded(level.index, node);
        }
    }

    Q_EMIT progress(100);
    Q_EMIT finished();
}

void PixelControllerWorker::processForGeometry(TransformGraph* transformGraph)
{
    if (order && !order->levels.empty()) {
        const PixelNodeEngine* engine = PixelNodeEngine::Get();
        const int infoType = qMetaTypeId<Vellora::ImageInfo>();
        Level& level = order->levels.front();
        for (Task& task : level.tasks) {
            NodeData* node = task.node;
            if (!node) {
                ++level.completedTasks;
                continue;
            }
            for (const Task::InputDependency& dependency : task.inputDependencies) {
                if (!dependency.source)
                    continue;
                node->inputs.insert(dependency.inputField, dependency.source->outputs.value(dependency.outputField));
                if (transformGraph)
                    transformGraph->addEdge(dependency.source->id, dependency.outputField, node->id,
                                            dependency.inputField);
            }

            if (engine->IsNodeFlagSet(node->type, Vellora::NODE_MODIFY_GEOMETRY)) {
                engine->CalculateNodeGeometry(node);
                if (transformGraph) {
                    std::vector<Vellora::TransformMap> maps;
                    engine->CalculateNodeTransforms(node, maps);
                    transformGraph->addNode({node->id, maps});
                }
            } else {
                // The node passes its "image" input's geometry through unchanged.
                Vellora::ImageInfo info;
                const QVariant input = node->inputs.value(ImageField);
                if (input.userType() == infoType)
                    info = input.value<Vellora::ImageInfo>();
                node->outputs.clear();
                node->outputs.insert(ImageField, QVariant::fromValue(info));
                if (transformGraph) {
                    Vellora::TransformMap identity;
                    identity.active = true;
                    identity.inputField = ImageField;
                    identity.outputField = ImageField;
                    identity.widthHint = -1;
                    identity.heightHint = -1;
                    identity.matrix = Vellora::TransformMatrix::Identity();
                    identity.clip = Rect(0, 0, int(info.width), int(info.height));
                    transformGraph->addNode({node->id, {identity}});
                }
            }
            ++level.completedTasks;
        }
    }
    Q_EMIT finished();
}
