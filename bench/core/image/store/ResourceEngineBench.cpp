// The resource store's decode path on 24 MP files: CopyImage of a JPEG, a
// 16-bit TIFF and a DNG, cold (cache emptied before every call, timed without
// the clearing) and cached; CopyImageInfo latency alone and while another
// thread keeps adding and removing a 24 MP TIFF (which holds the resource lock
// for a whole validation decode). For comparison, the command-line decoders on
// the same files, process start included: `dcraw_emu` (mosaic only, 16-bit
// TIFF to /dev/null) for the DNG and `vips copy` (decode and write a .v file)
// for the JPEG and the TIFF.
#include "bench/support/BenchSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <lcms2.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"

using namespace VelloraBench;

namespace {

constexpr unsigned int Width = 6000;
constexpr unsigned int Height = 4000;
// The cast comes before the multiplication, so the product, 24,000,000, is computed and kept in 64
// bits. It is the pixel count behind the megapixel rates of both the store and the command-line
// runs.
constexpr std::uint64_t Pixels = std::uint64_t(Width) * Height;

// A little-endian DNG of one directory: a 16-bit RGGB mosaic with 14-bit data,
// black 512, white 16383, a colour matrix and the as-shot neutral.
std::vector<unsigned char> makeDng()
{
    // One directory entry before layout. The value is already serialised to little-endian bytes,
    // and count is the number of elements of the given type, not of bytes: the matrix has count 9
    // but 72 bytes.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<unsigned char> value;
    };
    // Appends the low bytes of value, lowest first, so the file comes out the same whatever the
    // byte order of the machine. For example, 512 in 2 bytes gives 0, 2.
    auto le = [](std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.push_back((unsigned char)(value >> (8 * b)));
    };
    auto shorts = [&](std::vector<std::uint16_t> values) {
        std::vector<unsigned char> out;
        for (auto v : values)
            le(out, v, 2);
        return out;
    };
    auto longs = [&](std::vector<std::uint32_t> values) {
        std::vector<unsigned char> out;
        for (auto v : values)
            le(out, v, 4);
        return out;
    };
    // Each value becomes a numerator over the fixed denominator 10000, so 6722 stands for 0.6722.
    // Negative numerators go out as their two's complement bits, which the signed entry type of
    // the matrix reads back.
    auto rationals = [&](std::vector<std::int32_t> values) {
        std::vector<unsigned char> out;
        for (auto v : values) {
            le(out, std::uint32_t(v), 4);
            le(out, 10000, 4);
        }
        return out;
    };
    const std::uint32_t dataBytes = Width * Height * 2;
    // The tags ascend, as TIFF requires of a directory. The value of tag 273, the strip offset, is
    // a placeholder here, because it depends on the size of everything before the pixels.
    std::vector<Entry> entries = {
        {254, 4, 1, longs({0})},           {256, 4, 1, longs({Width})},       {257, 4, 1, longs({Height})},
        {258, 3, 1, shorts({16})},         {259, 3, 1, shorts({1})},          {262, 3, 1, shorts({32803})},
        {273, 4, 1, longs({0})},           {274, 3, 1, shorts({1})},          {277, 3, 1, shorts({1})},
        {278, 4, 1, longs({Height})},      {279, 4, 1, longs({dataBytes})},   {284, 3, 1, shorts({1})},
        {33421, 3, 2, shorts({2, 2})},     {33422, 1, 4, {0, 1, 1, 2}},       {50706, 1, 4, {1, 4, 0, 0}},
        {50714, 4, 1, longs({512})},       {50717, 4, 1, longs({16383})},
        {50721, 10, 9, rationals({6722, -635, -963, -4287, 12460, 2028, -908, 2162, 5668})},
        {50728, 5, 3, rationals({5000, 10000, 8000})},
    };
    // The entry count takes 2 bytes, each entry 12 and the link to a next directory 4. With the 19
    // entries here that is 2 + 228 + 4 = 234.
    const std::uint32_t directorySize = 2 + 12 * std::uint32_t(entries.size()) + 4;
    std::vector<unsigned char> directory = shorts({std::uint16_t(entries.size())});
    std::vector<unsigned char> values;
    // Index in the directory bytes, not in the file, of the strip offset's value field. Six
    // entries precede it, so it is 2 + 6 * 12 + 8 = 82.
    std::size_t stripField = 0;
    for (Entry& e : entries) {
        le(directory, e.tag, 2);
        le(directory, e.type, 2);
        le(directory, e.count, 4);
        if (e.tag == 273)
            stripField = directory.size();
        // A value of up to 4 bytes sits in the entry itself, padded with zeros at the end: the
        // short 16 becomes 16, 0, 0, 0. A longer one goes to the values block, and the entry holds
        // its offset.
        if (e.value.size() <= 4) {
            e.value.resize(4, 0);
            directory.insert(directory.end(), e.value.begin(), e.value.end());
        } else {
            // Offsets count from the start of the file, hence the 8 header bytes. The values size
            // must be read before the append below: the matrix lands at 8 + 234 = 242, and the
            // neutral, 72 bytes later, at 314.
            le(directory, 8 + directorySize + values.size(), 4);
            values.insert(values.end(), e.value.begin(), e.value.end());
        }
    }
    // A zero link ends the chain of directories.
    le(directory, 0, 4);
    // The pixels follow the values block: 8 + 234 + 96 = 338. Only now is the offset known, so it
    // is patched over the placeholder.
    const std::uint32_t stripOffset = 8 + directorySize + std::uint32_t(values.size());
    std::memcpy(&directory[stripField], longs({stripOffset}).data(), 4);

