// The page preview: the picture's size before the render, the placeholder
// while the gate holds the render and the picture after it, renders that end
// without a picture, the sheet with its border in both orientations, a
// picture past the page, the soft proof and when it repaints, the page
// model's rectangles, and destruction in the middle of a render. The
// pictures are ImageMagick's, opened and rendered by the real core plug-in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

#include "app/print/PrintPreviewWidget.h"
#include "core/image/color/ColorManager.h"
#include "core/widgets/Palettes.h"
#include "tests/app/print/PrintSettingsFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"

namespace {

using VelloraTest::Gate;
using VelloraTest::PictureSnapshot;

const QColor Picture(200, 40, 90);

// A straight run of pixels on a line of a grabbed preview.
struct Span {
    int first = -1;
    int last = -1;
    int length() const { return first < 0 ? 0 : last - first + 1; }
};

// Along row `y` (or column `x` when `vertical`), the first and last pixels
// for which `match` holds.
template <typename Match>
Span runOf(const QImage& image, int line, bool vertical, Match match)
{
    Span run;
    const int count = vertical ? image.height() : image.width();
    for (int i = 0; i < count; ++i) {
        const QColor pixel = vertical ? image.pixelColor(line, i) : image.pixelColor(i, line);
        if (match(pixel)) {
            if (run.first < 0)
                run.first = i;
            run.last = i;
        }
    }
    return run;
}

bool isSheet(const QColor& pixel)
{
    return pixel.rgb() != StylePalette::CanvasBackground.rgb();
}

bool isWhite(const QColor& pixel)
{
    return pixel.rgb() == QColor(Qt::white).rgb();
}

bool near(const QColor& a, const QColor& b, int tolerance = 1)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage grab(PrintPreviewWidget& preview)
{
    return preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class PrintPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::UseDarkTheme();
        VelloraTest::LoadExportNodeTypes();
        Gate::get().close();
    }
    // Nothing stays held for a preview still to be destroyed.
    void TearDown() override { Gate::get().open(); }

    // Letter in portrait, 600 x 600 pixels.
    static std::unique_ptr<PrintPreviewWidget> previewOf(const PictureSnapshot& snapshot)
    {
        auto preview = std::make_unique<PrintPreviewWidget>(snapshot.state, snapshot.renderId);
        preview->resize(600, 600);
        return preview;
    }
};

} // namespace

// The size comes from the geometry pass while the gate still holds the
// render; the placeholder stands in the picture's place until it arrives.
TEST_F(PrintPreview, ThePlaceholderStandsInThePicturesPlaceUntilTheRenderFinishes)
{
    REQUIRE_FLAT_PICTURE(path, "flat.png", 300, 200, Picture);
    PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
    VelloraTest::InsertGate(snapshot);
    auto preview = previewOf(snapshot);
    QSignalSpy progress(preview.get(), &PrintPreviewWidget::renderProgressUpdated);
    QSignalSpy finished(preview.get(), QOverload<Vellora::ImagePtr>::of(&PrintPreviewWidget::renderFinished));
    QSignalSpy without(preview.get(), &PrintPreviewWidget::renderEndedWithoutImage);
    preview->setPageImagePosition(1, 1, QPageLayout::Inch);
    preview->setPageImageSize(6, 4, QPageLayout::Inch);
    ASSERT_TRUE(Gate::get().waitEntered());

    EXPECT_EQ(preview->imageSize(), QSize(300, 200));
    EXPECT_TRUE(preview->isImagePrintable());
    EXPECT_TRUE(preview->isRendering());
    EXPECT_FALSE(preview->image());
    const QImage held = grab(*preview);
    VelloraTest::saveScreenshot(held, "placeholder");
    const Span sheet = runOf(held, 300, false, isSheet);
    const Span column = runOf(held, sheet.first + sheet.length() / 2, true, isSheet);
    const double scale = sheet.length() / 8.5; // pixels per inch
    const QPoint centre(int(sheet.first + 4 * scale), int(column.first + 3 * scale));
    EXPECT_FALSE(near(held.pixelColor(centre), Picture, 8));

    Gate::get().open();
    ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*preview));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(without.isEmpty());
    const Vellora::ImagePtr image = preview->image();
    ASSERT_TRUE(image);
    EXPECT_EQ(finished.first().at(0).value<Vellora::ImagePtr>(), image);
    EXPECT_EQ(image->width, 300u);
    EXPECT_EQ(image->height, 200u);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), 100);

    const QImage shown = grab(*preview);
    VelloraTest::saveScreenshot(shown, "portrait");
    EXPECT_TRUE(near(shown.pixelColor(centre), Picture)) << shown.pixelColor(centre).name().toStdString();
}

