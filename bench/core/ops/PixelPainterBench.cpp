// Brush dabs and strokes at small, medium and large radii, and the whole-image
// compositing and copying that rotation and the render engine rely on.
#include "bench/support/BenchSupport.h"

#include "core/ops/PixelPainter.h"

#include <cmath>

using namespace VelloraBench;

namespace {

// A private canvas per benchmark: painting changes it.
Vellora::Image Canvas()
{
    return MakeTestImage(4000, 3000, 5);
}

// Positions spread over the canvas so dabs do not all hit the same cache lines.
QPoint Spot(std::uint64_t i, const Vellora::Image& image)
{
    const std::uint64_t x = (i * 7919) % image.width;
    const std::uint64_t y = (i * 6271) % image.height;
    return QPoint(int(x), int(y));
}

void SetSoftBrush(PixelPainter& painter, unsigned short radius)
{
    painter.setOpacity(0.8f);
    painter.setBrush(52000, 31000, 9000, 60000, radius, 0.4f, 4.0, 0.3);
}

} // namespace

static void BM_PainterDab(benchmark::State& state)
{
    Vellora::Image canvas = Canvas();
    PixelPainter painter(&canvas);
    SetSoftBrush(painter, (unsigned short)state.range(0));
    std::uint64_t i = 0;
    for (auto _ : state) {
        // As a plug-in would: set the brush before every dab (it must not rebuild).
        SetSoftBrush(painter, (unsigned short)state.range(0));
        benchmark::DoNotOptimize(painter.drawPoint(Spot(i++, canvas)));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetLabel("items/s = dabs/s");
}
BENCHMARK(BM_PainterDab)->Arg(10)->Arg(50)->Arg(200)->UseRealTime();

static void BM_PainterErase(benchmark::State& state)
{
    Vellora::Image canvas = Canvas();
    PixelPainter painter(&canvas);
    SetSoftBrush(painter, (unsigned short)state.range(0));
    std::uint64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(painter.erasePoint(Spot(i++, canvas)));
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetLabel("items/s = dabs/s");
}
BENCHMARK(BM_PainterErase)->Arg(10)->Arg(50)->Arg(200)->UseRealTime();

// Strokes 400 pixels long in changing directions.
static void BM_PainterLine(benchmark::State& state)
{
    Vellora::Image canvas = Canvas();
    PixelPainter painter(&canvas);
    SetSoftBrush(painter, (unsigned short)state.range(0));
    std::uint64_t i = 0;
    for (auto _ : state) {
        const QPoint from = Spot(i, canvas);
        const double angle = double(i % 36) * 10.0 * M_PI / 180.0;
        const QPoint to = from + QPoint(int(std::lround(400 * std::cos(angle))), int(std::lround(400 * std::sin(angle))));
        ++i;
        benchmark::DoNotOptimize(painter.drawLine(from, to));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetLabel("items/s = lines/s");
}
BENCHMARK(BM_PainterLine)->Arg(10)->Arg(50)->Arg(200)->UseRealTime();

static void BM_PainterSetBrush(benchmark::State& state)
{
    Vellora::Image canvas(1, 1);
    PixelPainter painter(&canvas);
    unsigned short colour = 0;
    for (auto _ : state) {
        // A new colour each time forces the mask to be rebuilt.
        painter.setBrush(colour++, 0, 0, 65535, (unsigned short)state.range(0), 0.4f, 4.0, 0.3);
    }
}
BENCHMARK(BM_PainterSetBrush)->Arg(10)->Arg(50)->Arg(200)->UseRealTime();

static void BM_PainterDrawImage(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    Vellora::Image target(source.width, source.height);
    target.FastFill(0);
    PixelPainter painter(&target);
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state)
        painter.drawImage(0, 0, source);
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}
BENCHMARK(BM_PainterDrawImage)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PainterCopyImage(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    Vellora::Image target(source.width, source.height);
    PixelPainter painter(&target);
    const bool copyAlpha = state.range(0) != 0;
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state)
        painter.copyImage(0u, 0u, source, copyAlpha);
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}
BENCHMARK(BM_PainterCopyImage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
