// Encoding and decoding a 24 MP picture as PNG (8 and 16 bits), JPEG and TIFF
// (8 and 16 bits), and decoding it as a CMYK JPEG without a profile and as a
// 16-bit TIFF with associated (premultiplied) alpha, beside
// libvips doing the same with `vips` between the same formats and settings on
// the same machine. Each benchmark reports vips_s (the best of three vips
// runs, process start included) and vips_ratio (our time divided by vips's;
// below 1 is faster than vips).
#include "bench/support/BenchSupport.h"


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/image/store/ResourceEngine.h"

using namespace VelloraBench;

namespace {

// Files live in the private workspace of the benchmark process.
std::string workspacePath(const std::string& name)
{
    return VelloraBench::PrivateWorkspace().toStdString() + "/" + name;
}

// JPEGCMYK: a CMYK JPEG without a profile, which only libvips writes here.
// TIFF16Associated: the 16-bit TIFF with its alpha declared associated.
enum class Kind { PNG8, PNG16, JPEG, JPEGCMYK, TIFF8, TIFF16, TIFF16Associated };

const char* extension(Kind kind)
{
    return kind == Kind::JPEG || kind == Kind::JPEGCMYK ? ".jpg" : (kind == Kind::PNG8 || kind == Kind::PNG16) ? ".png" : ".tif";
}

std::string name(Kind kind)
{
    switch (kind) {
    case Kind::PNG8:
        return "png8";
    case Kind::PNG16:
        return "png16";
    case Kind::JPEG:
        return "jpeg";
    case Kind::JPEGCMYK:
        return "jpeg_cmyk";
    case Kind::TIFF8:
        return "tiff8";
    case Kind::TIFF16:
        return "tiff16";
    case Kind::TIFF16Associated:
        return "tiff16_associated";
    }
    return {};
}

// The same settings on both sides: zlib level 6 with adaptive row filters, JPEG
// quality 90, uncompressed TIFF.
bool encode(Kind kind, const std::string& path)
{
    const Vellora::Image& image = LargeImage();
    const QString file = QString::fromStdString(path);
    switch (kind) {
    case Kind::PNG8:
    case Kind::PNG16: {
        ResourceEngine::ExportPNGSettings s;
        s.compression = 6;
        s.colorProfile = NoneColorProfileHash;
        s.colorType = 1;
        s.bitDepth = kind == Kind::PNG16 ? 1 : 0;
        return ResourceEngine::ExportPNG(file, image, s, nullptr, nullptr);
    }
    case Kind::JPEG: {
        ResourceEngine::ExportJPEGSettings s;
        s.quality = 90;
        s.colorProfile = NoneColorProfileHash;
        return ResourceEngine::ExportJPEG(file, image, s, nullptr, nullptr);
    }
    case Kind::JPEGCMYK:
        // Inks through libvips's built-in CMYK profile, which is then left out.
        return std::system(("vips icc_export '" + workspacePath("sample-jpeg.v") + "' '" + path
                            + "[Q=90,strip]' --output-profile cmyk >/dev/null 2>&1")
                               .c_str())
            == 0;
    case Kind::TIFF8:
    case Kind::TIFF16:
    case Kind::TIFF16Associated: {
        ResourceEngine::ExportTIFFSettings s;
        s.colorProfile = NoneColorProfileHash;
        s.colorType = 1;
        s.bitDepth = kind == Kind::TIFF8 ? 0 : 1;
        if (!ResourceEngine::ExportTIFF(file, image, s, nullptr, nullptr))
            return false;
        return kind != Kind::TIFF16Associated
            || std::system(("tiffset -s 338 1 1 '" + path + "' >/dev/null 2>&1").c_str()) == 0;
    }
    }
    return false;
}

std::vector<unsigned char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// One of our files per kind, written once, as decoding input and as the source
// of the picture vips encodes (in vips's own format, at the same bit depth).
const std::string& sample(Kind kind)
{
    static std::map<Kind, std::string> files;
    auto found = files.find(kind);
    if (found != files.end())
        return found->second;
    const std::string path = workspacePath("sample-" + name(kind) + extension(kind));
    if (kind == Kind::JPEGCMYK)
        sample(Kind::JPEG); // its libvips copy is what the CMYK file is made from
    encode(kind, path);
    const std::string native = workspacePath("sample-" + name(kind) + ".v");
    std::system(("vips copy '" + path + "' '" + native + "' >/dev/null 2>&1").c_str());
    return files[kind] = path;
}

// With a status word, as the store's adds and decodes pass one: the readers
// look at it between bands of rows.
bool decode(Kind kind, const std::vector<unsigned char>& bytes, const ColorProfileHash& working)
{
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    record->data = bytes;
    Vellora::Image image;
    const Vellora::ThreadedOperationStatus word{0};
    const Vellora::RunStatus status{&word};
    switch (kind) {
    case Kind::PNG8:
    case Kind::PNG16:
        return ResourceEngine::ReadPNG(record, image, nullptr, status);
    case Kind::JPEG:
    case Kind::JPEGCMYK:
        return ResourceEngine::ReadJPEG(record, image, nullptr, working, status);
    case Kind::TIFF8:
    case Kind::TIFF16:
    case Kind::TIFF16Associated:
        return ResourceEngine::ReadTIFF(record, image, nullptr, working, status);
    }
    return false;
}

// Best of three runs of a vips command, in seconds; 0 when vips is missing.
double vipsSeconds(const std::string& command)
{
    static std::map<std::string, double> cache;
    auto found = cache.find(command);
    if (found != cache.end())
        return found->second;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            return cache[command] = 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = run == 0 ? seconds : std::min(best, seconds);
    }
    return cache[command] = best;
}

