// The colours the readers give where a file's samples do not simply widen:
// premultiplied (associated) alpha in TIFF, grey profiles in PNG and CMYK TIFFs
// without a profile, and the profile each reader hands out. Files are written
// by real tools (libtiff's own API, ImageMagick) and checked against an
// independent decode: the samples read back with libtiff or libpng themselves,
// alpha divided out in double precision, converted by Little CMS in double
// precision without optimisation.
#include <gtest/gtest.h>

#include <png.h>

#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <iterator>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/TestEnvironment.h"

using Fixtures::Bytes;
using Fixtures::Samples;
using Fixtures::temp;
using Vellora::ColorManager;

namespace {

ColorProfileHash sRGBHash()
{
    return VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
}

ColorProfileHash linearProPhotoHash()
{
    return VelloraTest::HashOfGeneratedProfile(Vellora::CreateLinearProPhotoRGBColorProfile);
}

Bytes profileBytes(cmsHPROFILE profile)
{
    Bytes bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

// A grey profile of D50 white and `curve` (freed), made by Little CMS.
Bytes greyProfile(cmsToneCurve* curve, const char* description)
{
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return profileBytes(profile);
}

Bytes linearGreyProfile()
{
    return greyProfile(cmsBuildGamma(nullptr, 1.0), "Linear grey");
}

// Grey with sRGB's tone curve.
Bytes sGreyProfile()
{
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return greyProfile(cmsBuildParametricToneCurve(nullptr, 4, parameters), "sGrey");
}

// Little CMS's exact conversion of colour values 0 ... 1 (doubles, `channels`
// of them a pixel, 1 grey or 3 RGB) from the profile `from` (ICC bytes) into
// the registered profile `to`, with the alphas given; `to` null keeps the values.
std::vector<std::uint16_t> exactPixels(const Bytes& from, unsigned int channels, const std::vector<double>& values,
                                       const ColorProfileHash* to, const std::vector<std::uint16_t>& alphas)
{
    const std::size_t pixels = alphas.size();
    std::vector<std::uint16_t> out;
    if (!to) {
        for (std::size_t i = 0; i < pixels; ++i) {
            for (unsigned int c = 0; c < 3; ++c)
                out.push_back(std::uint16_t(std::lround(std::clamp(values[i * channels + c], 0.0, 1.0) * 65535.0)));
            out.push_back(alphas[i]);
        }
        return out;
    }
    void* source = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
    void* target = ColorManager::copyColorProfileByHash(*to);
    EXPECT_TRUE(source && target);
    if (source && target)
        out = VelloraTest::ExactRGBA16(source, channels == 1 ? TYPE_GRAY_DBL : TYPE_RGB_DBL, values.data(), target,
                                       pixels);
    if (source)
        cmsCloseProfile(source);
    if (target)
        cmsCloseProfile(target);
    for (std::size_t i = 0; i < pixels && out.size() == pixels * 4; ++i)
        out[i * 4 + 3] = alphas[i];
    return out;
}

// ------------------------------------------------------------------ TIFF with libtiff

// Samples as a TIFF stores them, 8 or 16 bits: the colour channels and, with
// an extra sample type, alpha after them.
struct StoredTIFF {
    Samples samples;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t extraType = 0; // 0: no extra sample
    Bytes icc;

    unsigned int colour() const { return samples.channels - (extraType ? 1 : 0); }
    unsigned int bits() const { return samples.maxval == 255 ? 8 : 16; }
};

enum class TIFFLayout { Strips, Tiles, Planes, PlanarTiles };

void putSample(unsigned char* to, unsigned int bits, std::uint16_t value)
{
    if (bits == 8)
        *to = (unsigned char)value;
    else
        std::memcpy(to, &value, 2);
}

// Written through libtiff's own API: strips of 5 rows (Deflate), tiles of
// 16 x 16 (LZW) overhanging the edges, or each sample in a plane of its own.
bool writeWithLibtiff(const QString& path, const StoredTIFF& p, TIFFLayout layout)
{
    TIFF* tiff = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tiff)
        return false;
    const Samples& s = p.samples;
    const unsigned int spp = s.channels;
    const unsigned int bits = p.bits();
    const unsigned int bytes = bits / 8;
    const bool planar = layout == TIFFLayout::Planes || layout == TIFFLayout::PlanarTiles;
    const bool tiled = layout == TIFFLayout::Tiles || layout == TIFFLayout::PlanarTiles;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(s.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(s.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, tiled ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
    if (p.extraType)
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &p.extraType);
    if (!p.icc.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(p.icc.size()), p.icc.data());
    const unsigned int tileSide = 16;
    const unsigned int stripRows = 5;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileSide);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, stripRows);
    }
    // One block of the picture (a strip, or a tile padded with zeros) of plane
    // `plane`, or of all samples when contiguous.
    auto block = [&](unsigned int left, unsigned int top, unsigned int columns, unsigned int rows, int plane) {
        const unsigned int per = plane < 0 ? spp : 1;
        Bytes data(std::size_t(columns) * rows * per * bytes, 0);
        for (unsigned int y = 0; y < rows && top + y < s.height; ++y)
            for (unsigned int x = 0; x < columns && left + x < s.width; ++x)
                for (unsigned int c = 0; c < per; ++c)
                    putSample(data.data() + ((std::size_t(y) * columns + x) * per + c) * bytes, bits,
                              s.at(left + x, top + y, plane < 0 ? c : unsigned(plane)));
        return data;
    };
    bool ok = true;
    const std::vector<int> planes = planar ? [&] {
        std::vector<int> all;
        for (unsigned int s = 0; s < spp; ++s)
            all.push_back(int(s));
        return all;
    }()
                                           : std::vector<int>{-1};
    for (const int plane : planes) {
        const tsample_t index = tsample_t(plane < 0 ? 0 : plane);
        if (tiled) {
            for (unsigned int y = 0; y < s.height; y += tileSide)
                for (unsigned int x = 0; x < s.width; x += tileSide) {
                    Bytes data = block(x, y, tileSide, tileSide, plane);
                    ok = ok
                        && TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, index), data.data(),
                                                tmsize_t(data.size()))
                            >= 0;
                }
        } else {
            for (unsigned int y = 0; y < s.height; y += stripRows) {
                const unsigned int rows = std::min(stripRows, s.height - y);
                Bytes data = block(0, y, s.width, rows, plane);
                ok = ok
                    && TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y, index), data.data(), tmsize_t(data.size()))
                        >= 0;
            }
        }
    }
    TIFFClose(tiff);
    return ok;
}

