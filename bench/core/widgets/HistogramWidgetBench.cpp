// From HistogramWidget::update of a 24 MP picture to its histogramBuilt
// signal, against Image::BuildHistogram alone on the same picture: the queue,
// the thread hop and the hand-back should add little. `vips hist_find` on the
// same size: bench/core/widgets/compare_vips_histogram.sh.
#include <QEventLoop>

#include <memory>

#include "bench/support/BenchSupport.h"
#include "core/widgets/HistogramWidget.h"

using namespace VelloraBench;

static void BM_HistogramWidgetUpdate(benchmark::State& state)
{
    PrivateWidgetWorkspace();
    const auto image = std::make_shared<const Vellora::Image>(LargeImage());
    Vellora::HistogramWidget widget;
    widget.resize(300, 80); // 256 bins
    QEventLoop loop;
    QObject::connect(&widget, qOverload<>(&Vellora::HistogramWidget::histogramBuilt), &loop, &QEventLoop::quit);
    MemcpyRatio ratio(state, image->byteSize);
    for (auto _ : state) {
        widget.update(image);
        loop.exec();
    }
    ReportMegapixels(state, std::uint64_t(image->width) * image->height);
}
BENCHMARK(BM_HistogramWidgetUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_HistogramBuildAlone(benchmark::State& state)
{
    PrivateWidgetWorkspace();
    const Vellora::Image& image = LargeImage();
    Vellora::Image::Histogram histogram;
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        image.BuildHistogram(histogram, true, false, true, true, true, 256);
        benchmark::DoNotOptimize(histogram.red.data());
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_HistogramBuildAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
