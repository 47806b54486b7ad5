/*
 * Gives run functions their common steps: reading typed values from a node's inputs, storing the
 * outcome on its image output and spreading rows over threads. A field that is missing or of
 * another type reads as an empty value instead of failing. Results are stored as shared pointers
 * to const images, so an image must be finished before it goes out.
 */
#include "plugins/core/CoreNodes.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/image/color/ColorManager.h"

namespace QuorvaneCore {

using Vellora::Image;
using Vellora::ImagePtr;

Vellora::ResourceId ResourceOf(const Vellora::NodeData& node, const QString& field)
{
    const QVariant value = node.inputs.value(field);
    return value.canConvert<Vellora::ResourceId>() ? value.value<Vellora::ResourceId>() : Vellora::ResourceId(0);
}

ImagePtr ImageOf(const Vellora::NodeData& node, const QString& field)
{
    const QVariant value = node.inputs.value(field);
    return value.canConvert<ImagePtr>() ? value.value<ImagePtr>() : ImagePtr();
}

bool IsEmpty(const ImagePtr& image)
{
    return !image || image->width == 0 || image->height == 0 || !image->data;
}

ImagePtr EmptyImage()
{
    // Built once, on first use, even when several threads arrive together.
    static const ImagePtr empty = std::make_shared<const Image>();
    return empty;
}

Vellora::ImageInfo ImageInfoOf(const Vellora::NodeData& node, const QString& field)
{
    const QVariant value = node.inputs.value(field);
    return value.canConvert<Vellora::ImageInfo>() ? value.value<Vellora::ImageInfo>() : Vellora::ImageInfo();
}

// Size, samples and colour profile are left alone. A new camera field in Image has to be copied
// here too, or images built from scratch lose it in SetImageResult.
void CopyRawInformation(const Image& source, Image& target)
{
    target.cfa = source.cfa;
    target.filters = source.filters;
    target.raw = source.raw;
    std::copy(source.preMultipliers, source.preMultipliers + 3, target.preMultipliers);
    std::copy(source.cameraMultipliers, source.cameraMultipliers + 3, target.cameraMultipliers);
    target.identityMatrix = source.identityMatrix;
    target.rotation = source.rotation;
    std::memcpy(target.cfaPattern, source.cfaPattern, sizeof target.cfaPattern);
    target.toneCurve = source.toneCurve;
}

void SetEmptyResult(Vellora::NodeData& node)
{
    node.outputs.insert(ImageField, QVariant::fromValue(EmptyImage()));
}

void SetImageResult(Vellora::NodeData& node, const Image& input, Image&& result)
{
    if (!result.data) {
        SetEmptyResult(node);
        return;
    }
    CopyRawInformation(input, result);
    node.outputs.insert(ImageField, QVariant::fromValue(ImagePtr(std::make_shared<const Image>(std::move(result)))));
}

bool IsRegisteredColorProfile(const ColorProfileHash& hash)
{
    return !Vellora::ColorManager::copyColorProfileDataByHash(hash).empty();
}

unsigned int ScaledLength(unsigned int length, float scale)
{
    // Levels only ever shrink a picture.
    const double scaled = std::round(double(length) * double(scale));
    // Compared as double before the cast, which therefore only sees values from 1 to below length.
    // 101 at 0.5 gives 50.5, rounded to 51; 3 at 0.1 rounds to 0 and gives 1.
    return scaled < 1.0 ? 1u : scaled >= double(length) ? length : (unsigned int)scaled;
}

void ParallelRows(unsigned int count, const std::function<void(unsigned int, unsigned int)>& rows)
{
    // Without isolation, a thread waiting here could pick up an unrelated outer task. `rows` runs
    // on several threads at once, but the call returns only when all pieces are done, so it may
    // refer to the caller's locals.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<unsigned int>(0, count, 16),
                          [&](const tbb::blocked_range<unsigned int>& range) { rows(range.begin(), range.end()); });
    });
}

} // namespace QuorvaneCore
