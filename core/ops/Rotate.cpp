#include "core/ops/Rotate.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/image/ImageLimits.h"
#include "core/image/ParallelRows_p.h"
#include "core/image/Rect.h"
#include "core/ops/Geometry.h"
#include "core/ops/PixelPainter.h"
#include "core/ops/Rotate_p.h"
#include "core/ops/Transform.h"
#include "core/ops/Transform_p.h"

using Vellora::FilterMethod;
using Vellora::Image;
using Vellora::TransformMatrix;
using Vellora::RotateDetail::NormaliseAngle;
using Vellora::RotateDetail::Radians;

namespace {

bool isEmpty(const Image& image)
{
    return image.width == 0 || image.height == 0 || !image.data;
}

// Moves a block of whole pixels by a quarter turn. Source block (x', y') of
// width x height lands at (left + y', top + width - 1 - x') counter-clockwise,
// at (left + height - 1 - y', top + x') clockwise. Walks the destination in
// tiles so that both sides stay in cache.
void turnBlock(const Image& source, Image& target, unsigned int sourceX, unsigned int sourceY, unsigned int width,
               unsigned int height, unsigned int left, unsigned int top, bool clockwise)
{
    constexpr unsigned int Tile = 64;
    // Destination block: height columns, width rows.
    const auto turnTile = [&](unsigned int rowBegin, unsigned int rowEnd, unsigned int columnBegin,
                              unsigned int columnEnd) {
        for (unsigned int r = rowBegin; r != rowEnd; ++r) {
            auto* out = reinterpret_cast<std::uint64_t*>(target.data + target.pixelOffset(left, top + r));
            for (unsigned int c = columnBegin; c != columnEnd; ++c) {
                const unsigned int x = clockwise ? sourceX + r : sourceX + width - 1 - r;
                const unsigned int y = clockwise ? sourceY + height - 1 - c : sourceY + c;
                std::memcpy(out + c, source.data + source.pixelOffset(x, y), 8);
            }
        }
    };
    Vellora::ParallelTiles(0u, width, Tile, 0u, height, Tile, turnTile);
}

Image quarterTurn(const Image& image, RotateSize size, bool clockwise)
{
    if (isEmpty(image))
        return Image();
    const unsigned int w = image.width;
    const unsigned int h = image.height;
    if (size != RotateSize::Keep || w == h) {
        Image result(h, w);
        if (result.data)
            turnBlock(image, result, 0, 0, w, h, 0, 0, clockwise);
        return result;
    }
    // Same size: only the central square turns; an odd surplus puts the two
    // directions one pixel apart.
    Image result(w, h);
    if (!result.data)
        return result;
    const unsigned int side = std::min(w, h);
    const unsigned int d = (std::max(w, h) - side) / 2;
    if (w > h) {
        const unsigned int left = clockwise ? w - h - d : d;
        turnBlock(image, result, d, 0, side, side, left, 0, clockwise);
    } else {
        const unsigned int top = clockwise ? d : h - w - d;
        turnBlock(image, result, 0, d, side, side, 0, top, clockwise);
    }
    return result;
}

// Truncates a computed size, or gives (0, 0) when it is not a usable image size.
QSize truncatedSize(double width, double height)
{
    if (!Vellora::IsComputedImageSizeAllowed(width, height))
        return QSize(0, 0);
    return QSize(int(width), int(height));
}

} // namespace

Image Rotate90(Image const& image, RotateSize size)
{
    return quarterTurn(image, size, false);
}

Image Rotate270(Image const& image, RotateSize size)
{
    return quarterTurn(image, size, true);
}

Image Rotate180(Image const& image)
{
    if (isEmpty(image))
        return Image();
    const unsigned int w = image.width;
    const unsigned int h = image.height;
    Image result(w, h);
    if (!result.data)
        return result;
    // Every row reversed into its mirror row, two pixels a step, stored past the
    // caches: the result is far larger than they are and is not read back here.
    Vellora::ParallelRows(0u, h, 16u, [&](unsigned int y) {
        const auto* in = reinterpret_cast<const std::uint64_t*>(image.data + image.pixelOffset(0, y));
        auto* out = reinterpret_cast<std::uint64_t*>(result.data + result.pixelOffset(0, h - 1 - y));
        unsigned int x = 0;
        if (reinterpret_cast<std::uintptr_t>(out) % 16 != 0 && x < w) {
            out[x] = in[w - 1 - x];
            ++x;
        }
        for (; x + 2 <= w; x += 2) {
            const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (w - 2 - x)));
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi32(pair, _MM_SHUFFLE(1, 0, 3, 2)));
        }
        for (; x < w; ++x)
            out[x] = in[w - 1 - x];
    });
    _mm_sfence();
    return result;
}