Bytes iccOf(TIFF* tiff)
{
    std::uint32_t size = 0;
    void* icc = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &icc) || !icc)
        return {};
    return Bytes(static_cast<unsigned char*>(icc), static_cast<unsigned char*>(icc) + size);
}

// The ICC profile a TIFF file carries, as libtiff reads it.
Bytes iccOfTIFF(const QString& path)
{
    TIFF* tiff = TIFFOpen(path.toUtf8().constData(), "r");
    if (!tiff)
        return {};
    const Bytes icc = iccOf(tiff);
    TIFFClose(tiff);
    return icc;
}

// The samples of a contiguous, striped TIFF, read row by row through libtiff,
// the type of its extra sample and its ICC profile.
bool readWithLibtiff(const QString& path, StoredTIFF& p)
{
    TIFF* tiff = TIFFOpen(path.toUtf8().constData(), "r");
    if (!tiff)
        return false;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, spp = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    p.icc = iccOf(tiff);
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    p.extraType = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount ? extraTypes[0] : 0;
    p.samples.width = width;
    p.samples.height = height;
    p.samples.channels = spp;
    p.samples.maxval = bits == 8 ? 255 : 65535;
    p.samples.values.clear();
    Bytes row(std::size_t(TIFFScanlineSize64(tiff)));
    bool ok = true;
    for (std::uint32_t y = 0; y < height && ok; ++y) {
        ok = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
        for (std::size_t i = 0; ok && i < std::size_t(width) * spp; ++i) {
            std::uint16_t v = row[i];
            if (bits == 16)
                std::memcpy(&v, row.data() + 2 * i, 2);
            p.samples.values.push_back(v);
        }
    }
    TIFFClose(tiff);
    return ok;
}