    std::vector<unsigned char> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    file.insert(file.end(), directory.begin(), directory.end());
    file.insert(file.end(), values.begin(), values.end());
    file.resize(std::size_t(stripOffset) + dataBytes);
    unsigned char* out = file.data() + stripOffset;
    // A fixed seed makes every run decode the same pixels. The generator relies on unsigned
    // arithmetic wrapping at 32 bits.
    std::uint32_t noise = 12345;
    for (unsigned int y = 0; y < Height; ++y)
        for (unsigned int x = 0; x < Width; ++x, out += 2) {
            noise = noise * 1664525u + 1013904223u;
            // A diagonal ramp plus noise from the generator's top bits. The result stays between
            // 512 and 512 + 14999 + 63 = 15574, so no pixel falls below the black level or reaches
            // white.
            const std::uint32_t v = 512 + (x * 7 + y * 3) % 15000 + (noise >> 24) % 64;
            out[0] = (unsigned char)v;
            out[1] = (unsigned char)(v >> 8);
        }
    return file;
}

// The same three files in two forms: paths for the command-line tools, bytes for the store. The
// hash names the sRGB profile the benchmarks ask the store to convert to.
struct Fixture {
    QString jpegPath, tiffPath, dngPath;
    std::vector<unsigned char> jpeg, tiff, dng;
    ColorProfileHash srgb = {};
};

