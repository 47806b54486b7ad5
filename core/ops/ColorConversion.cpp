/*
 * Converts image pixels between ICC profiles through Little CMS, simulates a print on the display,
 * and maps colour temperatures to light colours and back. The image functions fetch their own
 * profile handles, run a transform over the rows and close the handles before returning; when no
 * transform can be made they answer with an opaque black image of the same size. The temperature
 * functions share one table with a row per whole kelvin, built on first use. RGBToTemperature
 * searches that table, and its tint undoes the green division made in TemperatureToRGBWB.
 */
#include "core/ops/ColorConversion.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRadialGradient>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "core/image/ParallelRows_p.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ColorTransformer.h"

using Vellora::ColorManager;
using Vellora::Image;

namespace {

// Grain of SoftProof's parallel loop, in rows.
constexpr unsigned int RowGrain = 256;

// Both ends are included, so the table has 25000 - 1667 + 1 = 23334 rows, and a kelvin's index is
// its distance from FirstKelvin.
constexpr int FirstKelvin = 1667;
constexpr int LastKelvin = 25000;

using DaylightRow = std::array<float, 3>;

// Linear sRGB of the CIE daylight locus at `kelvin`, the largest component 1,
// each kept to six decimals.
DaylightRow daylightColor(int kelvin)
{
    // A double, because the cube of 25000 is about 1.56e13 and would overflow an int.
    const double t = kelvin;
    // The daylight x is a cubic in 1/t with one set of coefficients up to 7000 K and another
    // above; y then follows from x.
    const double x = kelvin <= 7000 ? -4.6070e9 / (t * t * t) + 2.9678e6 / (t * t) + 0.09911e3 / t + 0.244063
                                    : -2.0064e9 / (t * t * t) + 1.9018e6 / (t * t) + 0.24748e3 / t + 0.237040;
    const double y = -3.000 * x * x + 2.870 * x - 0.275;
    // Chromaticity becomes XYZ with Y fixed at 1, which the matrix below turns into linear sRGB
    // for a D65 white.
    const double X = x / y;
    const double Y = 1.0;
    const double Z = (1.0 - x - y) / y;
    double rgb[3] = {
        3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
        -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
        0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z,
    };
    // Dividing by the largest component removes brightness and leaves only the colour.
    const double largest = std::max({rgb[0], rgb[1], rgb[2]});
    DaylightRow row;
    for (int c = 0; c < 3; ++c)
        row[std::size_t(c)] = float(std::round(rgb[c] / largest * 1e6) / 1e6);
    return row;
}

// One row per whole kelvin, made on first use.
const std::vector<DaylightRow>& daylightTable()
{
    // A local static is initialised once even when several threads arrive together; the others
    // wait until the rows are ready.
    static const std::vector<DaylightRow> table = [] {
        std::vector<DaylightRow> rows;
        rows.reserve(LastKelvin - FirstKelvin + 1);
        for (int kelvin = FirstKelvin; kelvin <= LastKelvin; ++kelvin)
            rows.push_back(daylightColor(kelvin));
        return rows;
    }();
    return table;
}

void closeProfiles(std::initializer_list<void*> profiles)
{
    // Null entries are skipped, so callers can pass every handle they asked for, found or not.
    for (void* profile : profiles)
        if (profile)
            cmsCloseProfile(profile);
}

bool isLab(void* profile)
{
    return cmsGetColorSpace(profile) == cmsSigLabData;
}

// New images are not guaranteed to be blank; this is the answer for conversions
// that cannot be made.
Image opaqueBlack(unsigned int width, unsigned int height, const ColorProfileHash& hash)
{
    Image result(width, height);
    result.Fill(0, 0, 0, 65535);
    result.colorProfileHash = hash;
    return result;
}

void copyAlphaRows(const Image& from, Image& to, unsigned int firstRow, unsigned int endRow)
{
    const unsigned short* in = from.data + from.pixelOffset(0, firstRow);
    unsigned short* out = to.data + to.pixelOffset(0, firstRow);
    // Counted in 64 bits, since rows times width can exceed 32. The single loop relies on both
    // images having the same width and rows that follow each other without gaps.
    const std::uint64_t pixels = std::uint64_t(endRow - firstRow) * from.width;
    for (std::uint64_t i = 0; i < pixels; ++i)
        out[i * 4 + 3] = in[i * 4 + 3];
}

// Converts `image` into `result` (same size) and copies its alpha in the same
// pass.
bool convertWithAlpha(void* sourceProfile, void* destinationProfile, unsigned int intent, const Image& image,
                      Image& result)
{
    if (image.width != result.width || image.height != result.height)
        return false;
    // Checked before the data pointers, so an empty image counts as converted even if it has no
    // buffer.
    if (image.width == 0 || image.height == 0)
        return true;
    if (!image.data || !result.data)
        return false;
    // Without cmsFLAGS_COPY_ALPHA Little CMS would leave the alpha samples of the result
    // unwritten.
    const Vellora::ColorTransform transform(sourceProfile, Vellora::ImagePixelFormatForProfile(sourceProfile),
                                            destinationProfile,
                                            Vellora::ImagePixelFormatForProfile(destinationProfile), intent,
                                            cmsFLAGS_COPY_ALPHA);
    if (!transform.isValid())
        return false;
    transform.convertRows(image.data, result.data, image.width, image.height);
    return true;
}

// What a soft proof shows while colour management is switched off.
Image softProofPlaceholder(unsigned int width, unsigned int height)
{
    QImage picture(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (!picture.isNull()) {
        const QPalette palette = QGuiApplication::palette();
        QPainter painter(&picture);
        const QRect area(QPoint(0, 0), QPoint(int(width) - 1, int(height) - 1));
        const QPointF center(int(width / 2), int(height / 2));
        QRadialGradient gradient(center, 1.75 * double(height), center);
        gradient.setColorAt(0.0, palette.color(QPalette::Text));
        gradient.setColorAt(1.0, palette.color(QPalette::Window));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRect(area);

        // A 1000 by 600 image gives the smaller of 22.2 and 300, so 22 pixels. A width of 40 gives
        // 0.89, which is cut to 0.
        const int pixelSize = int(std::min(double(width) * 0.2 * (1.0 / 9.0), double(height) * 0.5));
        // Below one pixel there is no legible text to draw.
        if (pixelSize >= 1) {
            QFont font = painter.font();
            font.setPixelSize(pixelSize);
            painter.setFont(font);
            painter.setPen(palette.color(QPalette::Window));
            painter.drawText(area, Qt::AlignCenter,
                             QStringLiteral("Soft Proof Unavailable\n\"Color Management\" must be enabled in "
                                            "File->Preferences"));
        }
    }
    Image result(picture);
    result.colorProfileHash = DefaultDisplayProfileHash;
    return result;
}

} // namespace

Image ConvertColorSpace(Image const& image, QByteArray const& sourceHash, QByteArray const& destinationHash,
                        unsigned int intent)
{
    const ColorProfileHash source = Vellora::QByteArrayToColorProfileHash(sourceHash);
    const ColorProfileHash destination = Vellora::QByteArrayToColorProfileHash(destinationHash);
    // Decided before any profile is looked up, so equal hashes give a copy even when the profile
    // is not registered. The source hash is compared as passed in, not the image's own.
    if (source == destination) {
        Image copy(image);
        copy.colorProfileHash = destination;
        return copy;
    }

    const bool automatic = sourceHash == QByteArray("Automatic");
    // Both handles are this function's to close, so every return below closes them first.
    void* sourceProfile = ColorManager::copyColorProfileByHash(automatic ? image.colorProfileHash : source);
    void* destinationProfile = ColorManager::copyColorProfileByHash(destination);
    if (!sourceProfile || !destinationProfile) {
        closeProfiles({sourceProfile, destinationProfile});
        return opaqueBlack(image.width, image.height, destination);
    }
    if (isLab(sourceProfile) && isLab(destinationProfile)) {
        closeProfiles({sourceProfile, destinationProfile});
        Image copy(image);
        copy.colorProfileHash = destination;
        return copy;
    }

    Image result(image.width, image.height);
    result.colorProfileHash = destination;
    // On failure the partly prepared result is dropped and a black image is returned in its place.
    const bool converted = convertWithAlpha(sourceProfile, destinationProfile, intent, image, result);
    closeProfiles({sourceProfile, destinationProfile});
    if (!converted)
        return opaqueBlack(image.width, image.height, destination); // a CMYK profile, say
    return result;
}

Image SoftProof(Image const& image, QByteArray const& proofProfileHash, unsigned int proofingIntent, bool gamutCheck,
                bool blackPointCompensation)
{
    const ColorProfileHash proofHash = Vellora::QByteArrayToColorProfileHash(proofProfileHash);
    void* imageProfile = ColorManager::copyColorProfileByHash(image.colorProfileHash);
    ColorProfileHash displayHash = {};
    // Also fills displayHash, which later tags the result.
    void* displayProfile = ColorManager::copyDisplayProfile(displayHash);
    void* proofingProfile = ColorManager::copyColorProfileByHash(proofHash);

    Image result;
    // Tested before the display profile, so an unknown image or proofing profile gives black even
    // when the placeholder would otherwise be shown.
    if (!imageProfile || !proofingProfile) {
        result = opaqueBlack(image.width, image.height, image.colorProfileHash);
    } else if (!displayProfile) {
        result = softProofPlaceholder(image.width, image.height);
    } else {
        result = Image(image.width, image.height);
        result.colorProfileHash = displayHash;
        const unsigned int displayIntent = ColorManager::getDisplayRenderingIntent();
        // Little CMS takes the proofing profile into account only when the soft-proofing or
        // gamut-check flag is set.
        cmsUInt32Number flags = cmsFLAGS_SOFTPROOFING;
        if (gamutCheck)
            flags |= cmsFLAGS_GAMUTCHECK;
        if (blackPointCompensation)
            flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
        const cmsUInt32Number inputFormat = Vellora::ImagePixelFormatForProfile(imageProfile);

        // A context of our own carries the alarm colour, leaving the global one
        // and other callers' alone.
        cmsContext context = cmsCreateContext(nullptr, nullptr);
        // Starts as true when there is no context, so that case ends in the same black image as a
        // failed transform. Atomic because the parallel runs set and read it.
        std::atomic<bool> failed{context == nullptr};
        if (context) {
            // The output is RGBA, so a full first channel with the rest zero is pure red.
            cmsUInt16Number alarm[cmsMAXCHANNELS] = {65535, 0, 0};
            cmsSetAlarmCodesTHR(context, alarm);
            if (result.data && image.data && image.height > 0) {
                Vellora::ColorTransformCache cache;
                Vellora::ParallelRuns(0u, image.height, RowGrain, [&](unsigned int top, unsigned int bottom) {
                    // Once one run has failed the whole result is replaced, so the remaining runs
                    // do no work. Relaxed order is enough because the flag guards no other data.
                    if (failed.load(std::memory_order_relaxed))
                        return;
                    // A reference to the cache's slot: the transform stored through it is found
                    // again by later runs that get the same slot, which avoids building one for
                    // each run.
                    void*& transform = cache.local();
                    if (!transform)
                        transform = cmsCreateProofingTransformTHR(
                            context, imageProfile, inputFormat, displayProfile, TYPE_RGBA_16, proofingProfile,
                            cmsUInt32Number(displayIntent), proofingIntent, flags);
                    if (!transform) {
                        failed = true;
                        return;
                    }
                    // Index of the run's first pixel, four samples each: row 256 of an image 1000
                    // wide starts at pixel 256000, sample 1024000.
                    const std::uint64_t first = std::uint64_t(top) * image.width;
                    cmsDoTransform(transform, image.data + first * 4, result.data + first * 4,
                                   cmsUInt32Number(std::uint64_t(bottom - top) * image.width));
                    // The flags here do not include alpha copying, so the transform leaves alpha
                    // unwritten and it is copied separately.
                    copyAlphaRows(image, result, top, bottom);
                });
                // The transforms were created in this context, so they have to go before it is
                // deleted.
                cache.clear();
            }
            cmsDeleteContext(context);
        }
        // A profile Little CMS cannot proof from (a CMYK image, say).
        if (failed)
            result = opaqueBlack(image.width, image.height, image.colorProfileHash);
    }
    closeProfiles({imageProfile, displayProfile, proofingProfile});
    return result;
}

void TemperatureToRGB(double kelvin, float& r, float& g, float& b)
{
    const std::vector<DaylightRow>& table = daylightTable();
    // The first row serves anything up to FirstKelvin, and NaN too, since both comparisons below
    // fail for it. 6500.7 gives index 4833, the row for 6500 K.
    const DaylightRow* row = &table.front();
    if (kelvin > double(LastKelvin))
        row = &table.back();
    else if (kelvin > double(FirstKelvin))
        row = &table[std::size_t(kelvin - double(FirstKelvin))];
    r = (*row)[0];
    g = (*row)[1];
    b = (*row)[2];
}

void TemperatureToRGBWB(float const* reference, float kelvin, float tint, float& r, float& g, float& b)
{
    TemperatureToRGB(kelvin, r, g, b);
    // A tint of 2000 halves the light's green, which doubles the green multiplier and so halves
    // red and blue once they are normalised. With reference 1, 1, 1, tint 1000 and light 1, 0.8,
    // 0.5 the multipliers are 1, 1.25, 2, and the result is 0.8, 1, 1.6.
    g = g / (tint / 1000.0f);
    r = r == 0.0f ? 0.0f : reference[0] / r;
    g = g == 0.0f ? 0.0f : reference[1] / g;
    b = b == 0.0f ? 0.0f : reference[2] / b;
    // Nothing can be normalised to a zero green, so all three become 0.
    if (g == 0.0f) {
        r = 0.0f;
        b = 0.0f;
        return;
    }
    r = r / g;
    b = b / g;
    g = 1.0f;
}

// Tries every table row and keeps the one with the nearest blue/red ratio; green plays no part
// until the tint. A colour with half the green of its matching row gives tint 2000, the upper
// limit.
void RGBToTemperature(float r, float g, float b, int& kelvin, int& tint)
{
    const float target = b / r;
    // Also the limit for a match: a ratio at least 10000 away from every row finds nothing. With r
    // at 0 the target is infinite or NaN, no comparison succeeds, and found stays 0.
    float best = 10000.0f;
    int found = 0;
    float foundR = 0.0f, foundG = 0.0f;
    for (int k = FirstKelvin; k <= LastKelvin; ++k) {
        float rk, gk, bk;
        TemperatureToRGB(k, rk, gk, bk);
        const float difference = std::fabs(target - bk / rk);
        // Strictly less, so among equally close rows the lowest temperature wins.
        if (difference < best) {
            best = difference;
            found = k;
            foundR = rk;
            foundG = gk;
        }
    }
    kelvin = found;
    // Returning here also keeps foundR, still 0, out of the division below.
    if (found == 0) {
        tint = 1000;
        return;
    }
    // The two ratios are divided first, so that a colour of the table itself gives exactly 1000.
    const float ratio = 1000.0f * ((foundG / foundR) / (g / r));
    // Not a number (a colour with no green or red information): neutral.
    if (std::isnan(ratio))
        tint = 1000;
    else if (ratio > 2000.0f)
        tint = 2000;
    else if (ratio <= 100.0f)
        tint = 100;
    else
        tint = int(ratio);
}