// Straight colour and alpha samples multiplied as an associated-alpha writer
// stores them: c · a / maximum, rounded. Among the pixels, every alpha from 0
// up and white at the smallest alpha, where the division magnifies most.
StoredTIFF premultiplied(unsigned int bits, unsigned int colour, std::uint16_t photometric)
{
    const unsigned int maximum = bits == 8 ? 255 : 65535;
    const Samples straight = Fixtures::pattern(37, 21, colour + 1, maximum, colour * 7 + bits);
    StoredTIFF p;
    p.samples = straight;
    p.samples.values.clear();
    p.photometric = photometric;
    p.extraType = EXTRASAMPLE_ASSOCALPHA;
    const unsigned int spp = colour + 1;
    const std::uint16_t alphas[] = {0, 1, 2, 3, 7, std::uint16_t(maximum / 3), std::uint16_t(maximum / 2),
                                    std::uint16_t(maximum - 1), std::uint16_t(maximum)};
    for (std::size_t i = 0; i < std::size_t(straight.width) * straight.height; ++i) {
        std::vector<std::uint16_t> pixel(straight.values.begin() + long(i * spp),
                                         straight.values.begin() + long(i * spp + spp));
        if (i < std::size(alphas) * 2) {
            pixel.back() = alphas[i % std::size(alphas)];
            if (i >= std::size(alphas))
                std::fill(pixel.begin(), pixel.end() - 1, std::uint16_t(maximum)); // white
        }
        const double a = pixel.back();
        for (unsigned int c = 0; c < colour; ++c)
            p.samples.values.push_back(std::uint16_t(std::lround(pixel[c] * a / maximum)));
        p.samples.values.push_back(pixel.back());
    }
    return p;
}

// The colour of stored premultiplied samples with alpha divided out (0 when
// alpha is 0), and the alphas as the decoders give them.
void divideAlphaOut(const StoredTIFF& p, std::vector<double>& colour, std::vector<std::uint16_t>& alphas)
{
    const Samples& s = p.samples;
    const double maximum = s.maxval;
    const unsigned int channels = p.colour();
    colour.clear();
    alphas.clear();
    for (std::size_t i = 0; i < std::size_t(s.width) * s.height; ++i) {
        const std::uint16_t alpha = s.values[i * s.channels + channels];
        const double a = alpha / maximum;
        for (unsigned int c = 0; c < channels; ++c)
            colour.push_back(a > 0 ? std::min(s.values[i * s.channels + c] / maximum / a, 1.0) : 0.0);
        alphas.push_back(std::uint16_t(alpha * (s.maxval == 255 ? 257 : 1)));
    }
}

// ------------------------------------------------------------------ PNG with libpng

struct PNGRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
};

// libpng's own full read (low bit depths expanded to 8); only trivially
// destructible locals around setjmp.
bool readPNGWithLibpng(PNGRead& read)
{
    if (setjmp(png_jmpbuf(read.png)))
        return false;
    png_init_io(read.png, read.file);
    png_read_png(read.png, read.info, PNG_TRANSFORM_EXPAND, nullptr);
    return true;
}

