// Gradient fills of a 24 MP image in RGB and in LCh, linear and elliptical, on
// 1, 2 and all threads, and the checkerboard.
#include "bench/support/BenchSupport.h"


#include "core/image/color/ICCProfiles.h"
#include "core/ops/Gradients.h"

using namespace VelloraBench;

namespace {

// A 24 MP canvas tagged with the built-in sRGB profile, so LCh fills have a profile.
Vellora::Image Canvas()
{
    // Each caller gets an image of its own because the gradients are drawn into it in place. Only
    // the size is taken from LargeImage(), not the pixels.
    PrivateWorkspace();
    Vellora::Image image(LargeImage().width, LargeImage().height);
    image.colorProfileHash = HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    return image;
}

// Positions rise from 0 to 1. The second stop ends in 50000 rather than 65535, so the stops do not
// all share the same last channel.
const std::vector<Vellora::GradientStop> Stops = {{0.0f, 65535, 0, 0, 65535},
                                                  {0.3f, 60000, 50000, 0, 50000},
                                                  {0.6f, 0, 40000, 65535, 65535},
                                                  {1.0f, 10000, 0, 30000, 65535}};
// The middle point lifts 30000 to 45000, about 0.46 to 0.69 of the full range, so this is not the
// identity curve.
const Vellora::Curve PositionCurve = {{0, 0}, {30000, 45000}, {65535, 65535}};

// The canvas is made once, before the loop, so each iteration draws over the result of the one
// before. `limit` lives until the function returns and so spans the whole loop.
void GradientFill(benchmark::State& state, bool radial, Vellora::GradientColorInterpolation interpolation)
{
    Vellora::Image image = Canvas();
    const Vellora::Rect rect(0, 0, int(image.width), int(image.height));
    const auto limit = LimitThreads(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        if (radial)
            GradientRadial(image, rect, {0.5f, 0.5f, 0.4f, 0.3f, 0.5f, 0.1f, 0.05f}, Stops, interpolation,
                           PositionCurve);
        else
            GradientLinear(image, rect, {0.1f, 0.2f, 0.9f, 0.7f}, Stops, interpolation, PositionCurve);
        benchmark::DoNotOptimize(image.data);
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}

} // namespace

static void BM_GradientLinearRGB(benchmark::State& state)
{
    GradientFill(state, false, Vellora::GradientColorInterpolation::RGB);
}
BENCHMARK(BM_GradientLinearRGB)->Apply(ThreadCounts);

static void BM_GradientLinearLCh(benchmark::State& state)
{
    // The LCh fill is selected by the enumerator named Lab.
    GradientFill(state, false, Vellora::GradientColorInterpolation::Lab);
}
BENCHMARK(BM_GradientLinearLCh)->Apply(ThreadCounts);

static void BM_GradientRadialRGB(benchmark::State& state)
{
    GradientFill(state, true, Vellora::GradientColorInterpolation::RGB);
}
BENCHMARK(BM_GradientRadialRGB)->Apply(ThreadCounts);

static void BM_GradientRadialLCh(benchmark::State& state)
{
    GradientFill(state, true, Vellora::GradientColorInterpolation::Lab);
}
BENCHMARK(BM_GradientRadialLCh)->Apply(ThreadCounts);

// A quarter of the image: the LCh path converts a part and copies it in.
static void BM_GradientLinearLChPart(benchmark::State& state)
{
    Vellora::Image image = Canvas();
    // Offset by a quarter and half as large on each axis: a 6000 x 4000 image gives 3000 x 2000 at
    // (1500, 1000), centred.
    const Vellora::Rect rect(int(image.width / 4), int(image.height / 4), int(image.width / 2), int(image.height / 2));
    // Half the width times half the height is a quarter of the bytes, so the memcpy baseline
    // matches the area filled.
    MemcpyRatio ratio(state, image.byteSize / 4);
    for (auto _ : state) {
        GradientLinear(image, rect, {0.1f, 0.2f, 0.9f, 0.7f}, Stops, Vellora::GradientColorInterpolation::Lab,
                       PositionCurve);
        benchmark::DoNotOptimize(image.data);
    }
    // Counts the rectangle's pixels, not the image's, so the rate compares with the full-size
    // fills.
    ReportMegapixels(state, std::uint64_t(rect.width()) * std::uint64_t(rect.height()));
}
BENCHMARK(BM_GradientLinearLChPart)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_CheckerboardImage(benchmark::State& state)
{
    // No profile tag is needed here, unlike in Canvas(): both colours are passed as plain channel
    // values.
    Vellora::Image image(LargeImage().width, LargeImage().height);
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        // The one argument sets both cell dimensions, so the cells are square.
        Checkerboard(image, unsigned(state.range(0)), unsigned(state.range(0)), 53456, 53456, 53456, 65535, 33153,
                     33153, 33153, 65535);
        benchmark::DoNotOptimize(image.data);
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
// Cell 1 changes colour at every pixel; at 64 a row 6000 pixels wide has only 94 cells, the last
// one cut short.
BENCHMARK(BM_CheckerboardImage)->ArgName("cell")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
