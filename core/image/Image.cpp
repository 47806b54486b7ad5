/*
 * Owns the memory of a 16-bit RGBA picture and does the work that touches whole pictures:
 * conversion from QImage, copies, fills, averages and histograms. Constructors and assignments get
 * memory through allocate, which tries recycled memory before a new mapping, and give it back
 * through release. The sizes, byteSize and data have to agree: when memory is refused, allocate
 * sets the sizes to 0 and data to null. Bulk byte work is split into slices of 8 MiB, pixel work
 * into groups of rows.
 */
#include "core/image/Image.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

#include <tbb/combinable.h>

#include "core/image/ImageLimits.h"
#include "core/image/ParallelRows_p.h"
#include "core/image/PixelMapping_p.h"
#include "core/image/RecycledPixelMemory_p.h"
#include "core/image/RunTimeStatistics.h"

namespace Vellora {

namespace {

// Rows per parallel task: large enough that small images stay on one thread.
constexpr unsigned int RowGrain = 64;

// The word has the channels in memory order because it is built with memcpy, and fillRow stores it
// the same way, so the machine's byte order does not matter.
std::uint64_t packPixel(unsigned short r, unsigned short g, unsigned short b, unsigned short a)
{
    const unsigned short pixel[4] = {r, g, b, a};
    std::uint64_t word;
    std::memcpy(&word, pixel, sizeof word);
    return word;
}

void fillRow(unsigned short* row, unsigned int count, std::uint64_t word)
{
    // The index is widened before the multiplication, as a 32-bit i * 4 would wrap from 2^30 on.
    for (unsigned int i = 0; i < count; ++i)
        std::memcpy(row + std::uint64_t(i) * 4, &word, sizeof word);
}

// Pixel memory is committed, filled and copied in slices, one task each: a
// single thread zeroing hundreds of megabytes is what a new image cost, and
// every thread touching its own slice is many times faster.
constexpr std::uint64_t SliceBytes = std::uint64_t(8) << 20;

// Calls work(begin, end) for the byte ranges of `bytes` slice by slice, in parallel.
template <typename Work>
void forEachSlice(std::uint64_t bytes, const Work& work)
{
    // Rounds up, so 20 MiB make three slices, the last cut to 16 ... 20 MiB by the min below. No
    // bytes make no slices.
    const std::uint64_t slices = (bytes + SliceBytes - 1) / SliceBytes;
    ParallelRuns(std::uint64_t(0), slices, std::uint64_t(1), [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t slice = first; slice != last; ++slice)
            work(slice * SliceBytes, std::min(bytes, (slice + 1) * SliceBytes));
    });
}

// Commits the pages of [begin, end); false when the system refuses the memory.
bool commitPages(unsigned char* memory, std::uint64_t begin, std::uint64_t end)
{
#ifdef MADV_POPULATE_WRITE
    // Reports missing memory as an error, where a plain write would end in a fault. EINVAL also
    // comes from a kernel that does not know this advice, and the touching loop takes over. That
    // loop stores zeros, so it must run before any pixels are copied in; volatile keeps its stores
    // from being optimised away.
    if (::madvise(memory + begin, end - begin, MADV_POPULATE_WRITE) == 0)
        return true;
    if (errno != EINVAL) // refused memory: an empty image, not a process killed later
        return false;
#endif
    // Kernels before 5.14: commit the pages by touching one byte in each.
    for (std::uint64_t offset = begin; offset < end; offset += 4096)
        static_cast<volatile unsigned char*>(memory)[offset] = 0;
    return true;
}

// A new mapping of `bytes`, every page committed and zero-filled, then filled
// with a copy of `copyFrom` when given.
void* mapPixelMemory(std::uint64_t bytes, const void* copyFrom)
{
    void* mapping = PixelMapping::map(bytes);
    if (!mapping)
        return nullptr;
    // Below the threshold the calling thread makes the copy itself, and without copyFrom the
    // mapping is returned as map() made it.
    if (bytes < PixelMapping::HugePageThreshold) {
        if (copyFrom)
            std::memcpy(mapping, copyFrom, bytes);
        return mapping;
    }
    auto* memory = static_cast<unsigned char*>(mapping);
    // Set from whichever task fails and read once all slices are through; other slices may still
    // be filled after a refusal.
    std::atomic<bool> refused{false};
    forEachSlice(bytes, [&](std::uint64_t begin, std::uint64_t end) {
        if (!commitPages(memory, begin, end)) {
            refused = true;
            return;
        }
        // Copied while the slice's freshly zeroed pages are still in cache.
        if (copyFrom)
            std::memcpy(memory + begin, static_cast<const unsigned char*>(copyFrom) + begin, end - begin);
    });
    // One refused slice gives up the whole mapping, so the caller sees either complete memory or
    // null.
    if (refused) {
        PixelMapping::unmap(mapping, bytes);
        return nullptr;
    }
    return mapping;
}

// Copies between two images' pixel memories of `bytes`.
void copyPixels(void* target, const void* source, std::uint64_t bytes)
{
    forEachSlice(bytes, [&](std::uint64_t begin, std::uint64_t end) {
        std::memcpy(static_cast<unsigned char*>(target) + begin, static_cast<const unsigned char*>(source) + begin,
                    end - begin);
    });
}

} // namespace

