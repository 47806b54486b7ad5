// Side by side with libvips: the same 6000 x 4000 16-bit RGBA picture handed to
// both libraries, each operation timed to a finished image in memory (libvips:
// the pipeline written with vips_image_write_to_memory; ours including the
// allocation of its result), at 1, 2 and all threads (libvips through
// vips_concurrency_set, ours through oneTBB's global_control). The two sides
// alternate within interleaved rounds, so that load from elsewhere on the machine
// hits both alike; each figure is the median of the rounds, with its spread.
//
// The outputs are compared too: the mean difference of ours from libvips's in
// 16-bit units, and a checksum of ours at every thread count, so that a speed-up
// that changes results shows.
//
// The slow rows (PNG and JPEG encoding, the PNG round trip) run at most five
// rounds. JPEG decoding is timed on a smooth, photo-like picture as well.
// The last column sets ours at each thread count against libvips at the
// first (1 thread unless --threads says otherwise).
//
//   build/bench/bench_vips_comparison [--rounds=N] [--filter=TEXT|TEXT...] [--threads=1,2,...]
//
// --threads replaces the thread counts 1, 2 and all (under `taskset -c 0,1`
// "all" is 2 again: --threads=1,2 measures each once).
#include <vips/vips.h>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lcms2.h>
#include <unistd.h>

#include "bench/support/BenchSupport.h"
#include "bench/support/LittleCMSRows.h"
#include "core/image/ParallelRows_p.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "core/ops/ColorConversion.h"
#include "core/ops/CurveUtilities.h"
#include "core/ops/Rotate.h"
#include "core/ops/Scale.h"

namespace {

using Clock = std::chrono::steady_clock;

// A finished picture of either side, kept alive by `owner`: interleaved samples
// of `bands` channels, 8 or 16 bits, rows back to back. `order` names the
// channel that holds red, green, blue and alpha (-1: none).
struct Output {
    // The pointer is type-erased, so a Vellora image, a QImage and a buffer from libvips can all
    // be held here, each freed by the deleter it was created with. Copies of an Output share the
    // same pixels.
    std::shared_ptr<void> owner;
    // Points into what `owner` holds and is valid only as long as it. Null means that there is no
    // picture: a libvips step failed, or the row writes a file and returns an empty Output.
    const unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    int bands = 0;
    // Bytes per sample, not per pixel. sampleAt reads 1 as 8 bits and anything else as 16.
    int bytes = 2;
    int order[4] = {0, 1, 2, 3};
};

// Takes the image by value, so a caller that passes a temporary or moves its image in hands over
// the result instead of keeping a second one alive.
Output ofImage(Vellora::Image image)
{
    // The image goes to the heap before its data pointer is read. The pointer then stays right
    // however often the Output is moved or copied.
    auto owner = std::make_shared<Vellora::Image>(std::move(image));
    Output out;
    out.data = reinterpret_cast<const unsigned char*>(owner->data);
    out.width = int(owner->width);
    out.height = int(owner->height);
    out.bands = 4;
    out.owner = owner;
    return out;
}

// QImage::Format_ARGB32_Premultiplied on x86: B, G, R, A bytes.
Output ofQImage(QImage image)
{
    // constBits() does not detach, so no pixel copy is added to the timed run. Four bytes per
    // pixel also leave no padding at the end of a row, which the back-to-back rule of Output
    // needs.
    auto owner = std::make_shared<QImage>(std::move(image));
    Output out;
    out.data = owner->constBits();
    out.width = owner->width();
    out.height = owner->height();
    out.bands = 4;
    out.bytes = 1;
    // Red is byte 2 and blue is byte 0. Green and alpha keep their default places 1 and 3, which
    // makes the order {2, 1, 0, 3}.
    out.order[0] = 2;
    out.order[2] = 0;
    out.owner = owner;
    return out;
}

// Writes a libvips pipeline's result to memory; the pipeline's images are released.
Output ofVips(VipsImage* image, std::initializer_list<VipsImage*> pipeline)
{
    // Stays empty when a step failed, so callers see a null `data` and carry on with the other
    // rows.
    Output out;
    size_t size = 0;
    // libvips works lazily: the calls that build a pipeline mostly just describe it, and the
    // pixels are computed here. This write therefore has to happen inside the timed function. A
    // null `image` stands for a step that could not be built and goes to the error branch.
    void* memory = image ? vips_image_write_to_memory(image, &size) : nullptr;
    if (memory) {
        // libvips allocates this buffer with GLib, so g_free has to release it, not free or
        // delete.
        out.owner = std::shared_ptr<void>(memory, g_free);
        out.data = static_cast<const unsigned char*>(memory);
        // The header fields are read before the loop below drops the references, since `image` is
        // normally one of the pipeline's entries and may be gone afterwards.
        out.width = image->Xsize;
        out.height = image->Ysize;
        out.bands = image->Bands;
        out.bytes = int(vips_format_sizeof(image->BandFmt));
        // A three-band result gets {0, 1, 2, -1}, so its missing alpha is left out of the
        // comparison instead of being read from the next pixel.
        for (int c = 0; c < 4; ++c)
            out.order[c] = c < out.bands ? c : -1;
    } else {
        // The error buffer accumulates text, so it is cleared after printing. Otherwise the next
        // failure would print this one again.
        std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
        vips_error_clear();
    }
    // Entries may be null when a step was never made. `image` itself is released only because
    // callers list it here, so a new row must name each image it creates, once.
    for (VipsImage* step : pipeline)
        if (step)
            g_object_unref(step);
    return out;
}

// Sample `c` (red, green, blue, alpha) of pixel (x, y) in 16-bit units; -1 when absent.
double sampleAt(const Output& o, int x, int y, int c)
{
    // Maps the colour channel to its place in memory: for the display picture, red (c = 0) is read
    // from band 2.
    const int band = o.order[c];
    if (band < 0 || band >= o.bands)
        return -1;
    // The row is widened to 64 bits first, so the whole product is computed in 64 bits and large
    // pictures do not overflow an int.
    const std::uint64_t index = (std::uint64_t(y) * o.width + x) * o.bands + band;
    // 257 spreads 8 bits over the full 16-bit range exactly: 0 stays 0 and 255 becomes 65535.
    if (o.bytes == 1)
        return o.data[index] * 257.0;
    // Copied out with memcpy because `data` is a byte pointer; this avoids reading it through a
    // pointer of another type.
    std::uint16_t v;
    std::memcpy(&v, o.data + index * 2, 2);
    return v;
}

// Mean absolute difference over the channels both have, on the centred region
// both cover; NaN when there is nothing to compare.
double meanDifference(const Output& a, const Output& b)
{
    // Covers a libvips failure on either side. The NaN reaches the output table as it is and does
    // not pass for a difference of 0.
    if (!a.data || !b.data)
        return std::nan("");
    // The sizes can differ by a few pixels, as when two libraries round a rotated bounding box
    // differently. The common size is compared.
    const int width = std::min(a.width, b.width);
    const int height = std::min(a.height, b.height);
    // Half of the surplus is skipped on each side. With widths of 6002 and 6000, ax is 1 and bx is
    // 0, so column 1 of `a` is held against column 0 of `b`.
    const int ax = (a.width - width) / 2, ay = (a.height - height) / 2;
    const int bx = (b.width - width) / 2, by = (b.height - height) / 2;
    double sum = 0;
    std::uint64_t count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                const double p = sampleAt(a, ax + x, ay + y, c);
                const double q = sampleAt(b, bx + x, by + y, c);
                // A channel missing on one side adds to neither the sum nor the count, so an RGB
                // result is averaged over three channels.
                if (p < 0 || q < 0)
                    continue;
                sum += std::fabs(p - q);
                ++count;
            }
    return count ? sum / double(count) : std::nan("");
}

