/*
 * Hands images to the widget, waits for its signal and compares the counts with those of a direct
 * BuildHistogram() call, or looks at the pixels of a grabbed picture. Counting runs in the
 * background on the global thread pool, so each test that reads counts creates its QSignalSpy
 * before update() and waits on it with a time limit. Channel and scale can be changed afterwards
 * without a new count. The later tests cover overlapping updates and a widget deleted while its
 * image is still being counted.
 */
#include "core/widgets/HistogramWidget.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>
#include <random>

#include "core/widgets/Palettes.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestImages.h"

using Vellora::HistogramWidget;
using Vellora::Image;
using Vellora::ImagePtr;

namespace {


// qOverload<> picks the signal version without arguments, so the spies count that one alone.
const auto BuiltSignal = qOverload<>(&HistogramWidget::histogramBuilt);

// Images made with different seeds let a test tell from the counts which one the widget used.
ImagePtr Noise(unsigned int width, unsigned int height, std::uint32_t seed)
{
    return std::make_shared<const Image>(VelloraTest::NoiseImage(width, height, seed));
}

// Red and green rise from 0 to 65535 across the image; blue is `blue` everywhere.
ImagePtr Ramp(unsigned int width, unsigned int height, bool blueRamps)
{
    Image image(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            unsigned short* p = image.data + image.pixelOffset(x, y);
            // The width must be at least 2, as width - 1 is the divisor. For 64 columns, x = 1
            // gives 65535 / 63 = 1040 and x = 63 gives exactly 65535.
            p[0] = p[1] = (unsigned short)(x * 65535u / (width - 1));
            // Blue either follows red or stays 0, which puts every pixel into the lowest blue bin.
            p[2] = blueRamps ? p[0] : 0;
            p[3] = 65535;
        }
    return std::make_shared<const Image>(std::move(image));
}

// The reference result, counted on the calling thread. The flags must ask for the same channels as
// the widget does, or the comparison below fails.
Image::Histogram Expected(const Image& image, unsigned int bins)
{
    Image::Histogram histogram;
    image.BuildHistogram(histogram, true, false, true, true, true, bins);
    return histogram;
}

void ExpectSameHistogram(const Image::Histogram& shown, const Image::Histogram& expected, const char* what)
{
    EXPECT_EQ(shown.red, expected.red) << what;
    EXPECT_EQ(shown.green, expected.green) << what;
    EXPECT_EQ(shown.blue, expected.blue) << what;
    EXPECT_EQ(shown.luminance, expected.luminance) << what;
    // The widget is expected not to count lightness at all, so this channel has to stay empty and
    // not merely match.
    EXPECT_TRUE(shown.lightness.empty()) << what;
}

// Waits until `spy` has seen `count` signals.
bool WaitFor(QSignalSpy& spy, int count)
{
    // One wait() may take in several signals, so the count is checked again each time round. The
    // time limit holds for each wait, not for the whole loop, and nothing is awaited if enough
    // signals are already there.
    while (spy.count() < count)
        if (!spy.wait(VelloraTest::HangTimeoutMs))
            return false;
    return true;
}

} // namespace

TEST(HistogramWidget, StartsEmptyAndLogarithmic)
{
    HistogramWidget widget;
    widget.resize(200, 80);
    EXPECT_EQ(widget.channel(), HistogramWidget::RGB);
    EXPECT_EQ(widget.scale(), HistogramWidget::Logarithmic);
    EXPECT_EQ(widget.focusPolicy(), Qt::NoFocus);
    widget.setMinimumHeight(64);
    // The hint takes its height from the minimum of 64, not from the current height of 80.
    EXPECT_EQ(widget.sizeHint(), QSize(200, 64));

    const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ASSERT_EQ(QColor(picture.pixel(x, y)), HistogramPalette::Background) << x << "," << y;
}

TEST(HistogramWidget, BinsFollowTheWidthAtTheCall)
{
    const ImagePtr image = Noise(97, 61, 5);
    struct Case {
        int width;
        unsigned int bins;
    };
    // One pixel per bin up to 256; the drawing needs two at least.
    const Case cases[] = {{100, 100}, {300, 256}, {256, 256}, {2, 2}, {1, 2}, {0, 2}};
    for (const Case& c : cases) {
        HistogramWidget widget;
        widget.resize(c.width, 50);
        QSignalSpy built(&widget, BuiltSignal);
        widget.update(image);
        // This comes before the result is awaited: if the width were read when the job ends, every
        // case would show 137 bins.
        widget.resize(137, 50); // later sizes do not matter
        ASSERT_TRUE(built.wait(VelloraTest::HangTimeoutMs)) << c.width;
        // One signal only, so the resize must not have started another count.
        EXPECT_EQ(built.count(), 1);
        ExpectSameHistogram(widget.histogram(), Expected(*image, c.bins), "counts of the image");
        EXPECT_EQ(widget.histogram().red.size(), c.bins) << c.width;
    }
}

