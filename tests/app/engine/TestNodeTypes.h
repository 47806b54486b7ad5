/*
 * Gives the engine a set of small node types whose results can be predicted, so that orders can
 * run on real image operations. A run reads the node's inputs and writes its result to "image", as
 * a null pointer when there is nothing to work on. The size and transform functions work on image
 * sizes found under the same "image" key, not on pixels, and always at full resolution. The test
 * types' runs pass through one wrapper that first calls a process-wide hook. Registration has to
 * come before the types are used, and the id from storedPicture is what the open type takes as its
 * "resource" input.
 */
#pragma once
// Node types registered in the test process on the core's real operations, for
// the tests of the render worker and the order builder:
// - Open: flag 2 source reading a stored image (a PNG written by ImageMagick),
//   with a size function and scaled to the level it renders at;
// - Canvas: flag 2 source of a plain picture of the size its controls give;
// - Blur: GaussianBlur_CPU, its radius scaled with the level;
// - Mirror: flag 32 (rendered at full resolution only);
// - Crop: flag 2 with a real transform (margins in full-resolution pixels);
// - Gain: flag 8, a per-pixel gain, so a region run equals the whole run;
// - Mix: the mean of its "image" and "mask" inputs where both have pixels;
// - KeepState: passes its image on and keeps a "cache_state" image;
// - Nothing: leaves an empty image;
// - Device: flag 32, copies its input and leaves a device copy on
//   "opencl_image" when an OpenCL device is selected;
// and the built-in types "group" and "render" as the program registers them.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/host/BuiltInNodeTypes.h"
#include "app/engine/PixelNodeEngine.h"
#include "core/plugin/RunInterface.h"
#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/store/ResourceEngine.h"
#include "core/ops/GaussianBlur.h"
#include "core/ops/Geometry.h"
#include "core/ops/PixelOpenCL.h"
#include "core/ops/Scale.h"
#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

namespace TestTypes {
const QString Open = QStringLiteral("vellora.test.node.open");
const QString Canvas = QStringLiteral("vellora.test.node.canvas");
const QString Blur = QStringLiteral("vellora.test.node.blur");
const QString Mirror = QStringLiteral("vellora.test.node.mirror");
const QString Crop = QStringLiteral("vellora.test.node.crop");
const QString Gain = QStringLiteral("vellora.test.node.gain");
const QString Mix = QStringLiteral("vellora.test.node.mix");
const QString KeepState = QStringLiteral("vellora.test.node.keepstate");
const QString Nothing = QStringLiteral("vellora.test.node.nothing");
const QString Device = QStringLiteral("vellora.test.node.device");
const QString Render = QStringLiteral("render");
} // namespace TestTypes

// Called with the node at the start of every run of a test type; tests that
// run orders synchronously use it to stop an order in the middle of a run.
inline std::function<void(const Vellora::NodeData&)>& testTypeRunHook()
{
    // One hook is shared by all translation units, because the function is inline. It is returned
    // by reference so that a test can assign it. No lock protects it, so change it only while no
    // run is going on, and reset it before anything it captured goes away.
    static std::function<void(const Vellora::NodeData&)> hook;
    return hook;
}

namespace TestTypesDetail {

using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::NodeData;

inline ImagePtr input(const NodeData& node, const QString& field = QStringLiteral("image"))
{
    // A missing field yields an invalid QVariant, which converts to a null pointer, so callers
    // test the result with usable().
    return node.inputs.value(field).value<ImagePtr>();
}

inline bool usable(const ImagePtr& image)
{
    return image && image->data && image->width > 0 && image->height > 0;
}

inline void put(NodeData& node, Image&& image, const QString& field = QStringLiteral("image"))
{
    // An image without pixels is stored as a null pointer, so a run can pass Image() to say it has
    // no picture. The key is present either way, and a value from an earlier run is replaced.
    node.outputs.insert(field, QVariant::fromValue<ImagePtr>(
                                   image.data ? std::make_shared<const Image>(std::move(image)) : ImagePtr()));
}

inline unsigned int scaled(unsigned int value, float scale)
{
    // The cast drops the fraction: 101 at scale 0.5 gives 50, and 1 at 0.5 gives 0, so a small
    // side can vanish at a low level.
    return static_cast<unsigned int>(float(value) * scale);
}

inline Vellora::ImageInfo inputInfo(const NodeData& node)
{
    return node.inputs.value(QStringLiteral("image")).value<Vellora::ImageInfo>();
}

inline void runOpen(const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus& status)
{
    ImagePtr image;
    const auto id = p.node->inputs.value(QStringLiteral("resource")).value<Vellora::ResourceId>();
    // The order of the tests matters: an id of 0 never reaches the store, and the image is looked
    // at only after the copy succeeded.
    if (id.value == 0 || !ResourceEngine::Get()->CopyImage(id, image, EmbeddedColorProfileHash, status) || !usable(image)) {
        p.node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(ImagePtr()));
        return;
    }
    if (s.scale < 1.0f) {
        const unsigned int width = scaled(image->width, s.scale);
        const unsigned int height = scaled(image->height, s.scale);
        // Either side may have been cut to 0, as with a 5x1 picture at scale 0.25 (1x0); the
        // result is then a null image and Scale is not called.
        put(*p.node, width && height ? Scale(*image, width, height, s.filterMethod) : Image());
        return;
    }
    // At scale 1 or more the pointer itself is passed on, with no resampling and no second copy of
    // the pixels here.
    p.node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(image));
}

