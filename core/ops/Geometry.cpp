/*
 * Changes the size or layout of images whose pixels are four 16-bit samples, 8 bytes together,
 * without blending pixels. The usual path is to check or work out the target size, allocate a
 * result and copy rows into it in parallel; a refused size gives an empty image. SubImage turns
 * its region into margins for Crop, which takes its size from CalculateCropSize, and Translate
 * relies on CalculateTranslateSize in the same way. ResizeInPlace differs: it packs the rows
 * within the source buffer, one after another, because their order matters.
 */
#include "core/ops/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>


#include "core/image/ImageLimits.h"
#include "core/image/ParallelRows_p.h"

using Vellora::Image;

namespace {

constexpr unsigned int MaxScaleSide = 15000;
// Rows per parallel task: plain copies, so only large images are worth splitting.
constexpr unsigned int RowGrain = 64;

// Rows may run at the same time and in no fixed order, so the callback must write to its own
// target row alone and treat what it captures as read-only.
template <typename RowFunction>
void forEachRow(unsigned int rows, RowFunction&& function)
{
    Vellora::ParallelRows(0u, rows, RowGrain, function);
}

// floor(v + 0.5) in single precision: halves go up.
float nearest(float v)
{
    return std::floor(v + 0.5f);
}

bool hasPixels(const Image& image)
{
    return image.data && image.width > 0 && image.height > 0;
}

} // namespace

Image Resize(Image const& image, unsigned int width, unsigned int height, unsigned short red, unsigned short green,
             unsigned short blue, unsigned short alpha)
{
    // Tested before the size limit, so an unchanged size is returned even where the limit would
    // refuse it.
    if (width == image.width && height == image.height)
        return image;
    if (!Vellora::IsImageSizeAllowed(width, height))
        return Image();

    Image result(width, height);
    if (!result.data)
        return result;
    result.Fill(red, green, blue, alpha);
    // A source without pixels still gives a canvas filled with the colour.
    if (!hasPixels(image))
        return result;
    // The overlap is copied over the fill. From 100 x 50 to 80 x 60 that is 50 rows of 80 * 8 =
    // 640 bytes, and the bottom 10 rows keep the colour.
    const unsigned int rows = std::min(height, image.height);
    const std::size_t rowBytes = std::size_t(std::min(width, image.width)) * 8;
    forEachRow(rows, [&](unsigned int y) {
        std::memcpy(result.data + result.pixelOffset(0, y), image.data + image.pixelOffset(0, y), rowBytes);
    });
    return result;
}

void ResizeInPlace(Image& image, unsigned int width, unsigned int height)
{
    if (width == image.width && height == image.height)
        return;
    // Growing would overwrite rows still to be moved or read past the buffer.
    if (width > image.width || height > image.height)
        return;
    // Offsets count 16-bit samples, four a pixel. Going from 100 to 60 columns, row 1 moves from
    // sample 400 to sample 240 and is 240 samples long, so the two places overlap and memmove is
    // needed.
    if (image.data) {
        // Row by row from the top: each row moves towards the start of the
        // buffer, so no row is overwritten before it has moved.
        for (unsigned int y = 0; y < height; ++y)
            std::memmove(image.data + std::uint64_t(y) * width * 4, image.data + std::uint64_t(y) * image.width * 4,
                         std::size_t(width) * 8);
    }
    // Set after the loop, which still needs the old width as the distance between source rows. The
    // buffer itself is not reallocated.
    image.width = width;
    image.height = height;
}

void CalculateScaleSize(QString const& mode, QString const& aspect, unsigned int width, unsigned int height,
                        float percentWidth, float percentHeight, unsigned int pixelWidth, unsigned int pixelHeight,
                        float scale, unsigned int& outWidth, unsigned int& outHeight)
{
    // Cleared first, so that each early return below reports 0 x 0.
    outWidth = 0;
    outHeight = 0;
    if (width == 0 || height == 0)
        return;

    auto usable = [](float v) { return std::isfinite(v) && v >= 0.0f; };
    float w = 0.0f;
    float h = 0.0f;
    if (mode == QLatin1String("Percentage")) {
        if (!usable(percentWidth) || !usable(percentHeight))
            return;
        // For 200 x 100 at 50 and 25 percent, "Ignore" gives 100 x 25, "Keep" uses 0.25 twice and
        // gives 50 x 25, and anything else uses 0.5 twice and gives 100 x 50.
        float pw = percentWidth / 100.0f;
        float ph = percentHeight / 100.0f;
        if (aspect == QLatin1String("Keep"))
            pw = ph = std::min(pw, ph);
        else if (aspect != QLatin1String("Ignore"))
            pw = ph = std::max(pw, ph);
        // A side can round down to 0: 10 pixels at 4 percent are 0.4, and floor(0.9) is 0.
        w = nearest(float(width) * pw);
        h = nearest(float(height) * ph);
    } else if (mode == QLatin1String("Pixels")) {
        if (!usable(scale))
            return;
        // Truncated toward zero; kept in floating point so that no side wraps.
        const float tw = std::trunc(float(pixelWidth) * scale);
        const float th = std::trunc(float(pixelHeight) * scale);
        if (aspect == QLatin1String("Ignore")) {
            w = tw;
            h = th;
        } else {
            // For a 400 x 200 source and a 100 x 100 target, rw is 0.25 and rh is 0.5. "Keep"
            // takes the target width and gives 100 x 50; covering takes the target height and
            // gives 200 x 100.
            const float rw = tw / float(width);
            const float rh = th / float(height);
            // "Keep" fits inside tw x th, anything else covers it.
            const bool targetWidth = aspect == QLatin1String("Keep") ? rh > rw : rw > rh;
            if (targetWidth) {
                w = tw;
                h = nearest(float(height) * rw);
            } else {
                w = nearest(float(width) * rh);
                h = th;
            }
        }
    } else {
        return;
    }
    // Finite inputs can still overflow to infinity when multiplied, so the results are tested
    // again.
    if (!usable(w) || !usable(h))
        return;
    // Each side on its own: the aspect ratio is not kept at the limit.
    outWidth = w >= float(MaxScaleSide) ? MaxScaleSide : unsigned(w);
    // The limit is applied before the cast, because converting a float too large for unsigned is
    // undefined.
    outHeight = h >= float(MaxScaleSide) ? MaxScaleSide : unsigned(h);
}