QSize CalculateRotateSize(QSize const& size, float angle, RotateSize mode)
{
    const int width = size.width();
    const int height = size.height();
    if (width <= 0 || height <= 0)
        return QSize(0, 0);
    if (mode == RotateSize::Keep)
        return size;
    const float a = NormaliseAngle(angle);
    if (a == 90.0f || a == 270.0f)
        return QSize(height, width);
    if (a == 180.0f || a == 0.0f)
        return size;
    if (!std::isfinite(a))
        return QSize(0, 0);

    if (mode == RotateSize::Expand) {
        Vellora::RectT<float> box;
        CalculateTransformOutputBoundingRect(unsigned(width), unsigned(height), 1.0f, TransformSize::Expand,
                                             RotationAboutCentreMatrix(size, a), box);
        return truncatedSize(double(box.width()), double(box.height()));
    }
    if (mode == RotateSize::Inscribed) {
        const float rad = Radians(a);
        const float longSide = float(std::max(width, height));
        const float shortSide = float(std::min(width, height));
        const float s = std::fabs(std::sin(rad));
        const float c = std::fabs(std::cos(rad));
        if (longSide * (2.0f * s * c) + 0.0001f >= shortSide) {
            // Two corners of the rectangle touch the long sides of the turned picture.
            const float half = shortSide * 0.5f;
            return width >= height ? truncatedSize(half / s, half / c) : truncatedSize(half / c, half / s);
        }
        const float k = std::fabs(std::cos(rad + rad));
        return truncatedSize(std::fabs(c * float(width) - s * float(height)) / k,
                             std::fabs(c * float(height) - s * float(width)) / k);
    }
    return QSize(0, 0);
}

Image Rotate(Image const& image, float angle, RotateSize size, FilterMethod filter)
{
    if (isEmpty(image))
        return Image();
    const float a = NormaliseAngle(angle);
    if (a == 90.0f)
        return Rotate90(image, size);
    if (a == 180.0f)
        return Rotate180(image);
    if (a == 270.0f)
        return Rotate270(image, size);

    const QSize sourceSize(int(image.width), int(image.height));
    const QSize targetSize = CalculateRotateSize(sourceSize, a, size);
    if (targetSize.width() <= 0 || targetSize.height() <= 0)
        return Image();
    const unsigned int targetWidth = unsigned(targetSize.width());
    const unsigned int targetHeight = unsigned(targetSize.height());

    const TransformMatrix matrix = RotationAboutCentreMatrix(sourceSize, a);
    Vellora::RectT<float> extent;
    CalculateTransformOutputBoundingRect(image.width, image.height, 1.0f, TransformSize::Expand, matrix, extent);
    const unsigned int turnedWidth = unsigned(extent.width());
    const unsigned int turnedHeight = unsigned(extent.height());

    if (turnedWidth >= targetWidth && turnedHeight >= targetHeight) {
        // The centre cut of the turned picture, computed directly: the same pixels
        // as transforming the whole bounding box and cropping it, without the
        // larger image and the copy.
        Image result(targetWidth, targetHeight);
        Vellora::TransformDetail::RenderWindow(image, 1.0, filter, matrix, extent, (turnedWidth - targetWidth) / 2,
                                               (turnedHeight - targetHeight) / 2, result);
        return result;
    }

    // The turned picture is narrower or lower than the result: centre it on a
    // transparent canvas of the larger size, then cut out the result.
    std::shared_ptr<Image const> turned;
    Transform(image, Vellora::Rect::invalid(), 1.0, TransformSize::Expand, filter, matrix, turned);
    const unsigned int canvasWidth = std::max(turnedWidth, targetWidth);
    const unsigned int canvasHeight = std::max(turnedHeight, targetHeight);
    Image canvas(canvasWidth, canvasHeight);
    if (!canvas.data)
        return Image();
    canvas.FastFill(0);
    if (turned && turned->data) {
        PixelPainter painter(&canvas);
        painter.drawImage(int(turnedWidth < targetWidth ? (targetWidth - turnedWidth) / 2 : 0),
                          int(turnedHeight < targetHeight ? (targetHeight - turnedHeight) / 2 : 0), *turned);
    }
    const unsigned int left = (canvasWidth - targetWidth) / 2;
    const unsigned int top = (canvasHeight - targetHeight) / 2;
    return Crop(canvas, left, top, canvasWidth - targetWidth - left, canvasHeight - targetHeight - top);
}