inline void sizeOfOpen(NodeData* node)
{
    Vellora::ImageInfo info;
    const auto id = node->inputs.value(QStringLiteral("resource")).value<Vellora::ResourceId>();
    if (id.value != 0)
        ResourceEngine::Get()->CopyImageInfo(id, info);
    // Written even without a resource, so the node always has an "image" entry, then holding a
    // default ImageInfo.
    node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(info));
}

inline QSize canvasSize(const NodeData& node)
{
    // Missing controls read as 0 and negative ones stay negative, so callers clamp before they
    // convert to unsigned.
    return QSize(node.inputs.value(QStringLiteral("width")).toInt(), node.inputs.value(QStringLiteral("height")).toInt());
}

// Opaque, with a colour that tells rows and columns apart.
inline void runCanvas(const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus&)
{
    const QSize size = canvasSize(*p.node);
    // Clamped first because a width of -5 would otherwise become 4294967291 as unsigned.
    const unsigned int width = scaled(unsigned(std::max(size.width(), 0)), s.scale);
    const unsigned int height = scaled(unsigned(std::max(size.height(), 0)), s.scale);
    Image image(width, height);
    for (unsigned int y = 0; y < image.height; ++y) {
        for (unsigned int x = 0; x < image.width; ++x) {
            unsigned short* pixel = image.data + image.pixelOffset(x, y);
            // The products wrap at 65536: column 68 gives 66436, stored as 900. The colour follows
            // the pixel's position at the rendered level, so column 1 holds 977 at every scale,
            // and a half-size run is not a reduced copy of the full one.
            pixel[0] = (unsigned short)(x * 977u);
            pixel[1] = (unsigned short)(y * 1553u);
            pixel[2] = (unsigned short)((x + y) * 331u);
            pixel[3] = 65535;
        }
    }
    put(*p.node, std::move(image));
}

inline void sizeOfCanvas(NodeData* node)
{
    const QSize size = canvasSize(*node);
    Vellora::ImageInfo info;
    info.width = unsigned(std::max(size.width(), 0));
    info.height = unsigned(std::max(size.height(), 0));
    node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(info));
}

inline void runBlur(const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus& status)
{
    const ImagePtr in = input(*p.node);
    if (!usable(in)) {
        p.node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(ImagePtr()));
        return;
    }
    // The control is in full-resolution pixels: a radius of 8 at scale 0.25 becomes 2, which
    // covers the same share of the smaller picture.
    const float radius = float(p.node->inputs.value(QStringLiteral("radius")).toDouble()) * s.scale;
    put(*p.node, GaussianBlur_CPU(*in, radius, radius, GaussianEdge::Clamp, status));
}

inline void runMirror(const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    const ImagePtr in = input(*p.node);
    put(*p.node, usable(in) ? HorizontalMirror(*in) : Image());
}

inline void cropMargins(const NodeData& node, float scale, unsigned int margins[4])
{
    // This order fixes what m[0] to m[3] mean in the run, size and transform functions. Each
    // margin is truncated separately, so two margins of 3 at scale 0.5 become 1 and 1, not 3 in
    // total. The caller's array must hold four values.
    const char* const names[4] = {"left", "top", "right", "bottom"};
    for (int i = 0; i < 4; ++i)
        margins[i] = scaled(node.inputs.value(QString::fromLatin1(names[i])).toUInt(), scale);
}

inline void runCrop(const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus&)
{
    const ImagePtr in = input(*p.node);
    unsigned int m[4];
    cropMargins(*p.node, s.scale, m);
    // The input is tested first because the size calculation reads its width and height. Margins
    // for which no valid size remains give a null image instead of a call to Crop.
    put(*p.node, usable(in) && CalculateCropSize(QSize(int(in->width), int(in->height)), m[0], m[1], m[2], m[3]).isValid()
                     ? Crop(*in, m[0], m[1], m[2], m[3])
                     : Image());
}

