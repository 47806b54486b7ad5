/*
 * Supplies colour tests with file access, profile hashes and reference conversions to hold results
 * against. The TIFF writer and reader share one layout, interleaved 16-bit RGB without alpha.
 * ExactRGBA16 converts pixels through Little CMS in doubles, and MaxDifference reduces two sample
 * lists to one number. Failures come back as false or an empty vector, so callers have to check
 * for those before comparing.
 */
#include "tests/support/ColorFixtures.h"

#include <QFile>
#include <QStandardPaths>

#include <lcms2.h>
#include <tiffio.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/image/color/ColorManager.h"

namespace VelloraTest {

const char* const AdobeRGBProfilePath = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
const char* const ProPhotoProfilePath = "/usr/share/color/icc/colord/ProPhotoRGB.icc";
const char* const Rec709ProfilePath = "/usr/share/color/icc/colord/Rec709.icc";
const char* const CMYKProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* const LabProfilePath = "/usr/share/color/icc/LCMSLABI.ICM";
const char* const GrayProfilePath = "/usr/share/color/icc/Gray.icc";
const char* const XYZProfilePath = "/usr/share/color/icc/LCMSXYZI.ICM";

std::vector<unsigned char> ReadFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

bool WriteFileBytes(const QString& path, const std::vector<unsigned char>& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

bool WriteRGB16Tiff(const QString& path, const Vellora::Image& image)
{
    TIFF* tiff = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // One strip holds the whole picture. Below, the fourth sample of each pixel is dropped, and a
    // failed row ends the loop, leaving a partial file and a false result.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(image.height));
    std::vector<uint16_t> row(std::size_t(image.width) * 3);
    bool ok = true;
    for (unsigned int y = 0; y < image.height && ok; ++y) {
        for (unsigned int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + c] = image.data[image.pixelOffset(x, y) + c];
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

std::vector<std::uint16_t> ReadRGB16Tiff(const QString& path, unsigned int width, unsigned int height)
{
    TIFF* tiff = TIFFOpen(path.toUtf8().constData(), "r");
    if (!tiff)
        return {};
    uint32_t w = 0, h = 0;
    // TIFFGetField leaves a variable alone when its tag is absent, so a missing bit depth stays 0
    // and is refused below, while a missing layout counts as contiguous.
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar);
    std::vector<uint16_t> pixels;
    // TIFFReadScanline writes a full row as the file defines it, so size and format have to match
    // before rows go into a buffer sized from the arguments.
    if (w == width && h == height && bits == 16 && samples == 3 && planar == PLANARCONFIG_CONTIG) {
        pixels.resize(std::size_t(width) * height * 3);
        for (unsigned int y = 0; y < height; ++y)
            if (TIFFReadScanline(tiff, pixels.data() + std::size_t(y) * width * 3, y, 0) != 1) {
                pixels.clear();
                break;
            }
    }
    TIFFClose(tiff);
    return pixels;
}

ColorProfileHash HashOfGeneratedProfile(void* (*create)())
{
    // This function closes what `create` returns, and the hash has to be taken before that.
    void* profile = create();
    const ColorProfileHash hash = Vellora::ColorManager::buildColorProfileHash(profile);
    cmsCloseProfile(profile);
    return hash;
}

QString TificcPath() { return QStandardPaths::findExecutable("tificc"); }

std::vector<std::uint16_t> ExactRGBA16(void* from, unsigned int inputFormat, const void* input, void* to,
                                       std::size_t pixels, unsigned int intent, bool blackPointCompensation)
{
    std::vector<std::uint16_t> out(pixels * 4, 65535);
    cmsHTRANSFORM transform = cmsCreateTransform(
        from, inputFormat, to, TYPE_RGB_DBL, intent,
        cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE | (blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0));
    if (!transform)
        return {};
    // Little CMS gives doubles 0 bytes.
    const unsigned int sampleBytes = T_BYTES(inputFormat) == 0 ? 8 : T_BYTES(inputFormat);
    // Bytes from one pixel to the next: 16-bit RGBA gives (3 + 1) * 2 = 8, RGB in doubles gives 3
    // * 8 = 24.
    const unsigned int inputBytes = (T_CHANNELS(inputFormat) + T_EXTRA(inputFormat)) * sampleBytes;
    // Only a single 16-bit extra sample is carried over, from byte 6 of an 8-byte RGBA pixel;
    // otherwise alpha stays at the 65535 that `out` was filled with.
    const bool alpha = T_EXTRA(inputFormat) == 1 && T_BYTES(inputFormat) == 2;
    const auto* source = static_cast<const unsigned char*>(input);
    // Without its one-pixel cache the transform may serve every thread at once.
    const tbb::blocked_range<std::size_t> all(0, pixels, 4096);
    tbb::parallel_for(all, [&](const tbb::blocked_range<std::size_t>& range) {
        // This buffer belongs to one block and is indexed from the block's start, while `out`
        // takes whole-picture indexes. Blocks do not overlap, so the writes need no lock.
        std::vector<double> exact(range.size() * 3);
        cmsDoTransform(transform, source + range.begin() * inputBytes, exact.data(), cmsUInt32Number(range.size()));
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
            // Results are clamped before scaling, since 1.02 would overflow 16 bits; 0.5 becomes
            // 32767.5 and rounds to 32768.
            for (std::size_t c = 0; c < 3; ++c)
                out[i * 4 + c] = std::uint16_t(
                    std::lround(std::clamp(exact[(i - range.begin()) * 3 + c], 0.0, 1.0) * 65535.0));
            if (alpha)
                std::memcpy(&out[i * 4 + 3], source + i * inputBytes + T_CHANNELS(inputFormat) * 2, 2);
        }
    });
    cmsDeleteTransform(transform);
    return out;
}

int MaxDifference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b)
{
    // 65536 is one more than two samples can differ, so unequal lengths stand out from a real
    // difference. Two empty vectors give 0.
    if (a.size() != b.size())
        return 65536;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

} // namespace VelloraTest