Image ScaleSubImageFast(Image const& image, unsigned int regionWidth, unsigned int regionHeight, unsigned int width,
                        unsigned int height)
{
    if (image.width == 0 || image.height == 0 || regionWidth == 0 || regionHeight == 0 || width == 0 || height == 0
        || !image.data)
        return Image();
    // A region larger than the image is cut down to it while the output size stays as asked, so
    // the cut also changes the scale factor.
    const unsigned int rw = std::min(image.width, regionWidth);
    const unsigned int rh = std::min(image.height, regionHeight);
    if (width == image.width && height == image.height && rw == image.width && rh == image.height)
        return image;
    if (!Vellora::IsImageSizeAllowed(width, height))
        return Image();

    Image result(width, height);
    if (!result.data)
        return result;
    // The output size plus one half: at equal sizes every pixel maps to itself.
    const float fx = float(rw) / (float(width) + 0.5f);
    const float fy = float(rh) / (float(height) + 0.5f);
    // Halves go to the even integer (the default rounding mode); the clamp only
    // guards against rounding at the far edges.
    auto sourceIndex = [](unsigned int i, float f, unsigned int count) {
        // Four source columns onto two: f is 4 / 2.5 = 1.6, so column 0 gives 0.3 and reads 0, and
        // column 1 gives 1.9 and reads 2.
        const float v = std::nearbyint((float(i) + 0.5f) * f - 0.5f);
        // Zero sizes returned early, so count is at least 1 and count - 1 cannot wrap.
        return unsigned(std::clamp(v, 0.0f, float(count - 1)));
    };
    // The column lookup is the same for each row, so it is worked out once and then shared
    // read-only by the row tasks.
    std::vector<unsigned int> columns(width);
    for (unsigned int x = 0; x < width; ++x)
        columns[x] = sourceIndex(x, fx, rw);
    forEachRow(height, [&](unsigned int y) {
        const auto* source = reinterpret_cast<const std::uint64_t*>(image.data + image.pixelOffset(0, sourceIndex(y, fy, rh)));
        auto* target = reinterpret_cast<std::uint64_t*>(result.data + result.pixelOffset(0, y));
        for (unsigned int x = 0; x < width; ++x)
            target[x] = source[columns[x]];
    });
    return result;
}

QSize CalculateCropSize(QSize const& size, unsigned int left, unsigned int top, unsigned int right,
                        unsigned int bottom)
{
    const QSize invalid(-1, -1);
    if (size.width() < 0 || size.height() < 0)
        return invalid;
    const std::uint64_t width = unsigned(size.width());
    const std::uint64_t height = unsigned(size.height());
    // The sum is taken in 64 bits, since two large margins could wrap to a small one in 32.
    // Margins that add up to the full width are refused too: 100 columns need left + right of 99
    // or less.
    if (width <= right || width <= left || width <= std::uint64_t(left) + right)
        return invalid;
    if (height <= top || height <= bottom || height <= std::uint64_t(top) + bottom)
        return invalid;
    return QSize(int(width - (std::uint64_t(left) + right)), int(height - (std::uint64_t(top) + bottom)));
}

Image Crop(Image const& image, unsigned int left, unsigned int top, unsigned int right, unsigned int bottom)
{
    const QSize size = CalculateCropSize(QSize(int(image.width), int(image.height)), left, top, right, bottom);
    if (size.width() < 0 || size.height() < 0 || !image.data)
        return Image();
    Image result(unsigned(size.width()), unsigned(size.height()));
    if (!result.data)
        return result;
    const std::size_t rowBytes = std::size_t(result.width) * 8;
    forEachRow(result.height, [&](unsigned int y) {
        // CalculateCropSize made sure that left + result.width and top + result.height stay within
        // the source, so these reads do too.
        std::memcpy(result.data + result.pixelOffset(0, y), image.data + image.pixelOffset(left, y + top), rowBytes);
    });
    return result;
}

