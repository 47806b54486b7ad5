#include "app/engine/PixelNodeEngine.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "app/engine/QVariantUtility.h"
#include "app/common/StandardOutput.h"
#include "core/image/Image.h"
#include "core/nodes/Node.h"
#include "core/ops/Geometry.h"
#include "core/ops/PixelPainter.h"

using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;

namespace {

const QString ImageField = QStringLiteral("image");

// Types that set the colour profile of their outputs themselves.
bool keepsOwnColorProfile(const QString& type)
{
    return type == QLatin1String("quorvane.core.node.colorprofile")
        || type == QLatin1String("quorvane.core.node.softproof") || type == QLatin1String("quorvane.core.node.blend");
}

// The image a value holds, or null.
ImagePtr imageOf(const QVariant& value)
{
    return QVariantUtility::isVelloraImagePtr(value) ? value.value<ImagePtr>() : ImagePtr();
}

bool hasPixels(const ImagePtr& image)
{
    return image && image->width > 0 && image->height > 0 && image->data;
}

QVariant imageValue(Image&& image)
{
    return QVariant::fromValue<ImagePtr>(std::make_shared<const Image>(std::move(image)));
}

// What an image carries besides its pixels: the colour profile and the camera
// RAW information with the tone curve.
struct ImageMetadata {
    ColorProfileHash colorProfileHash = {};
    bool cfa = false;
    unsigned int filters = 0;
    bool raw = false;
    float preMultipliers[3] = {};
    float cameraMultipliers[3] = {};
    bool identityMatrix = false;
    unsigned int rotation = 0;
    unsigned char cfaPattern[6][6] = {};
    std::shared_ptr<const std::vector<Vellora::CubicBezierSpline::Point>> toneCurve;

    explicit ImageMetadata(const Image& image)
        : colorProfileHash(image.colorProfileHash)
    {
        takeRawInformation(image);
    }

    void takeRawInformation(const Image& image)
    {
        cfa = image.cfa;
        filters = image.filters;
        raw = image.raw;
        std::copy(std::begin(image.preMultipliers), std::end(image.preMultipliers), preMultipliers);
        std::copy(std::begin(image.cameraMultipliers), std::end(image.cameraMultipliers), cameraMultipliers);
        identityMatrix = image.identityMatrix;
        rotation = image.rotation;
        std::memcpy(cfaPattern, image.cfaPattern, sizeof cfaPattern);
        toneCurve = image.toneCurve;
    }

    void writeTo(Image& image) const
    {
        image.colorProfileHash = colorProfileHash;
        image.cfa = cfa;
        image.filters = filters;
        image.raw = raw;
        std::copy(std::begin(preMultipliers), std::end(preMultipliers), image.preMultipliers);
        std::copy(std::begin(cameraMultipliers), std::end(cameraMultipliers), image.cameraMultipliers);
        image.identityMatrix = identityMatrix;
        image.rotation = rotation;
        std::memcpy(image.cfaPattern, cfaPattern, sizeof cfaPattern);
        image.toneCurve = toneCurve;
    }

