/*
 * Checks the pixel memory of Image, four 16-bit samples per pixel, from allocation through reuse,
 * copying and moving to release, and then conversion from QImage, filling, averaging and
 * histograms. Many tests read the shared ImageMemory statistic before and after an action and
 * compare the difference, so other images must not come or go in between. An image whose memory is
 * refused is expected to be empty, with zero sides and null data. The tests for that run in a
 * forked child, because the lowered address-space limit would otherwise burden the tests that
 * follow.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/global_control.h>

#include "core/image/Image.h"
#include "core/image/ImageLimits.h"
#include "core/image/RunTimeStatistics.h"

using Vellora::Image;

namespace {

// The figure is unsigned, so a test that expects it to fall has to cast the difference to a signed
// type.
unsigned long imageMemory() { return RunTimeStatistics::Get(RunTimeStatistics::ImageMemory); }

void setPixel(Image& image, unsigned x, unsigned y, unsigned short r, unsigned short g, unsigned short b,
              unsigned short a)
{
    // pixelOffset counts samples, not bytes, as it is added to a pointer to unsigned short.
    // Nothing is checked here: x and y must lie inside an image that has memory.
    unsigned short* p = image.data + image.pixelOffset(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

bool pixelIs(const Image& image, unsigned x, unsigned y, unsigned short r, unsigned short g, unsigned short b,
             unsigned short a)
{
    const unsigned short* p = image.data + image.pixelOffset(x, y);
    return p[0] == r && p[1] == g && p[2] == b && p[3] == a;
}

// Every sample different from its neighbours, so a piece copied to the wrong place shows.
void fillPattern(Image& image)
{
    // byteSize / 2 is the number of 16-bit samples. The product is computed in 64 bits, shifted
    // and cut to 16 bits, which scatters the values: samples 0, 1 and 2 become 0, 61883 and 58231.
    for (std::uint64_t i = 0; i < image.byteSize / 2; ++i)
        image.data[i] = (unsigned short)((i * 2654435761u) >> 13);
}

} // namespace

TEST(ImageMemory, StatisticFollowsEveryAllocation)
{
    struct Case {
        const char* name;
        unsigned width, height;
        unsigned long bytes;
    };
    // A pixel takes 8 bytes, so 100 x 100 gives 80000. A zero side means no memory, yet the other
    // side is kept as requested, unlike a size beyond the limit, which sets both to 0.
    const Case cases[] = {
        {"zero width", 0, 5, 0},
        {"zero height", 7, 0, 0},
        {"100 x 100", 100, 100, 80000},
        {"one pixel", 1, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned long before = imageMemory();
        {
            // The inner block ends the life of both images before the statistic is compared for
            // the last time.
            Image image(c.width, c.height);
            EXPECT_EQ(image.byteSize, c.bytes);
            EXPECT_EQ(image.data == nullptr, c.bytes == 0);
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            EXPECT_EQ(imageMemory() - before, c.bytes);

            Image moved(std::move(image));
            EXPECT_EQ(imageMemory() - before, c.bytes) << "a move allocates nothing";
            // The source must let go of its memory, or both destructors would release the same
            // block.
            EXPECT_EQ(image.byteSize, 0u);
            EXPECT_EQ(image.data, nullptr);
        }
        EXPECT_EQ(imageMemory(), before);
    }
}

TEST(ImageMemory, PeakRemembersTheHighestValueUntilReset)
{
    // ResetPeak lowers the peak to the present value, not to zero, so images still alive elsewhere
    // do not disturb the test.
    RunTimeStatistics::ResetPeak(RunTimeStatistics::ImageMemory);
    const unsigned long before = imageMemory();
    EXPECT_EQ(RunTimeStatistics::Peak(RunTimeStatistics::ImageMemory), before);
    {
        // Both images are alive together, so the peak is 80000 + 800 bytes above the start.
        Image large(100, 100);
        Image small(10, 10);
    }
    {
        // This one needs only 20000 bytes once the others are gone, which must leave the peak
        // alone.
        Image other(50, 50);
    }
    EXPECT_EQ(imageMemory(), before);
    EXPECT_EQ(RunTimeStatistics::Peak(RunTimeStatistics::ImageMemory), before + 80000 + 800);
    RunTimeStatistics::ResetPeak(RunTimeStatistics::ImageMemory);
    EXPECT_EQ(RunTimeStatistics::Peak(RunTimeStatistics::ImageMemory), before);
}

TEST(ImageMemory, NewImageIsTransparentBlack)
{
    Image image(3, 2);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x)
            EXPECT_TRUE(pixelIs(image, x, y, 0, 0, 0, 0));
    EXPECT_EQ(image.colorProfileHash, ColorProfileHash{});
    EXPECT_FALSE(image.raw);
    EXPECT_FALSE(image.cfa);
    EXPECT_EQ(image.filters, 0u);
    EXPECT_EQ(image.toneCurve, nullptr);
}

TEST(ImageMemory, MemoryOfReleasedImagesComesBackClearedOrCopied)
{
    // A new image may get the memory of one of its size just released: it is
    // transparent black all the same, and a copy made in it is exact.
    const struct {
        unsigned width, height;
    } sizes[] = {{3, 2}, {1200, 800}};
    // 3 x 2 takes 48 bytes and 1200 x 800 takes 7,680,000, so small and large allocations are both
    // covered.
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const std::uint64_t samples = std::uint64_t(size.width) * size.height * 4;
        // The painted image is released right before fresh is made, so fresh may receive its
        // memory with the old samples in it. The second round starts after fresh itself has been
        // released.
        for (int round = 0; round < 2; ++round) {
            {
                Image painted(size.width, size.height);
                painted.Fill(1, 2, 3, 4);
            }
            const Image fresh(size.width, size.height);
            ASSERT_NE(fresh.data, nullptr);
            EXPECT_TRUE(std::all_of(fresh.data, fresh.data + samples, [](unsigned short v) { return v == 0; }));
        }
        // The factor is odd, so the 16-bit values repeat only after 65536 samples, and a shifted
        // piece of the copy would show.
        Image source(size.width, size.height);
        for (std::uint64_t i = 0; i < samples; ++i)
            source.data[i] = (unsigned short)(i * 7919);
        {
            // Leaves memory full of nines behind. If the copy gets it and misses a part, the nines
            // are compared with the source and fail.
            Image painted(size.width, size.height);
            painted.Fill(9, 9, 9, 9);
        }
        const Image copy(source);
        ASSERT_NE(copy.data, nullptr);
        EXPECT_TRUE(std::equal(source.data, source.data + samples, copy.data));
    }
}

namespace {

// Whether the kernel hands out transparent huge pages, always or on request.
bool hugePagesOffered()
{
    // The kernel lists all modes and puts the active one in brackets, as in "always [madvise]
    // never". If the file cannot be read the answer is no, and the test using it is skipped.
    QFile file(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    const QByteArray modes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return modes.contains("[always]") || modes.contains("[madvise]");
}

// An address range with end exclusive, and the kernel's word on whether huge pages may back it.
struct Mapping {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool hugePageEligible = false;
};

// The mappings of this process as /proc/self/smaps lists them.
std::vector<Mapping> mappings()
{
    std::vector<Mapping> result;
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // Each mapping starts with a line such as "7f0000200000-7f0000a00000 rw-p ...", followed by
    // lines of the form "Key: value". With the dash at 12 and the space at 25, the two addresses
    // are the 12 characters on either side of the dash.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        bool begins = false;
        bool ends = false;
        if (dash > 0 && space > dash) {
            const std::uintptr_t begin = line.left(dash).toULongLong(&begins, 16);
            const std::uintptr_t end = line.mid(dash + 1, space - dash - 1).toULongLong(&ends, 16);
            // Both parts must read as hexadecimal numbers; otherwise the line is treated as a
            // property of the mapping found last.
            if (begins && ends) {
                result.push_back({begin, end, false});
                continue;
            }
        }
        // The key with its colon is 12 characters long, so the value starts there. Where the
        // kernel does not write this line, the flag stays false.
        if (!result.empty() && line.startsWith("THPeligible:"))
            result.back().hugePageEligible = line.mid(12).trimmed() == "1";
    }
    return result;
}

} // namespace

TEST(ImageMemory, LargeImagesLiveInWholeHugePages)
{
    if (!hugePagesOffered())
        GTEST_SKIP() << "this kernel offers no transparent huge pages";
    constexpr std::uintptr_t HugePage = 2u << 20;
    // Sizes that are no multiple of a huge page: the last one is whole all the
    // same, and goes with the image. The second is beyond what is kept for reuse.
    const struct {
        unsigned width, height;
    } sizes[] = {{1001, 700}, {3001, 3000}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const unsigned long before = imageMemory();
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        {
            Image image(size.width, size.height);
            ASSERT_NE(image.data, nullptr);
            EXPECT_EQ(imageMemory() - before, image.byteSize) << "the statistic counts the image's bytes";
            begin = reinterpret_cast<std::uintptr_t>(image.data);
            // Rounds the byte size up to whole huge pages: 1001 x 700 needs 5,605,600 bytes, which
            // is 2.67 pages of 2 MiB and so becomes 3.
            end = begin + (image.byteSize + HugePage - 1) / HugePage * HugePage;
            EXPECT_EQ(begin % HugePage, 0u);
            const std::vector<Mapping> listed = mappings();
            // Looks for the mapping that contains the first pixel, not one that starts there,
            // because the kernel may join neighbouring mappings into one. For the same reason its
            // end may lie beyond the image's.
            const auto holder = std::find_if(listed.begin(), listed.end(),
                                             [&](const Mapping& m) { return m.begin <= begin && begin < m.end; });
            ASSERT_NE(holder, listed.end());
            EXPECT_GE(holder->end, end);
            EXPECT_TRUE(holder->hugePageEligible);
        }
        EXPECT_EQ(imageMemory(), before);
        // Only the larger size must be gone at once; the smaller one may be kept for reuse, so its
        // mapping is not checked. The addresses are plain numbers here, and two ranges overlap
        // when each begins before the other ends.
        if (size.width == 3001) {
            for (const Mapping& m : mappings())
                EXPECT_FALSE(m.begin < end && begin < m.end) << "a piece of the released mapping stayed";
        }
    }
}

TEST(ImageMemory, SizesBeyondTheGlobalLimitGiveAnEmptyImage)
{
    struct Case {
        unsigned width, height;
    };
    // 65536 x 65536 wraps to 0 in 32-bit arithmetic; 2^29 pixels is just over the limit.
    const Case cases[] = {{65536, 65536}, {1u << 15, 1u << 14}, {std::numeric_limits<unsigned>::max(), 2},
                          {1, 1u << 29}};
    const unsigned long before = imageMemory();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Image image(c.width, c.height);
        // The requested sides are not kept, so code that loops over width and height touches no
        // pixel.
        EXPECT_EQ(image.width, 0u);
        EXPECT_EQ(image.height, 0u);
        EXPECT_EQ(image.byteSize, 0u);
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(imageMemory(), before);
    }
    // 2^14 x (2^15 - 1) is 536,854,528 pixels, 16,384 fewer than the refused 2^29, and still
    // passes.
    EXPECT_TRUE(Vellora::IsImageSizeAllowed(std::uint64_t(1u << 14), std::uint64_t((1u << 15) - 1)));
    // Computed sizes arrive as floating point. NaN compares false with any limit, so a mere "too
    // large" test would let it through, and converting NaN, or a value as large as 1e30, to an
    // integer is undefined.
    EXPECT_FALSE(Vellora::IsComputedImageSizeAllowed(std::nan(""), 1.0));
    EXPECT_FALSE(Vellora::IsComputedImageSizeAllowed(-1.0, 1.0));
    EXPECT_FALSE(Vellora::IsComputedImageSizeAllowed(1e30, 1e30));
}

TEST(ImageMemory, RefusedMemoryGivesAnEmptyImageAndUndoesTheStatistic)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    // In a child process whose address space cannot grow by 512 MB, a 512 MB
    // image comes out empty with the statistic unchanged; small images still work.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test framework, or the remaining tests would run twice.
    // It leaves through _exit, which skips exit handlers and the output buffers inherited from the
    // parent, and reports by code: 0 for success, 1 for a failed check, 3 when the setup failed.
    if (child == 0) {
        // The present limits are read first so that only the soft one changes and the hard one is
        // passed back as it was.
        rlimit limit = {};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 256ull << 20; // below what the process already holds plus 512 MB
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        const unsigned long before = imageMemory();
        // 8192 x 8192 is 2^26 pixels, well under the size limit of about 2^29, so it is the
        // allocation that fails here and not the size check. At 8 bytes a pixel it asks for 512
        // MiB.
        Image big(8192, 8192);
        bool ok = big.width == 0 && big.height == 0 && big.data == nullptr && big.byteSize == 0;
        // Compared before the next image is made, so the figure shows only what the failed
        // allocation left behind.
        ok = ok && imageMemory() == before;
        Image assigned(1, 1);
        assigned = Image(16, 16);
        ok = ok && assigned.width == 16;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal, for instance after writing through a null pointer, did not exit
    // normally and is caught here before its code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(ImageMemory, RefusedMemoryGivesAnEmptyCopy)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    // The source is made first; then the address space may not grow at all.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The scheduler starts its threads lazily, each new one starting the
        // next; one started after the limit falls gets no stack, and the
        // scheduler ends the process. The child's loops stay on its own thread.
        tbb::global_control serialLoops(tbb::global_control::max_allowed_parallelism, 1);
        Image source(4096, 4096); // 128 MB
        if (!source.data)
            ::_exit(3);
        rlimit limit = {};
        ::getrlimit(RLIMIT_AS, &limit);
        // The source alone takes 128 MiB, so with the rest of the process the limit is already
        // exceeded. Memory held stays usable; only further growth of the address space is refused.
        limit.rlim_cur = 128ull << 20;
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        // Read after the source exists, so its bytes are part of the starting value and both
        // failed copies must add nothing.
        const unsigned long before = imageMemory();
        Image copy(source);
        bool ok = copy.width == 0 && copy.height == 0 && copy.data == nullptr && copy.byteSize == 0;
        // Covers the second path: copy assignment must cope with refused memory just as the copy
        // constructor does.
        Image assigned;
        assigned = source;
        ok = ok && assigned.width == 0 && assigned.height == 0 && assigned.data == nullptr;
        ok = ok && imageMemory() == before;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(ImageCopy, DeepCopySharesOnlyTheToneCurve)
{
    Image source(2, 2);
    setPixel(source, 1, 1, 10, 20, 30, 40);
    // A new image has raw, cfa and filters unset and no tone curve, so a copy that forgot one of
    // these would show the default instead.
    source.colorProfileHash[0] = 7;
    source.raw = true;
    source.cfa = true;
    source.filters = 0x94949494;
    source.rotation = 3;
    source.cameraMultipliers[1] = 2.5f;
    source.cfaPattern[5][5] = 2;
    source.toneCurve = std::make_shared<const std::vector<Vellora::CubicBezierSpline::Point>>(
        std::vector<Vellora::CubicBezierSpline::Point>{{0, 0}, {65535, 65535}});

    const unsigned long before = imageMemory();
    Image copy(source);
    // 2 x 2 pixels of 8 bytes; the shared tone curve is not part of this figure.
    EXPECT_EQ(imageMemory() - before, 32u);
    EXPECT_NE(copy.data, source.data);
    EXPECT_TRUE(pixelIs(copy, 1, 1, 10, 20, 30, 40));
    EXPECT_EQ(copy.colorProfileHash, source.colorProfileHash);
    EXPECT_TRUE(copy.raw);
    EXPECT_TRUE(copy.cfa);
    EXPECT_EQ(copy.filters, 0x94949494u);
    EXPECT_EQ(copy.rotation, 3u);
    EXPECT_EQ(copy.cameraMultipliers[1], 2.5f);
    EXPECT_EQ(copy.cfaPattern[5][5], 2);
    EXPECT_EQ(copy.toneCurve, source.toneCurve) << "the tone curve is shared, not copied";

    // Writing to the copy and reading the source again proves that the two do not share pixels.
    setPixel(copy, 1, 1, 1, 1, 1, 1);
    EXPECT_TRUE(pixelIs(source, 1, 1, 10, 20, 30, 40));

    // toPtr makes another deep copy, and the source keeps its own pixels.
    Vellora::ImagePtr shared = source.toPtr();
    EXPECT_NE(shared->data, source.data);
    EXPECT_TRUE(pixelIs(*shared, 1, 1, 10, 20, 30, 40));
}

TEST(ImageCopy, LargeImagesCopyExactly)
{
    // 11,995,992 bytes, which is two pieces of 4 MiB and a partial third, so both the joins and
    // the short end are compared.
    Image source(1501, 999);
    fillPattern(source);
    source.colorProfileHash[3] = 9;
    source.raw = true;
    const unsigned long before = imageMemory();
    const Image copy(source);
    EXPECT_EQ(imageMemory() - before, source.byteSize);
    ASSERT_NE(copy.data, nullptr);
    EXPECT_NE(copy.data, source.data);
    EXPECT_EQ(copy.width, 1501u);
    EXPECT_EQ(copy.height, 999u);
    EXPECT_EQ(copy.byteSize, source.byteSize);
    EXPECT_EQ(std::memcmp(copy.data, source.data, source.byteSize), 0);
    EXPECT_EQ(copy.colorProfileHash, source.colorProfileHash);
    EXPECT_TRUE(copy.raw);
}

TEST(ImageCopy, AssignmentReusesMemoryOfTheSameByteSize)
{
    struct Case {
        const char* name;
        unsigned fromWidth, fromHeight, toWidth, toHeight;
        bool reused;
        long statisticChange;
    };
    // The change is the new byte size minus the old one, such as 128 - 48 for 4 x 4 onto 3 x 2.
    // Reuse depends on equal byte size, not on equal shape, and memory that is too large is
    // replaced as well, not kept with a smaller image in it.
    const Case cases[] = {
        {"2x3 onto 3x2 keeps the memory", 2, 3, 3, 2, true, 0},
        {"4x4 onto 3x2 replaces it", 4, 4, 3, 2, false, 128 - 48},
        {"1x1 onto 4x4 shrinks it", 1, 1, 4, 4, false, 8 - 128},
        {"empty onto 2x2 frees it", 0, 3, 2, 2, false, -32},
        // Large copies are committed and copied in pieces of 4 MiB; the last one is partial.
        {"1500x1000 onto 2x2 takes new memory", 1500, 1000, 2, 2, false, 12000000 - 32},
        {"1000x1500 onto 1500x1000 keeps the memory", 1000, 1500, 1500, 1000, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image from(c.fromWidth, c.fromHeight);
        fillPattern(from);
        Image to(c.toWidth, c.toHeight);
        const unsigned short* memoryBefore = to.data;
        const unsigned long before = imageMemory();

        to = from;
        // When memory shrinks the unsigned difference wraps around; the cast turns it back into a
        // negative number such as -32.
        EXPECT_EQ(long(imageMemory() - before), c.statisticChange);
        if (c.reused) { // a new mapping may land at the old address: only reuse is checked this way
            EXPECT_EQ(to.data, memoryBefore);
        }
        EXPECT_EQ(to.width, c.fromWidth);
        EXPECT_EQ(to.height, c.fromHeight);
        EXPECT_EQ(to.byteSize, from.byteSize);
        // An empty image has null data, which memcmp must not be given even for a length of 0.
        if (to.byteSize) {
            EXPECT_EQ(std::memcmp(to.data, from.data, to.byteSize), 0);
        }
    }
}

TEST(ImageCopy, SelfAssignmentAndMoveAssignment)
{
    Image image(2, 2);
    image.Fill(9, 9, 9, 9);
    const unsigned short* memory = image.data;
    // Both names mean the same object, so an assignment that released its target first would
    // destroy its own source.
    Image& alias = image;
    image = alias;
    EXPECT_EQ(image.data, memory);
    EXPECT_TRUE(pixelIs(image, 1, 1, 9, 9, 9, 9));

    image = std::move(alias);
    EXPECT_EQ(image.data, memory) << "moving onto itself keeps the pixels";

    // The starting value includes the 32 bytes of image. The target adds 800, and the move gives
    // those back and takes over the 32, so the figure returns to where it began.
    const unsigned long before = imageMemory();
    Image target(10, 10);
    target = std::move(image);
    EXPECT_EQ(imageMemory(), before) << "the target's own memory is released, the source's taken";
    EXPECT_EQ(target.data, memory);
    EXPECT_EQ(target.width, 2u);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.data, nullptr);
}

TEST(ImageCopy, SafeResizeAndAssignInPlace)
{
    Image image(4, 2); // 64 bytes
    struct Case {
        unsigned width, height;
        bool resize;
    };
    // Neither side may grow, even when the bytes would suffice: 8 x 1 and 2 x 4 need the same 64
    // bytes as 4 x 2 and are still refused.
    const Case cases[] = {{4, 2, true}, {2, 2, true}, {8, 1, false}, {2, 4, false}, {1, 8, false}};
    for (const Case& c : cases)
        EXPECT_EQ(image.canSafelyResize(c.width, c.height), c.resize) << c.width << " x " << c.height;

    // Assigning in place is stricter than resizing: 2 x 2 may be resized to, as shown above, but
    // not assigned in place.
    EXPECT_TRUE(image.canSafelyAssignInPlace(Image(4, 2)));
    EXPECT_FALSE(image.canSafelyAssignInPlace(Image(2, 4)));
    EXPECT_FALSE(image.canSafelyAssignInPlace(Image(8, 1)));
    EXPECT_FALSE(image.canSafelyAssignInPlace(Image(2, 2)));
}

TEST(ImageFromQImage, ConvertsEightBitWordsToSixteenBitSamples)
{
    struct Case {
        const char* name;
        QImage::Format format;
        QRgb word;
        unsigned short r, g, b, a;
    };
    // An 8-bit value is multiplied by 257, so 255 becomes 65535 and 128 becomes 32896. Colours are
    // neither multiplied nor divided by alpha: the half-transparent red keeps 65535, and the
    // premultiplied word keeps 32896.
    const Case cases[] = {
        {"half-transparent red", QImage::Format_ARGB32, qRgba(255, 0, 0, 128), 65535, 0, 0, 32896},
        {"premultiplied words stay as they are", QImage::Format_ARGB32_Premultiplied, 0x80800000u, 32896, 0, 0,
         32896},
        {"opaque mid grey", QImage::Format_RGB32, qRgb(128, 128, 128), 32896, 32896, 32896, 65535},
        {"black transparent", QImage::Format_ARGB32, qRgba(0, 0, 0, 0), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage qimage(1, 1, c.format);
        // Writing the word straight into the bits fixes exactly what is stored, with no conversion
        // by QImage on the way.
        reinterpret_cast<QRgb*>(qimage.bits())[0] = c.word;
        Image image(qimage);
        ASSERT_EQ(image.width, 1u);
        EXPECT_TRUE(pixelIs(image, 0, 0, c.r, c.g, c.b, c.a));
        EXPECT_EQ(image.colorProfileHash, ColorProfileHash{});
    }
}

TEST(ImageFromQImage, OtherFormatsAreConvertedAndNullGivesEmpty)
{
    // This format has three bytes per pixel, and QImage pads its rows to multiples of four bytes,
    // here from 9 to 12, so the rows cannot be read as 32-bit words without converting them.
    QImage rgb888(3, 2, QImage::Format_RGB888);
    rgb888.fill(QColor(255, 0, 0));
    Image image(rgb888);
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    EXPECT_TRUE(pixelIs(image, 2, 1, 65535, 0, 0, 65535));

    // Rows of an image whose width is not a multiple of anything in particular.
    QImage odd(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            odd.setPixel(x, y, qRgba(x * 50, y * 100, 7, 255));
    Image fromOdd(odd);
    // At x = 4 and y = 2 red is 4 * 50 and green 2 * 100, both 200, each then multiplied by 257.
    // The last pixel of the last row would be wrong first if the row length were miscounted.
    EXPECT_TRUE(pixelIs(fromOdd, 4, 2, 200 * 257, 200 * 257, 7 * 257, 65535));

    Image empty{QImage()};
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.byteSize, 0u);
}

TEST(ImageFill, RectanglesAreClippedToTheImage)
{
    struct Case {
        const char* name;
        unsigned x, y, w, h;
        int left, top, right, bottom; // filled region, right/bottom exclusive; left -1 = nothing
    };
    // A start at or past the width or height fills nothing, and a rectangle that reaches too far
    // is cut at the edge. In the last row 1 + 0xffffffff is 0 in 32 bits, so a right edge computed
    // that way would fill nothing instead of reaching 4.
    const Case cases[] = {
        {"inside", 1, 1, 2, 1, 1, 1, 3, 2},
        {"x at the width", 4, 0, 2, 2, -1, 0, 0, 0},
        {"y at the height", 0, 3, 2, 2, -1, 0, 0, 0},
        {"zero width", 1, 1, 0, 2, -1, 0, 0, 0},
        {"past the right and bottom", 2, 1, 100, 100, 2, 1, 4, 3},
        {"sum wraps in 32 bits", 1, 1, 0xffffffffu, 0xffffffffu, 1, 1, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(4, 3);
        image.Fill(1, 2, 3, 4, c.x, c.y, c.w, c.h);
        // All twelve pixels are compared, so paint outside the region is caught as well as a gap
        // inside it.
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 4; ++x) {
                const bool inside = c.left >= 0 && int(x) >= c.left && int(x) < c.right && int(y) >= c.top
                                    && int(y) < c.bottom;
                EXPECT_TRUE(inside ? pixelIs(image, x, y, 1, 2, 3, 4) : pixelIs(image, x, y, 0, 0, 0, 0))
                    << x << "," << y;
            }
    }
}

TEST(ImageFill, WholeImageAndFastFill)
{
    Image image(300, 200); // several row chunks
    image.Fill(65535, 1, 2, 3);
    EXPECT_TRUE(pixelIs(image, 0, 0, 65535, 1, 2, 3));
    EXPECT_TRUE(pixelIs(image, 299, 199, 65535, 1, 2, 3));
    // FastFill takes one value for all four samples, alpha included, which is why pixelIs expects
    // it four times.
    image.FastFill(77);
    EXPECT_TRUE(pixelIs(image, 150, 100, 77, 77, 77, 77));
    image.FastFill(0);
    EXPECT_TRUE(pixelIs(image, 299, 199, 0, 0, 0, 0));

    // Both fills must accept an image without memory and leave it so.
    Image empty;
    empty.Fill(1, 1, 1, 1);
    empty.FastFill(1);
    EXPECT_EQ(empty.data, nullptr);
}

TEST(ImageAverage, ClippedRectangles)
{
    Image image(4, 2);
    image.Fill(65535, 0, 32768, 7);
    // Columns 0 and 1 keep the first fill and columns 2 and 3 are green. Over the whole image red
    // and green therefore average to one half, and blue to 16384 / 65535.
    image.Fill(0, 65535, 0, 7, 2, 0, 2, 2); // right half green

    struct Case {
        const char* name;
        int x, y, w, h;
        bool ok;
        float r, g, b;
    };
    // No average can be negative, so finding -1 afterwards proves that a refused call left the
    // outputs untouched.
    const float unset = -1.0f;
    // The left and right edges are treated differently. A start at x = -5 is moved to 0 and keeps
    // its width of 2, although columns -5 and -4 lie wholly outside. At the right the rectangle is
    // shortened: from x = 3 with width 10 only column 3 remains.
    const Case cases[] = {
        {"one pixel", 0, 0, 1, 1, true, 1.0f, 0.0f, 32768.0f / 65535.0f},
        {"whole image", 0, 0, 4, 2, true, 0.5f, 0.5f, 16384.0f / 65535.0f},
        {"moved to the left edge, not shortened", -5, 0, 2, 2, true, 1.0f, 0.0f, 32768.0f / 65535.0f},
        {"past the right edge", 3, 0, 10, 10, true, 0.0f, 1.0f, 0.0f},
        {"wholly right of the image", 4, 0, 2, 2, false, unset, unset, unset},
        {"wholly below", 0, 2, 2, 2, false, unset, unset, unset},
        {"zero width", 0, 0, 0, 2, false, unset, unset, unset},
        {"negative height", 0, 0, 2, -1, false, unset, unset, unset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float r = unset, g = unset, b = unset;
        EXPECT_EQ(image.SampleAverageRGB(c.x, c.y, c.w, c.h, r, g, b), c.ok);
        EXPECT_NEAR(r, c.r, 1e-6);
        EXPECT_NEAR(g, c.g, 1e-6);
        EXPECT_NEAR(b, c.b, 1e-6);
    }
}

TEST(ImageHistogram, BinsOfSinglePixels)
{
    struct Case {
        const char* name;
        unsigned short r, g, b;
        unsigned bins;
        unsigned luminance, lightness, red, green, blue;
    };
    // The channel bins agree with value * 255 / 65535 cut to an integer: 32768 gives 127.5 and bin
    // 127, and 65534 gives 254.996 and bin 254. Lightness rounds these two greys up instead, to
    // 128 and 255. For pure red it lies halfway between the largest and smallest component, while
    // luminance weights the channels and gives 76. With one bin, whatever the value, the index is
    // 0.
    const Case cases[] = {
        {"pure red", 65535, 0, 0, 256, 76, 127, 255, 0, 0},
        {"mid grey", 32768, 32768, 32768, 256, 127, 128, 127, 127, 127},
        {"white", 65535, 65535, 65535, 256, 255, 255, 255, 255, 255},
        {"just below white", 65534, 65534, 65534, 256, 254, 255, 254, 254, 254},
        {"one bin", 1000, 50000, 65535, 1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(1, 1);
        image.Fill(c.r, c.g, c.b, 0);
        Image::Histogram h;
        image.BuildHistogram(h, true, true, true, true, true, c.bins);
        const std::pair<const std::vector<unsigned>*, unsigned> expected[] = {
            {&h.luminance, c.luminance}, {&h.lightness, c.lightness}, {&h.red, c.red},
            {&h.green, c.green},         {&h.blue, c.blue}};
        for (const auto& [bins, bin] : expected) {
            ASSERT_EQ(bins->size(), c.bins);
            // A single pixel adds one count to each vector, so all the other bins must be zero and
            // not just the expected one filled.
            for (unsigned i = 0; i < c.bins; ++i)
                EXPECT_EQ((*bins)[i], i == bin ? 1u : 0u) << "bin " << i;
        }
    }
}

TEST(ImageHistogram, RequestedVectorsOnlyAndLargeImagesCountEveryPixel)
{
    Image image(1000, 700);
    image.Fill(0, 0, 0, 65535);
    // The top 100 of 700 rows turn white: 100,000 pixels for the last bin, leaving 600,000 black
    // ones for the first.
    image.Fill(65535, 65535, 65535, 65535, 0, 0, 1000, 100);

    Image::Histogram h;
    h.lightness.assign(5, 9);
    // The flags ask for red and blue only; the vectors not asked for come back empty rather than
    // full of zeros.
    image.BuildHistogram(h, false, false, true, false, true, 16);
    EXPECT_TRUE(h.luminance.empty());
    EXPECT_TRUE(h.lightness.empty()) << "counts held before are cleared";
    EXPECT_TRUE(h.green.empty());
    ASSERT_EQ(h.red.size(), 16u);
    EXPECT_EQ(h.red[0], 600000u);
    EXPECT_EQ(h.red[15], 100000u);
    EXPECT_EQ(h.blue, h.red);

    // Zero bins is accepted, and it clears the counts that the call before left in red.
    image.BuildHistogram(h, true, true, true, true, true, 0);
    EXPECT_TRUE(h.red.empty());
    EXPECT_TRUE(h.luminance.empty());

    // Without pixels the vectors are empty although 256 bins are asked for, so a reader must check
    // the size before indexing.
    Image().BuildHistogram(h, true, true, true, true, true, 256);
    EXPECT_TRUE(h.red.empty());
}