std::string vipsEncodeCommand(Kind kind, const std::string& output)
{
    const std::string source = workspacePath("sample-" + name(kind) + ".v");
    std::string options;
    switch (kind) {
    case Kind::PNG8:
    case Kind::PNG16:
        // libpng's adaptive row filters on both sides (vips's default is none).
        options = "[compression=6,filter=all,strip]";
        break;
    case Kind::JPEG:
    case Kind::JPEGCMYK:
        options = "[Q=90,strip]";
        break;
    case Kind::TIFF8:
    case Kind::TIFF16:
    case Kind::TIFF16Associated:
        options = "[compression=none,strip]";
        break;
    }
    return "vips copy '" + source + "' '" + output + options + "'";
}

void reportVips(benchmark::State& state, double ours, double vips)
{
    state.counters["vips_s"] = vips;
    if (vips > 0)
        state.counters["vips_ratio"] = ours / vips;
}

void BM_Encode(benchmark::State& state, Kind kind)
{
    sample(kind);
    const std::string output = workspacePath("encoded-" + name(kind) + extension(kind));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!encode(kind, output))
            state.SkipWithError("export failed");
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
        / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    ReportMegapixels(state, std::uint64_t(LargeImage().width) * LargeImage().height);
    reportVips(state, ours, vipsSeconds(vipsEncodeCommand(kind, workspacePath("vips-" + name(kind) + extension(kind)))));
}

// Decoding in the file's own profile (as the store validates a file), and for
// JPEG and TIFF also into a working profile, which converts every pixel.
void BM_Decode(benchmark::State& state, Kind kind, bool convert)
{
    const std::vector<unsigned char> bytes = readAll(sample(kind));
    const ColorProfileHash working = convert ? ColorProfileHash{} : EmbeddedColorProfileHash;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!decode(kind, bytes, working))
            state.SkipWithError("decode failed");
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
        / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    ReportMegapixels(state, std::uint64_t(LargeImage().width) * LargeImage().height);
    // vips decodes the same file and sums its pixels (vips avg), the cheapest
    // way to make it read every pixel.
    reportVips(state, ours, vipsSeconds("vips avg '" + sample(kind) + "'"));
}

} // namespace

BENCHMARK_CAPTURE(BM_Encode, png8, Kind::PNG8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, png16, Kind::PNG16)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, jpeg, Kind::JPEG)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, tiff8, Kind::TIFF8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, tiff16, Kind::TIFF16)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, png8, Kind::PNG8, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, png16, Kind::PNG16, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, jpeg, Kind::JPEG, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, jpeg_to_working, Kind::JPEG, true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, jpeg_cmyk, Kind::JPEGCMYK, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, tiff8, Kind::TIFF8, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, tiff16, Kind::TIFF16, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, tiff16_to_working, Kind::TIFF16, true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// Alpha divided out of the colour before every conversion, and kept in the file's profile.
BENCHMARK_CAPTURE(BM_Decode, tiff16_associated, Kind::TIFF16Associated, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, tiff16_associated_to_working, Kind::TIFF16Associated, true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