    // Bitwise for the multipliers, so that a NaN written once is not rewritten every run.
    bool operator==(const ImageMetadata& other) const
    {
        return colorProfileHash == other.colorProfileHash && cfa == other.cfa && filters == other.filters
            && raw == other.raw && std::memcmp(preMultipliers, other.preMultipliers, sizeof preMultipliers) == 0
            && std::memcmp(cameraMultipliers, other.cameraMultipliers, sizeof cameraMultipliers) == 0
            && identityMatrix == other.identityMatrix && rotation == other.rotation
            && std::memcmp(cfaPattern, other.cfaPattern, sizeof cfaPattern) == 0 && toneCurve == other.toneCurve;
    }
};

// The region clipped to a width x height image in 64-bit arithmetic; a region
// wholly outside becomes empty (zero width or height) on the image's edge.
Rect clipToImage(const Rect& region, unsigned int width, unsigned int height)
{
    const auto clamp = [](std::int64_t value, std::int64_t limit) { return std::clamp<std::int64_t>(value, 0, limit); };
    const std::int64_t left = clamp(region.left(), width);
    const std::int64_t top = clamp(region.top(), height);
    const std::int64_t right = std::max(left, clamp(region.right(), width));
    const std::int64_t bottom = std::max(top, clamp(region.bottom(), height));
    Rect clipped;
    clipped.setLeft(int(left));
    clipped.setTop(int(top));
    clipped.setRight(int(right));
    clipped.setBottom(int(bottom));
    return clipped;
}

void reportException(const QString& type, const char* callback, const char* what)
{
    QString line = QStringLiteral("Warning: Node named \"") + type + QStringLiteral("\" threw an exception in its ")
        + QLatin1String(callback) + QStringLiteral(" callback");
    if (what)
        line += QStringLiteral(": ") + QString::fromUtf8(what);
    WriteStandardOutputLine(line + QLatin1Char('.'));
}

// Calls a function of a node type; an exception it throws is reported and
// gives false, so none reaches the worker thread.
template <typename Call>
bool callGuarded(const QString& type, const char* callback, Call&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& exception) {
        reportException(type, callback, exception.what());
    } catch (...) {
        reportException(type, callback, nullptr);
    }
    return false;
}

// An output image still on its field after the run, whose pixel buffer the
// run must not have replaced.
struct HeldOutput {
    QString field;
    std::weak_ptr<const Image> image;
    const Image* object = nullptr;
    const unsigned short* pixels = nullptr;
};

// True when a held image kept its pixel buffer, or is no longer held there;
// otherwise writes the warning block.
bool checkHeldOutputs(const NodeData& node, const std::vector<HeldOutput>& held)
{
    for (const HeldOutput& output : held) {
        if (output.image.expired())
            continue;
        const ImagePtr now = imageOf(node.outputs.value(output.field));
        if (now.get() != output.object || now->data == output.pixels)
            continue;
        WriteStandardOutputLines({QStringLiteral("WARNING: ================================="),
                                  QStringLiteral("A node has corrupted the output cache."),
                                  QStringLiteral("Node: ") + node.type, QStringLiteral("Field: ") + output.field,
                                  QStringLiteral("Hint: Make sure to not use cached object if image size differs."),
                                  QStringLiteral("WARNING: =================================")});
        return false;
    }
    return true;
}

// Hands the colour profile and RAW information of the image inputs on to the
// image outputs. Inputs are taken in the order of their names, so the same
// node gives the same result in every process (hash order is per process).
// An image that others share is never written: it is replaced by a copy.
void passOnImageInformation(NodeData& node)
{
    QStringList names = node.inputs.keys();
    std::sort(names.begin(), names.end());
    ImagePtr profileSource;
    ImagePtr rawSource;
    for (const QString& name : names) {
        ImagePtr image = imageOf(node.inputs.value(name));
        if (!hasPixels(image))
            continue;
        if (image->cfa || image->raw)
            rawSource = image;
        profileSource = std::move(image);
    }
    if (!profileSource)
        return;

    const bool keepsProfile = keepsOwnColorProfile(node.type);
    const QStringList outputs = node.outputs.keys();
    for (const QString& field : outputs) {
        ImagePtr image = imageOf(node.outputs.value(field));
        if (!hasPixels(image))
            continue;
        ImageMetadata wanted(*image);
        if (!keepsProfile)
            wanted.colorProfileHash = profileSource->colorProfileHash;
        if (rawSource) {
            wanted.takeRawInformation(*rawSource);
            if (node.type == QLatin1String("quorvane.core.node.colorprofile"))
                wanted.raw = false;
            else if (node.type == QLatin1String("quorvane.core.node.demosaic"))
                wanted.cfa = false;
        }
        if (wanted == ImageMetadata(*image))
            continue;
        // Let go of the output's own reference to see whether anyone else holds the image.
        node.outputs.insert(field, QVariant());
        if (image.use_count() == 1) {
            wanted.writeTo(const_cast<Image&>(*image));
            node.outputs.insert(field, QVariant::fromValue(image));
        } else {
            Image copy(*image);
            wanted.writeTo(copy);
            node.outputs.insert(field, imageValue(std::move(copy)));
        }
    }
}

} // namespace

