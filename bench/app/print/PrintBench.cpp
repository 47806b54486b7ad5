// The expensive steps of a print job: the picture over white and packed as
// RGB, the conversion to the printer's CMYK (1, 2 and all threads; compare
// with tificc and `vips icc_transform` through compare_print_cmyk.sh beside
// this file), and writing the document to a file in memory (tmpfs) beside one
// plain write() of the same bytes.
#include "bench/support/BenchSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "app/print/PrintPdf.h"
#include "app/print/PrintSamples.h"
#include "core/image/color/ColorManager.h"

using namespace VelloraBench;

namespace {

// The profiles compare_print_cmyk.sh gives tificc and vips.
const char* const PictureProfile = "/usr/share/color/icc/colord/sRGB.icc";
const char* const PrinterProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

void* OpenProfile(const char* path)
{
    return cmsOpenProfileFromFile(path, "r");
}

// The 24 MP test image over white once, as the job converts it (alpha
// varies in the test image, so every pixel is weighed).
const Vellora::Image& PictureOverWhite()
{
    static const Vellora::Image image = [] {
        Vellora::Image copy(LargeImage());
        ApplyWhiteBackdrop(copy);
        return copy;
    }();
    return image;
}

// Backdrop in place and RGB packing, timed against a memcpy of the 16-bit
// picture (whose buffers are in memory already: so is the job's buffer here).
void BM_BackdropAndPackRGB(benchmark::State& state)
{
    Vellora::Image image(LargeImage());
    std::vector<unsigned char> samples(PrintSampleBytes(image, 3));
    const auto limit = LimitThreads(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        ApplyWhiteBackdrop(image);
        PackRGB8(image, samples.data());
        benchmark::DoNotOptimize(samples.data());
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_BackdropAndPackRGB)->Apply(ThreadCounts);

// The same with the job's fresh, zero-filled sample buffer: the system's
// cost of handing over new memory, on top of the passes themselves.
void BM_BackdropAndPackRGBFreshBuffer(benchmark::State& state)
{
    Vellora::Image image(LargeImage());
    const auto limit = LimitThreads(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        ApplyWhiteBackdrop(image);
        std::vector<unsigned char> samples(PrintSampleBytes(image, 3));
        PackRGB8(image, samples.data());
        benchmark::DoNotOptimize(samples.data());
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_BackdropAndPackRGBFreshBuffer)->Apply(ThreadCounts);

void BM_ConvertToCMYK8(benchmark::State& state)
{
    const Vellora::Image& image = PictureOverWhite();
    void* input = OpenProfile(PictureProfile);
    void* output = OpenProfile(PrinterProfile);
    if (!input || !output) {
        state.SkipWithError("the colord and ghostscript profiles are not installed");
        return;
    }
    std::vector<unsigned char> samples(PrintSampleBytes(image, 4));
    const auto limit = LimitThreads(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        const bool converted = ConvertToCMYK8(image, input, output, INTENT_PERCEPTUAL, false, samples.data());
        benchmark::DoNotOptimize(converted);
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
    cmsCloseProfile(input);
    cmsCloseProfile(output);
}
BENCHMARK(BM_ConvertToCMYK8)->Apply(ThreadCounts);

// Whole documents written to /dev/shm; "write_ratio" is the best time of
// one over the best time of one write() of as many bytes to a file there
// (the two take turns going first).
void WriteDocument(benchmark::State& state, unsigned int width, unsigned int height, unsigned int components)
{
    QTemporaryDir folder("/dev/shm/vellora-print-bench-XXXXXX");
    const QString path = folder.filePath("job.pdf");
    const std::vector<unsigned char> samples(std::size_t(width) * height * components, 0x5a);
    const QString colorSpace = components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
    using Clock = std::chrono::steady_clock;

    qint64 documentBytes = -1;
    const auto writeDocument = [&] {
        QFile file(path);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                             && WritePrintPdf(&file, width, height, samples, colorSpace, QSize(612, 792), 0,
                                              QRect(36, 36, 540, 720))
                             && file.flush();
        documentBytes = written ? file.size() : -1;
        return written;
    };
    if (!writeDocument()) {
        state.SkipWithError("the document could not be written to /dev/shm");
        return;
    }
    const std::vector<unsigned char> bytes(std::size_t(documentBytes), 0x5a);
    const auto writeOnce = [&] {
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
        const bool written =
            descriptor >= 0 && ::write(descriptor, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        if (descriptor >= 0)
            ::close(descriptor);
        return written;
    };
    const auto seconds = [](const auto& write, double& best) {
        const auto start = Clock::now();
        const bool written = write();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        return written;
    };

    double documentSeconds = 1e30, writeSeconds = 1e30;
    bool documentFirst = true;
    for (auto _ : state) {
        const bool written = documentFirst
                                 ? seconds(writeDocument, documentSeconds) && seconds(writeOnce, writeSeconds)
                                 : seconds(writeOnce, writeSeconds) && seconds(writeDocument, documentSeconds);
        if (!written) {
            state.SkipWithError("writing to /dev/shm failed");
            return;
        }
        documentFirst = !documentFirst;
    }
    state.counters["write_ratio"] = documentSeconds / writeSeconds;
    state.counters["document_ms"] = documentSeconds * 1e3;
    state.counters["write_ms"] = writeSeconds * 1e3;
}

// Letter at 300 dpi, CMYK.
void BM_WritePrintPdfLetterCMYK(benchmark::State& state)
{
    WriteDocument(state, 2550, 3300, 4);
}
BENCHMARK(BM_WritePrintPdfLetterCMYK)->Unit(benchmark::kMillisecond);

// 100 MP, RGB.
void BM_WritePrintPdf100MPRGB(benchmark::State& state)
{
    WriteDocument(state, 10000, 10000, 3);
}
BENCHMARK(BM_WritePrintPdf100MPRGB)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