// A render that ends without a picture says so, once, and
// stops rendering, whether its order finished a node or nothing at all.
TEST_F(PrintPreview, ARenderWithoutAPictureEndsAndSaysSo)
{
    struct Case {
        const char* name;
        std::uint64_t renderId; // of a render node alone in the snapshot
    };
    const Case cases[] = {
        {"an unconnected render node", 2},
        {"a render node the snapshot lacks: the order finishes nothing", 404},
    };
    for (const Case& c : cases) {
        PrintPreviewWidget preview(VelloraTest::LoneRenderNode(2), c.renderId);
        QSignalSpy finished(&preview, QOverload<Vellora::ImagePtr>::of(&PrintPreviewWidget::renderFinished));
        QSignalSpy without(&preview, &PrintPreviewWidget::renderEndedWithoutImage);
        EXPECT_FALSE(preview.isImagePrintable()) << c.name;
        EXPECT_EQ(preview.imageSize(), QSize(0, 0)) << c.name;
        EXPECT_TRUE(preview.isRendering()) << c.name;
        ASSERT_TRUE(without.wait(VelloraTest::HangTimeoutMs)) << c.name;
        EXPECT_FALSE(preview.isRendering()) << c.name;
        EXPECT_FALSE(preview.image()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(without.size(), 1) << c.name;
        EXPECT_TRUE(finished.isEmpty()) << c.name;
    }
}

// The printable area is the sheet less the hard margins of the portrait
// sheet; turned to landscape, its top margin lies on the left, its right one
// at the top. A new page size keeps the border's physical size; margins that
// do not fit the page are none.
TEST_F(PrintPreview, TheBorderTurnsWithThePage)
{
    NodeNetwork::State empty;
    PrintPreviewWidget preview(empty, 1);
    preview.resize(600, 600);
    const QMarginsF margins(0.5, 1.0, 1.5, 2.0); // left, top, right, bottom
    preview.setHardMargins(margins, QPageLayout::Inch);

    struct Case {
        const char* name;
        QPageLayout::Orientation orientation;
        QPageSize size;
        double pageWidth; // of the oriented sheet, in inches
        // The border on the left, top, right and bottom of the oriented sheet, in inches.
        QMarginsF border;
    };
    const Case cases[] = {
        {"portrait", QPageLayout::Portrait, QPageSize(QPageSize::Letter), 8.5, margins},
        {"landscape", QPageLayout::Landscape, QPageSize(QPageSize::Letter), 11, QMarginsF(1.0, 1.5, 2.0, 0.5)},
        {"A4 landscape", QPageLayout::Landscape, QPageSize(QPageSize::A4), 297 / 25.4,
         QMarginsF(1.0, 1.5, 2.0, 0.5)},
    };
    for (const Case& c : cases) {
        preview.setPageOrientation(c.orientation);
        preview.setPageSize(c.size);
        const QImage image = grab(preview);
        VelloraTest::saveScreenshot(image, QString(c.name).replace(' ', '-'));
        const Span across = runOf(image, 300, false, isSheet);
        const Span down = runOf(image, 300, true, isSheet);
        const Span white = runOf(image, 300, false, isWhite);
        const Span whiteDown = runOf(image, 300, true, isWhite);
        const double scale = across.length() / c.pageWidth;
        EXPECT_NEAR(white.first - across.first, c.border.left() * scale, 1.5) << c.name;
        EXPECT_NEAR(across.last - white.last, c.border.right() * scale, 1.5) << c.name;
        EXPECT_NEAR(whiteDown.first - down.first, c.border.top() * scale, 1.5) << c.name;
        EXPECT_NEAR(down.last - whiteDown.last, c.border.bottom() * scale, 1.5) << c.name;
    }

    preview.setHardMargins(QMarginsF(-1, 0, 0, 0), QPageLayout::Inch);
    const QImage none = grab(preview);
    EXPECT_EQ(runOf(none, 300, false, isWhite).length(), runOf(none, 300, false, isSheet).length())
        << "a negative margin: no border at all";
    EXPECT_EQ(preview.pageSizePixels(72), QSize(595, 842));
    preview.setPageSize(QPageSize());
    EXPECT_EQ(preview.pageSizePixels(72), QSize(612, 792)) << "Letter for an invalid size";
}

// A picture wider than the page: its own colours over the printable area,
// altered ones over the border, nothing beyond the sheet.
TEST_F(PrintPreview, APicturePastThePageIsCutAtItsEdge)
{
    REQUIRE_FLAT_PICTURE(path, "flat.png", 300, 200, Picture);
    const PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
    auto preview = previewOf(snapshot);
    preview->setHardMargins(QMarginsF(1, 1, 1, 1), QPageLayout::Inch);
    preview->setPageImagePosition(0.5, 2, QPageLayout::Inch);
    preview->setPageImageSize(10, 6.67f, QPageLayout::Inch);
    ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*preview));
    ASSERT_TRUE(preview->image());

    const QImage image = grab(*preview);
    VelloraTest::saveScreenshot(image, "past-the-page");
    const Span sheet = runOf(image, 300, false, isSheet);
    const Span top = runOf(image, sheet.first + sheet.length() / 2, true, isSheet);
    const double scale = sheet.length() / 8.5;
    const int y = int(top.first + 5 * scale);
    EXPECT_TRUE(near(image.pixelColor(int(sheet.first + 4 * scale), y), Picture)) << "printable area";
    const QColor border = image.pixelColor(int(sheet.first + 0.75 * scale), y);
    EXPECT_FALSE(near(border, Picture, 8)) << border.name().toStdString();
    EXPECT_FALSE(isWhite(border));
    EXPECT_FALSE(near(image.pixelColor(int(sheet.first + 0.25 * scale), y), Picture, 8)) << "left of the picture";
    EXPECT_EQ(image.pixelColor(sheet.last + 3, y).rgb(), StylePalette::CanvasBackground.rgb()) << "beyond the sheet";
}