std::vector<unsigned char> readAll(const QString& path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Written once per process: the shared 24 MP test image as an 8-bit JPEG and an
// uncompressed 16-bit TIFF, both without a profile (so sRGB), and the DNG.
const Fixture& fixture()
{
    // The first call pays for all the encoding and writing, so a benchmark has to reach it before
    // its timed loop. Later calls return the same object, and references into it stay valid until
    // the process exits.
    static const Fixture made = [] {
        Fixture f;
        const QDir directory(PrivateWorkspace());
        f.jpegPath = directory.filePath(QStringLiteral("store.jpg"));
        f.tiffPath = directory.filePath(QStringLiteral("store.tif"));
        f.dngPath = directory.filePath(QStringLiteral("store.dng"));
        ResourceEngine::ExportJPEGSettings jpegSettings;
        jpegSettings.colorProfile = NoneColorProfileHash;
        ResourceEngine::ExportTIFFSettings tiffSettings;
        tiffSettings.colorProfile = NoneColorProfileHash;
        tiffSettings.bitDepth = 1;
        ResourceEngine::ExportJPEG(f.jpegPath, LargeImage(), jpegSettings, nullptr, nullptr);
        ResourceEngine::ExportTIFF(f.tiffPath, LargeImage(), tiffSettings, nullptr, nullptr);
        f.jpeg = readAll(f.jpegPath);
        f.tiff = readAll(f.tiffPath);
        f.dng = makeDng();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any tool can open it.
        std::ofstream(f.dngPath.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(f.dng.data()), std::streamsize(f.dng.size()));
        void* profile = Vellora::Create_sRGBColorProfile();
        // The hash has to be taken while the profile handle is still open.
        f.srgb = Vellora::ColorManager::buildColorProfileHash(profile);
        cmsCloseProfile(profile);
        return f;
    }();
    return made;
}

// Returns a reference into the fixture, so no file is copied. A format that is neither JPEG nor
// TIFF gets the DNG.
const std::vector<unsigned char>& bytesOf(int format)
{
    const Fixture& f = fixture();
    return format == ResourceEngine::JPEGFile ? f.jpeg : format == ResourceEngine::TIFFFile ? f.tiff : f.dng;
}

const char* nameOf(int format)
{
    return format == ResourceEngine::JPEGFile ? "JPEG 8-bit" : format == ResourceEngine::TIFFFile ? "TIFF 16-bit" : "DNG";
}

Vellora::ResourceId addOnce(int format)
{
    // The format is the index, so its value must stay below 4. Keeping the ids lets repeated runs
    // of a benchmark function, and different benchmarks, share one stored resource per format.
    static Vellora::ResourceId ids[4] = {};
    // Only a format without an id is added. A refused add resets the slot to the empty id, which
    // callers test for, and the next call tries again.
    if (ids[format] == Vellora::ResourceId()
        && !ResourceEngine::Get()->AddImageByData(ResourceEngine::Format(format), bytesOf(format), "bench", ids[format]))
        ids[format] = Vellora::ResourceId();
    return ids[format];
}

// range(1) = 0 keeps the file's own profile (no conversion), 1 converts to sRGB.
void BM_CopyImageCold(benchmark::State& state)
{
    const int format = int(state.range(0));
    const ColorProfileHash working = state.range(1) ? fixture().srgb : EmbeddedColorProfileHash;
    state.SetLabel(std::string(nameOf(format)) + (state.range(1) ? " to sRGB" : " own profile"));
    const Vellora::ResourceId id = addOnce(format);
    if (id == Vellora::ResourceId()) {
        state.SkipWithError("the file was refused");
        return;
    }
    ResourceEngine* store = ResourceEngine::Get();
    for (auto _ : state) {
        state.PauseTiming();
        store->ClearCache();
        Vellora::ImagePtr out;
        state.ResumeTiming();
        if (!store->CopyImage(id, out, working, {}))
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(out.get());
        state.PauseTiming();
        out.reset(); // freed outside the timing
        state.ResumeTiming();
    }
    ReportMegapixels(state, Pixels);
}
// Six runs, each format with and without conversion. Real time also covers work done on other
// threads, which the CPU time of the benchmark thread would leave out.
BENCHMARK(BM_CopyImageCold)
    ->ArgNames({"format", "convert"})
    ->ArgsProduct({{ResourceEngine::JPEGFile, ResourceEngine::TIFFFile, ResourceEngine::RawFile}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CopyImageCached(benchmark::State& state)
{
    const int format = int(state.range(0));
    state.SetLabel(nameOf(format));
    const Vellora::ResourceId id = addOnce(format);
    ResourceEngine* store = ResourceEngine::Get();
    Vellora::ImagePtr warm;
    // The untimed first call fills the cache. It asks for the same profile as the loop, since a
    // copy in another profile would not be the image the loop requests. An empty id is caught
    // before the store is asked.
    if (id == Vellora::ResourceId() || !store->CopyImage(id, warm, fixture().srgb, {})) {
        state.SkipWithError("decoding failed");
        return;
    }
    for (auto _ : state) {
        Vellora::ImagePtr out;
        store->CopyImage(id, out, fixture().srgb, {});
        benchmark::DoNotOptimize(out.get());
    }
}
BENCHMARK(BM_CopyImageCached)
    ->ArgName("format")
    ->Arg(ResourceEngine::JPEGFile)
    ->Arg(ResourceEngine::TIFFFile)
    ->Arg(ResourceEngine::RawFile)
    ->Unit(benchmark::kMicrosecond);

// range(0) = 1: another thread adds and removes the 24 MP TIFF all the time.
void BM_CopyImageInfo(benchmark::State& state)
{
    const bool busy = state.range(0) != 0;
    state.SetLabel(busy ? "during long adds" : "idle");
    ResourceEngine* store = ResourceEngine::Get();
    Vellora::ResourceId id;
    store->AddImageBuffer(SmallImage(), id);
    std::atomic<bool> stop{false};
    // Counts attempts, refused ones included, so the wait before the measurement ends even if the
    // store takes no TIFF.
    std::atomic<int> adds{0};
    std::thread adder;
    if (busy) {
        const std::vector<unsigned char>& tiff = fixture().tiff;
        // The thread captures the locals by reference, so it must be joined before this function
        // returns.
        adder = std::thread([&] {
            while (!stop.load()) {
                Vellora::ResourceId added;
                if (store->AddImageByData(ResourceEngine::TIFFFile, tiff, "bench", added))
                    store->RemoveResource(added);
                ++adds;
            }
        });
        while (adds.load() == 0 && !stop.load())
            std::this_thread::yield(); // measured once the adds are under way
    }
    for (auto _ : state) {
        Vellora::ImageInfo info;
        benchmark::DoNotOptimize(store->CopyImageInfo(id, info));
    }
    // The thread finishes the add it is in before it sees the flag. Joining it first makes the
    // count below final; it includes the add completed before timing began, and is 0 in the idle
    // run.
    stop = true;
    if (adder.joinable())
        adder.join();
    state.counters["adds"] = adds.load();
    store->RemoveResource(id);
}
// A single add lasts a whole decode while the timed call is measured in nanoseconds, so a minimum
// of two seconds gives the run time to overlap with adds.
BENCHMARK(BM_CopyImageInfo)->ArgName("busy")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond)->MinTime(2.0);

QString tool(const char* name)
{
    // With a directory given, Qt searches only there and not in PATH. The result is empty if the
    // tool is missing, which the callers report as a skipped benchmark.
    return QStandardPaths::findExecutable(QString::fromLatin1(name), {QStringLiteral("/usr/bin")});
}

// Each iteration waits for a shell to run the command to its end, and a nonzero status counts as
// failure. The rate assumes an input of the fixture's 24 MP.
void runCommand(benchmark::State& state, const std::string& command)
{
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError(("failed: " + command).c_str());
    ReportMegapixels(state, Pixels);
}

void BM_DcrawEmuDNG(benchmark::State& state)
{
    const QString dcraw = tool("dcraw_emu");
    if (dcraw.isEmpty()) {
        state.SkipWithError("dcraw_emu is not installed (libraw-bin)");
        return;
    }
    // The options turn off demosaicing and colour conversion and set all channel multipliers to 1.
    // The string, and with it the fixture, is built before the timed loop starts.
    runCommand(state, dcraw.toStdString() + " -4 -T -o 0 -r 1 1 1 1 -c 0 -disinterp -Z - "
                          + fixture().dngPath.toStdString() + " > /dev/null 2>&1");
}
// The work happens in a child process, whose CPU time is not charged to the benchmark thread, so
// only real time is meaningful.
BENCHMARK(BM_DcrawEmuDNG)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsCopy(benchmark::State& state)
{
    const QString vips = tool("vips");
    if (vips.isEmpty()) {
        state.SkipWithError("vips is not installed (libvips-tools)");
        return;
    }
    const bool jpeg = state.range(0) == ResourceEngine::JPEGFile;
    state.SetLabel(jpeg ? "JPEG 8-bit" : "TIFF 16-bit");
    const QString input = jpeg ? fixture().jpegPath : fixture().tiffPath;
    // Every iteration overwrites this one file, so the workspace does not grow with the iteration
    // count.
    const QString output = QDir(PrivateWorkspace()).filePath(QStringLiteral("copy.v"));
    runCommand(state, vips.toStdString() + " copy " + input.toStdString() + " " + output.toStdString()
                          + " > /dev/null 2>&1");
}
BENCHMARK(BM_VipsCopy)
    ->ArgName("format")
    ->Arg(ResourceEngine::JPEGFile)
    ->Arg(ResourceEngine::TIFFFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
