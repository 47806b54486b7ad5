// Paint Canvas: a picture kept in the resource store as an in-memory image
// (row 6), shown at its own size and tagged with the colour profile of row 5.
// The render-to-canvas command of the main window makes these nodes; no menu
// offers an empty one.
//
// Rows 3 and 4 record the size the picture had when it was stored; a project
// may claim any size there, so the canvas never takes its size from them.
// Canvases showing one stored picture share it read only, and its previews;
// a run with only a region of the resource row changed copies that region
// alone into the node's own output.
#include "plugins/core/CoreNodes.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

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

// The picture's profile as row 5 holds it, else `own`. An image buffer a
// project brings back may have lost its hash; the row keeps it.
ColorProfileHash rowProfile(const Vellora::NodeData& node, const ColorProfileHash& own)
{
    const QByteArray hash = node.inputs.value(ProfileField).toByteArray();
    return hash.size() == int(std::tuple_size<ColorProfileHash>::value) ? Vellora::QByteArrayToColorProfileHash(hash)
                                                                          : own;
}

// Previews of one stored picture at one size, filter and profile, shared by
// every canvas showing it: a project may show one picture in thousands of
// canvases, and the preview levels render every one of them. An entry lasts
// as long as some output holds its preview.
class SharedPreviews {
public:
    struct Key {
        const Image* source;
        unsigned int width, height;
        Vellora::FilterMethod filter;
        ColorProfileHash profile;
        bool operator<(const Key& other) const
        {
            return std::tie(source, width, height, filter, profile)
                < std::tie(other.source, other.width, other.height, other.filter, other.profile);
        }
    };

    static SharedPreviews& get()
    {
        static SharedPreviews previews;
        return previews;
    }

    // The preview made of `source` under `key`, or null.
    ImagePtr find(const ImagePtr& source, const Key& key)
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_entries.find(key);
        // A picture freed and another made at its address is not the same picture.
        if (found == m_entries.end() || found->second.source.owner_before(source)
            || source.owner_before(found->second.source))
            return ImagePtr();
        return found->second.preview.lock();
    }

    void keep(const ImagePtr& source, const Key& key, const ImagePtr& preview)
    {
        QMutexLocker lock(&m_mutex);
        for (auto entry = m_entries.begin(); entry != m_entries.end();)
            entry = entry->second.preview.expired() ? m_entries.erase(entry) : std::next(entry);
        m_entries[key] = {source, preview};
    }

private:
    struct Entry {
        std::weak_ptr<const Image> source;
        std::weak_ptr<const Image> preview;
    };
    QMutex m_mutex;
    std::map<Key, Entry> m_entries;
};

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

    const bool fullResolution = settings.scale >= 1.0f;
    const unsigned int previewWidth = ScaledLength(unsigned(size.width()), settings.scale);
    const unsigned int previewHeight = ScaledLength(unsigned(size.height()), settings.scale);
    const bool scaled =
        !fullResolution && (previewWidth != unsigned(size.width()) || previewHeight != unsigned(size.height()));

    // A preview is scaled straight from the store's image, and the full
    // picture is the store's image itself where it carries row 5's profile:
    // every canvas showing one stored picture holds that one copy.
    ImagePtr canvas;
    const ColorProfileHash profile = rowProfile(node, stored->colorProfileHash);
    Vellora::Rect region = Vellora::Rect::invalid();
    if (scaled || profile == stored->colorProfileHash) {
        canvas = stored;
    } else {
        // Only a region of the stored picture changed, and the previous
        // output has the canvas size: that region alone is copied, into an
        // output this run holds alone (the cache and the views share the
        // previous one).
        ImagePtr previous = node.outputs.value(ImageField).value<ImagePtr>();
        if (fullResolution && parameters.inputUpdateRects) {
            const auto changed = parameters.inputUpdateRects->constFind(ResourceField);
            if (changed != parameters.inputUpdateRects->constEnd() && !changed->isInvalid() && !IsEmpty(previous)
                && int(previous->width) == size.width() && int(previous->height) == size.height())
                region = clipped(*changed, size);
        }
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
        const SharedPreviews::Key key{stored.get(), previewWidth, previewHeight, settings.filterMethod, profile};
        ImagePtr preview = SharedPreviews::get().find(stored, key);
        if (!preview) {
            Image picture = Scale(*stored, previewWidth, previewHeight, settings.filterMethod);
            if (!picture.data) {
                SetEmptyResult(node);
                return;
            }
            picture.colorProfileHash = profile;
            preview = std::make_shared<const Image>(std::move(picture));
            SharedPreviews::get().keep(stored, key, preview);
        }
        canvas = std::move(preview);
    } else if (canvas != stored) {
        // This run is the image's only holder until it is put on the output.
        const_cast<Image&>(*canvas).colorProfileHash = profile;
    }
    node.outputs.insert(ImageField, QVariant::fromValue(canvas));
    if (!region.isInvalid() && parameters.outputUpdateRects)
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