// Out-of-gamut colours of the proof are marked; grey stays grey. Turning the
// proof off while it is off repaints nothing; any call that turns it on, and
// turning it off, repaints.
TEST_F(PrintPreview, TheSoftProofMarksColoursThePrinterCannotReproduce)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    ColorProfileHash printer;
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(cmyk, Vellora::ColorManager::ColorProfile::System, &printer));
    VelloraTest::SetColorManagement(true);
    const QString path = QDir(VelloraTest::temporaryRoot()).filePath("halves.png");
    const QString convert = Fixtures::toolPath("convert");
    if (convert.isEmpty()
        || !Fixtures::run(convert, {"-size", "150x200", "xc:#00ff00", "xc:#808080", "+append", "-depth",
                                                 "8", "PNG24:" + path}))
        GTEST_SKIP() << "ImageMagick is not installed (tools/install-deps.sh installs it)";
    const PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
    auto preview = previewOf(snapshot);
    preview->setPageImagePosition(1, 1, QPageLayout::Inch);
    preview->setPageImageSize(6, 4, QPageLayout::Inch);
    ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*preview));
    preview->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get(), VelloraTest::HangTimeoutMs));

    const QByteArray profile(reinterpret_cast<const char*>(printer.data()), int(printer.size()));
    const auto repaints = [&](const std::function<void()>& call) {
        QCoreApplication::processEvents();
        VelloraTest::EventWaiter painted(preview.get(), QEvent::Paint);
        call();
        QCoreApplication::processEvents();
        return painted.count();
    };
    EXPECT_EQ(repaints([&] { preview->setSoftProofing(false, profile, 1, true, false); }), 0);
    EXPECT_EQ(repaints([&] { preview->setSoftProofing(true, profile, 1, true, false); }), 1);
    EXPECT_EQ(repaints([&] { preview->setSoftProofing(true, profile, 1, true, false); }), 1) << "on: always";

    const QImage proofed = grab(*preview);
    VelloraTest::saveScreenshot(proofed, "soft-proof");
    const Span sheet = runOf(proofed, 300, false, isSheet);
    const Span column = runOf(proofed, sheet.first + sheet.length() / 2, true, isSheet);
    const double scale = sheet.length() / 8.5;
    const int y = int(column.first + 3 * scale);
    const QPoint green(int(sheet.first + 2.5 * scale), y), grey(int(sheet.first + 5.5 * scale), y);
    EXPECT_TRUE(near(proofed.pixelColor(green), Qt::red, 2)) << proofed.pixelColor(green).name().toStdString();
    EXPECT_TRUE(near(proofed.pixelColor(grey), QColor(128, 128, 128), 24))
        << proofed.pixelColor(grey).name().toStdString();

    EXPECT_EQ(repaints([&] { preview->setSoftProofing(false, QByteArray(), 0, false, false); }), 1);
    const QImage plain = grab(*preview);
    EXPECT_TRUE(near(plain.pixelColor(green), QColor(0, 255, 0))) << plain.pixelColor(green).name().toStdString();
    EXPECT_TRUE(near(plain.pixelColor(grey), QColor(128, 128, 128)));
}