Image::Image() = default;

Image::Image(unsigned int width_, unsigned int height_)
{
    if (!IsImageSizeAllowed(width_, height_))
        return;
    // Set before allocate, which puts both back to 0 when the memory is refused. Set afterwards,
    // they would promise pixels that do not exist.
    width = width_;
    height = height_;
    allocate(ImageByteSize(width, height));
}

Image::Image(QImage image)
{
    if (image.isNull() || !IsImageSizeAllowed(std::uint64_t(image.width()), std::uint64_t(image.height())))
        return;
    // Other formats are converted rather than misread as 32-bit words.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied
        && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);

    // Read after the conversion: if that fails for lack of memory, it returns a null image whose
    // sides are 0.
    width = unsigned(image.width());
    height = unsigned(image.height());
    allocate(ImageByteSize(width, height));
    if (!data)
        return;
    // The threads read through constScanLine, which never detaches; scanLine could copy shared
    // QImage data in the middle of the loop.
    const QImage& source = image;
    ParallelRows(0u, height, RowGrain, [&](unsigned int y) {
        const auto* words = reinterpret_cast<const QRgb*>(source.constScanLine(int(y)));
        unsigned short* target = data + pixelOffset(0, y);
        for (unsigned int x = 0; x < width; ++x) {
            // A QRgb is 0xAARRGGBB as a number, so the shifts find the channels in any byte order.
            // A channel of 128 becomes 32896, and 255 becomes 65535.
            const QRgb word = words[x];
            // c / 255 * 65535 is exactly c * 257.
            target[x * 4 + 0] = (unsigned short)(((word >> 16) & 255) * 257);
            target[x * 4 + 1] = (unsigned short)(((word >> 8) & 255) * 257);
            target[x * 4 + 2] = (unsigned short)((word & 255) * 257);
            target[x * 4 + 3] = (unsigned short)((word >> 24) * 257);
        }
    });
}

Image::Image(const Image& other)
{
    width = other.width;
    height = other.height;
    // With the source passed in, recycled memory is overwritten directly instead of being cleared
    // first.
    allocate(other.byteSize, other.data);
    copyMetadata(other);
}

Image::Image(Image&& other) noexcept
{
    takeFrom(other);
}

Image::~Image()
{
    release();
}

Image& Image::operator=(const Image& other)
{
    if (this == &other)
        return *this;
    // Memory of the same byte size is reused, even for other dimensions.
    bool copied = false;
    // A 4000 x 3000 image takes a 3000 x 4000 one into its 96,000,000 bytes. Otherwise the old
    // memory goes back before the new is requested, so this image never holds both, and allocate
    // has already copied the pixels.
    if (byteSize != other.byteSize) {
        release();
        allocate(other.byteSize, other.data);
        copied = true;
    }
    if (other.byteSize != 0 && !data) {
        width = 0; // the system refused the memory: leave an empty image
        height = 0;
    } else {
        width = other.width;
        height = other.height;
        if (data && !copied)
            copyPixels(data, other.data, byteSize);
    }
    copyMetadata(other);
    return *this;
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this == &other)
        return *this;
    // takeFrom overwrites data, so the old memory has to be given back first. Without the
    // self-check above, this would give away the very pixels about to be taken.
    release();
    takeFrom(other);
    return *this;
}

std::shared_ptr<const Image> Image::toPtr() const
{
    // A deep copy: later changes to this image do not reach the returned one.
    return std::make_shared<const Image>(*this);
}

bool Image::canSafelyResize(unsigned int newWidth, unsigned int newHeight) const
{
    // Pairs each new side with the other side's present length, so neither mixed size overruns the
    // memory. A 4000 x 3000 image refuses 3000 x 4000, although the byte count is equal, because
    // 4000 x 4000 would need 128,000,000 bytes.
    return std::uint64_t(newWidth) * height * 8 <= byteSize && std::uint64_t(width) * newHeight * 8 <= byteSize;
}

