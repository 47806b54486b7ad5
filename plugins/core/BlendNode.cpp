// Blend: stacks any number of pictures, the bottom layer first, each drawn
// over what lies below at its own opacity. The result has the bottom
// layer's size and colour profile; the other layers are drawn at their
// top-left corner, unscaled, converted into that profile.
#include "plugins/core/BlendNode.h"

#include <QMutex>
#include <QMutexLocker>
#include <QScopedValueRollback>
#include <QStringList>

#include <lcms2.h>

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ColorTransformer.h"
#include "core/nodes/fields/SliderInputField.h"
#include "core/ops/PixelPainter.h"
#include "plugins/core/CoreNodes.h"

namespace QuorvaneCore {

namespace {

using Vellora::Image;
using Vellora::ImagePtr;

const QString OpacitySuffix = QStringLiteral("_opacity");

QString layerField(const QString& id)
{
    return BlendNode::Prefix + id;
}

// The layer ids from the bottom up.
QStringList layersBottomUp(const Vellora::NodeData& node)
{
    QStringList ids = node.inputs.value(BlendNode::Prefix + QStringLiteral("_order"))
                          .toString()
                          .split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::reverse(ids.begin(), ids.end());
    return ids;
}

float opacityOf(const Vellora::NodeData& node, const QString& id)
{
    bool ok = false;
    const double percent = node.inputs.value(layerField(id) + OpacitySuffix).toString().toDouble(&ok);
    return ok ? float(std::clamp(percent, 0.0, 100.0) / 100.0) : 1.0f;
}

// The conversions kept for the process, each shared by every thread: a hash
// names a profile's bytes, so a conversion never goes stale. Renders of any
// scheduler ask from their own threads; the lock is held to find or make a
// conversion, never to convert. Never destroyed, since a render may still run
// while the process exits.
std::shared_ptr<const Vellora::ColorTransform> layerTransform(const ColorProfileHash& source,
                                                              const ColorProfileHash& target)
{
    using Key = std::pair<ColorProfileHash, ColorProfileHash>;
    static QMutex mutex;
    static auto* const transforms = new std::map<Key, std::shared_ptr<const Vellora::ColorTransform>>;
    constexpr std::size_t MaximumTransforms = 16;

    const Key key(source, target);
    QMutexLocker lock(&mutex);
    const auto found = transforms->find(key);
    if (found != transforms->end())
        return found->second;
    void* from = Vellora::ColorManager::copyColorProfileByHash(source);
    void* to = Vellora::ColorManager::copyColorProfileByHash(target);
    std::shared_ptr<const Vellora::ColorTransform> transform;
    if (from && to)
        transform = std::make_shared<const Vellora::ColorTransform>(
            from, Vellora::ImagePixelFormatForProfile(from), to, Vellora::ImagePixelFormatForProfile(to),
            INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    for (void* profile : {from, to})
        if (profile)
            cmsCloseProfile(profile);
    // Not kept: the profile may be registered later.
    if (!transform || !transform->isValid())
        return nullptr;
    if (transforms->size() >= MaximumTransforms) {
        // Conversions no render is using make room.
        for (auto it = transforms->begin(); it != transforms->end();)
            it = it->second.use_count() == 1 ? transforms->erase(it) : std::next(it);
    }
    transforms->emplace(key, transform);
    return transform;
}

// Draws `layer` over the canvas of `painter` at its opacity. A layer in
// another profile is converted into the canvas's a band of rows at a time on
// every thread, each band drawn while it is still in cache: no converted copy
// of the whole layer is made. A layer whose profile or the canvas's is not
// registered is drawn as it is: nothing tells what its samples mean. False
// when memory runs out.
bool drawLayer(PixelPainter& painter, const Image& canvas, const Image& layer)
{
    const std::shared_ptr<const Vellora::ColorTransform> transform =
        layer.colorProfileHash == canvas.colorProfileHash
        ? nullptr
        : layerTransform(layer.colorProfileHash, canvas.colorProfileHash);
    if (!transform) {
        painter.drawImage(0, 0, layer);
        return true;
    }
    // The part of the layer that can show on the canvas, in bands small enough
    // for the painter to draw on the converting thread.
    const unsigned int width = std::min(layer.width, canvas.width);
    const unsigned int height = std::min(layer.height, canvas.height);
    constexpr unsigned int BandPixels = 4096;
    const unsigned int bandRows = std::max(1u, BandPixels / width);
    tbb::enumerable_thread_specific<Image> bands;
    std::atomic<bool> failed{false};
    ParallelRows(height, [&](unsigned int first, unsigned int last) {
        Image& band = bands.local();
        if (band.width != width)
            band = Image(width, bandRows);
        if (!band.data) {
            failed = true;
            return;
        }
        for (unsigned int top = first; top < last; top += bandRows) {
            const unsigned int rows = std::min(bandRows, last - top);
            for (unsigned int row = 0; row < rows; ++row)
                transform->convert(layer.data + layer.pixelOffset(0, top + row), band.data + band.pixelOffset(0, row),
                                   width);
            painter.drawImage(0, int(top), 0, 0, int(width), int(rows), band);
        }
    });
    return !failed;
}

void runBlend(const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
              const Vellora::RunStatus& status)
{
    Vellora::NodeData& node = *parameters.node;
    struct Layer {
        ImagePtr image;
        float opacity;
    };
    std::vector<Layer> layers;
    for (const QString& id : layersBottomUp(node)) {
        const ImagePtr image = ImageOf(node, layerField(id));
        if (!IsEmpty(image))
            layers.push_back({image, opacityOf(node, id)});
    }
    if (layers.empty()) {
        SetEmptyResult(node);
        return;
    }

    const Image& bottom = *layers.front().image;
    // A fully opaque bottom layer with nothing visible over it is the result
    // itself: shared, not copied (an edit at the canvas level would otherwise
    // copy the picture each time).
    const bool opaqueBottom = layers.front().opacity >= 1.0f;
    if (opaqueBottom
        && std::all_of(layers.begin() + 1, layers.end(), [](const Layer& layer) { return layer.opacity <= 0.0f; })) {
        node.outputs.insert(ImageField, QVariant::fromValue(layers.front().image));
        return;
    }
    // A fully opaque bottom layer over nothing is that layer itself; a new
    // image is transparent black already.
    Image canvas = opaqueBottom ? Image(bottom) : Image(bottom.width, bottom.height);
    if (!canvas.data) {
        SetEmptyResult(node);
        return;
    }
    canvas.colorProfileHash = bottom.colorProfileHash;
    PixelPainter painter(&canvas);
    for (std::size_t i = opaqueBottom ? 1 : 0; i < layers.size(); ++i) {
        if (status.isCancelled())
            return;
        if (layers[i].opacity <= 0.0f)
            continue; // nothing to draw, nothing to convert
        painter.setOpacity(layers[i].opacity);
        if (!drawLayer(painter, canvas, *layers[i].image)) {
            SetEmptyResult(node);
            return;
        }
    }
    if (status.isCancelled())
        return;
    node.outputs.insert(ImageField, QVariant::fromValue(ImagePtr(std::make_shared<const Image>(std::move(canvas)))));
}

// The size of the bottom layer that has one.
Vellora::ImageInfo bottomSize(const Vellora::NodeData& node)
{
    for (const QString& id : layersBottomUp(node)) {
        const Vellora::ImageInfo info = ImageInfoOf(node, layerField(id));
        if (info.width != 0 && info.height != 0)
            return info;
    }
    return Vellora::ImageInfo();
}

void blendSize(Vellora::NodeData* node)
{
    node->outputs.insert(ImageField, QVariant::fromValue(bottomSize(*node)));
}

// Every layer keeps its coordinates; there is no "image" input that the
// host would carry over by itself.
void blendTransforms(Vellora::NodeData* node, std::vector<Vellora::TransformMap>& maps)
{
    const Vellora::ImageInfo size = bottomSize(*node);
    for (const QString& id : layersBottomUp(*node)) {
        if (!node->inputs.contains(layerField(id)))
            continue;
        Vellora::TransformMap map;
        map.inputField = layerField(id);
        map.outputField = ImageField;
        map.clip = Vellora::Rect(0, 0, int(size.width), int(size.height));
        maps.push_back(map);
    }
}

} // namespace

const QString BlendNode::Prefix = QStringLiteral("layer");

BlendNode::BlendNode()
    : VariableInputNode(nullptr, true, Prefix, QStringLiteral("New Layer"), QStringLiteral("Layer"), InsertAtTop)
{
}

void BlendNode::createVariableInputFieldChildFields(const QString& id, std::vector<Vellora::InputField*>& childFields)
{
    auto* opacity = new Vellora::SliderInputField(layerField(id) + OpacitySuffix, this, QStringLiteral("Opacity"),
                                                  QStringLiteral("0"), QStringLiteral("100"), QStringLiteral("100"),
                                                  Vellora::PrecisionSlider::Integer,
                                                  Vellora::PrecisionSlider::RangeBar);
    opacity->setPostfix(QStringLiteral(" %"));
    connect(opacity, &Vellora::SliderInputField::valueChanged, this, [this] {
        if (!m_writingOpacity)
            Q_EMIT updated(this);
    });
    childFields.push_back(opacity);
}

void BlendNode::setInputValue(unsigned long index, QVariant value)
{
    if (index < m_inputFields.size()) {
        if (auto* opacity = qobject_cast<Vellora::SliderInputField*>(m_inputFields[index])) {
            // One announcement per write: the slider's own change signal stays quiet.
            {
                const QScopedValueRollback<bool> writing(m_writingOpacity, true);
                opacity->setValue(value.toString());
            }
            Q_EMIT updated(this);
            return;
        }
    }
    VariableInputNode::setInputValue(index, value);
}

QVariant BlendNode::inputValue(int index)
{
    if (index >= 0 && std::size_t(index) < m_inputFields.size())
        if (auto* opacity = qobject_cast<Vellora::SliderInputField*>(m_inputFields[std::size_t(index)]))
            return opacity->value();
    return VariableInputNode::inputValue(index);
}

Vellora::PluginNodes::NodeInfo BlendNodeType()
{
    Vellora::PluginNodes::NodeInfo info;
    info.name = QStringLiteral("Blend");
    info.category = QStringLiteral("Composite");
    info.flags = Vellora::NODE_MODIFY_GEOMETRY;
    info.create = []() -> Vellora::Node* { return new BlendNode(); };
    info.run = runBlend;
    info.calculateOutputSize = blendSize;
    info.transformInput = blendTransforms;
    return info;
}

} // namespace QuorvaneCore