PixelNodeEngine* PixelNodeEngine::Get()
{
    static PixelNodeEngine engine;
    return &engine;
}

const PixelNodeEngine::PrivateNodeInfo* PixelNodeEngine::find(const QString& id) const
{
    const auto entry = nodes.constFind(id);
    return entry == nodes.constEnd() ? nullptr : &entry.value();
}

bool PixelNodeEngine::RegisterNode(const QString& id, const QString& category, const QString& displayName,
                                   unsigned int flags, Vellora::CreateNodeFunc create, Vellora::RunNodeFunc run,
                                   Vellora::CalculateNodeOutputSizeFunc calculateOutputSize,
                                   Vellora::TransformNodeInputFunc transformInput)
{
    const auto refuse = [&id](const char* before, const char* after) {
        WriteStandardOutputLine(QLatin1String(before) + QLatin1Char('"') + id + QLatin1Char('"') + QLatin1String(after));
        return false;
    };
    const bool modifiesGeometry = (flags & Vellora::NODE_MODIFY_GEOMETRY) != 0;
    if (nodes.contains(id))
        return refuse("Warning: Tried to register node that has already been registered named ", ".");
    if (!modifiesGeometry && calculateOutputSize)
        return refuse("Warning: Node named ",
                      " does not have NODE_MODIFY_GEOMETRY flag but provides a CalculateNodeOutputSizeFunc callback. "
                      "Skipping.");
    if (!modifiesGeometry && transformInput)
        return refuse("Warning: Node named ",
                      " does not have NODE_MODIFY_GEOMETRY flag but provides a TransformNodeInputFunc callback. "
                      "Skipping.");
    if (modifiesGeometry && !calculateOutputSize)
        return refuse("Warning: Node named ",
                      " has NODE_MODIFY_GEOMETRY flag but does not provide a CalculateNodeOutputSizeFunc callback. "
                      "Skipping.");
    if (modifiesGeometry && !transformInput)
        return refuse("Warning: Node named ",
                      " has NODE_MODIFY_GEOMETRY flag but does not provide a TransformNodeInputFunc callback. "
                      "Skipping.");

    nodes.insert(id, PrivateNodeInfo{displayName, std::move(create), std::move(run), std::move(calculateOutputSize),
                                     std::move(transformInput), flags});
    categories[category].push_back(NodeInfo{id, displayName});
    return true;
}

Vellora::Node* PixelNodeEngine::CreateNode(const QString& id) const
{
    const PrivateNodeInfo* info = find(id);
    if (!info || !info->create)
        return nullptr;
    Vellora::Node* node = nullptr;
    if (!callGuarded(id, "CreateNodeFunc", [&] { node = info->create(); }) || !node)
        return nullptr;
    node->setHeader(info->displayName);
    node->setName(id);
    return node;
}

bool PixelNodeEngine::IsNodeFlagSet(const QString& id, unsigned int mask) const
{
    const PrivateNodeInfo* info = find(id);
    return info && (info->flags & mask) == mask;
}

std::vector<PixelNodeEngine::NodeInfo> PixelNodeEngine::NodesByCategory(const QString& category) const
{
    const auto entry = categories.constFind(category);
    if (entry == categories.constEnd())
        return {};
    std::vector<NodeInfo> sorted = entry.value();
    std::stable_sort(sorted.begin(), sorted.end(), [](const NodeInfo& a, const NodeInfo& b) { return a.name < b.name; });
    return sorted;
}

void PixelNodeEngine::CalculateNodeGeometry(NodeData* node) const
{
    const PrivateNodeInfo* info = node ? find(node->type) : nullptr;
    if (!info || !info->calculateOutputSize)
        return;
    const QHash<QString, QVariant> outputs = node->outputs;
    if (!callGuarded(node->type, "CalculateNodeOutputSizeFunc", [&] { info->calculateOutputSize(node); }))
        node->outputs = outputs;
}