// The grey (and alpha) samples of a grey PNG and its ICC profile, as libpng reads them.
bool decodeWithLibpng(const QString& path, Samples& samples, Bytes& icc)
{
    PNGRead read;
    read.file = std::fopen(path.toUtf8().constData(), "rb");
    if (!read.file)
        return false;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    read.info = read.png ? png_create_info_struct(read.png) : nullptr;
    bool ok = read.info && readPNGWithLibpng(read);
    if (ok) {
        samples.width = png_get_image_width(read.png, read.info);
        samples.height = png_get_image_height(read.png, read.info);
        samples.channels = png_get_channels(read.png, read.info);
        const bool sixteen = png_get_bit_depth(read.png, read.info) == 16;
        samples.maxval = sixteen ? 65535 : 255;
        samples.values.clear();
        png_bytepp rows = png_get_rows(read.png, read.info);
        for (unsigned int y = 0; y < samples.height; ++y)
            for (unsigned int i = 0; i < samples.width * samples.channels; ++i)
                samples.values.push_back(sixteen ? std::uint16_t(rows[y][2 * i] << 8 | rows[y][2 * i + 1]) : rows[y][i]);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        icc.clear();
        if (png_get_iCCP(read.png, read.info, &name, &compression, &data, &length) && data)
            icc.assign(data, data + length);
    }
    png_destroy_read_struct(read.png ? &read.png : nullptr, read.info ? &read.info : nullptr, nullptr);
    std::fclose(read.file);
    return ok;
}

} // namespace

// The colour samples of an associated-alpha TIFF are stored multiplied by alpha:
// any colour conversion must come after the division, or every translucent
// pixel is off (a white pixel at the smallest alpha comes out dark grey).
TEST(ReadTIFF, AssociatedAlphaIsDividedOutBeforeAnyConversion)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    const struct {
        const char* name;
        ColorProfileHash hash;
    } working[] = {
        {"into sRGB", sRGBHash()},
        {"into linear ProPhoto", linearProPhotoHash()},
        {"own profile kept", EmbeddedColorProfileHash},
    };
    StoredTIFF adobeRGB = premultiplied(16, 3, PHOTOMETRIC_RGB);
    adobeRGB.icc = adobe;
    // Grey without a profile is D50 grey of gamma 2.2; RGB without one is sRGB.
    const Bytes gammaGrey = greyProfile(cmsBuildGamma(nullptr, 2.2), "D50 gamma 2.2 grey");
    const Bytes srgb = ColorManager::copyColorProfileDataByHash(sRGBHash());
    const struct {
        const char* name;
        StoredTIFF picture;
        Bytes ownProfile;
    } files[] = {
        {"16-bit RGBA without a profile", premultiplied(16, 3, PHOTOMETRIC_RGB), srgb},
        {"16-bit RGBA in Adobe RGB", adobeRGB, adobe},
        {"8-bit RGBA without a profile", premultiplied(8, 3, PHOTOMETRIC_RGB), srgb},
        {"8-bit grey and alpha", premultiplied(8, 1, PHOTOMETRIC_MINISBLACK), gammaGrey},
        {"16-bit grey and alpha", premultiplied(16, 1, PHOTOMETRIC_MINISBLACK), gammaGrey},
    };
    const struct {
        const char* name;
        TIFFLayout layout;
    } layouts[] = {
        {"strips", TIFFLayout::Strips},
        {"tiles", TIFFLayout::Tiles},
        {"planes", TIFFLayout::Planes},
        {"tiled planes", TIFFLayout::PlanarTiles},
    };
    for (const auto& f : files) {
        const QString base = temp("associated.tif");
        QFile::remove(base);
        ASSERT_TRUE(writeWithLibtiff(base, f.picture, TIFFLayout::Strips)) << f.name;
        StoredTIFF decoded;
        ASSERT_TRUE(readWithLibtiff(base, decoded)) << f.name;
        ASSERT_EQ(decoded.extraType, EXTRASAMPLE_ASSOCALPHA) << f.name;
        ASSERT_EQ(decoded.samples.values, f.picture.samples.values) << f.name;
        ASSERT_EQ(decoded.icc.empty(), f.picture.icc.empty()) << f.name;
        std::vector<double> colour;
        std::vector<std::uint16_t> alphas;
        divideAlphaOut(decoded, colour, alphas);
        // The hash of the file's profile as Little CMS serialises it, as the store registers it.
        void* own = cmsOpenProfileFromMem(f.ownProfile.data(), cmsUInt32Number(f.ownProfile.size()));
        const ColorProfileHash ownHash = ColorManager::buildColorProfileHash(own);
        cmsCloseProfile(own);

        for (const auto& [workingName, hash] : working) {
            // Only RGB is kept in its own profile; grey then becomes sRGB.
            const bool keep = hash == EmbeddedColorProfileHash && f.picture.colour() == 3;
            const ColorProfileHash target = hash == EmbeddedColorProfileHash ? sRGBHash() : hash;
            const std::vector<std::uint16_t> expected =
                exactPixels(f.ownProfile, f.picture.colour(), colour, keep ? nullptr : &target, alphas);
            ASSERT_EQ(expected.size(), alphas.size() * 4) << f.name;
            for (const auto& l : layouts) {
                SCOPED_TRACE(std::string(f.name) + ", " + l.name + ", " + workingName);
                const QString file = temp("layout.tif");
                QFile::remove(file);
                ASSERT_TRUE(writeWithLibtiff(file, f.picture, l.layout));
                Vellora::Image image;
                ASSERT_TRUE(ResourceEngine::ReadTIFF(Fixtures::recordOf(VelloraTest::ReadFileBytes(file)), image,
                                                     nullptr, hash));
                EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(image), expected), VelloraTest::ExactUnits);
                EXPECT_EQ(image.colorProfileHash, keep ? ownHash : target);
            }
        }
    }
}