inline void sizeOfCrop(NodeData* node)
{
    // Starts from the input's info, so everything except width and height carries over to the
    // output.
    Vellora::ImageInfo info = inputInfo(*node);
    unsigned int m[4];
    cropMargins(*node, 1.0f, m);
    const QSize size = CalculateCropSize(QSize(int(info.width), int(info.height)), m[0], m[1], m[2], m[3]);
    // An invalid size may have negative sides, which would turn into huge unsigned numbers; 0 is
    // reported instead.
    info.width = size.isValid() ? unsigned(size.width()) : 0;
    info.height = size.isValid() ? unsigned(size.height()) : 0;
    node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(info));
}

inline void transformOfCrop(NodeData* node, std::vector<Vellora::TransformMap>& maps)
{
    const Vellora::ImageInfo in = inputInfo(*node);
    unsigned int m[4];
    cropMargins(*node, 1.0f, m);
    const QSize size = CalculateCropSize(QSize(int(in.width), int(in.height)), m[0], m[1], m[2], m[3]);
    Vellora::TransformMap map;
    map.inputField = QStringLiteral("image");
    map.outputField = QStringLiteral("image");
    map.widthHint = int(in.width);
    map.heightHint = int(in.height);
    map.matrix = Vellora::TransformMatrix::Identity();
    // The matrix leads from input to output coordinates: with a left margin of 10, input column 10
    // lands on output column 0.
    map.matrix(0, 2) = -double(m[0]);
    map.matrix(1, 2) = -double(m[1]);
    // The clip is built from the cropped size, with negative sides raised to 0.
    map.clip = Vellora::Rect(0, 0, std::max(size.width(), 0), std::max(size.height(), 0));
    maps.push_back(map);
}

inline void runGain(const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    const ImagePtr in = input(*p.node);
    if (!usable(in)) {
        p.node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(ImagePtr()));
        return;
    }
    // The gain is a percentage, and a missing control means 100, which leaves the samples as they
    // are.
    const unsigned int gain = p.node->inputs.value(QStringLiteral("gain"), 100).toUInt();
    Image out(in->width, in->height);
    // Widened before multiplying: a 40000x40000 image has 6400000000 samples, more than 32 bits
    // can count.
    const std::uint64_t samples = std::uint64_t(in->width) * in->height * 4;
    // Walks the samples as one flat run of four per pixel; every fourth one, the alpha, is copied
    // unchanged. The others are capped: 50000 at a gain of 150 would be 75000 and becomes 65535.
    for (std::uint64_t i = 0; i < samples; ++i)
        out.data[i] = i % 4 == 3 ? in->data[i]
                                 : (unsigned short)std::min<std::uint64_t>(65535, std::uint64_t(in->data[i]) * gain / 100);
    put(*p.node, std::move(out));
}

inline void runMix(const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    const ImagePtr in = input(*p.node);
    const ImagePtr mask = input(*p.node, QStringLiteral("mask"));
    if (!usable(in)) {
        p.node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(ImagePtr()));
        return;
    }
    // The input is shared and const, so the mix is made in a copy. Pixels the mask does not reach,
    // or all of them without a usable mask, keep the input's values.
    Image out(*in);
    if (usable(mask)) {
        // Only the overlap from the top left corner is mixed: a 4x4 image with a 2x8 mask changes
        // in two columns of four rows.
        for (unsigned int y = 0; y < std::min(in->height, mask->height); ++y) {
            for (unsigned int x = 0; x < std::min(in->width, mask->width); ++x) {
                unsigned short* pixel = out.data + out.pixelOffset(x, y);
                const unsigned short* other = mask->data + mask->pixelOffset(x, y);
                // Alpha is averaged too. The sum is formed in unsigned, where 65535 + 65535 still
                // fits, and the halving rounds down, so 3 and 4 give 3.
                for (int c = 0; c < 4; ++c)
                    pixel[c] = (unsigned short)((unsigned(pixel[c]) + other[c]) / 2);
            }
        }
    }
    put(*p.node, std::move(out));
}

inline void runKeepState(const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    const QVariant in = p.node->inputs.value(QStringLiteral("image"));
    // Both outputs point to the same image; no pixels are copied.
    p.node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(in.value<ImagePtr>()));
    p.node->outputs.insert(QStringLiteral("cache_state"), QVariant::fromValue(in.value<ImagePtr>()));
}

inline void runNothing(const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    p.node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(ImagePtr()));
}

inline void runDevice(const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    const ImagePtr in = input(*p.node);
    // Removed before any early return, so that a device copy from an earlier run never stands
    // beside a new image.
    p.node->outputs.remove(QStringLiteral("opencl_image"));
    if (!usable(in)) {
        p.node->outputs.insert(QStringLiteral("image"), QVariant::fromValue(ImagePtr()));
        return;
    }
    // The host copy is stored before the device is tried, so "image" is valid even when no buffer
    // can be made.
    put(*p.node, Image(*in));
    cl::Context context;
    cl::Program program;
    cl::Device device;
    // The guard lives until the function returns, so the buffer is created while it is held.
    const PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
    if (!guard)
        return;
    cl_int error = CL_SUCCESS;
    // CL_MEM_COPY_HOST_PTR copies the pixels during creation, so the buffer does not need the
    // input image afterwards.
    cl::Buffer buffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, in->byteSize, in->data, &error);
    if (error == CL_SUCCESS)
        p.node->outputs.insert(QStringLiteral("opencl_image"), QVariant::fromValue(buffer));
}

} // namespace TestTypesDetail

