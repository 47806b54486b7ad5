// Paint Canvas: a picture kept in the resource store as an in-memory image
// (row 6), shown at the size rows 3 and 4 give it and tagged with the colour
// profile of row 5. The render-to-canvas command of the main window makes
// these nodes; no menu offers an empty one.
//
// The size rows come back from a project as int or text rather than unsigned,
// so they are read leniently. A run with only a region of the resource row
// changed copies that region alone into the node's own output.
#include "plugins/core/CoreNodes.h"

#include <algorithm>
#include <limits>

#include "core/image/ImageLimits.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/XmlNode.h"
#include "core/ops/Scale.h"

namespace QuorvaneCore {

namespace {

using Vellora::Image;
using Vellora::ImagePtr;

const QString WidthField = QStringLiteral("width");
const QString HeightField = QStringLiteral("height");
const QString ProfileField = QStringLiteral("color_profile");
const QString ResourceField = QStringLiteral("resource");

// A side as unsigned, int or decimal text; 0 for anything else.
unsigned int lengthOf(const QVariant& value)
{
    bool ok = false;
    const qlonglong number = value.type() == QVariant::String ? value.toString().trimmed().toLongLong(&ok, 10)
                                                              : value.toLongLong(&ok);
    if (!ok || number < 0 || number > qlonglong(std::numeric_limits<unsigned int>::max()))
        return 0;
    return unsigned(number);
}

// The canvas size; (0, 0) when a side is missing or the size is not allowed.
QSize canvasSize(const Vellora::NodeData& node)
{
    const unsigned int width = lengthOf(node.inputs.value(WidthField));
    const unsigned int height = lengthOf(node.inputs.value(HeightField));
    if (width == 0 || height == 0 || !Vellora::IsImageSizeAllowed(width, height))
        return QSize(0, 0);
    return QSize(int(width), int(height));
}

// The picture's profile as row 5 holds it. An image buffer a project brings
// back has lost its hash; the row keeps it.
void tagWithProfile(const Vellora::NodeData& node, Image& image)
{
    const QByteArray hash = node.inputs.value(ProfileField).toByteArray();
    if (hash.size() == int(std::tuple_size<ColorProfileHash>::value))
        image.colorProfileHash = Vellora::QByteArrayToColorProfileHash(hash);
}

// Whether tagging `image` would leave it as it is.
bool carriesItsProfile(const Vellora::NodeData& node, const Image& image)
{
    const QByteArray hash = node.inputs.value(ProfileField).toByteArray();
    return hash.size() != int(std::tuple_size<ColorProfileHash>::value)
        || Vellora::QByteArrayToColorProfileHash(hash) == image.colorProfileHash;
}

// The part of `rect` inside a canvas of `size`; empty when none is.
Vellora::Rect clipped(const Vellora::Rect& rect, const QSize& size)
{
    const int left = std::max(rect.left(), 0);
    const int top = std::max(rect.top(), 0);
    const int right = std::min(rect.right(), size.width());
    const int bottom = std::min(rect.bottom(), size.height());
    if (right <= left || bottom <= top)
        return Vellora::Rect(0, 0, 0, 0);
    return Vellora::Rect(left, top, right - left, bottom - top);
}

void runPaintCanvas(const Vellora::RunParameters& parameters, const Vellora::RunSettings& settings,
                    const Vellora::RunStatus& status)
{
    Vellora::NodeData& node = *parameters.node;
    const QSize size = canvasSize(node);
    const Vellora::ResourceId id = ResourceOf(node, ResourceField);
    if (status.isCancelled())
        return;
    ResourceEngine* store = ResourceEngine::Get();
    if (id.value == 0 || size.isEmpty()) {
        SetEmptyResult(node);
        return;
    }

    // Only a region of the stored picture changed, and the previous output
    // has the canvas size: that region alone is copied, into an output this
    // run holds alone (the cache and the views share the previous one).
    const bool fullResolution = settings.scale >= 1.0f;
    ImagePtr previous = node.outputs.value(ImageField).value<ImagePtr>();
    Vellora::Rect region = Vellora::Rect::invalid();
    if (fullResolution && parameters.inputUpdateRects) {
        const auto changed = parameters.inputUpdateRects->constFind(ResourceField);
        if (changed != parameters.inputUpdateRects->constEnd() && !changed->isInvalid() && !IsEmpty(previous)
            && int(previous->width) == size.width() && int(previous->height) == size.height())
            region = clipped(*changed, size);
    }

    const unsigned int previewWidth = ScaledLength(unsigned(size.width()), settings.scale);
    const unsigned int previewHeight = ScaledLength(unsigned(size.height()), settings.scale);
    const bool scaled =
        !fullResolution && (previewWidth != unsigned(size.width()) || previewHeight != unsigned(size.height()));

    // A canvas the size of its picture is the store's image itself, read only,
    // when it carries its profile already; a preview of it is scaled straight
    // from that image rather than from a whole copy of it.
    ImagePtr canvas;
    const bool pictureSize = store->ShareImageBuffer(id, canvas) && int(canvas->width) == size.width()
                             && int(canvas->height) == size.height();
    const bool shared = pictureSize && !scaled && region.isInvalid() && carriesItsProfile(node, *canvas);
    const bool fromStore = pictureSize && (scaled || shared);
    if (!fromStore) {
        canvas.reset();
        if (!region.isInvalid()) {
            node.outputs.remove(ImageField);
            if (previous.use_count() == 1) {
                canvas = std::move(previous);
            } else {
                auto copy = std::make_shared<Image>(*previous);
                if (!copy->data) {
                    SetEmptyResult(node);
                    return;
                }
                canvas = std::move(copy);
            }
        }
        if (!store->CopySubImage(id, canvas, size, region, false) || IsEmpty(canvas)) {
            SetEmptyResult(node);
            return;
        }
    }
    if (status.isCancelled())
        return;

    if (scaled) {
        Image picture = Scale(*canvas, previewWidth, previewHeight, settings.filterMethod);
        if (!picture.data) {
            SetEmptyResult(node);
            return;
        }
        picture.colorProfileHash = canvas->colorProfileHash;
        canvas = std::make_shared<const Image>(std::move(picture));
    }
    // Unless shared, this run is the image's only holder until it is put on the output.
    if (!shared)
        tagWithProfile(node, const_cast<Image&>(*canvas));
    node.outputs.insert(ImageField, QVariant::fromValue(canvas));
    if (!region.isInvalid() && parameters.outputUpdateRects)
        parameters.outputUpdateRects->insert(ImageField, region);
}

// The canvas size, once its picture is stored.
void paintCanvasSize(Vellora::NodeData* node)
{
    Vellora::ImageInfo info;
    Vellora::ImageInfo stored;
    const QSize size = canvasSize(*node);
    const Vellora::ResourceId id = ResourceOf(*node, ResourceField);
    if (id.value != 0 && ResourceEngine::Get()->CopyImageInfo(id, stored) && stored.width != 0) {
        info.width = unsigned(size.width());
        info.height = unsigned(size.height());
    }
    node->outputs.insert(ImageField, QVariant::fromValue(info));
}

// No image input: no coordinates to carry.
void paintCanvasTransforms(Vellora::NodeData*, std::vector<Vellora::TransformMap>&) {}

} // namespace

Vellora::PluginNodes::NodeInfo PaintCanvasNodeType(const Vellora::PluginNodes& nodes)
{
    Vellora::PluginNodes::NodeInfo info;
    info.name = QStringLiteral("Paint Canvas");
    // Listed in no menu: a canvas comes from a rendered node output.
    info.category = QString();
    info.flags = Vellora::NODE_MODIFY_GEOMETRY;
    const QString xml = nodes.loadXmlFromFile(info.name);
    info.create = [xml]() -> Vellora::Node* { return Vellora::XmlNode::create(xml); };
    info.run = runPaintCanvas;
    info.calculateOutputSize = paintCanvasSize;
    info.transformInput = paintCanvasTransforms;
    return info;
}

} // namespace QuorvaneCore