// The sheet in pixels is its portrait size; the picture's rectangle lies on
// the oriented sheet, its edges on whole pixels.
TEST_F(PrintPreview, PageAndPictureRectanglesInPixels)
{
    NodeNetwork::State empty;
    PrintPreviewWidget preview(empty, 1);
    preview.setPageSize(QPageSize(QPageSize::A4));
    struct Case {
        QPageLayout::Orientation orientation;
        QSizeF picture; // mm
        QRect expected; // points
    };
    const Case cases[] = {
        {QPageLayout::Portrait, QSizeF(210, 297), QRect(0, 0, 595, 842)},
        {QPageLayout::Landscape, QSizeF(297, 210), QRect(0, 0, 842, 595)},
        {QPageLayout::Portrait, QSizeF(105, 148.5), QRect(0, 0, 297, 421)}, // a 298-point right margin
    };
    for (const Case& c : cases) {
        preview.setPageOrientation(c.orientation);
        preview.setPageImagePosition(0, 0, QPageLayout::Millimeter);
        preview.setPageImageSize(float(c.picture.width()), float(c.picture.height()), QPageLayout::Millimeter);
        EXPECT_EQ(preview.pageSizePixels(72), QSize(595, 842)) << c.orientation;
        EXPECT_EQ(preview.imageRectPixels(72), c.expected) << c.orientation;
    }
    // Given in inches, kept in millimetres: one inch from the left and top.
    preview.setPageOrientation(QPageLayout::Portrait);
    preview.setPageImagePosition(1, 1, QPageLayout::Inch);
    preview.setPageImageSize(2, 3, QPageLayout::Inch);
    EXPECT_EQ(preview.imageRectPixels(72), QRect(72, 72, 144, 216));
    EXPECT_EQ(preview.imageRectPixels(144), QRect(144, 144, 288, 432));
}

// Destroyed while the gate holds its render: the held run is stopped and the
// destructor returns once it has ended.
TEST_F(PrintPreview, DestroyedInTheMiddleOfItsRender)
{
    REQUIRE_FLAT_PICTURE(path, "flat.png", 30, 20, Picture);
    PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
    VelloraTest::InsertGate(snapshot);
    auto preview = previewOf(snapshot);
    ASSERT_TRUE(Gate::get().waitEntered());
    const int before = Gate::get().cancelledRuns();
    preview.reset();
    EXPECT_EQ(Gate::get().cancelledRuns(), before + 1);
    EXPECT_EQ(Gate::get().runsEnded.load(), 1);
}