// Registers every test type once per process.
inline void registerTestNodeTypes()
{
    // The initialiser of a local static runs once, even with calls from several threads; later
    // calls find it done and register nothing.
    static const bool registered = [] {
        namespace D = TestTypesDetail;
        using Run = void (*)(const Vellora::RunParameters&, const Vellora::RunSettings&, const Vellora::RunStatus&);
        const auto hooked = [](Run run) -> Vellora::RunNodeFunc {
            return [run](const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus& status) {
                // The hook is looked up at each run, so one set after registration still takes
                // effect. The test is needed because calling an empty std::function throws.
                if (testTypeRunHook())
                    testTypeRunHook()(*p.node);
                run(p, s, status);
            };
        };
        PixelNodeEngine* engine = PixelNodeEngine::Get();
        // Open and Canvas have no input image to map from, so their transform functions add no
        // map.
        engine->RegisterNode(TestTypes::Open, "Test", "Open", Vellora::NODE_MODIFY_GEOMETRY, nullptr, hooked(D::runOpen),
                             D::sizeOfOpen, [](Vellora::NodeData*, std::vector<Vellora::TransformMap>&) {});
        engine->RegisterNode(TestTypes::Canvas, "Test", "Canvas", Vellora::NODE_MODIFY_GEOMETRY, nullptr,
                             hooked(D::runCanvas), D::sizeOfCanvas,
                             [](Vellora::NodeData*, std::vector<Vellora::TransformMap>&) {});
        engine->RegisterNode(TestTypes::Blur, "Test", "Blur", 0, nullptr, hooked(D::runBlur), nullptr, nullptr);
        engine->RegisterNode(TestTypes::Mirror, "Test", "Mirror", Vellora::NODE_REQUIRE_FULL, nullptr, hooked(D::runMirror),
                             nullptr, nullptr);
        engine->RegisterNode(TestTypes::Crop, "Test", "Crop", Vellora::NODE_MODIFY_GEOMETRY, nullptr, hooked(D::runCrop),
                             D::sizeOfCrop, D::transformOfCrop);
        engine->RegisterNode(TestTypes::Gain, "Test", "Gain", Vellora::NODE_INCREMENTAL_UPDATE, nullptr, hooked(D::runGain),
                             nullptr, nullptr);
        engine->RegisterNode(TestTypes::Mix, "Test", "Mix", 0, nullptr, hooked(D::runMix), nullptr, nullptr);
        engine->RegisterNode(TestTypes::KeepState, "Test", "Keep State", 0, nullptr, hooked(D::runKeepState), nullptr,
                             nullptr);
        engine->RegisterNode(TestTypes::Nothing, "Test", "Nothing", 0, nullptr, hooked(D::runNothing), nullptr, nullptr);
        engine->RegisterNode(TestTypes::Device, "Test", "Device", Vellora::NODE_REQUIRE_FULL, nullptr, hooked(D::runDevice), nullptr, nullptr);
        RegisterBuiltInNodeTypes();
        return true;
    }();
    (void)registered;
}

// A PNG of that size written by ImageMagick and stored in the resource store;
// 0 when ImageMagick is missing or the file cannot be read.
inline Vellora::ResourceId storedPicture(unsigned int width, unsigned int height,
                                         const QString& pattern = QStringLiteral("gradient:red-blue"))
{
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty())
        return Vellora::ResourceId();
    // The name holds a hash of the pattern because patterns contain characters such as a colon.
    // The same size and pattern write to the same path again.
    const QString path = QDir(temporaryRoot())
                             .filePath(QStringLiteral("picture-%1x%2-%3.png")
                                           .arg(width)
                                           .arg(height)
                                           .arg(QString::number(qHash(pattern))));
    // Waits for the program to end. A failed start or a crash gives a negative result, so the
    // comparison with 0 catches these as well as an error exit.
    if (QProcess::execute(convert, {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height), pattern,
                                    QStringLiteral("-depth"), QStringLiteral("16"), path})
        != 0)
        return Vellora::ResourceId();
    Vellora::ResourceId id;
    // On failure a fresh id is returned, not whatever the call may have left in id.
    return ResourceEngine::Get()->AddImage(path.toStdString(), id) ? id : Vellora::ResourceId();
}

} // namespace VelloraTest