// A grey PNG's ICC profile says what its greys are: it is honoured as a grey
// JPEG's or TIFF's is, by converting the greys into the working profile (sRGB
// where the file's own is asked for, since no RGB picture can carry a grey
// profile), by the reader and by the store alike.
TEST(ReadPNG, GreyProfileIsHonoured)
{
    REQUIRE_TOOL(convert, "convert");
    const Bytes linear = linearGreyProfile();
    const Bytes sGrey = sGreyProfile();
    ASSERT_TRUE(VelloraTest::WriteFileBytes(temp("linear.icc"), linear));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(temp("sgrey.icc"), sGrey));
    const struct {
        const char* name;
        unsigned int channels;
        unsigned int maxval;
        QString profile;
        QStringList options;
    } files[] = {
        {"8-bit grey, linear", 1, 255, temp("linear.icc"), {"-define", "png:color-type=0"}},
        {"8-bit grey, sGrey", 1, 255, temp("sgrey.icc"), {"-define", "png:color-type=0"}},
        {"16-bit grey, linear", 1, 65535, temp("linear.icc"), {"-define", "png:color-type=0", "-depth", "16"}},
        {"8-bit grey and alpha, sGrey", 2, 255, temp("sgrey.icc"), {"-define", "png:color-type=4"}},
        {"16-bit grey and alpha, linear", 2, 65535, temp("linear.icc"),
         {"-define", "png:color-type=4", "-depth", "16"}},
        // Interlaced: read by libpng rather than the reader's own inflater.
        {"8-bit grey interlaced, linear", 1, 255, temp("linear.icc"),
         {"-define", "png:color-type=0", "-interlace", "PNG"}},
    };
    const ColorProfileHash working[] = {EmbeddedColorProfileHash, sRGBHash(), linearProPhotoHash()};
    for (const auto& f : files) {
        const QString file = temp("grey.png");
        QFile::remove(file);
        const QString pam = temp("grey.pam");
        ASSERT_TRUE(Fixtures::writePAM(pam, Fixtures::pattern(29, 17, f.channels, f.maxval, f.channels))) << f.name;
        ASSERT_TRUE(Fixtures::run(convert,
                                  QStringList{pam} + f.options
                                      + QStringList{"-define", "png:exclude-chunk=gAMA,cHRM", "-profile", f.profile, file}))
            << f.name;
        Samples samples;
        Bytes icc;
        ASSERT_TRUE(decodeWithLibpng(file, samples, icc)) << f.name;
        ASSERT_EQ(samples.channels, f.channels) << f.name;
        ASSERT_EQ(samples.maxval, f.maxval) << f.name;
        ASSERT_FALSE(icc.empty()) << f.name;
        std::vector<double> grey;
        std::vector<std::uint16_t> alphas;
        for (std::size_t i = 0; i < samples.values.size() / f.channels; ++i) {
            grey.push_back(samples.values[i * f.channels] / double(f.maxval));
            alphas.push_back(f.channels == 2
                                 ? std::uint16_t(samples.values[i * 2 + 1] * (f.maxval == 255 ? 257 : 1))
                                 : std::uint16_t(65535));
        }
        Vellora::ResourceId id;
        ASSERT_TRUE(ResourceEngine::Get()->AddImage(file.toStdString(), id)) << f.name;
        for (const ColorProfileHash& hash : working) {
            SCOPED_TRACE(f.name);
            const ColorProfileHash target = hash == EmbeddedColorProfileHash ? sRGBHash() : hash;
            const std::vector<std::uint16_t> expected = exactPixels(icc, 1, grey, &target, alphas);
            void* profile = reinterpret_cast<void*>(1);
            Vellora::Image image;
            ASSERT_TRUE(ResourceEngine::ReadPNG(Fixtures::recordOf(VelloraTest::ReadFileBytes(file)), image, &profile,
                                                hash));
            EXPECT_EQ(profile, reinterpret_cast<void*>(1)) << "a grey profile is handed out to nobody";
            EXPECT_EQ(image.colorProfileHash, target);
            EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(image), expected), VelloraTest::ExactUnits);

            Vellora::ImagePtr stored;
            ASSERT_TRUE(ResourceEngine::Get()->CopyImage(id, stored, hash, {}));
            EXPECT_EQ(stored->colorProfileHash, target);
            EXPECT_EQ(Fixtures::pixels(*stored), Fixtures::pixels(image));
        }
        EXPECT_TRUE(ResourceEngine::Get()->RemoveResource(id));
    }
}