void PixelNodeEngine::CalculateNodeTransforms(NodeData* node, std::vector<Vellora::TransformMap>& maps) const
{
    const PrivateNodeInfo* info = node ? find(node->type) : nullptr;
    if (!info || !info->transformInput)
        return;
    const std::size_t count = maps.size();
    if (!callGuarded(node->type, "TransformNodeInputFunc", [&] { info->transformInput(node, maps); }))
        maps.resize(std::min(count, maps.size()));
}

bool PixelNodeEngine::RunNode(NodeData* node, const Vellora::RunSettings& settings,
                              const Vellora::FieldUpdateRectMap& inputUpdateRects,
                              Vellora::FieldUpdateRectMap& outputUpdateRects, const Vellora::RunStatus& status) const
{
    // Unknown types include the "__no-op" tasks of work orders: nothing is touched.
    const PrivateNodeInfo* info = node ? find(node->type) : nullptr;
    if (!info || !info->run)
        return false;

    std::vector<HeldOutput> held;
    for (auto output = node->outputs.cbegin(); output != node->outputs.cend(); ++output) {
        const ImagePtr image = imageOf(output.value());
        if (image)
            held.push_back(HeldOutput{output.key(), image, image.get(), image->data});
    }

    const auto run = [&](const Vellora::FieldUpdateRectMap& inputRects) {
        return callGuarded(node->type, "RunNodeFunc", [&] {
            info->run(Vellora::RunParameters{node, &inputRects, &outputUpdateRects}, settings, status);
        });
    };

    // The incremental update: only a region R of the "image" input changed and
    // the previous "image" output O has the input's size.
    const auto changedRegion = inputUpdateRects.constFind(ImageField);
    const ImagePtr input = imageOf(node->inputs.value(ImageField));
    const ImagePtr previous = imageOf(node->outputs.value(ImageField));
    const bool incremental = (info->flags & Vellora::NODE_INCREMENTAL_UPDATE) != 0
        && changedRegion != inputUpdateRects.constEnd() && !changedRegion->isInvalid() && hasPixels(input)
        && hasPixels(previous) && input->width == previous->width && input->height == previous->height;

    if (!incremental) {
        if (!run(inputUpdateRects))
            return false;
    } else {
        // A region reaching outside the image is cut to it; one wholly outside
        // changed nothing, so O stays as it is.
        const Rect region = clipToImage(*changedRegion, input->width, input->height);
        if (region.width() > 0 && region.height() > 0) {
            Image part = SubImage(*input, unsigned(region.x()), unsigned(region.y()), unsigned(region.width()),
                                  unsigned(region.height()));
            ImageMetadata(*input).writeTo(part);
            node->inputs.insert(ImageField, imageValue(std::move(part)));

            // The run sees the region its input covers, in full-image coordinates.
            Vellora::FieldUpdateRectMap clippedRects;
            const bool clipped = region != *changedRegion;
            if (clipped) {
                clippedRects = inputUpdateRects;
                clippedRects.insert(ImageField, region);
            }
            const bool ran = run(clipped ? clippedRects : inputUpdateRects);
            const ImagePtr result = imageOf(node->outputs.value(ImageField));
            node->inputs.insert(ImageField, QVariant::fromValue(input));
            node->outputs.insert(ImageField, QVariant::fromValue(previous));
            if (!ran)
                return false;

            // O is shared with the cache and the views: the region goes into a
            // copy that takes its place. An empty result, or O itself (a run
            // that stopped early), leaves O as it was.
            if (hasPixels(result) && result != previous) {
                Image updated(*previous);
                if (!updated.data)
                    return false;
                PixelPainter(&updated).copyImage(unsigned(region.x()), unsigned(region.y()), *result, true);
                node->outputs.insert(ImageField, imageValue(std::move(updated)));
            }
        }
        outputUpdateRects.insert(ImageField, region);
    }

    if (!checkHeldOutputs(*node, held))
        return false;
    passOnImageInformation(*node);
    return true;
}