TEST(HistogramWidget, HighestCountFollowsTheChannel)
{
    // Red and green spread evenly; blue all in the lowest bin.
    const ImagePtr image = Ramp(64, 10, false);
    HistogramWidget widget;
    widget.resize(64, 40);
    QSignalSpy built(&widget, BuiltSignal);
    widget.update(image);
    ASSERT_TRUE(built.wait(VelloraTest::HangTimeoutMs));
    // No update() follows, so these counts stay in place while the channel changes.
    const Image::Histogram& h = widget.histogram();
    struct Case {
        HistogramWidget::Channel channel;
        unsigned int highest;
    };
    // RGB takes the highest count of its three channels, which here is the blue spike.
    const Case cases[] = {
        {HistogramWidget::RGB, h.blue[0]},
        {HistogramWidget::Red, *std::max_element(h.red.begin(), h.red.end())},
        {HistogramWidget::Green, *std::max_element(h.green.begin(), h.green.end())},
        {HistogramWidget::Blue, h.blue[0]},
        {HistogramWidget::Luminance, *std::max_element(h.luminance.begin(), h.luminance.end())},
    };
    // All 64 x 10 = 640 pixels have blue 0. Red spreads its 64 columns over 64 bins, so bin 10
    // holds one column of 10 pixels.
    EXPECT_EQ(h.blue[0], 640u);
    EXPECT_EQ(h.red[10], 10u);
    for (const Case& c : cases) {
        // The highest count is read straight after the switch, with no wait: it comes from the
        // counts already held.
        widget.setChannel(c.channel);
        EXPECT_EQ(widget.highestValueCount(), c.highest) << c.channel;
    }
}

