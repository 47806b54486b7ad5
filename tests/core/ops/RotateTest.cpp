// Rotation: the size rules, exact placement of quarter and half turns, the
// dispatch of angles, the cut of the general turn, and agreement with an
// independent rotation of a photograph-like picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/image/Rect.h"
#include "core/ops/Geometry.h"
#include "core/ops/Rotate.h"
#include "core/ops/Rotate_p.h"
#include "core/ops/Transform.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

using Vellora::FilterMethod;
using Vellora::Image;
using Vellora::ImagePtr;

namespace {

using Pixel = std::array<unsigned short, 4>;

constexpr unsigned short Full = 65535;
const FilterMethod AllMethods[] = {Vellora::NearestNeighbor, Vellora::Bilinear, Vellora::Bicubic};
const RotateSize AllSizes[] = {RotateSize::Keep, RotateSize::Expand, RotateSize::Inscribed};

Pixel at(const Image& image, unsigned int x, unsigned int y)
{
    const unsigned short* p = image.data + image.pixelOffset(x, y);
    return {p[0], p[1], p[2], p[3]};
}

void put(Image& image, unsigned int x, unsigned int y, const Pixel& pixel)
{
    std::copy(pixel.begin(), pixel.end(), image.data + image.pixelOffset(x, y));
}

// Every pixel names its own place: red x + 1, green y + 1.
Image labelled(unsigned int width, unsigned int height)
{
    Image image(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            put(image, x, y, {(unsigned short)(x + 1), (unsigned short)(y + 1), 7, Full});
    return image;
}

// The labelled image as rows of "xy" cells ("--" transparent), e.g. {"30 31", ...}.
std::vector<std::string> layout(const Image& image)
{
    std::vector<std::string> rows;
    for (unsigned int y = 0; y < image.height; ++y) {
        std::string row;
        for (unsigned int x = 0; x < image.width; ++x) {
            const Pixel p = at(image, x, y);
            row += x ? " " : "";
            row += p[3] == 0 ? std::string("--") : std::to_string(p[0] - 1) + std::to_string(p[1] - 1);
        }
        rows.push_back(row);
    }
    return rows;
}

Image noise(unsigned int width, unsigned int height, std::uint32_t seed)
{
    return VelloraTest::NoiseImage(width, height, seed);
}

bool samePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height
        && (a.byteSize == 0 || std::equal(a.data, a.data + a.byteSize / 2, b.data));
}

bool isEmptyImage(const Image& image)
{
    return image.width == 0 && image.height == 0 && image.byteSize == 0;
}

ColorProfileHash someHash()
{
    ColorProfileHash hash;
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = (unsigned char)(0x40 + i);
    return hash;
}

// The general turn spelled out: the whole bounding box through Transform, then its centre cut.
Image turnedAndCut(const Image& image, float angle, RotateSize size, FilterMethod filter)
{
    const QSize sourceSize(int(image.width), int(image.height));
    const QSize target = CalculateRotateSize(sourceSize, angle, size);
    ImagePtr turned;
    Transform(image, Vellora::Rect(0, 0, int(image.width), int(image.height)), 1.0, TransformSize::Expand, filter,
              RotationAboutCentreMatrix(sourceSize, angle), turned);
    const unsigned int tw = turned->width;
    const unsigned int th = turned->height;
    const unsigned int w = unsigned(target.width());
    const unsigned int h = unsigned(target.height());
    const unsigned int left = (tw - w) / 2;
    const unsigned int top = (th - h) / 2;
    return Crop(*turned, left, top, tw - w - left, th - h - top);
}

} // namespace