bool Image::canSafelyAssignInPlace(const Image& other) const
{
    // Stricter than copy assignment, which reuses memory on equal byte size alone.
    return byteSize == other.byteSize && canSafelyResize(other.width, other.height);
}

void Image::Fill(unsigned short r, unsigned short g, unsigned short b, unsigned short a)
{
    Fill(r, g, b, a, 0, 0, width, height);
}

void Image::Fill(unsigned short r, unsigned short g, unsigned short b, unsigned short a, unsigned int x,
                 unsigned int y, unsigned int w, unsigned int h)
{
    if (!data || x >= width || y >= height)
        return;
    // 64-bit ends: x + w must not wrap past the image.
    const unsigned int right = unsigned(std::min<std::uint64_t>(std::uint64_t(x) + w, width));
    // With y = 10 and h = 4294967295 a 32-bit sum would wrap to 9 and nothing would be filled;
    // this one is cut to height.
    const unsigned int bottom = unsigned(std::min<std::uint64_t>(std::uint64_t(y) + h, height));
    if (right <= x || bottom <= y)
        return;
    const std::uint64_t word = packPixel(r, g, b, a);
    ParallelRows(y, bottom, RowGrain, [&](unsigned int row) { fillRow(data + pixelOffset(x, row), right - x, word); });
}

void Image::FastFill(unsigned short value)
{
    if (!data)
        return;
    // Alpha gets the value too, so 0 gives transparent black. Slice bounds are multiples of 8
    // bytes, so halving them below gives whole 16-bit elements.
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    forEachSlice(byteSize, [&](std::uint64_t begin, std::uint64_t end) {
        if (value == 0)
            std::memset(bytes + begin, 0, end - begin);
        else
            std::fill_n(data + begin / 2, (end - begin) / 2, value);
    });
}

// Averages on a scale of 0 ... 1. A negative x or y moves the window to the edge without
// shortening it: y = -5 with h = 10 reads rows 0 to 9. When nothing is left to read, the result is
// false and r, g and b keep their values.
bool Image::SampleAverageRGB(int x, int y, int w, int h, float& r, float& g, float& b) const
{
    const std::int64_t top = std::clamp<std::int64_t>(y, 0, height);
    const std::int64_t rows = std::min<std::int64_t>(h, std::int64_t(height) - top);
    if (rows < 1)
        return false;
    const std::int64_t left = std::clamp<std::int64_t>(x, 0, width);
    const std::int64_t columns = std::max<std::int64_t>(0, std::min<std::int64_t>(w, std::int64_t(width) - left));
    if (columns == 0)
        return false;

    r = g = b = 0.0f;
    const double weight = 1.0 / (double(rows) * double(columns));
    for (std::int64_t row = top; row < top + rows; ++row) {
        const unsigned short* pixel = data + pixelOffset(unsigned(left), unsigned(row));
        for (std::int64_t column = 0; column < columns; ++column, pixel += 4) {
            // Each step rounds the sum to float, so the result depends on the order of the pixels;
            // splitting the loop among threads could change the last digits.
            r = float(double(r) + pixel[0] / 65535.0 * weight);
            g = float(double(g) + pixel[1] / 65535.0 * weight);
            b = float(double(b) + pixel[2] / 65535.0 * weight);
        }
    }
    return true;
}

