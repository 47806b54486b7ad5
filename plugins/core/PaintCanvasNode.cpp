// Paint Canvas: a picture kept in the resource store as an in-memory image
// (row 6), shown at its own size and tagged with the colour profile of row 5.
// The render-to-canvas command of the main window makes these nodes; no menu
// offers an empty one.
//
// Rows 3 and 4 record the size the picture had when it was stored; a project
// may claim any size there, so the canvas never takes its size from them.
// Canvases showing one stored picture share it read only; a run with only a
// region of the resource row changed copies that region alone into the
// node's own output.
#include "plugins/core/CoreNodes.h"

#include <algorithm>

#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/XmlNode.h"
#include "core/ops/Scale.h"

namespace QuorvaneCore {

namespace {

using Vellora::Image;
using Vellora::ImagePtr;

const QString ProfileField = QStringLiteral("color_profile");
const QString ResourceField = QStringLiteral("resource");

// The stored picture, shared and never written; null when the row names none.
ImagePtr storedPicture(const Vellora::NodeData& node)
{
    ImagePtr stored;
    const Vellora::ResourceId id = ResourceOf(node, ResourceField);
    if (id.value == 0 || !ResourceEngine::Get()->ShareImageBuffer(id, stored))
        return ImagePtr();
    return stored;
}

// Whether `image` carries the profile row 5 names (any profile when it names none).
bool carriesRowProfile(const Vellora::NodeData& node, const Image& image)
{
    const QByteArray hash = node.inputs.value(ProfileField).toByteArray();
    return hash.size() != int(std::tuple_size<ColorProfileHash>::value)
        || Vellora::QByteArrayToColorProfileHash(hash) == image.colorProfileHash;
}

// The picture's profile as row 5 holds it. An image buffer a project brings
// back has lost its hash; the row keeps it.
void tagWithProfile(const Vellora::NodeData& node, Image& image)
{
    const QByteArray hash = node.inputs.value(ProfileField).toByteArray();
    if (hash.size() == int(std::tuple_size<ColorProfileHash>::value))
        image.colorProfileHash = Vellora::QByteArrayToColorProfileHash(hash);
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
    if (status.isCancelled())
        return;
    ResourceEngine* store = ResourceEngine::Get();
    const Vellora::ResourceId id = ResourceOf(node, ResourceField);
    const ImagePtr stored = storedPicture(node);
    if (!stored) {
        SetEmptyResult(node);
        return;
    }
    const QSize size(int(stored->width), int(stored->height));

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

    // A preview is scaled straight from the store's image, and the full
    // picture is the store's image itself where it carries row 5's profile:
    // every canvas showing one stored picture holds that one copy.
    ImagePtr canvas;
    const bool fromStore = scaled || carriesRowProfile(node, *stored);
    if (fromStore) {
        canvas = stored;
    } else {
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
    // Unless it is the store's, this run is the image's only holder until it
    // is put on the output.
    if (canvas != stored)
        tagWithProfile(node, const_cast<Image&>(*canvas));
    node.outputs.insert(ImageField, QVariant::fromValue(canvas));
    if (!fromStore && !region.isInvalid() && parameters.outputUpdateRects)
        parameters.outputUpdateRects->insert(ImageField, region);
}

// The size of the stored picture, once it is stored.
void paintCanvasSize(Vellora::NodeData* node)
{
    Vellora::ImageInfo info;
    Vellora::ImageInfo stored;
    const Vellora::ResourceId id = ResourceOf(*node, ResourceField);
    if (id.value != 0 && ResourceEngine::Get()->CopyImageInfo(id, stored) && stored.width != 0) {
        info.width = stored.width;
        info.height = stored.height;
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