TEST(RotateTest, CalculateRotateSize)
{
    struct Case {
        int width;
        int height;
        float angle;
        RotateSize mode;
        QSize expected;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {100, 50, 30, RotateSize::Expand, QSize(111, 93)},
        {100, 50, 30, RotateSize::Inscribed, QSize(50, 28)},
        {100, 50, 30, RotateSize::Keep, QSize(100, 50)},
        {50, 100, 30, RotateSize::Inscribed, QSize(28, 50)},
        {640, 480, 10, RotateSize::Inscribed, QSize(582, 384)},
        {640, 480, 45, RotateSize::Inscribed, QSize(339, 339)},
        {100, 1, 45, RotateSize::Inscribed, QSize(0, 0)},
        {100, 1, 45, RotateSize::Expand, QSize(71, 71)},
        // Quarter and half turns, also for modes the general rule does not know.
        {100, 50, 90, RotateSize::Expand, QSize(50, 100)},
        {100, 50, -90, RotateSize::Inscribed, QSize(50, 100)},
        {100, 50, 450, RotateSize(9), QSize(50, 100)},
        {100, 50, 180, RotateSize::Inscribed, QSize(100, 50)},
        {100, 50, 360, RotateSize::Expand, QSize(100, 50)},
        {100, 50, 0, RotateSize(9), QSize(100, 50)},
        {100, 50, 30, RotateSize(9), QSize(0, 0)},
        // Empty sizes, Keep included.
        {0, 50, 30, RotateSize::Keep, QSize(0, 0)},
        {100, 0, 30, RotateSize::Expand, QSize(0, 0)},
        {-4, 50, 30, RotateSize::Inscribed, QSize(0, 0)},
        // Angles that name no turn.
        {100, 50, nan, RotateSize::Expand, QSize(0, 0)},
        {100, 50, nan, RotateSize::Inscribed, QSize(0, 0)},
        {100, 50, nan, RotateSize::Keep, QSize(100, 50)},
        // Beyond the image limit.
        {400000, 300000, 10, RotateSize::Expand, QSize(0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalculateRotateSize(QSize(c.width, c.height), c.angle, c.mode), c.expected)
            << c.width << "x" << c.height << " at " << c.angle << " mode " << int(c.mode);
}

TEST(RotateTest, QuarterAndHalfTurnsMoveWholePixels)
{
    struct Case {
        const char* name;
        Image (*turn)(const Image&, RotateSize);
        unsigned int width;
        unsigned int height;
        RotateSize size;
        std::vector<std::string> expected;
    };
    const auto rotate90 = [](const Image& image, RotateSize size) { return Rotate90(image, size); };
    const auto rotate270 = [](const Image& image, RotateSize size) { return Rotate270(image, size); };
    const auto rotate180 = [](const Image& image, RotateSize) { return Rotate180(image); };
    const Case cases[] = {
        // The top-right corner becomes the top-left one.
        {"90 full", rotate90, 4, 2, RotateSize::Expand, {"30 31", "20 21", "10 11", "00 01"}},
        {"90 other size value", rotate90, 4, 2, RotateSize(9), {"30 31", "20 21", "10 11", "00 01"}},
        // The top-left corner becomes the top-right one.
        {"270 full", rotate270, 4, 2, RotateSize::Inscribed, {"01 00", "11 10", "21 20", "31 30"}},
        {"180", rotate180, 3, 2, RotateSize::Keep, {"21 11 01", "20 10 00"}},
        // Keep on a non-square image turns the central square only.
        {"90 keep wide", rotate90, 4, 2, RotateSize::Keep, {"-- 20 21 --", "-- 10 11 --"}},
        {"270 keep wide", rotate270, 4, 2, RotateSize::Keep, {"-- 11 10 --", "-- 21 20 --"}},
        {"90 keep tall", rotate90, 2, 5, RotateSize::Keep, {"-- --", "-- --", "11 12", "01 02", "-- --"}},
        {"270 keep tall", rotate270, 2, 5, RotateSize::Keep, {"-- --", "02 01", "12 11", "-- --", "-- --"}},
        {"90 keep square", rotate90, 3, 3, RotateSize::Keep, {"20 21 22", "10 11 12", "00 01 02"}},
        // An odd surplus puts the two directions one pixel apart.
        {"90 keep odd", rotate90, 5, 2, RotateSize::Keep, {"-- 20 21 -- --", "-- 10 11 -- --"}},
        {"270 keep odd", rotate270, 5, 2, RotateSize::Keep, {"-- -- 11 10 --", "-- -- 21 20 --"}},
    };
    for (const Case& c : cases) {
        Image source = labelled(c.width, c.height);
        source.colorProfileHash = someHash();
        source.raw = true;
        const Image result = c.turn(source, c.size);
        EXPECT_EQ(layout(result), c.expected) << c.name;
        EXPECT_EQ(result.colorProfileHash, ColorProfileHash{}) << c.name;
        EXPECT_FALSE(result.raw) << c.name;
    }
}

TEST(RotateTest, QuarterTurnsOfLargeImagesAreExact)
{
    // Larger than a tile, with odd sizes, so the tiled copy meets its edges.
    const Image source = noise(203, 131, 5);
    const Image left = Rotate90(source, RotateSize::Expand);
    const Image right = Rotate270(source, RotateSize::Expand);
    const Image half = Rotate180(source);
    ASSERT_EQ(left.width, 131u);
    ASSERT_EQ(left.height, 203u);
    for (unsigned int y = 0; y < 131; ++y)
        for (unsigned int x = 0; x < 203; ++x) {
            ASSERT_EQ(at(left, y, 202 - x), at(source, x, y));
            ASSERT_EQ(at(right, 130 - y, x), at(source, x, y));
            ASSERT_EQ(at(half, 202 - x, 130 - y), at(source, x, y));
        }
    EXPECT_TRUE(samePixels(Rotate90(left, RotateSize::Expand), half));
    EXPECT_TRUE(samePixels(Rotate270(left, RotateSize::Expand), source));
}

TEST(RotateTest, AnglesThatAreQuarterTurns)
{
    Image source = noise(7, 4, 3);
    for (RotateSize size : AllSizes)
        for (FilterMethod filter : AllMethods) {
            EXPECT_TRUE(samePixels(Rotate(source, -90, size, filter), Rotate270(source, size)));
            EXPECT_TRUE(samePixels(Rotate(source, 450, size, filter), Rotate90(source, size)));
            EXPECT_TRUE(samePixels(Rotate(source, -180, size, filter), Rotate180(source)));
        }
    // A full turn is resampled with the identity: the same size, and nearest
    // neighbour gives the very pixels.
    source.colorProfileHash = someHash();
    const Image full = Rotate(source, 360, RotateSize::Keep, Vellora::NearestNeighbor);
    EXPECT_TRUE(samePixels(full, source));
    EXPECT_EQ(full.colorProfileHash, ColorProfileHash{});
    const Image none = Rotate(source, 0, RotateSize::Inscribed, Vellora::Bilinear);
    EXPECT_EQ(none.width, 7u);
    EXPECT_EQ(none.height, 4u);
}

TEST(RotateTest, EmptyInputsAndSizesGiveEmptyImages)
{
    for (RotateSize size : AllSizes) {
        EXPECT_TRUE(isEmptyImage(Rotate(Image(), 30, size, Vellora::Bilinear)));
        EXPECT_TRUE(isEmptyImage(Rotate90(Image(0, 5), size)));
        EXPECT_TRUE(isEmptyImage(Rotate270(Image(), size)));
    }
    EXPECT_TRUE(isEmptyImage(Rotate180(Image(4, 0))));
    const Image line = noise(100, 1, 9);
    EXPECT_TRUE(isEmptyImage(Rotate(line, 45, RotateSize::Inscribed, Vellora::Bilinear)));
    EXPECT_TRUE(isEmptyImage(Rotate(line, 30, RotateSize(9), Vellora::Bilinear)));
    // Without a usable angle Keep still gives the input's size, transparent.
    const Image lost = Rotate(noise(8, 6, 1), std::nanf(""), RotateSize::Keep, Vellora::Bilinear);
    EXPECT_EQ(lost.width, 8u);
    EXPECT_EQ(lost.height, 6u);
    EXPECT_TRUE(std::all_of(lost.data, lost.data + lost.byteSize / 2, [](unsigned short v) { return v == 0; }));
}

// Every size mode cuts the centre out of the whole turned picture.
TEST(RotateTest, GeneralTurnIsTheCentreOfTheTurnedPicture)
{
    Image source = noise(37, 23, 11);
    source.colorProfileHash = someHash();
    for (float angle : {10.0f, 30.0f, 135.0f, 200.0f, -17.0f, 359.5f})
        for (RotateSize size : AllSizes)
            for (FilterMethod filter : AllMethods) {
                const Image result = Rotate(source, angle, size, filter);
                const QSize expectedSize = CalculateRotateSize(QSize(37, 23), angle, size);
                EXPECT_EQ(result.width, unsigned(expectedSize.width()));
                EXPECT_EQ(result.height, unsigned(expectedSize.height()));
                EXPECT_TRUE(samePixels(result, turnedAndCut(source, angle, size, filter)))
                    << angle << " " << int(size) << " " << filter;
                EXPECT_EQ(result.colorProfileHash, ColorProfileHash{});
            }
}

// A positive angle turns counter-clockwise on screen: a dot right of the centre
// moves up.
TEST(RotateTest, PositiveAnglesTurnCounterClockwise)
{
    Image source(101, 101);
    source.Fill(0, 0, 0, Full);
    source.Fill(Full, Full, Full, Full, 79, 49, 3, 3); // centred on (80, 50), 30 right of the centre
    const Image result = Rotate(source, 30, RotateSize::Keep, Vellora::Bilinear);
    double sum = 0, sx = 0, sy = 0;
    for (unsigned int y = 0; y < 101; ++y)
        for (unsigned int x = 0; x < 101; ++x) {
            const double v = at(result, x, y)[0];
            sum += v;
            sx += v * x;
            sy += v * y;
        }
    ASSERT_GT(sum, 0);
    // Where the dot's centre must be, give or take the fraction of the cut.
    EXPECT_NEAR(sx / sum, 50 + 30 * std::cos(M_PI / 6), 1.5);
    EXPECT_NEAR(sy / sum, 50 - 30 * std::sin(M_PI / 6), 1.5);
}

// A 100 x 1 line turned by 45 degrees is 71 x 71; kept at 100 x 1, it is centred
// on a wider transparent canvas and its middle row cut out: what remains is the
// crossing of the turned line, about sqrt(2) pixels of coverage near the centre.
TEST(RotateTest, ThinPictureIsCentredOnAWiderCanvas)
{
    Image line(100, 1);
    line.Fill(Full, Full, Full, Full);
    const Image result = Rotate(line, 45, RotateSize::Keep, Vellora::Bilinear);
    ASSERT_EQ(result.width, 100u);
    ASSERT_EQ(result.height, 1u);
    double coverage = 0;
    for (unsigned int x = 0; x < 100; ++x) {
        const Pixel p = at(result, x, 0);
        if (x < 45 || x > 55) {
            EXPECT_EQ(p[3], 0) << x;
        }
        coverage += p[3] / double(Full);
        if (p[3] > 1000) {
            EXPECT_GE(p[0], Full - 300) << x;
        }
    }
    EXPECT_NEAR(coverage, std::sqrt(2.0), 0.35);
}

namespace {

// ImageMagick, when installed: the independent rotation to compare with.
QString imageMagick()
{
    for (const char* name : {"magick", "convert"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(VelloraTest::HangTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        ADD_FAILURE() << "ImageMagick failed: " << arguments.join(' ').toStdString() << "\n"
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// 16-bit little-endian RGBA, the layout of Image samples on this machine.
bool readRaw(const QString& path, Image& image)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || std::uint64_t(file.size()) != image.byteSize)
        return false;
    return file.read(reinterpret_cast<char*>(image.data), qint64(image.byteSize)) == qint64(image.byteSize);
}

// PSNR of the colour of the pixels that both images cover completely.
double psnr(const Image& a, const Image& b, std::uint64_t& compared)
{
    double squares = 0;
    compared = 0;
    for (unsigned int y = 0; y < a.height; ++y)
        for (unsigned int x = 0; x < a.width; ++x) {
            const Pixel p = at(a, x, y);
            const Pixel q = at(b, x, y);
            if (p[3] != Full || q[3] != Full)
                continue;
            for (int c = 0; c < 3; ++c)
                squares += (double(p[c]) - q[c]) * (double(p[c]) - q[c]);
            ++compared;
        }
    const double mse = squares / (3.0 * double(std::max<std::uint64_t>(compared, 1)));
    return 10.0 * std::log10(double(Full) * Full / std::max(mse, 1e-9));
}

} // namespace

// A photograph-like picture (smooth plasma, a photo of a rose, a drawing with
// hard edges, film grain) turned by 10 degrees, against ImageMagick turning the
// same picture about the same centre onto the same grid. The floor lies well
// above what a half-pixel shift or the opposite direction reaches.
TEST(RotateTest, TenDegreesAgreesWithAnIndependentRotation)
{
    const QString magick = imageMagick();
    if (magick.isEmpty())
        GTEST_SKIP() << "ImageMagick is not installed";
    const QDir dir(VelloraTest::temporaryRoot());
    const QString picture = dir.filePath("picture.rgba");
    const QString raw = QStringLiteral("rgba:");
    const unsigned int width = 480;
    const unsigned int height = 320;
    ASSERT_TRUE(run(magick, {"-seed", "42", "-size", "480x320", "plasma:green-blue", "(", "rose:", "-resize",
                             "240x160", ")", "-geometry", "+200+120", "-composite", "(", "logo:", "-resize",
                             "200x150", "-transparent", "white", ")", "-geometry", "+10+10", "-composite", "-seed",
                             "7", "-attenuate", "0.2", "+noise", "Gaussian", "-alpha", "off", "-alpha", "opaque",
                             "-depth", "16", "-endian", "LSB", raw + picture}));
    Image source(width, height);
    ASSERT_TRUE(readRaw(picture, source));

    const float angle = 10.0f;
    const Image ours = Rotate(source, angle, RotateSize::Keep, Vellora::Bilinear);
    ASSERT_EQ(ours.width, width);
    ASSERT_EQ(ours.height, height);

    // Where our turn puts the centre (cx, cy): its place in the bounding box of the
    // turned picture, less the part cut off on the left and top.
    const QSize size{int(width), int(height)};
    Vellora::RectT<float> extent;
    CalculateTransformOutputBoundingRect(width, height, 1.0f, TransformSize::Expand,
                                         RotationAboutCentreMatrix(size, angle), extent);
    const double cx = width / 2, cy = height / 2;
    const double landX = cx - extent.left() - double((unsigned(extent.width()) - width) / 2);
    const double landY = cy - extent.top() - double((unsigned(extent.height()) - height) / 2);

    // ImageMagick turns clockwise for positive angles.
    auto reference = [&](double magickAngle, double shift) {
        const QString out = dir.filePath("reference.rgba");
        const QString srt = QString("%1,%2 1 %3 %4,%5")
                                .arg(cx)
                                .arg(cy)
                                .arg(magickAngle)
                                .arg(landX + shift, 0, 'f', 6)
                                .arg(landY + shift, 0, 'f', 6);
        Image image(width, height);
        if (!run(magick, {"-size", "480x320", "-depth", "16", "-endian", "LSB", raw + picture, "-virtual-pixel",
                          "transparent", "-filter", "point", "-interpolate", "bilinear", "-distort", "SRT", srt,
                          "-depth", "16", "-endian", "LSB", raw + out})
            || !readRaw(out, image))
            ADD_FAILURE() << "no reference";
        return image;
    };
    std::uint64_t compared = 0;
    const double agreement = psnr(ours, reference(-angle, 0.0), compared);
    EXPECT_GT(compared, std::uint64_t(width) * height * 3 / 4);
    const double minimum = 45.0;
    EXPECT_GT(agreement, minimum);

    // The floor is tight enough to see the faults it stands for (here about 27 dB
    // for half a pixel, 33 dB for a quarter, 12 dB for the opposite direction).
    EXPECT_LT(psnr(ours, reference(-angle, 0.5), compared), minimum - 5) << "half-pixel shift";
    EXPECT_LT(psnr(ours, reference(-angle, 0.25), compared), minimum - 5) << "quarter-pixel shift";
    EXPECT_LT(psnr(ours, reference(angle, 0.0), compared), minimum - 15) << "opposite direction";
    RecordProperty("psnr_db", std::to_string(agreement));
}