// CMYK without a profile says nothing about its colours; it opens as a CMYK
// JPEG without one does, as ImageMagick shows it: red = (1 - C)(1 - K) and so
// on, then into the working profile.
TEST(ReadTIFF, CMYKWithoutAProfileOpensAsImageMagickDecodesIt)
{
    REQUIRE_TOOL(convert, "convert");
    const struct {
        const char* name;
        QStringList options;
    } files[] = {
        {"8-bit", {"-depth", "8"}},
        {"16-bit", {"-depth", "16"}},
        {"8-bit LZW in tiles", {"-depth", "8", "-compress", "lzw", "-define", "tiff:tile-geometry=16x16"}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString file = temp("cmyk.tif");
        QFile::remove(file);
        ASSERT_TRUE(Fixtures::run(convert,
                                  QStringList{"rose:", "-colorspace", "CMYK"} + f.options + QStringList{file}));
        ASSERT_TRUE(iccOfTIFF(file).empty()) << "made without a profile";
        Samples reference;
        ASSERT_TRUE(Fixtures::decodeAsSRGBWithImageMagick(file, reference));
        ASSERT_EQ(reference.channels, 3u);

        Vellora::ResourceId id;
        ASSERT_TRUE(ResourceEngine::Get()->AddImage(file.toStdString(), id));
        for (const ColorProfileHash& hash : {EmbeddedColorProfileHash, sRGBHash()}) {
            Vellora::ImagePtr image;
            ASSERT_TRUE(ResourceEngine::Get()->CopyImage(id, image, hash, {}));
            EXPECT_EQ(image->colorProfileHash, sRGBHash());
            EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(*image), reference.asRGBA16()), 1);
        }
        // Into another working profile: that picture converted exactly.
        Vellora::ImagePtr srgb, converted;
        ASSERT_TRUE(ResourceEngine::Get()->CopyImage(id, srgb, sRGBHash(), {}));
        ASSERT_TRUE(ResourceEngine::Get()->CopyImage(id, converted, linearProPhotoHash(), {}));
        EXPECT_EQ(converted->colorProfileHash, linearProPhotoHash());
        void* from = ColorManager::copyColorProfileByHash(sRGBHash());
        void* to = ColorManager::copyColorProfileByHash(linearProPhotoHash());
        const std::vector<std::uint16_t> expected =
            VelloraTest::ExactRGBA16(from, TYPE_RGBA_16, srgb->data, to, std::size_t(srgb->width) * srgb->height);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
        EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(*converted), expected), VelloraTest::ExactUnits);
        EXPECT_TRUE(ResourceEngine::Get()->RemoveResource(id));
    }
}

