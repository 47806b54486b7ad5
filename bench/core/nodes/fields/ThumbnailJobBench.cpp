// The preview row's thumbnail job: on a result already of thumbnail size (the
// case of every edit, whose level-1 render is at most 182 x 182) it must stay
// well under a millisecond; on a 24 MP source it must cost little beyond
// Scale and toQImage alone. Also the row's whole road, from setImage to
// imageChanged on the GUI thread. `vipsthumbnail -s 182` on the same size:
// bench/core/nodes/compare_vipsthumbnail.sh.
#include <QEventLoop>

#include <memory>

#include "bench/support/BenchSupport.h"
#include "core/image/color/ColorTransformer.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/fields/ImagePreviewFieldThumbnailJob_p.h"
#include "core/ops/Scale.h"

using namespace VelloraBench;

namespace {

const Vellora::ImagePtr& PerEditImage()
{
    static const Vellora::ImagePtr image = std::make_shared<const Vellora::Image>(MakeTestImage(182, 137, 7));
    return image;
}

const Vellora::ImagePtr& LargeShared()
{
    static const Vellora::ImagePtr image = std::make_shared<const Vellora::Image>(LargeImage());
    return image;
}

} // namespace

// Argument: the filter (0 nearest neighbour, 1 bilinear, 2 bicubic).
static void BM_ThumbnailJob_PerEdit(benchmark::State& state)
{
    PrivateWorkspace();
    Vellora::ImagePreviewFieldThumbnailJob job;
    job.image = PerEditImage();
    job.filter = Vellora::FilterMethod(state.range(0));
    MemcpyRatio ratio(state, job.image->byteSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(job().constBits());
}
BENCHMARK(BM_ThumbnailJob_PerEdit)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_ThumbnailJob_Large(benchmark::State& state)
{
    PrivateWorkspace();
    Vellora::ImagePreviewFieldThumbnailJob job;
    job.image = LargeShared();
    job.filter = Vellora::FilterMethod(state.range(0));
    MemcpyRatio ratio(state, job.image->byteSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(job().constBits());
    ReportMegapixels(state, std::uint64_t(job.image->width) * job.image->height);
}
BENCHMARK(BM_ThumbnailJob_Large)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work without the job around it: the thumbnail size worked out by hand.
static void BM_ScaleAndToQImage_Large(benchmark::State& state)
{
    PrivateWorkspace();
    const Vellora::Image& image = *LargeShared();
    const auto method = Vellora::FilterMethod(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        const QImage shown = Vellora::ColorTransformer::toQImage(Scale(image, 182, 121, method), true);
        benchmark::DoNotOptimize(shown.constBits());
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_ScaleAndToQImage_Large)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// setImage to imageChanged: the settings read, the queue, the pool thread and the hand-back.
static void BM_PreviewRowSetImage_PerEdit(benchmark::State& state)
{
    PrivateWidgetWorkspace();
    Vellora::ImagePreviewField row("preview", nullptr);
    QEventLoop loop;
    QObject::connect(&row, &Vellora::ImagePreviewField::imageChanged, &loop, &QEventLoop::quit);
    MemcpyRatio ratio(state, PerEditImage()->byteSize);
    for (auto _ : state) {
        row.setImage(PerEditImage());
        loop.exec();
    }
}
BENCHMARK(BM_PreviewRowSetImage_PerEdit)->Unit(benchmark::kMicrosecond)->UseRealTime();