TEST(HistogramWidget, NullImagesAreIgnoredAndTheLatestImageWins)
{
    const ImagePtr first = Noise(300, 200, 1), second = Noise(40, 30, 2), third = Noise(50, 20, 3);
    HistogramWidget widget;
    widget.resize(120, 50);
    QSignalSpy built(&widget, BuiltSignal);

    // These four calls run with no event processing in between. The null must start nothing, so
    // the two signals awaited below belong to the first and the third image.
    widget.update(nullptr); // a render that failed
    widget.update(first);   // starts at once
    widget.update(second);  // waits, and is dropped by the next
    widget.update(third);
    ASSERT_TRUE(WaitFor(built, 2));
    // Lets a surplus signal that is already queued arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(built.count(), 2) << "the running job and the latest one";
    ExpectSameHistogram(widget.histogram(), Expected(*third, 120), "the latest image");

    // A null image after a good one must neither signal nor clear the counts on show.
    widget.update(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(built.count(), 2);
    ExpectSameHistogram(widget.histogram(), Expected(*third, 120), "kept");
}

TEST(HistogramWidget, PaintsOverlapsAdditively)
{
    struct Case {
        const char* name;
        bool blueRamps;
        HistogramWidget::Channel channel;
        HistogramWidget::Scale scale;
        bool redAndGreen, blue; // expected near the bottom of the middle column
        bool topIsBackground;   // at the top of the middle column
    };
    // A blue spike in bin 0 is the highest count: the flat red and green rise
    // to a third of the height on the log scale. Three flat ramps fill it all.
    const Case cases[] = {
        {"red and green add up to yellow", false, HistogramWidget::RGB, HistogramWidget::Logarithmic, true, false, true},
        {"all three add up to a light grey", true, HistogramWidget::RGB, HistogramWidget::Linear, true, true, false},
        {"blue alone has nothing in the middle", false, HistogramWidget::Blue, HistogramWidget::Linear, false, false,
         true},
        {"luminance alone is grey", true, HistogramWidget::Luminance, HistogramWidget::Linear, true, true, false},
    };
    for (const Case& c : cases) {
        HistogramWidget widget;
        widget.resize(256, 100);
        QSignalSpy built(&widget, BuiltSignal);
        // With 256 columns on 256 bins, each ramp bin holds 16 pixels and the blue spike 256 x 16
        // = 4096. On the log scale that is log 16 / log 4096 = 4 / 12, a third of the 100 rows.
        widget.update(Ramp(256, 16, c.blueRamps));
        ASSERT_TRUE(built.wait(VelloraTest::HangTimeoutMs));
        widget.setChannel(c.channel);
        widget.setScale(c.scale);
        const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Row 95 lies inside even the lower fill, which takes up about 33 rows from the bottom,
        // while row 2 is reached only by bars of full height.
        const QColor middle(picture.pixel(128, 95));
        const QColor background = HistogramPalette::Background;
        // The background is 28 in each channel, so a channel counts as drawn above 88.
        EXPECT_EQ(middle.red() > background.red() + 60, c.redAndGreen) << c.name << " " << middle.name().toStdString();
        EXPECT_EQ(middle.green() > background.green() + 60, c.redAndGreen) << c.name;
        EXPECT_EQ(middle.blue() > background.blue() + 60, c.blue) << c.name;
        EXPECT_EQ(QColor(picture.pixel(128, 2)) == background, c.topIsBackground) << c.name;
    }
}

TEST(HistogramWidget, FlatHistogramsLieOnTheBaseline)
{
    // One pixel: every non-empty bin counts 1, whose logarithm is 0 (the
    // highest count too); a linear scale with an all-empty channel has 0.
    const auto onePixel = std::make_shared<const Image>(VelloraTest::NoiseImage(1, 1, 9));
    for (HistogramWidget::Scale scale : {HistogramWidget::Logarithmic, HistogramWidget::Linear}) {
        HistogramWidget widget;
        widget.resize(100, 60);
        widget.setScale(scale);
        QSignalSpy built(&widget, BuiltSignal);
        widget.update(onePixel);
        ASSERT_TRUE(built.wait(VelloraTest::HangTimeoutMs));
        // This is the plain count, so it is 1 on both scales; the logarithm matters only for
        // drawing.
        EXPECT_EQ(widget.highestValueCount(), 1u);
        const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int inked = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (QColor(picture.pixel(x, y)) != HistogramPalette::Background) {
                    ++inked;
                    if (scale == HistogramWidget::Logarithmic) {
                        // In a picture 60 rows high this leaves rows 58 and 59. Bin and highest
                        // count both have the logarithm 0, so their ratio must not turn into a
                        // tall bar.
                        EXPECT_GE(y, picture.height() - 2) << "only the baseline";
                    }
                }
        // Without this check an empty picture would pass the loop above.
        EXPECT_GT(inked, 0) << "the baseline, or a single full-height bin";
    }
}

TEST(HistogramWidget, DestroyedWhileCounting)
{
    // The job keeps counting into its own histogram after the widget is gone.
    const ImagePtr large = Noise(3000, 2000, 4);
    for (int i = 0; i < 3; ++i) {
        auto* widget = new HistogramWidget;
        widget->resize(256, 50);
        widget->update(large);
        widget->update(large); // one waiting as well
        delete widget;
    }
    // The jobs hold their own references to the image, so the use count means something only once
    // the pool is idle; then `large` must be the sole owner.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(large.use_count(), 1) << "the jobs let go of the image";
}

TEST(HistogramWidget, BurstOfUpdatesAndResizes)
{
    // Many updates and resizes while counting runs; the widget always ends
    // with the last image counted at the width of its call. Meant for
    // ThreadSanitizer (-DVELLORA_TSAN=ON) as well.
    std::vector<ImagePtr> images;
    for (std::uint32_t seed = 0; seed < 6; ++seed)
        images.push_back(Noise(400 + seed * 37, 300, seed));
    HistogramWidget widget;
    QSignalSpy built(&widget, BuiltSignal);
    // A fixed seed gives the same widths on every run.
    std::mt19937 random(17);
    int width = 0;
    for (int i = 0; i < 200; ++i) {
        // Widths run from 1 to 400 and so pass both limits of the bin count: 1 is raised to 2
        // bins, and anything above 256 is cut to 256.
        width = 1 + int(random() % 400);
        widget.resize(width, 40);
        widget.update(images[std::size_t(i) % images.size()]);
        // Lets finished results come in now and then, so that updates meet both a busy and an idle
        // widget.
        if (i % 16 == 0)
            QCoreApplication::processEvents();
    }
    // 199 % 6 = 1, so the second image was the last one handed over.
    const ImagePtr last = images[199 % images.size()];
    const unsigned int bins = (unsigned int)std::clamp(width, 2, 256);
    // The number of signals is not fixed, because waiting images get replaced, so the loop goes on
    // until the counts match. Comparing the bin number first saves a full recount while the size
    // is still wrong.
    while (widget.histogram().red.size() != bins || widget.histogram().red != Expected(*last, bins).red)
        ASSERT_TRUE(built.wait(VelloraTest::HangTimeoutMs));
    ExpectSameHistogram(widget.histogram(), Expected(*last, bins), "the last image");
}
