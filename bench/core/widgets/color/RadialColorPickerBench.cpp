// The radial picker repaints its whole disc on every drag step; this is the
// cost of one such repaint, on one core (the painting is serial).
#include <QImage>
#include <QPainter>

#include "bench/support/BenchSupport.h"
#include "core/widgets/color/RadialColorPickerWidget.h"

using namespace VelloraBench;

static void BM_RadialPickerRepaint(benchmark::State& state)
{
    PrivateWidgetWorkspace();
    Vellora::RadialColorPickerWidget picker;
    picker.resize(int(state.range(0)), int(state.range(1)));
    QImage target(picker.size(), QImage::Format_ARGB32_Premultiplied);
    double lightness = 0.3;
    for (auto _ : state) {
        // A drag on the bar: a new lightness, the disc painted anew.
        lightness = lightness > 0.9 ? 0.1 : lightness + 0.01;
        picker.setColor(200.0, 0.7, lightness);
        picker.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    ReportMegapixels(state, std::uint64_t(picker.hueAndSaturationCircleSize()) * picker.hueAndSaturationCircleSize());
}
BENCHMARK(BM_RadialPickerRepaint)
    ->ArgNames({"width", "height"})
    ->Args({204, 192}) // the size hint: a 180-pixel disc
    ->Args({400, 400})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_RadialPickerDiscImage(benchmark::State& state)
{
    PrivateWidgetWorkspace();
    const int size = int(state.range(0));
    for (auto _ : state) {
        QImage disc = Vellora::RadialColorPickerWidget::hueAndSaturationCircleImage(size, 0.5);
        benchmark::DoNotOptimize(disc.constBits());
    }
    ReportMegapixels(state, std::uint64_t(size) * size);
}
BENCHMARK(BM_RadialPickerDiscImage)->ArgName("disc")->Arg(180)->Arg(376)->Unit(benchmark::kMillisecond)->UseRealTime();