Image SubImage(Image const& image, unsigned int x, unsigned int y, unsigned int width, unsigned int height)
{
    // 64-bit ends: a region reaching past the edge is clipped, never wrapped.
    const std::uint64_t regionRight = std::uint64_t(x) + width;
    const std::uint64_t regionBottom = std::uint64_t(y) + height;
    // The margin is 0 when the region reaches the edge or passes it. In a 100-column image, x = 80
    // and width = 50 end at 130, so 20 columns remain; x = 120 leaves nothing and Crop returns an
    // empty image.
    const unsigned int right = image.width > regionRight ? unsigned(image.width - regionRight) : 0;
    const unsigned int bottom = image.height > regionBottom ? unsigned(image.height - regionBottom) : 0;
    Image result = (width == 0 || height == 0) ? Image() : Crop(image, x, y, right, bottom);
    // Crop does not pass the hash on, so it has to be set here.
    result.colorProfileHash = image.colorProfileHash;
    return result;
}

Image SubImage(Image const& image, Vellora::Rect const& rect)
{
    // An invalid rectangle selects nothing.
    if (rect.width() < 0 || rect.height() < 0) {
        Image result;
        result.colorProfileHash = image.colorProfileHash;
        return result;
    }
    return SubImage(image, unsigned(rect.x()), unsigned(rect.y()), unsigned(rect.width()), unsigned(rect.height()));
}

Image HorizontalMirror(Image const& image)
{
    Image result(image.width, image.height);
    if (!result.data || !image.data)
        return result;
    const unsigned int width = image.width;
    forEachRow(image.height, [&](unsigned int y) {
        const auto* source = reinterpret_cast<const std::uint64_t*>(image.data + image.pixelOffset(0, y));
        auto* target = reinterpret_cast<std::uint64_t*>(result.data + result.pixelOffset(0, y));
        // Reverses whole 64-bit pixels, so the columns swap while the four samples in each keep
        // their order.
        std::reverse_copy(source, source + width, target);
    });
    return result;
}

Image VerticalMirror(Image const& image)
{
    Image result(image.width, image.height);
    if (!result.data || !image.data)
        return result;
    const std::size_t rowBytes = std::size_t(image.width) * 8;
    forEachRow(image.height, [&](unsigned int y) {
        // With five rows, row 0 comes from row 4 and row 2 from itself.
        std::memcpy(result.data + result.pixelOffset(0, y), image.data + image.pixelOffset(0, image.height - 1 - y),
                    rowBytes);
    });
    return result;
}

QSize CalculateTranslateSize(QSize const& size, int dx, int dy)
{
    if (size.width() <= 0 || size.height() <= 0)
        return QSize(0, 0);
    // Widened before adding, because a large offset on top of an int side could overflow.
    const std::int64_t width = std::int64_t(size.width()) + std::max(dx, 0);
    const std::int64_t height = std::int64_t(size.height()) + std::max(dy, 0);
    if (!Vellora::IsImageSizeAllowed(std::uint64_t(width), std::uint64_t(height)))
        return QSize(0, 0);
    return QSize(int(width), int(height));
}

// Moving a 100-column image by dx = -30 keeps 100 columns: source columns 30 to 99 land on 0 to 69
// and the rest stay transparent. With dx = 30 the canvas has 130 columns and the image starts at
// column 30.
Image Translate(Image const& image, int dx, int dy)
{
    if (!Vellora::IsImageSizeAllowed(image.width, image.height))
        return Image();
    const QSize size = CalculateTranslateSize(QSize(int(image.width), int(image.height)), dx, dy);
    if (size.isEmpty())
        return Image();
    // A fresh image is already transparent black.
    Image result(unsigned(size.width()), unsigned(size.height()));
    if (!result.data || !image.data)
        return result;

    // Offsets in 64 bits: -dx of the most negative int does not fit an int.
    const std::int64_t firstColumn = dx < 0 ? -std::int64_t(dx) : 0;
    const std::int64_t firstRow = dy < 0 ? -std::int64_t(dy) : 0;
    // The image has moved off the canvas completely. Equality may pass, since rowBytes or rows is
    // then 0 and nothing is copied.
    if (firstColumn > image.width || firstRow > image.height)
        return result;
    const std::size_t rowBytes = std::size_t(image.width - firstColumn) * 8;
    const unsigned int targetColumn = unsigned(std::max(dx, 0));
    const unsigned int rows = unsigned(image.height - firstRow);
    forEachRow(rows, [&](unsigned int i) {
        const unsigned int sourceRow = unsigned(firstRow + i);
        // With dy = -30 the first source row is 30 and lands on row 0; with dy = 20 source row 0
        // lands on row 20.
        const unsigned int targetRow = unsigned(std::int64_t(sourceRow) + dy);
        std::memcpy(result.data + result.pixelOffset(targetColumn, targetRow),
                    image.data + image.pixelOffset(unsigned(firstColumn), sourceRow), rowBytes);
    });
    return result;
}