// A quick hash for telling whether two results are byte for byte the same, not for anything
// stronger. It takes eight bytes at a time because it runs over a whole picture for each row and
// thread count. An empty Output gives 0.
std::uint64_t checksum(const Output& o)
{
    if (!o.data)
        return 0;
    const std::uint64_t bytes = std::uint64_t(o.width) * o.height * o.bands * o.bytes;
    // The byte count is mixed into the start value, so pictures of different total size start from
    // different states.
    std::uint64_t hash = 0xcbf29ce484222325ull ^ bytes;
    std::uint64_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, o.data + i, 8);
        hash = (hash ^ word) * 0x100000001b3ull;
        // A multiplication carries changes only towards the higher bits. The shift brings them
        // back down, so that they affect the low bits of the following steps too.
        hash ^= hash >> 29;
    }
    // Up to seven bytes can remain. A 16-bit RGBA picture has eight bytes per pixel and leaves
    // none, while an 8-bit RGBA one with an odd number of pixels leaves four.
    for (; i < bytes; ++i)
        hash = (hash ^ o.data[i]) * 0x100000001b3ull;
    return hash;
}

// In one read of the file's size: a character at a time took a second for the
// round trip's file, charged to our side.
std::vector<unsigned char> readAll(const std::string& path)
{
    // Opening at the end makes tellg() return the file's size. For a file that cannot be opened
    // the vector stays empty, and the seek and read below do nothing on the failed stream.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> bytes(in ? std::size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Replaces what the file held. The stream is flushed and closed when the function returns, so the
// path can be handed straight to libvips or readAll.
void writeAll(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Takes over the open profile: it is closed here and the caller must not use the handle again.
// Returns the path of the written file, which is how libvips is given a profile.
std::string profileFile(const std::string& directory, const std::string& name, void* profile)
{
    std::vector<unsigned char> bytes;
    // The bytes have to be taken out before the profile is closed in the next step.
    Vellora::GetICCProfileData(profile, bytes);
    cmsCloseProfile(profile);
    const std::string path = directory + "/" + name;
    writeAll(path, bytes);
    return path;
}

// Wraps bytes already in memory in the record type that the store's Read functions take, so that a
// decoder can be timed without any file access. Only `data` is filled in.
std::shared_ptr<ResourceEngine::ImageInfo> recordOf(std::vector<unsigned char> bytes)
{
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    record->data = std::move(bytes);
    return record;
}

// Reads back the files of the TIFF encoding row, ours and libvips's alike. With one decoder for
// both, a difference comes from what was written. It is not part of a timed run.
Vellora::Image decodeTIFF(const std::string& path)
{
    Vellora::Image image;
    ResourceEngine::ReadTIFF(recordOf(readAll(path)), image, nullptr, EmbeddedColorProfileHash);
    return image;
}

// A photo's kind of picture, where the bench's noise is the hardest case for an
// entropy decoder: broad colour gradients with fine, mild texture over them
// (a ripple and a little noise), as skies, skin and walls are.
Vellora::Image smoothPicture(unsigned int width, unsigned int height)
{
    // Built from fixed formulas and a fixed seed, so each run of the program decodes the same
    // picture.
    Vellora::Image image(width, height);
    std::uint32_t state = 7;
    for (unsigned int y = 0; y < height; ++y) {
        unsigned short* row = image.data + std::uint64_t(y) * width * 4;
        const double fy = double(y) / height;
        for (unsigned int x = 0; x < width; ++x) {
            // An xorshift generator: three shifts give the next value. Its state must not start at
            // zero, since zero would reproduce itself for ever and the noise would be constant.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const double fx = double(x) / width;
            // The ripple adds at most 0.02 either way. The low byte of `state`, 0 to 255, becomes
            // -1 to just under 1 and is scaled to about 0.006, so the texture stays within roughly
            // 0.026.
            const double texture =
                0.02 * std::sin(x * 0.07) * std::cos(y * 0.05) + (int(state & 0xff) - 128) / 128.0 * 0.006;
            // Red runs between 0.1 and 0.9, green between 0.1 and 0.7 and blue between 0.05 and
            // 0.55. Even with the texture added they stay inside 0 to 1, so the clamp below does
            // not flatten any area.
            const double colour[3] = {0.5 + 0.4 * std::sin(fx * 5 + fy * 2), 0.4 + 0.3 * std::cos(fy * 4 - fx),
                                      0.3 + 0.25 * std::sin((fx + fy) * 7)};
            // The same texture value goes to all three channels, so it varies the brightness and
            // hardly the hue.
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = (unsigned short)std::clamp(int((colour[c] + texture) * 65535), 0, 65535);
            row[x * 4 + 3] = 65535;
        }
    }
    return image;
}

// As the application opens a file: read by the store, decoded keeping its profile.
Vellora::Image decodePNG(const std::string& path)
{
    // This has two uses: in the round trip row it is part of our timed run, file reading included,
    // and for the encoding rows it reads back both sides' files untimed.
    Vellora::Image image;
    ResourceEngine::ImportPNG(QString::fromStdString(path), image);
    return image;
}

// Reads back both sides' files of the JPEG encoding row, untimed. The decoding rows call ReadJPEG
// themselves on bytes that are already in memory.
Vellora::Image decodeJPEG(const std::string& path)
{
    Vellora::Image image;
    ResourceEngine::ReadJPEG(recordOf(readAll(path)), image, nullptr, EmbeddedColorProfileHash);
    return image;
}

// One operation, in both libraries. The functions are called again for each round and thread
// count, so they must not use up or change their inputs.
struct Row {
    std::string name;
    // The timed work of our side; everything done in here counts, including making the result.
    std::function<Output()> ours;
    std::function<Output()> vips;
    // For operations that write files: the pictures to compare, read back afterwards.
    std::function<Output()> oursWritten;
    // Must be set whenever `oursWritten` is: main tests only that one and then calls both, and
    // calling an empty std::function throws.
    std::function<Output()> vipsWritten;
    // The default is far above any sensible --rounds and so means no limit. Slow rows lower it
    // after makeRow.
    int maxRounds = 1 << 30;
};

// Leaves `maxRounds` at its default. The functions are stored as given, so anything they capture
// by reference has to live until the last round is done.
Row makeRow(std::string name, std::function<Output()> ours, std::function<Output()> vips,
            std::function<Output()> oursWritten = {}, std::function<Output()> vipsWritten = {})
{
    return {std::move(name), std::move(ours), std::move(vips), std::move(oursWritten), std::move(vipsWritten)};
}

// Rows that take seconds a run.
constexpr int SlowRowRounds = 5;

// Entry r of both lists comes from the same round. The table divides them pair by pair, so the two
// must grow together.
struct Timings {
    std::vector<double> ours;
    std::vector<double> vips;
};

// Takes a copy because it sorts, and the caller's list has to keep its round order for the ratios.
double median(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count takes the mean of the middle two: 1, 2, 3 and 10 give 2.5.
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Half the range, as a share of the median.
double spread(const std::vector<double>& v)
{
    // One value has no range, as with --rounds=1. For 90, 100 and 120 the result is 0.5 * 30 / 100
    // = 0.15, printed as 15%.
    if (v.size() < 2)
        return 0;
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return 0.5 * (*high - *low) / median(v);
}

// Pass an empty `out`: the assignment lies inside the timed span, so a picture still held there
// would have its release charged to this run.
double seconds(const std::function<Output()>& run, Output& out)
{
    const auto start = Clock::now();
    out = run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The parallel memcpy of the picture's bytes at the current thread limit: the
// baseline the "x memcpy" figures use.
double memcpySeconds(const Vellora::Image& source, int rounds)
{
    std::vector<double> times;
    // One target serves all the rounds, so its allocation is not part of the copy time.
    Vellora::Image target(source.width, source.height);
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        Vellora::ParallelRuns(std::uint64_t(0), source.byteSize, std::uint64_t(1) << 22,
                              [&](std::uint64_t first, std::uint64_t last) {
                                  // `first` and `last` are byte offsets, hence the casts: added to
                                  // the 16-bit pointers they would reach twice as far.
                                  std::memcpy(reinterpret_cast<unsigned char*>(target.data) + first,
                                              reinterpret_cast<const unsigned char*>(source.data) + first,
                                              last - first);
                              });
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(times);
}

} // namespace

// Prepares all inputs first, then describes each operation as a Row, and only then measures, one
// pass per thread count. The rows capture main's locals by reference, so what they use must stay
// alive and unchanged until the measuring is over.
int main(int argc, char** argv)
{
    // Has to come before any other libvips call. It returns non-zero on failure.
    if (VIPS_INIT(argv[0]))
        vips_error_exit("cannot start libvips");
    vips_cache_set_max(0); // every round computes; nothing is served from libvips's operation cache

    // An odd default makes each median a time that was really measured, not the mean of two.
    int rounds = 9;
    std::string filter;
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // rfind from position 0 can only match at the start, which makes it a prefix test. Zero or
        // negative round counts, and text that is no number, end up as 1.
        if (argument.rfind("--rounds=", 0) == 0)
            rounds = std::max(1, std::atoi(argument.c_str() + 9));
        else if (argument.rfind("--filter=", 0) == 0)
            filter = argument.substr(9);
        else if (argument.rfind("--threads=", 0) == 0)
            for (const char* p = argument.c_str() + 10; *p;) {
                // Walks through a list such as 1,2,4: strtol stops at the comma, and the next turn
                // starts behind it.
                char* end = nullptr;
                const long count = std::strtol(p, &end, 10);
                // No digits were read, so the rest of the list is dropped. The counts before it
                // are kept, and if there are none the default set is used.
                if (end == p)
                    break;
                if (count > 0)
                    threadCounts.push_back(int(count));
                p = *end == ',' ? end + 1 : end;
            }
        // Google Benchmark's options (make bench passes BENCH_ARGS to every program) are ignored.
    }

    const std::string workspace = VelloraBench::PrivateWorkspace().toStdString();
    Vellora::ColorManager::get();
    // Written files go to memory where possible, so that no disk takes part.
    char shared[] = "/dev/shm/vellora-vips-XXXXXX";
    // mkdtemp fills in the X characters in place, which is why `shared` is a writable array. If it
    // fails, the workspace is used, and the clean-up at the end tells the two cases apart by
    // comparing the paths.
    const std::string files = ::mkdtemp(shared) ? std::string(shared) : workspace;

    const Vellora::Image& source = VelloraBench::LargeImage();
    // libvips does not copy this memory but reads `source` directly, so the picture has to outlive
    // `raw` and everything built on it.
    VipsImage* raw = vips_image_new_from_memory(source.data, source.byteSize, int(source.width),
                                                int(source.height), 4, VIPS_FORMAT_USHORT);
    // Same pixels with another label: memory images carry no colour meaning of their own, and
    // RGB16 tells the later operations that they hold 16-bit RGB.
    VipsImage* input = nullptr;
    if (!raw || vips_copy(raw, &input, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr))
        vips_error_exit("cannot wrap the test picture");

    // Colour profiles: ours from the registry, the same bytes as files for libvips.
    const ColorProfileHash proPhoto = VelloraBench::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile);
    const ColorProfileHash sRGB = VelloraBench::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    const std::string proPhotoFile =
        profileFile(files, "prophoto.icc", Vellora::CreateProPhotoRGBColorProfile());
    // A new profile is created for the file because profileFile closes the one it is given.
    const std::string sRGBFile = profileFile(files, "srgb.icc", Vellora::Create_sRGBColorProfile());
    // Not every system has this file. Its rows are added further down only if it could be
    // registered here.
    const char* const adobeFile = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
    ColorProfileHash adobe = {};
    const bool haveAdobe = Vellora::ColorManager::addColorProfile(
        readAll(adobeFile), Vellora::ColorManager::ColorProfile::Embedded, &adobe);
    // libvips gets the colour manager's own display profile, as a file, and its rendering intent,
    // so that the display row names the same target for both sides.
    std::vector<unsigned char> displayBytes;
    Vellora::ColorManager::displayProfileAsICCProfile(displayBytes);
    const std::string displayFile = files + "/display.icc";
    writeAll(displayFile, displayBytes);
    const unsigned int displayIntent = Vellora::ColorManager::getDisplayRenderingIntent();

    // Only the profile hash differs from `source`; the pixel values are not converted. That is why
    // libvips can use the one `input` for each of these pictures and be told the profile by file
    // name.
    auto tagged = [&](const ColorProfileHash& hash) {
        Vellora::Image image(source);
        image.colorProfileHash = hash;
        return image;
    };
    // Named variables on purpose: the ICC rows keep references to them.
    const Vellora::Image proPhotoImage = tagged(proPhoto);
    const Vellora::Image adobeImage = tagged(adobe);

    // Curves: an S curve on red, a lift on green, a fall on blue; libvips gets our tables.
    const std::vector<Vellora::CubicBezierSpline::Point> red = {{0, 0}, {16000, 9000}, {48000, 56000}, {65535, 65535}};
    const std::vector<Vellora::CubicBezierSpline::Point> green = {{0, 4000}, {32768, 40000}, {65535, 65535}};
    const std::vector<Vellora::CubicBezierSpline::Point> blue = {{0, 0}, {30000, 26000}, {65535, 60000}};
    // A ramp in which pixel i holds the value i in all four channels. Running our curves over it
    // gives their result for each possible 16-bit value, which is exactly a lookup table.
    Vellora::Image ramp(65536, 1);
    for (unsigned int i = 0; i < 65536; ++i)
        for (int c = 0; c < 4; ++c)
            ramp.data[i * 4 + c] = (unsigned short)i;
    const Vellora::Image tables = Vellora::CurvesRGB(ramp, red, green, blue);
    // One band per channel, so red, green, blue and alpha each have their own table. Like `raw`,
    // this borrows its memory: `tables` must outlive `lut`.
    VipsImage* lut = vips_image_new_from_memory(tables.data, tables.byteSize, 65536, 1, 4, VIPS_FORMAT_USHORT);

    // Files to decode, written by our encoders: 16-bit RGBA uncompressed TIFF, 8-bit JPEG.
    ResourceEngine::ExportTIFFSettings tiff16;
    tiff16.colorProfile = NoneColorProfileHash;
    tiff16.colorType = 1;
    tiff16.bitDepth = 1;
    tiff16.compression = 0;
    ResourceEngine::ExportJPEGSettings jpeg;
    jpeg.quality = 90;
    jpeg.colorProfile = NoneColorProfileHash;
    const std::string tiffInput = files + "/input.tif";
    const std::string jpegInput = files + "/input.jpg";
    // Written before any timing. The same settings serve the encoding rows later on.
    ResourceEngine::ExportTIFF(QString::fromStdString(tiffInput), source, tiff16, nullptr, nullptr);
    ResourceEngine::ExportJPEG(QString::fromStdString(jpegInput), source, jpeg, nullptr, nullptr);
    const std::string smoothJPEGInput = files + "/smooth.jpg";
    ResourceEngine::ExportJPEG(QString::fromStdString(smoothJPEGInput), smoothPicture(source.width, source.height),
                               jpeg, nullptr, nullptr);
    // Read once into memory and shared by both sides, so the decoding rows measure decoding alone
    // and both get identical bytes.
    const auto tiffRecord = recordOf(readAll(tiffInput));
    const auto jpegRecord = recordOf(readAll(jpegInput));
    const auto smoothJPEGRecord = recordOf(readAll(smoothJPEGInput));
    const std::string oursTIFF = files + "/ours.tif";
    const std::string vipsTIFF = files + "/vips.tif";
    // The PNG both sides decode is libvips's (zlib 6, adaptive filters), so that
    // it stays the same file whatever our encoder does.
    const std::string pngInput = files + "/input.png";
    if (vips_pngsave(input, pngInput.c_str(), "compression", 6, "filter", VIPS_FOREIGN_PNG_FILTER_ALL, "strip", TRUE,
                     nullptr))
        vips_error_exit("cannot write the PNG to decode");
    const auto pngRecord = recordOf(readAll(pngInput));
    const std::string oursPNG = files + "/ours.png";
    const std::string vipsPNG = files + "/vips.png";
    const std::string oursJPEG = files + "/ours.jpg";
    const std::string vipsJPEG = files + "/vips.jpg";

    // Made once and shared by all runs of the rotation row, then released at the end.
    VipsInterpolate* bilinear = vips_interpolate_new("bilinear");

    std::vector<Row> rows;
    rows.push_back(makeRow("new 192 MB image (libvips: black written to memory)",
                    [&] { return ofImage(Vellora::Image(source.width, source.height)); },
                    [&] {
                        // 6000 x 4000 pixels of four 16-bit channels are 192 MB. vips_black makes
                        // 8-bit bands, so the cast is needed to reach the same size.
                        VipsImage *black = nullptr, *cast = nullptr;
                        vips_black(&black, int(source.width), int(source.height), "bands", 4, nullptr);
                        if (black)
                            vips_cast_ushort(black, &cast, nullptr);
                        // Both images are listed although one may be null: ofVips skips nulls and
                        // reports the failure.
                        return ofVips(cast, {black, cast});
                    }));
    rows.push_back(makeRow("downscale 0.5 bicubic (vips_resize cubic)",
                    [&] { return ofImage(Scale(source, source.width / 2, source.height / 2, Vellora::Bicubic)); },
                    [&] {
                        VipsImage* out = nullptr;
                        // Gives 3000 x 2000, the same size as the halved width and height on our
                        // side.
                        vips_resize(input, &out, 0.5, "kernel", VIPS_KERNEL_CUBIC, nullptr);
                        return ofVips(out, {out});
                    }));
    rows.push_back(makeRow("rotate 10 degrees bilinear, bounding box (vips_rotate)",
                    [&] { return ofImage(Rotate(source, 10.0f, RotateSize::Expand, Vellora::Bilinear)); },
                    [&] {
                        // libvips turns clockwise for positive angles, we counter-clockwise.
                        VipsImage* out = nullptr;
                        vips_rotate(input, &out, -10.0, "interpolate", bilinear, nullptr);
                        return ofVips(out, {out});
                    }));
    // `image` is captured by reference and must be a lasting variable. `inputProfile` is copied
    // into the function because a caller may pass a temporary: `adobeFile` is a plain C string,
    // and the std::string made from it is gone after the call.
    auto iccRow = [&](const std::string& name, const Vellora::Image& image, const std::string& inputProfile) {
        rows.push_back(makeRow(name,
                        [&image, &sRGB] {
                            return ofImage(ConvertColorSpace(image, "Automatic",
                                                             Vellora::ColorProfileHashToQByteArray(sRGB), 0));
                        },
                        [&, inputProfile] {
                            VipsImage* out = nullptr;
                            // With `embedded` off, libvips takes the source profile from the named
                            // file.
                            vips_icc_transform(input, &out, sRGBFile.c_str(), "input_profile", inputProfile.c_str(),
                                               "embedded", FALSE, "intent", VIPS_INTENT_PERCEPTUAL, "depth", 16,
                                               nullptr);
                            return ofVips(out, {out});
                        }));
    };
    // The row before, with Little CMS's optimised 16-bit transform (flags 0,
    // one per thread, over rows on all threads) in place of ours: what the
    // library ran before its conversions were exact (thousands of units off),
    // kept here only as the reference our speed is held to.
    auto optimisedRow = [&](const std::string& name, const Vellora::Image& image) {
        // Takes the row added last, so this must directly follow the matching iccRow. It is a copy
        // because push_back may move the vector's contents. Its libvips function is reused, so
        // both rows are held to the same reference.
        const Row exact = rows.back();
        rows.push_back(makeRow(name, [&image, &sRGB] {
            // These copies belong to this run and are closed at its end.
            void* from = Vellora::ColorManager::copyColorProfileByHash(image.colorProfileHash);
            void* to = Vellora::ColorManager::copyColorProfileByHash(sRGB);
            Vellora::Image out(image.width, image.height);
            // A new cache for each run, so nothing kept in it carries over from an earlier round
            // and making the transforms is part of the time.
            Vellora::ColorTransformCache cache;
            // Little CMS leaves alpha out of a conversion unless told otherwise; the flag makes it
            // copy the channel into `out`.
            VelloraBench::LittleCMSRows(from, TYPE_RGBA_16, to, TYPE_RGBA_16, cmsFLAGS_COPY_ALPHA, cache, image.data,
                                        8, out.data, 8, image.width, image.height);
            // Cleared before the profiles it was used with are closed.
            cache.clear();
            cmsCloseProfile(from);
            cmsCloseProfile(to);
            return ofImage(std::move(out));
        }, exact.vips));
    };
    iccRow("ICC ProPhoto to sRGB, 16-bit, perceptual", proPhotoImage, proPhotoFile);
    optimisedRow("ICC ProPhoto to sRGB, Little CMS optimised (before)", proPhotoImage);
    if (haveAdobe) {
        iccRow("ICC Adobe RGB to sRGB, 16-bit, perceptual", adobeImage, adobeFile);
        optimisedRow("ICC Adobe RGB to sRGB, Little CMS optimised (before)", adobeImage);
    }
    rows.push_back(makeRow("display conversion, managed, 8-bit premultiplied",
                    [&] { return ofQImage(Vellora::ColorTransformer::toQImage(proPhotoImage, false)); },
                    [&] {
                        VipsImage *converted = nullptr, *premultiplied = nullptr, *bytes = nullptr;
                        // The conversion already goes down to 8 bits here, so the
                        // premultiplication works on 8-bit values.
                        vips_icc_transform(input, &converted, displayFile.c_str(), "input_profile",
                                           proPhotoFile.c_str(), "embedded", FALSE, "intent",
                                           VipsIntent(displayIntent), "depth", 8, nullptr);
                        // Each step is built only if the one before exists. After a failure
                        // `bytes` stays null, ofVips prints the error, and the steps that were
                        // made are still released.
                        if (converted)
                            vips_premultiply(converted, &premultiplied, nullptr);
                        if (premultiplied)
                            vips_cast_uchar(premultiplied, &bytes, nullptr);
                        return ofVips(bytes, {converted, premultiplied, bytes});
                    }));
    rows.push_back(makeRow("curves RGB, 16-bit tables (vips_maplut)",
                    [&] { return ofImage(Vellora::CurvesRGB(source, red, green, blue)); },
                    [&] {
                        VipsImage* out = nullptr;
                        // Replaces each sample by the table entry at its value. Since the table
                        // holds our own results, the row compares speed, and a difference in the
                        // output would come from the lookup.
                        vips_maplut(input, &out, lut, nullptr);
                        return ofVips(out, {out});
                    }));
    rows.push_back(makeRow("decode 16-bit uncompressed TIFF",
                    [&] {
                        Vellora::Image image;
                        // Decodes into a new image each time, so the allocation counts on our side
                        // as it does on libvips's.
                        ResourceEngine::ReadTIFF(tiffRecord, image, nullptr, EmbeddedColorProfileHash);
                        return ofImage(std::move(image));
                    },
                    [&] {
                        VipsImage* out = nullptr;
                        // libvips reads from this buffer without copying it; the record keeps it
                        // alive until ofVips has written the result.
                        vips_tiffload_buffer(tiffRecord->data.data(), tiffRecord->data.size(), &out, nullptr);
                        return ofVips(out, {out});
                    }));
    // The functions hold the shared record by value, so each row keeps its own file's bytes alive.
    auto jpegDecodeRow = [&](const std::string& name, const std::shared_ptr<ResourceEngine::ImageInfo>& record) {
        rows.push_back(makeRow(name,
                        [record] {
                            Vellora::Image image;
                            ResourceEngine::ReadJPEG(record, image, nullptr, EmbeddedColorProfileHash);
                            return ofImage(std::move(image));
                        },
                        [record] {
                            VipsImage* out = nullptr;
                            // For a colour JPEG libvips delivers three 8-bit bands, 72 MB for 6000
                            // x 4000 pixels, against the 192 MB of our 16-bit RGBA. The comparison
                            // scales the 8-bit samples up and leaves alpha out.
                            vips_jpegload_buffer(record->data.data(), record->data.size(), &out, nullptr);
                            return ofVips(out, {out});
                        }));
    };
    jpegDecodeRow("decode 8-bit JPEG (ours widened to 16-bit RGBA)", jpegRecord);
    jpegDecodeRow("decode 8-bit JPEG, smooth photo-like picture", smoothJPEGRecord);
    rows.push_back(makeRow("encode 16-bit RGBA uncompressed TIFF (to /dev/shm)",
                    [&] {
                        ResourceEngine::ExportTIFF(QString::fromStdString(oursTIFF), source, tiff16, nullptr, nullptr);
                        // Nothing to hand back, as the result is the file. The two functions given
                        // last to makeRow read the files when the outputs are compared.
                        return Output();
                    },
                    [&] {
                        vips_tiffsave(input, vipsTIFF.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE,
                                      "strip", TRUE, nullptr);
                        return Output();
                    },
                    [&] { return ofImage(decodeTIFF(oursTIFF)); }, [&] { return ofImage(decodeTIFF(vipsTIFF)); }));
    rows.push_back(makeRow("decode 16-bit RGBA PNG (libvips's, zlib 6)",
                    [&] {
                        Vellora::Image image;
                        // Both sides decode the same bytes from memory, as in the TIFF row.
                        ResourceEngine::ReadPNG(pngRecord, image, nullptr);
                        return ofImage(std::move(image));
                    },
                    [&] {
                        VipsImage* out = nullptr;
                        vips_pngload_buffer(pngRecord->data.data(), pngRecord->data.size(), &out, nullptr);
                        return ofVips(out, {out});
                    }));
    // Both sides filter rows adaptively (libvips's default is no filter).
    auto pngEncodeRow = [&](int compression) {
        // Local to this call, so the function below captures it by value, while the paths and the
        // source picture are main's and are taken by reference.
        ResourceEngine::ExportPNGSettings settings;
        settings.compression = compression;
        settings.colorProfile = NoneColorProfileHash;
        settings.colorType = 1;
        settings.bitDepth = 1;
        Row row = makeRow("encode 16-bit RGBA PNG, zlib " + std::to_string(compression) + " (to /dev/shm)",
                          [&, settings] {
                              ResourceEngine::ExportPNG(QString::fromStdString(oursPNG), source, settings, nullptr,
                                                        nullptr);
                              return Output();
                          },
                          [&, compression] {
                              // Each round overwrites the same file, so the rows of the three
                              // compression levels share one path. This works because the outputs
                              // are read back right after each row's own untimed run.
                              vips_pngsave(input, vipsPNG.c_str(), "compression", compression, "filter",
                                           VIPS_FOREIGN_PNG_FILTER_ALL, "strip", TRUE, nullptr);
                              return Output();
                          },
                          [&] { return ofImage(decodePNG(oursPNG)); }, [&] { return ofImage(decodePNG(vipsPNG)); });
        row.maxRounds = SlowRowRounds;
        rows.push_back(std::move(row));
    };
    pngEncodeRow(1);
    pngEncodeRow(6);
    pngEncodeRow(9);
    {
        // Written at zlib 6 and read back into memory, each side with its own encoder and decoder.
        ResourceEngine::ExportPNGSettings settings;
        settings.compression = 6;
        settings.colorProfile = NoneColorProfileHash;
        settings.colorType = 1;
        settings.bitDepth = 1;
        Row row = makeRow("16-bit RGBA PNG round trip, zlib 6 (to /dev/shm)",
                          [&, settings] {
                              // Encoding and decoding both lie inside the timed function. The
                              // decoded picture is returned directly, so this row needs no
                              // functions for reading files back.
                              ResourceEngine::ExportPNG(QString::fromStdString(oursPNG), source, settings, nullptr,
                                                        nullptr);
                              return ofImage(decodePNG(oursPNG));
                          },
                          [&] {
                              vips_pngsave(input, vipsPNG.c_str(), "compression", 6, "filter",
                                           VIPS_FOREIGN_PNG_FILTER_ALL, "strip", TRUE, nullptr);
                              VipsImage* out = nullptr;
                              // Opens the file just written; the pixels are decoded when ofVips
                              // asks for them, so the file has to stay in place until then.
                              vips_pngload(vipsPNG.c_str(), &out, nullptr);
                              return ofVips(out, {out});
                          });
        row.maxRounds = SlowRowRounds;
        rows.push_back(std::move(row));
    }
    {
        // libvips casts the 16-bit picture to 8 bits and drops alpha itself.
        Row row = makeRow("encode JPEG Q90 (to /dev/shm)",
                          [&] {
                              ResourceEngine::ExportJPEG(QString::fromStdString(oursJPEG), source, jpeg, nullptr,
                                                         nullptr);
                              return Output();
                          },
                          [&] {
                              // Quality 90 as in our settings; the scales of two encoders need not
                              // mean quite the same, which the difference column shows.
                              vips_jpegsave(input, vipsJPEG.c_str(), "Q", 90, "strip", TRUE, nullptr);
                              return Output();
                          },
                          [&] { return ofImage(decodeJPEG(oursJPEG)); }, [&] { return ofImage(decodeJPEG(vipsJPEG)); });
        row.maxRounds = SlowRowRounds;
        rows.push_back(std::move(row));
    }
    if (!filter.empty()) {
        // Alternatives separated by '|': a row whose name holds any of them stays.
        std::vector<std::string> alternatives;
        // For "PNG|ICC" the first turn finds the bar at 3 and takes "PNG", the second starts at 4,
        // finds no bar, takes "ICC" and leaves the loop.
        for (std::size_t from = 0;;) {
            const std::size_t bar = filter.find('|', from);
            alternatives.push_back(filter.substr(from, bar == std::string::npos ? bar : bar - from));
            if (bar == std::string::npos)
                break;
            from = bar + 1;
        }
        // Done before the result lists are sized: from here on a row is known by its index, so the
        // rows must no longer change.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Row& row) {
                                      return std::none_of(alternatives.begin(), alternatives.end(),
                                                          [&](const std::string& text) {
                                                              return row.name.find(text) != std::string::npos;
                                                          });
                                  }),
                   rows.end());
    }

    const int all = tbb::info::default_concurrency();
    // On a machine with two cores this is {1, 2, 2}, and the count 2 is then measured in two
    // passes.
    if (threadCounts.empty())
        threadCounts = {1, 2, all};
    // Keyed by thread count, then by row index. A count that occurs twice collects the rounds of
    // both passes in one entry.
    std::map<int, std::vector<Timings>> timings;
    std::map<int, double> memcpyTimes;
    // For each row, one checksum of our output per pass.
    std::vector<std::vector<std::uint64_t>> sums(rows.size());
    std::vector<double> differences(rows.size(), std::nan(""));

    for (int threads : threadCounts) {
        // The limit holds for as long as this object lives, so it must stay in scope for the whole
        // pass. The libvips setting has no such scope and is replaced by the next pass.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        vips_concurrency_set(threads);
        // Measured under the same limit, so each "x memcpy" figure compares runs with equal thread
        // counts.
        memcpyTimes[threads] = memcpySeconds(source, 5);
        std::vector<Timings>& perRow = timings[threads];
        // On the second pass of a repeated count this changes nothing, and the earlier timings are
        // kept.
        perRow.resize(rows.size());
        // A first round untimed: transforms, thread pools and caches are made, outputs checked.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Has to run before the files are read back, since for encoding rows this is what
            // writes them.
            Output ours = rows[i].ours();
            Output vips = rows[i].vips();
            if (rows[i].oursWritten) {
                ours = rows[i].oursWritten();
                vips = rows[i].vipsWritten();
            }
            // Only our output is hashed; libvips's is compared through the mean difference.
            sums[i].push_back(checksum(ours));
            // Taken at the last count only. The checksums tell whether the other counts gave the
            // same picture, so the slow sample-by-sample comparison is not repeated for each.
            if (threads == threadCounts.back())
                differences[i] = meanDifference(ours, vips);
        }
        for (int round = 0; round < rounds; ++round)
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // A slow row drops out after its limit while the others go on to the full number
                // of rounds.
                if (round >= rows[i].maxRounds)
                    continue;
                Output out;
                // Alternating which side goes first evens out warm caches and freed memory.
                if (round % 2 == 0) {
                    perRow[i].ours.push_back(seconds(rows[i].ours, out));
                    // Frees the first side's picture between the two measurements, so that its
                    // release is not charged to the second side and the two are not in memory
                    // together.
                    out = Output();
                    perRow[i].vips.push_back(seconds(rows[i].vips, out));
                } else {
                    perRow[i].vips.push_back(seconds(rows[i].vips, out));
                    out = Output();
                    perRow[i].ours.push_back(seconds(rows[i].ours, out));
                }
            }
    }

    std::printf("Vellora against libvips %s: %u x %u 16-bit RGBA, %d interleaved rounds at each thread count (slow rows %d),\n"
                "medians; ratio = ours / libvips (below 1 is faster), median of the rounds' ratios [lowest - highest]\n\n",
                vips_version_string(), source.width, source.height, rounds, std::min(rounds, SlowRowRounds));
    std::printf("memcpy of %.0f MB:", double(source.byteSize) / 1e6);
    for (int threads : threadCounts)
        std::printf("  %d thread%s %.1f ms", threads, threads == 1 ? "" : "s", memcpyTimes[threads] * 1e3);
    char againstFirst[32];
    std::snprintf(againstFirst, sizeof againstFirst, "x libvips %dt", threadCounts.front());
    std::printf("\n\n%-56s %7s %16s %16s %22s %9s %13s\n", "operation", "threads", "ours ms", "libvips ms", "ratio",
                "x memcpy", againstFirst);
    double worst = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int threads : threadCounts) {
            const Timings& t = timings[threads][i];
            std::vector<double> ratios;
            // Dividing within a round lets a disturbance that hit both sides cancel out. The
            // median of these ratios need not match the printed medians: ours 10, 20, 30 against
            // 5, 40, 30 gives ratios 2, 0.5 and 1, so 1.00, while the medians are 20 and 30.
            for (std::size_t r = 0; r < t.ours.size(); ++r)
                ratios.push_back(t.ours[r] / t.vips[r]);
            const double ratio = median(ratios);
            // The highest over all rows and thread counts, so a single slow operation shows in the
            // closing line.
            worst = std::max(worst, ratio);
            char oursText[32], vipsText[32], ratioText[40];
            std::snprintf(oursText, sizeof oursText, "%.1f +-%2.0f%%", median(t.ours) * 1e3, spread(t.ours) * 100);
            std::snprintf(vipsText, sizeof vipsText, "%.1f +-%2.0f%%", median(t.vips) * 1e3, spread(t.vips) * 100);
            std::snprintf(ratioText, sizeof ratioText, "%.2f [%.2f - %.2f]", ratio,
                          *std::min_element(ratios.begin(), ratios.end()),
                          *std::max_element(ratios.begin(), ratios.end()));
            // The name appears only on a row's first line. The last figure divides by libvips's
            // time at the first count: 50 ms for ours on two threads against 100 ms for libvips on
            // one prints 0.50.
            std::printf("%-56s %7d %16s %16s %22s %9.1f %13.2f\n", threads == threadCounts.front() ? rows[i].name.c_str() : "", threads,
                        oursText, vipsText, ratioText, median(t.ours) / memcpyTimes[threads],
                        median(t.ours) / median(timings[threadCounts.front()][i].vips));
        }
    std::printf("\nhighest median ratio: %.2f\n", worst);

    std::printf("\n%-56s %16s %18s %s\n", "output", "mean |ours-vips|", "our checksum", "same at 1, 2, all threads");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each pass is held against the first one. With a single thread count there is nothing to
        // differ and the answer is yes.
        const bool same = std::all_of(sums[i].begin(), sums[i].end(), [&](std::uint64_t s) { return s == sums[i][0]; });
        std::printf("%-56s %16.2f  %016llx %s\n", rows[i].name.c_str(), differences[i],
                    (unsigned long long)sums[i][0], same ? "yes" : "NO");
    }
    std::printf("(16-bit units over the channels both have, on the centred region both cover)\n");

    // `lut` and `raw` go while the memory they borrow, `tables` and `source`, still exists.
    g_object_unref(bilinear);
    g_object_unref(lut);
    g_object_unref(input);
    g_object_unref(raw);
    // With a filter some of these were never written; removing a missing file merely fails, and
    // the result is ignored.
    for (const std::string& file : {tiffInput, jpegInput, smoothJPEGInput, oursTIFF, vipsTIFF, pngInput, oursPNG, vipsPNG, oursJPEG,
                                    vipsJPEG, proPhotoFile, sRGBFile, displayFile})
        std::remove(file.c_str());
    // Only the directory made by mkdtemp is removed, and rmdir needs it empty, so a new file
    // written there has to be added to the list above. The workspace is left alone.
    if (files != workspace)
        ::rmdir(files.c_str());
    // Comes after the last libvips object has been released.
    vips_shutdown();
    return 0;
}