// Float samples of a contiguous TIFF, row by row through libtiff, with its
// ICC profile; empty when it is no 32-bit float file.
std::vector<float> floatSamplesOfTIFF(const QString& path, unsigned int& width, unsigned int& height, Bytes& icc)
{
    TIFF* tiff = TIFFOpen(path.toUtf8().constData(), "r");
    if (!tiff)
        return {};
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, spp = 0, format = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    std::vector<float> samples;
    if (bits == 32 && spp == 4 && format == SAMPLEFORMAT_IEEEFP) {
        icc = iccOf(tiff);
        samples.resize(std::size_t(w) * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tiff, samples.data() + std::size_t(y) * w * 4, y, 0) != 1)
                samples.clear();
        width = w;
        height = h;
    }
    TIFFClose(tiff);
    return samples;
}

// Float CMYK samples are inks 0 ... 1, as float samples are throughout (and as
// ImageMagick writes them), whether the file carries its profile or not: with
// one they are converted through it (Little CMS takes inks 0 ... 100 %),
// without one by the plain inverse of the inks. Both against Little CMS in
// double precision, into sRGB and into linear ProPhoto.
TEST(ReadTIFF, FloatCMYKIsReadInOneUnitWithOrWithoutAProfile)
{
    REQUIRE_TOOL(convert, "convert");
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    const QString floats = QStringLiteral("-define quantum:format=floating-point -depth 32 -compress zip");
    const struct {
        const char* name;
        QStringList options;
        bool profile;
    } files[] = {
        {"with its profile",
         QStringList{"-profile", "/usr/share/color/icc/sRGB.icc", "-profile", VelloraTest::CMYKProfilePath},
         true},
        {"without a profile", {"-colorspace", "CMYK"}, false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString file = temp("float-cmyk.tif");
        QFile::remove(file);
        ASSERT_TRUE(Fixtures::run(convert, QStringList{"-size", "193x131", "-seed", "3", "plasma:fractal"} + f.options
                                               + floats.split(' ') + QStringList{file}));
        unsigned int width = 0, height = 0;
        Bytes icc;
        const std::vector<float> inks = floatSamplesOfTIFF(file, width, height, icc);
        ASSERT_EQ(inks.size(), std::size_t(193) * 131 * 4);
        ASSERT_EQ(icc.empty(), !f.profile);
        const std::size_t pixels = std::size_t(width) * height;

        Vellora::ResourceId id;
        ASSERT_TRUE(ResourceEngine::Get()->AddImage(file.toStdString(), id));
        for (const ColorProfileHash& hash : {sRGBHash(), linearProPhotoHash()}) {
            void* to = ColorManager::copyColorProfileByHash(hash);
            std::vector<std::uint16_t> expected;
            if (f.profile) {
                std::vector<double> percent(inks.begin(), inks.end());
                for (double& ink : percent)
                    ink *= 100.0;
                cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
                expected = VelloraTest::ExactRGBA16(from, TYPE_CMYK_DBL, percent.data(), to, pixels);
                cmsCloseProfile(from);
            } else {
                std::vector<double> paper(pixels * 3);
                for (std::size_t i = 0; i < pixels; ++i)
                    for (int c = 0; c < 3; ++c)
                        paper[i * 3 + c] = (1.0 - std::clamp(double(inks[i * 4 + c]), 0.0, 1.0))
                            * (1.0 - std::clamp(double(inks[i * 4 + 3]), 0.0, 1.0));
                void* srgb = ColorManager::copyColorProfileByHash(sRGBHash());
                expected = VelloraTest::ExactRGBA16(srgb, TYPE_RGB_DBL, paper.data(), to, pixels);
                cmsCloseProfile(srgb);
            }
            cmsCloseProfile(to);
            Vellora::ImagePtr image;
            ASSERT_TRUE(ResourceEngine::Get()->CopyImage(id, image, hash, {}));
            EXPECT_EQ(image->colorProfileHash, hash);
            EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(*image), expected), VelloraTest::ExactUnits);
        }
        EXPECT_TRUE(ResourceEngine::Get()->RemoveResource(id));
    }
}