void Image::BuildHistogram(Histogram& histogram, bool luminance, bool lightness, bool red, bool green, bool blue,
                           unsigned int bins) const
{
    // Cleared before the checks, so an early return leaves no counts of an earlier image. Vectors
    // not asked for stay empty.
    histogram = Histogram();
    if (width == 0 || height == 0 || bins == 0 || !data)
        return;

    // Maps 65535 to the last bin. With 256 bins the value 1000 lands at 3.89: bin 3 for a colour
    // channel, which truncates, but bin 4 for lightness, which rounds.
    const double scale = double(bins - 1) / 65535.0;
    const unsigned int top = bins - 1;
    const bool wanted[5] = {luminance, lightness, red, green, blue};

    // One pass over the pixels for every requested vector. Counts are integers,
    // so per-thread partial histograms add up to exactly the serial result.
    using Counts = std::array<std::vector<unsigned int>, 5>;
    auto emptyCounts = [&] {
        Counts counts;
        for (int i = 0; i < 5; ++i)
            if (wanted[i])
                counts[i].assign(bins, 0);
        return counts;
    };
    tbb::combinable<Counts> partial(emptyCounts);
    ParallelRows(0u, height, RowGrain, [&](unsigned int row) {
        Counts& counts = partial.local();
        const unsigned short* p = data + pixelOffset(0, row);
        for (unsigned int x = 0; x < width; ++x, p += 4) {
            if (luminance) {
                const float rg = 0.299f * float(p[0]) + 0.587f * float(p[1]);
                // The weights add up to 1, but they are rounded numbers, so the index is capped at
                // the last bin. Changing the mix of float and double can move pixels at a bin's
                // border.
                const auto y = (unsigned int)(double(rg) + 0.114 * double(p[2]));
                ++counts[0][std::min(top, (unsigned int)(y * scale))];
            }
            if (lightness) {
                // The mean of the smallest and largest channel: 1000, 3000 and 2000 give 2000. The
                // sum is made in int and cannot wrap.
                const unsigned int l = (std::min({p[0], p[1], p[2]}) + std::max({p[0], p[1], p[2]})) / 2;
                ++counts[1][(unsigned int)(l * scale + 0.5)];
            }
            for (int c = 0; c < 3; ++c)
                if (wanted[2 + c])
                    ++counts[2 + c][(unsigned int)(p[c] * scale)];
        }
    });

    // Has the same shape as each partial result: a vector nobody asked for has length 0 in both,
    // and the inner loop skips it.
    Counts total = emptyCounts();
    partial.combine_each([&](const Counts& counts) {
        for (int i = 0; i < 5; ++i)
            for (std::size_t b = 0; b < counts[i].size(); ++b)
                total[i][b] += counts[i][b];
    });
    histogram.luminance = std::move(total[0]);
    histogram.lightness = std::move(total[1]);
    histogram.red = std::move(total[2]);
    histogram.green = std::move(total[3]);
    histogram.blue = std::move(total[4]);
}

// Overwrites data without giving it back, so an image that owns memory must call release first.
// copyFrom must hold at least `bytes`.
void Image::allocate(std::uint64_t bytes, const void* copyFrom)
{
    data = nullptr;
    byteSize = 0;
    if (bytes == 0)
        return;
    // Counted before the memory is there; the refusal branch below takes the same amount off
    // again.
    RunTimeStatistics::Add(RunTimeStatistics::ImageMemory, bytes);
    // Each image has its own mapping, committed and zero-filled up front: one
    // an earlier image of the same size gave back, cleared or copied into, or
    // a new one.
    void* memory = RecycledPixelMemory::get().take(bytes);
    // Recycled memory still holds old pixels, so it is either overwritten in full or cleared.
    if (memory) {
        if (copyFrom)
            copyPixels(memory, copyFrom, bytes);
        else
            forEachSlice(bytes, [&](std::uint64_t begin, std::uint64_t end) {
                std::memset(static_cast<unsigned char*>(memory) + begin, 0, end - begin);
            });
    } else {
        memory = mapPixelMemory(bytes, copyFrom);
    }
    if (!memory) {
        RunTimeStatistics::Subtract(RunTimeStatistics::ImageMemory, bytes);
        width = 0;
        height = 0;
        return;
    }
    data = static_cast<unsigned short*>(memory);
    byteSize = bytes;
}

void Image::release()
{
    // An empty image subtracts 0 and gives nothing back, so a second call does no harm.
    RunTimeStatistics::Subtract(RunTimeStatistics::ImageMemory, byteSize);
    if (data)
        RecycledPixelMemory::get().give(data, byteSize);
    data = nullptr;
    byteSize = 0;
}

// Covers what describes the picture apart from its size and pixels. Copies and moves both come
// through here, so a new metadata field left out would be lost in both.
void Image::copyMetadata(const Image& other)
{
    colorProfileHash = other.colorProfileHash;
    cfa = other.cfa;
    filters = other.filters;
    raw = other.raw;
    std::copy(std::begin(other.preMultipliers), std::end(other.preMultipliers), std::begin(preMultipliers));
    std::copy(std::begin(other.cameraMultipliers), std::end(other.cameraMultipliers), std::begin(cameraMultipliers));
    identityMatrix = other.identityMatrix;
    rotation = other.rotation;
    std::memcpy(cfaPattern, other.cfaPattern, sizeof cfaPattern);
    toneCurve = other.toneCurve;
}

void Image::takeFrom(Image& other)
{
    width = other.width;
    height = other.height;
    byteSize = other.byteSize;
    data = other.data;
    copyMetadata(other);
    toneCurve = std::move(other.toneCurve);
    // The source must let go of the pointer, or its destructor would give the same memory back a
    // second time. It ends as an empty image that can be assigned again.
    other.width = 0;
    other.height = 0;
    other.byteSize = 0;
    other.data = nullptr;
    other.toneCurve.reset();
}

} // namespace Vellora