// The profile a reader hands out is the file's own as the picture names it,
// whatever the reader converted into: a conversion reads the profile's tags,
// and Little CMS writes a tag it has read re-encoded, so a copy made after it
// could name another profile than the one the picture was read in.
TEST(ImageReaders, ProfileHandedOutIsTheFilesOwnWhateverTheConversion)
{
    REQUIRE_TOOL(convert, "convert");
    // A real version 4 profile of curves that Little CMS writes back as parametric ones.
    const QString ghostscriptRGB = QStringLiteral("/usr/share/color/icc/ghostscript/ps_rgb.icc");
    if (VelloraTest::ReadFileBytes(ghostscriptRGB).empty())
        GTEST_SKIP() << "Ghostscript's RGB profile is not installed";
    using Reader = bool (*)(std::shared_ptr<ResourceEngine::ImageInfo>, Vellora::Image&, void**, ColorProfileHash const&,
                            Vellora::RunStatus const&, ResourceEngine::ReadFailure*);
    const struct {
        const char* suffix;
        Reader read;
    } formats[] = {
        {"jpg", &ResourceEngine::ReadJPEG},
        {"tif", &ResourceEngine::ReadTIFF},
        {"png", &ResourceEngine::ReadPNG},
    };
    const QString pam = temp("source.pam");
    ASSERT_TRUE(Fixtures::writePAM(pam, Fixtures::pattern(23, 11, 3, 255)));
    for (const auto& f : formats) {
        SCOPED_TRACE(f.suffix);
        const QString file = temp(QStringLiteral("ghostscript.") + f.suffix);
        QFile::remove(file);
        ASSERT_TRUE(Fixtures::run(convert, {pam, "-profile", ghostscriptRGB, file}));
        const auto record = Fixtures::recordOf(VelloraTest::ReadFileBytes(file));
        Vellora::Image kept;
        ASSERT_TRUE(f.read(record, kept, nullptr, EmbeddedColorProfileHash, {}, nullptr));
        for (const ColorProfileHash& working : {EmbeddedColorProfileHash, sRGBHash(), linearProPhotoHash()}) {
            Vellora::Image image;
            void* profile = nullptr;
            ASSERT_TRUE(f.read(record, image, &profile, working, {}, nullptr));
            ASSERT_TRUE(profile);
            EXPECT_EQ(ColorManager::buildColorProfileHash(profile), kept.colorProfileHash);
            cmsCloseProfile(profile);
        }
    }
}
