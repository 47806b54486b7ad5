// TIFF reading and writing, through libtiff's client procedures over memory
// (MemoryStream) or a file descriptor.
#include "core/image/store/ResourceEngine.h"

#include <QCoreApplication>

#include <tiffio.h>

#include <lcms2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <unistd.h>

#include "core/image/ImageLimits.h"
#include "core/image/ParallelRows_p.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/color/ProfileHandle_p.h"
#include "core/image/files/ExportFile_p.h"
#include "core/image/files/ExportProgress_p.h"
#include "core/image/files/ExportRows_p.h"
#include "core/image/files/MemoryStream_p.h"
#include "core/image/files/ReadFailure_p.h"
#include "core/image/files/WorkingProfile_p.h"

namespace {

using Vellora::FilesDetail::Refuse;
using Vellora::FilesDetail::RefuseMemory;
using Vellora::ProfileHandle;

// What a read of one TIFF learns of why it failed: libtiff's complaints and
// memory refused to the reader itself.
struct TIFFReadReport {
    Vellora::TIFFMessages messages;
    ResourceEngine::ReadFailure* failure = nullptr;

    bool refuseMemory(std::uint32_t width, std::uint32_t height) const
    {
        return RefuseMemory(failure, width, height);
    }
    // After a libtiff call failed: memory, or libtiff's words about the data.
    bool refuseLibtiff(std::uint32_t width, std::uint32_t height) const
    {
        if (messages.memoryRefused)
            return RefuseMemory(failure, width, height);
        return Refuse(failure, ResourceEngine::FileDamaged,
                      Vellora::FilesDetail::LibraryWords("libtiff", messages.error));
    }
};

// Bits 24-25 of the pixel-format word: the type of the first extra sample as the
// ExtraSamples tag gives it (0 unspecified, 1 associated alpha, 2 unassociated).
constexpr unsigned int ExtraTypeShift = 24;
constexpr unsigned int ExtraTypeMask = 3u << ExtraTypeShift;

// Raw samples converted together; a strip larger than this is converted alone.
constexpr std::uint64_t BatchBytes = 16u << 20;
// Pixels per task of the widening loops.
constexpr std::uint64_t PixelGrain = 16384;

struct TIFFCloser {
    TIFF* tiff = nullptr;
    ~TIFFCloser()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

// How the samples of the first image directory are laid out.
struct TIFFLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned int bytesPerSample = 0;
    unsigned int channels = 0; // colour channels
    unsigned int extra = 0;    // extra samples
    unsigned int samplesPerPixel = 0;
    bool planar = false;
    bool floating = false;
    unsigned int space = 0;     // Little CMS colour-space code
    unsigned int format = 0;    // the pixel-format word, bits 24-25 included
    unsigned int extraType = 0; // bits 24-25 of `format`

    unsigned int pixelBytes() const { return samplesPerPixel * bytesPerSample; }
    // Colour samples stored multiplied by the first extra sample.
    bool associated() const { return extra != 0 && extraType == EXTRASAMPLE_ASSOCALPHA; }
    // The Little CMS input format of contiguous samples (separate planes are
    // interleaved before conversion).
    unsigned int transformFormat() const { return format & ~ExtraTypeMask & ~PLANAR_SH(1); }
    // The same colour channels as floats without extra samples: the samples with
    // associated alpha divided out (unpremultiply below).
    unsigned int unpremultipliedFormat() const
    {
        return COLORSPACE_SH(space) | CHANNELS_SH(channels) | BYTES_SH(4) | FLOAT_SH(1) | (format & FLAVOR_SH(1));
    }
};

unsigned int lcmsSpace(void* profile)
{
    return _cmsLCMScolorSpace(cmsGetColorSpace(profile));
}

// Reads and cross-checks the tags that describe the samples. False for anything
// the decoder does not handle.
bool readLayout(TIFF* tiff, TIFFLayout& layout)
{
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height))
        return false;
    if (layout.width == 0 || layout.height == 0 || !Vellora::IsImageSizeAllowed(layout.width, layout.height))
        return false;

    std::uint16_t bitsPerSample = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 32)
        return false;

    std::uint16_t planarConfig = 0;
    std::uint16_t samplesPerPixel = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    if ((planarConfig != PLANARCONFIG_CONTIG && planarConfig != PLANARCONFIG_SEPARATE) || samplesPerPixel == 0)
        return false;
    layout.planar = planarConfig == PLANARCONFIG_SEPARATE && samplesPerPixel > 1;
    layout.samplesPerPixel = samplesPerPixel;

    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    // More extra samples than samples would leave a negative channel count.
    if (extraCount >= samplesPerPixel)
        return false;
    layout.extra = extraCount;
    layout.channels = samplesPerPixel - extraCount;
    layout.extraType = extraCount && extraTypes && extraTypes[0] <= 2 ? extraTypes[0] : 0;

    std::uint16_t photometric = 0;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = 0;
    bool inverted = false;
    unsigned int expectedChannels = 3;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
        inverted = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        layout.space = PT_GRAY;
        expectedChannels = 1;
        break;
    case PHOTOMETRIC_RGB:
        layout.space = PT_RGB;
        break;
    case PHOTOMETRIC_SEPARATED:
        expectedChannels = layout.channels;
        if (layout.channels == 1)
            layout.space = PT_GRAY;
        else if (layout.channels == 4)
            layout.space = PT_CMYK;
        else if (layout.channels >= 2 && layout.channels <= 15)
            layout.space = PT_MCH1 + layout.channels - 1;
        else
            return false;
        break;
    case PHOTOMETRIC_YCBCR: {
        std::uint16_t horizontal = 0;
        std::uint16_t vertical = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
        if (horizontal != 1 || vertical != 1)
            return false;
        layout.space = PT_YCbCr;
        break;
    }
    case PHOTOMETRIC_ICCLAB:
        layout.space = PT_Lab;
        break;
    case PHOTOMETRIC_LOGLUV:
        bitsPerSample = 16;
        if (!TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_16BIT))
            return false;
        layout.space = PT_YUV;
        break;
    default:
        return false;
    }
    // The samples must be exactly the channels the interpretation has.
    if (layout.channels != expectedChannels)
        return false;

    std::uint16_t sampleFormat = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat == SAMPLEFORMAT_IEEEFP) {
        if (bitsPerSample != 32)
            return false;
        layout.floating = true;
    } else if (sampleFormat != SAMPLEFORMAT_UINT) {
        return false;
    }

    // The format word's fields are 4 bits of channels and 3 of extra samples.
    if (layout.channels > 15 || layout.extra > 7)
        return false;
    layout.bytesPerSample = bitsPerSample / 8;
    layout.format = COLORSPACE_SH(layout.space) | CHANNELS_SH(layout.channels) | EXTRA_SH(layout.extra)
        | BYTES_SH(layout.bytesPerSample) | (layout.planar ? PLANAR_SH(1) : 0) | (inverted ? FLAVOR_SH(1) : 0)
        | (layout.floating ? FLOAT_SH(1) : 0) | (layout.extraType << ExtraTypeShift);
    return true;
}

// An RGB profile from WhitePoint, PrimaryChromaticities and TransferFunction.
void* profileFromChromaticities(TIFF* tiff, unsigned int bitsPerSample)
{
    float* whitePoint = nullptr;
    float* primaries = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_WHITEPOINT, &whitePoint) || !whitePoint
        || !TIFFGetField(tiff, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) || !primaries)
        return nullptr;
    const cmsCIExyY white = {whitePoint[0], whitePoint[1], 1.0};
    const cmsCIExyYTRIPLE triple = {{primaries[0], primaries[1], 1.0},
                                    {primaries[2], primaries[3], 1.0},
                                    {primaries[4], primaries[5], 1.0}};
    cmsToneCurve* curves[3] = {nullptr, nullptr, nullptr};
    std::uint16_t* transfer[3] = {nullptr, nullptr, nullptr};
    // A table of 2^32 entries for float data is out of the question: float
    // samples are taken as linear.
    if (bitsPerSample <= 16 && TIFFGetFieldDefaulted(tiff, TIFFTAG_TRANSFERFUNCTION, &transfer[0], &transfer[1], &transfer[2])
        && transfer[0]) {
        // Little CMS takes at most 65530 table entries: the 65536 of 16-bit data
        // are sampled down to 4096, far finer than the curve's shape needs.
        const std::uint32_t entries = std::uint32_t(1) << bitsPerSample;
        const std::uint32_t used = std::min<std::uint32_t>(entries, 4096);
        std::vector<std::uint16_t> table(used);
        for (int c = 0; c < 3; ++c) {
            const std::uint16_t* source = transfer[c] ? transfer[c] : transfer[0];
            for (std::uint32_t i = 0; i < used; ++i)
                table[i] = source[used == entries ? i : std::uint32_t((std::uint64_t(i) * (entries - 1) + (used - 1) / 2) / (used - 1))];
            curves[c] = cmsBuildTabulatedToneCurve16(nullptr, used, table.data());
        }
    } else {
        for (int c = 0; c < 3; ++c)
            curves[c] = cmsBuildGamma(nullptr, 1.0);
    }
    void* profile = nullptr;
    if (curves[0] && curves[1] && curves[2])
        profile = cmsCreateRGBProfile(&white, &triple, curves);
    for (cmsToneCurve* curve : curves)
        if (curve)
            cmsFreeToneCurve(curve);
    if (profile)
        Vellora::SetICCProfileDescription(profile, "TIFF Image RGB");
    return Vellora::ReproducibleColorProfile(profile);
}

// The profile of samples that come without a usable one. Inks say nothing about
// their colours: CMYK becomes sRGB by the plain inverse of its inks (inksToRGB),
// so its profile is sRGB, read back from its bytes as the registry holds it.
void* fallbackProfile(unsigned int space)
{
    switch (space) {
    case PT_GRAY:
        return Vellora::CreateFallbackGrayColorProfile();
    case PT_RGB:
        return Vellora::Create_sRGBColorProfile();
    case PT_Lab:
        return Vellora::CreateLabColorProfile();
    case PT_CMYK: {
        const ProfileHandle built(Vellora::Create_sRGBColorProfile());
        return Vellora::CopyICCProfile(built.handle);
    }
    default:
        return nullptr;
    }
}

// Reads sample `c` of the pixel at `pixel`: 8 and 16 bits as stored, floats as they are.
double sampleAt(const TIFFLayout& layout, const unsigned char* pixel, unsigned int c)
{
    const unsigned char* sample = pixel + c * layout.bytesPerSample;
    switch (layout.bytesPerSample) {
    case 1:
        return sample[0];
    case 2: {
        std::uint16_t value;
        std::memcpy(&value, sample, 2);
        return value;
    }
    default: {
        float value;
        std::memcpy(&value, sample, 4);
        return value;
    }
    }
}

// The largest sample value: 1 for floats, which are taken as 0 ... 1.
double sampleMaximum(const TIFFLayout& layout)
{
    return layout.bytesPerSample == 1 ? 255.0 : layout.bytesPerSample == 2 ? 65535.0 : 1.0;
}

// Channels of ink, which Little CMS takes as 0 ... 100 % in its float formats.
bool isInkSpace(unsigned int space)
{
    return space == PT_CMY || space == PT_CMYK || (space >= PT_MCH5 && space <= PT_MCH15);
}

// Float inks are read as every other float sample is, 0 ... 1; where they go
// to Little CMS as they are, they are scaled to its 0 ... 100 % in place.
void inksToPercent(const TIFFLayout& layout, unsigned char* raw, std::uint64_t count)
{
    if (!layout.floating || !isInkSpace(layout.space))
        return;
    const unsigned int pixelBytes = layout.pixelBytes();
    Vellora::ParallelRuns(std::uint64_t(0), count, PixelGrain, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i != last; ++i)
            for (unsigned int c = 0; c < layout.channels; ++c) {
                unsigned char* sample = raw + i * pixelBytes + c * 4;
                float value;
                std::memcpy(&value, sample, 4);
                value *= 100.0f;
                std::memcpy(sample, &value, 4);
            }
    });
}

// Associated alpha: the colour samples were stored multiplied by alpha. A colour
// conversion of the products means nothing, so they are divided by alpha first,
// into floats (unpremultipliedFormat), exactly enough for any conversion after.
// A channel whose zero lies mid-range (a and b of CIELab, Cb and Cr) is scaled
// about that middle. `littleCMSUnits` gives the samples the units of Little
// CMS's float formats (inks 0 ... 100, CIELab's L 0 ... 100 and a, b -128 ...
// 127), else every channel is 0 ... 1. Float samples are in those units
// already, except inks, which are 0 ... 1 as every float sample.
void unpremultiply(const TIFFLayout& layout, const unsigned char* raw, float* out, std::uint64_t count,
                   bool littleCMSUnits)
{
    const unsigned int pixelBytes = layout.pixelBytes();
    const unsigned int channels = layout.channels;
    const double maximum = sampleMaximum(layout);
    const bool inks = isInkSpace(layout.space);
    const bool centred = !layout.floating && (layout.space == PT_Lab || layout.space == PT_YCbCr);
    double scale[15];
    double offset[15];
    double middle[15];
    for (unsigned int c = 0; c < channels; ++c) {
        middle[c] = centred && c > 0 ? 128.0 / 255.0 : 0.0;
        scale[c] = 1.0;
        offset[c] = 0.0;
        if (!littleCMSUnits || (layout.floating && !inks))
            continue;
        if (inks || (layout.space == PT_Lab && c == 0)) {
            scale[c] = 100.0;
        } else if (layout.space == PT_Lab) {
            scale[c] = 255.0;
            offset[c] = -128.0;
        }
    }
    Vellora::ParallelRuns(std::uint64_t(0), count, PixelGrain, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i != last; ++i) {
            const unsigned char* pixel = raw + i * pixelBytes;
            const double alpha = std::clamp(sampleAt(layout, pixel, channels) / maximum, 0.0, 1.0);
            float* target = out + i * channels;
            for (unsigned int c = 0; c < channels; ++c) {
                double value = middle[c];
                if (alpha > 0.0) {
                    value += (sampleAt(layout, pixel, c) / maximum - middle[c]) / alpha;
                    if (!layout.floating)
                        value = std::clamp(value, 0.0, 1.0);
                }
                target[c] = float(value * scale[c] + offset[c]);
            }
        }
    });
}

// CMYK without a profile into 16-bit sRGB with opaque alpha by the plain inverse
// of its inks, as the JPEG reader shows such files: red = (1 - C)(1 - K), green
// = (1 - M)(1 - K), blue = (1 - Y)(1 - K), rounded once. The inks come from the
// raw samples, or as floats 0 ... 1 with associated alpha divided out.
void inksToRGB(const TIFFLayout& layout, const unsigned char* raw, const float* unpremultiplied,
               unsigned short* pixels, std::uint64_t count)
{
    const unsigned int pixelBytes = layout.pixelBytes();
    const double maximum = sampleMaximum(layout);
    Vellora::ParallelRuns(std::uint64_t(0), count, PixelGrain, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i != last; ++i) {
            double paper[4];
            for (unsigned int c = 0; c < 4; ++c) {
                const double ink = unpremultiplied ? unpremultiplied[i * 4 + c]
                                                   : sampleAt(layout, raw + i * pixelBytes, c) / maximum;
                paper[c] = 1.0 - std::clamp(ink, 0.0, 1.0);
            }
            unsigned short* pixel = pixels + i * 4;
            for (unsigned int c = 0; c < 3; ++c)
                pixel[c] = (unsigned short)std::lround(paper[c] * paper[3] * 65535.0);
            pixel[3] = 65535;
        }
    });
}

// Alpha of converted pixels from the first extra sample of their raw samples
// (associated alpha was divided out of the colour before the conversion).
void fillAlpha(const TIFFLayout& layout, const unsigned char* raw, unsigned short* pixels, std::uint64_t count)
{
    const unsigned int pixelBytes = layout.pixelBytes();
    const unsigned int alphaOffset = layout.channels * layout.bytesPerSample;
    const bool fromSample = layout.extra != 0 && layout.extraType != 0;
    Vellora::ParallelRuns(std::uint64_t(0), count, PixelGrain, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i != last; ++i) {
            unsigned short* pixel = pixels + i * 4;
            if (!fromSample) {
                pixel[3] = 65535;
                continue;
            }
            const unsigned char* sample = raw + i * pixelBytes + alphaOffset;
            switch (layout.bytesPerSample) {
            case 1:
                pixel[3] = (unsigned short)(sample[0] * 257u);
                break;
            case 2: {
                std::uint16_t value;
                std::memcpy(&value, sample, 2);
                pixel[3] = value;
                break;
            }
            case 4: {
                float value;
                std::memcpy(&value, sample, 4);
                const float scaled = 65535.0f * value;
                pixel[3] = !(scaled > 0.0f) ? 0 : scaled >= 65535.0f ? 65535 : (unsigned short)lroundf(scaled);
                break;
            }
            default:
                break;
            }
        }
    });
}

// Float samples that are not finite would only confuse the colour conversion.
void sanitizeFloats(const TIFFLayout& layout, unsigned char* raw, std::uint64_t bytes)
{
    if (!layout.floating)
        return;
    for (std::uint64_t i = 0; i + 4 <= bytes; i += 4) {
        float value;
        std::memcpy(&value, raw + i, 4);
        if (!std::isfinite(value)) {
            value = 0.0f;
            std::memcpy(raw + i, &value, 4);
        }
    }
}

// Copies one plane's samples into their place among interleaved samples.
void scatterPlane(const TIFFLayout& layout, unsigned int plane, const unsigned char* source, unsigned char* target,
                  std::uint64_t pixels)
{
    const unsigned int bytes = layout.bytesPerSample;
    const unsigned int pixelBytes = layout.pixelBytes();
    target += std::uint64_t(plane) * bytes;
    for (std::uint64_t i = 0; i < pixels; ++i)
        std::memcpy(target + i * pixelBytes, source + i * bytes, bytes);
}

// RGB samples kept in the file's own profile are only widened to 16 bits: a
// transform from a profile to its copy is close to, but not exactly, the identity.
void widenRGB(const TIFFLayout& layout, const unsigned char* raw, unsigned short* pixels, std::uint64_t count)
{
    const unsigned int pixelBytes = layout.pixelBytes();
    Vellora::ParallelRuns(std::uint64_t(0), count, PixelGrain, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i != last; ++i) {
            const unsigned char* sample = raw + i * pixelBytes;
            unsigned short* pixel = pixels + i * 4;
            for (unsigned int c = 0; c < 3; ++c, sample += layout.bytesPerSample) {
                if (layout.bytesPerSample == 1) {
                    pixel[c] = (unsigned short)(sample[0] * 257u);
                } else if (layout.bytesPerSample == 2) {
                    std::memcpy(&pixel[c], sample, 2);
                } else {
                    float value;
                    std::memcpy(&value, sample, 4);
                    const float scaled = value * 65535.0f;
                    pixel[c] = !(scaled > 0.0f) ? 0 : scaled >= 65535.0f ? 65535 : (unsigned short)lroundf(scaled);
                }
            }
        }
    });
}

// RGB floats 0 ... 1 (alpha divided out, or converted from such) rounded once
// to 16 bits.
void roundFloats(const float* samples, unsigned short* pixels, std::uint64_t count)
{
    Vellora::ParallelRuns(std::uint64_t(0), count, PixelGrain, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i != last; ++i)
            for (unsigned int c = 0; c < 3; ++c)
                pixels[i * 4 + c] =
                    (unsigned short)std::lround(std::clamp(double(samples[i * 3 + c]), 0.0, 1.0) * 65535.0);
    });
}

// Grows `buffer` to `size` floats; false when memory runs out.
bool reserveFloats(std::vector<float>& buffer, std::uint64_t size)
{
    try {
        if (buffer.size() < size)
            buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

struct Conversion {
    const TIFFLayout* layout = nullptr;
    const Vellora::ColorTransform* transform = nullptr; // null: keep the samples in the input profile
    // CMYK without a profile: the inverse of its inks, 16-bit sRGB, is what the
    // transform (if any) converts.
    bool plainInks = false;
    // The colour with associated alpha divided out, and converted from there,
    // kept from run to run.
    mutable std::vector<float> unpremultiplied;
    mutable std::vector<float> converted;

    bool convert(unsigned char* raw, unsigned short* pixels, unsigned int width, unsigned int rows) const
    {
        const std::uint64_t count = std::uint64_t(width) * rows;
        sanitizeFloats(*layout, raw, count * layout->pixelBytes());
        const float* divided = nullptr;
        if (layout->associated()) {
            if (!reserveFloats(unpremultiplied, count * layout->channels))
                return false;
            unpremultiply(*layout, raw, unpremultiplied.data(), count, transform && !plainInks);
            divided = unpremultiplied.data();
        }
        if (plainInks) {
            inksToRGB(*layout, raw, divided, pixels, count);
            if (transform)
                transform->convertRows(pixels, pixels, width, rows);
        } else if (divided) {
            // Little CMS would round float input to 16 bits before converting it
            // into 16-bit samples: floats come out, rounded here once.
            if (transform) {
                if (!reserveFloats(converted, count * 3))
                    return false;
                transform->convertRows(divided, converted.data(), width, rows);
                divided = converted.data();
            }
            roundFloats(divided, pixels, count);
        } else if (!transform) {
            widenRGB(*layout, raw, pixels, count);
        } else {
            inksToPercent(*layout, raw, count);
            transform->convertRows(raw, pixels, width, rows);
        }
        fillAlpha(*layout, raw, pixels, count);
        return true;
    }
};

bool isUncompressed(TIFF* tiff)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    return compression == COMPRESSION_NONE;
}

// The data of strip or tile `strile` must lie within the file, and uncompressed
// data must hold all `needed` bytes: libtiff would otherwise read past a short
// one into whatever follows it. Checked for every strip or tile before anything
// is allocated, so that a file cut short costs nothing.
bool strileInFile(TIFF* tiff, std::uint32_t strile, std::uint64_t needed, bool uncompressed, std::uint64_t fileSize,
                  const TIFFReadReport& report)
{
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, strile, &failed);
    if (failed)
        return report.refuseLibtiff(0, 0);
    const std::uint64_t count = TIFFGetStrileByteCountWithErr(tiff, strile, &failed);
    if (failed)
        return report.refuseLibtiff(0, 0);
    // Data past the end is cut off; none at all, or too little, is damage.
    if (offset > fileSize || (count != 0 && count > fileSize - offset))
        return Refuse(report.failure, ResourceEngine::FileTruncated);
    if (count == 0 || (uncompressed && count < needed))
        return Refuse(report.failure, ResourceEngine::FileDamaged);
    return true;
}

// Whether the converted pixels are the raw samples themselves: 16-bit RGB with
// unassociated alpha, kept in the file's profile.
bool samplesArePixels(const TIFFLayout& layout, const Conversion& conversion)
{
    return !conversion.transform && layout.space == PT_RGB && !layout.planar && !layout.floating
        && layout.bytesPerSample == 2 && layout.channels == 3 && layout.extra == 1
        && layout.extraType == EXTRASAMPLE_UNASSALPHA;
}

// Both readers look for a stop before allocating the picture and before each
// strip or tile.
bool readStrips(TIFF* tiff, const TIFFLayout& layout, const Conversion& conversion, Vellora::Image& image,
                const std::vector<unsigned char>& file, const Vellora::RunStatus& status, const TIFFReadReport& report)
{
    const std::uint64_t fileSize = file.size();
    const unsigned int planes = layout.planar ? layout.samplesPerPixel : 1;
    const std::uint32_t stripsPerPlane = TIFFNumberOfStrips(tiff) / planes;
    if (stripsPerPlane == 0)
        return false;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > layout.height)
        rowsPerStrip = layout.height;

    const std::uint64_t rowBytes = std::uint64_t(layout.width) * layout.pixelBytes();
    const std::uint64_t planeRowBytes = std::uint64_t(layout.width) * layout.bytesPerSample;
    const std::uint64_t stripRowBytes = layout.planar ? planeRowBytes : rowBytes;
    // libtiff's strip size must hold every row the strip is said to have.
    const std::uint64_t stripSize = std::uint64_t(TIFFStripSize64(tiff));
    if (stripSize < stripRowBytes * rowsPerStrip || stripSize > Vellora::TIFFAllocationLimit()
        || rowBytes * rowsPerStrip > Vellora::TIFFAllocationLimit())
        return false;
    const bool uncompressed = isUncompressed(tiff);
    for (std::uint64_t strip = 0, first = 0; strip < stripsPerPlane && first < layout.height;
         ++strip, first += rowsPerStrip) {
        const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, layout.height - first);
        for (unsigned int p = 0; p < planes; ++p)
            if (!strileInFile(tiff, std::uint32_t(strip + p * stripsPerPlane), stripRowBytes * rows, uncompressed,
                              fileSize, report))
                return false;
    }

    // Uncompressed strips in the processor's byte and bit order hold exactly what
    // libtiff would hand out: they are copied from the file's bytes, many at once,
    // instead of one at a time through libtiff. Samples that are the pixels
    // themselves go straight into the image.
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    const bool plain = uncompressed && !layout.planar && fillOrder == FILLORDER_MSB2LSB
        && (layout.bytesPerSample == 1 || !TIFFIsByteSwapped(tiff));
    const bool direct = plain && samplesArePixels(layout, conversion);
    std::vector<std::uint64_t> offsets;
    if (plain) {
        offsets.resize(stripsPerPlane);
        for (std::uint32_t strip = 0; strip < stripsPerPlane; ++strip)
            offsets[strip] = TIFFGetStrileOffset(tiff, strip);
    }

    // Several strips are gathered and converted together, so that narrow strips
    // still convert in parallel.
    const std::uint64_t stripsPerBatch = std::max<std::uint64_t>(1, BatchBytes / (rowBytes * rowsPerStrip));
    const std::uint32_t batchRows = std::uint32_t(std::min<std::uint64_t>(layout.height, stripsPerBatch * rowsPerStrip));
    std::vector<unsigned char> batch;
    std::vector<unsigned char> plane;
    try {
        if (!direct)
            batch.resize(rowBytes * batchRows);
        if (layout.planar)
            plane.resize(planeRowBytes * rowsPerStrip);
    } catch (const std::bad_alloc&) {
        return report.refuseMemory(layout.width, layout.height);
    }
    if (status.isCancelled())
        return false;
    image = Vellora::Image(layout.width, layout.height);
    if (!image.data)
        return report.refuseMemory(layout.width, layout.height);

    // Strips to copy from the file: strip, rows, where they go.
    struct Copy {
        std::uint32_t strip;
        std::uint32_t rows;
        unsigned char* target;
    };
    std::vector<Copy> copies;
    auto copyStrips = [&] {
        Vellora::ParallelRuns(std::size_t(0), copies.size(), std::size_t(1), [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i != last; ++i)
                std::memcpy(copies[i].target, file.data() + offsets[copies[i].strip], rowBytes * copies[i].rows);
        });
        copies.clear();
    };

    std::uint32_t written = 0; // rows converted into the image
    std::uint32_t gathered = 0; // rows waiting in the batch
    for (std::uint32_t strip = 0; strip < stripsPerPlane && written + gathered < layout.height; ++strip) {
        if (status.isCancelled())
            return false;
        const std::uint32_t rows = std::min(rowsPerStrip, layout.height - written - gathered);
        unsigned char* target = direct ? reinterpret_cast<unsigned char*>(image.data + image.pixelOffset(0, written + gathered))
                                       : batch.data() + std::uint64_t(gathered) * rowBytes;
        if (plain) {
            copies.push_back({strip, rows, target});
        } else if (!layout.planar) {
            const tmsize_t wanted = tmsize_t(rowBytes * rows);
            // Fewer bytes than the rows need would leave a made-up end of the picture.
            if (TIFFReadEncodedStrip(tiff, strip, target, wanted) != wanted)
                return report.refuseLibtiff(layout.width, layout.height);
        } else {
            const tmsize_t wanted = tmsize_t(planeRowBytes * rows);
            for (unsigned int p = 0; p < planes; ++p) {
                if (TIFFReadEncodedStrip(tiff, strip + p * stripsPerPlane, plane.data(), wanted) != wanted)
                    return report.refuseLibtiff(layout.width, layout.height);
                scatterPlane(layout, p, plane.data(), target, std::uint64_t(layout.width) * rows);
            }
        }
        gathered += rows;
        const bool last = strip + 1 == stripsPerPlane || written + gathered == layout.height;
        if (gathered + rowsPerStrip > batchRows || last) {
            copyStrips();
            if (!direct
                && !conversion.convert(batch.data(), image.data + image.pixelOffset(0, written), layout.width, gathered))
                return report.refuseMemory(layout.width, layout.height);
            written += gathered;
            gathered = 0;
        }
    }
    return true;
}

bool readTiles(TIFF* tiff, const TIFFLayout& layout, const Conversion& conversion, Vellora::Image& image,
               std::uint64_t fileSize, const Vellora::RunStatus& status, const TIFFReadReport& report)
{
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    if (tileWidth == 0 || tileLength == 0 || !Vellora::IsImageSizeAllowed(tileWidth, tileLength))
        return false;
    const unsigned int planes = layout.planar ? layout.samplesPerPixel : 1;
    const std::uint32_t tilesPerPlane = TIFFNumberOfTiles(tiff) / planes;
    if (tilesPerPlane == 0)
        return false;
    const std::uint64_t across = (std::uint64_t(layout.width) + tileWidth - 1) / tileWidth;

    const std::uint64_t tilePixels = std::uint64_t(tileWidth) * tileLength;
    const std::uint64_t tileBytes = tilePixels * layout.pixelBytes();
    const std::uint64_t planeBytes = tilePixels * layout.bytesPerSample;
    const std::uint64_t tileSize = std::uint64_t(TIFFTileSize64(tiff));
    if (tileSize < (layout.planar ? planeBytes : tileBytes) || tileSize > Vellora::TIFFAllocationLimit()
        || tileBytes > Vellora::TIFFAllocationLimit())
        return false;
    const bool uncompressed = isUncompressed(tiff);
    for (std::uint32_t tile = 0; tile < tilesPerPlane && (tile / across) * tileLength < layout.height; ++tile)
        for (unsigned int p = 0; p < planes; ++p)
            if (!strileInFile(tiff, tile + p * tilesPerPlane, layout.planar ? planeBytes : tileBytes, uncompressed,
                              fileSize, report))
                return false;

    std::vector<unsigned char> raw;
    std::vector<unsigned char> plane;
    Vellora::Image converted(tileWidth, tileLength);
    try {
        raw.resize(tileBytes);
        if (layout.planar)
            plane.resize(planeBytes);
    } catch (const std::bad_alloc&) {
        return report.refuseMemory(layout.width, layout.height);
    }
    if (status.isCancelled())
        return false;
    image = Vellora::Image(layout.width, layout.height);
    if (!converted.data || !image.data)
        return report.refuseMemory(layout.width, layout.height);

    for (std::uint32_t tile = 0; tile < tilesPerPlane; ++tile) {
        if (status.isCancelled())
            return false;
        const std::uint64_t column = (tile % across) * tileWidth;
        const std::uint64_t row = (tile / across) * tileLength;
        if (row >= layout.height)
            break;
        if (!layout.planar) {
            if (TIFFReadEncodedTile(tiff, tile, raw.data(), tmsize_t(tileBytes)) != tmsize_t(tileBytes))
                return report.refuseLibtiff(layout.width, layout.height);
        } else {
            for (unsigned int p = 0; p < planes; ++p) {
                if (TIFFReadEncodedTile(tiff, tile + p * tilesPerPlane, plane.data(), tmsize_t(planeBytes))
                    != tmsize_t(planeBytes))
                    return report.refuseLibtiff(layout.width, layout.height);
                scatterPlane(layout, p, plane.data(), raw.data(), tilePixels);
            }
        }
        if (!conversion.convert(raw.data(), converted.data, tileWidth, tileLength))
            return report.refuseMemory(layout.width, layout.height);
        // Clipped to the picture's right and bottom edges.
        const std::uint64_t columns = std::min<std::uint64_t>(tileWidth, layout.width - column);
        const std::uint64_t rows = std::min<std::uint64_t>(tileLength, layout.height - row);
        for (std::uint64_t r = 0; r < rows; ++r)
            std::memcpy(image.data + image.pixelOffset(unsigned(column), unsigned(row + r)),
                        converted.data + converted.pixelOffset(0, unsigned(r)), columns * 8);
    }
    return true;
}

// ---------------------------------------------------------------- writing

QByteArray softwareName()
{
    return (QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()).toUtf8();
}

std::uint16_t compressionTag(std::uint32_t compression)
{
    switch (compression) {
    case 1:
        // Code 8: the old 32946 is refused by some readers. Both are read.
        return COMPRESSION_ADOBE_DEFLATE;
    case 2:
        return COMPRESSION_LZW;
    case 3:
        return COMPRESSION_PACKBITS;
    default:
        return COMPRESSION_NONE;
    }
}

// The tags after the colour description that every TIFF we write has.
bool setCommonTags(TIFF* tiff, std::uint32_t width, std::uint32_t height, std::uint32_t compression,
                   const QByteArray& software)
{
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height)
        && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(tiff, TIFFTAG_COMPRESSION, compressionTag(compression))
        && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u) && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 90.0f)
        && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 90.0f) && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)
        && TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT)
        && TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.constData());
}

} // namespace

bool ResourceEngine::ReadTIFF(std::shared_ptr<ImageInfo> record, Vellora::Image& image, void** profile,
                              ColorProfileHash const& workingProfileHash, Vellora::RunStatus const& status,
                              ReadFailure* failure)
{
    if (!record || record->data.empty())
        return false;
    // Only read through the stream, never written.
    Vellora::MemoryStream stream;
    stream.data = &record->data;
    TIFFReadReport report;
    report.failure = failure;
    TIFFCloser closer;
    // What libtiff leaves in errno tells a refused allocation.
    errno = 0;
    closer.tiff = Vellora::OpenTIFFMemoryStream(stream, "r", false, &report.messages);
    if (!closer.tiff)
        return report.messages.error[0] ? report.refuseLibtiff(0, 0) : false;
    TIFF* tiff = closer.tiff;

    TIFFLayout layout;
    if (!readLayout(tiff, layout))
        return false;

    ProfileHandle fileProfile;
    std::uint32_t iccLength = 0;
    void* iccData = nullptr;
    const bool hasICC = TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData && iccLength;
    if (hasICC)
        fileProfile.reset(cmsOpenProfileFromMem(iccData, iccLength));
    // Chromaticities describe RGB primaries; they mean nothing for other data. An
    // unreadable embedded profile falls back by space, not to them.
    if (!hasICC && layout.space == PT_RGB)
        fileProfile.reset(profileFromChromaticities(tiff, layout.bytesPerSample * 8));
    const bool plainInks = !fileProfile.handle && layout.space == PT_CMYK;
    if (!fileProfile.handle)
        fileProfile.reset(fallbackProfile(layout.space));
    if (!fileProfile.handle || lcmsSpace(fileProfile.handle) != (plainInks ? PT_RGB : layout.space))
        return false;

    // The file's own profile as the store registers it and as the picture names
    // it: both are the serialisation of this one handle, from which nothing ever
    // reads a tag. Little CMS writes a tag it has read re-encoded (a lookup table
    // of a version 4 profile as another table type, say), so the handle the
    // conversion reads would no longer match its own hash.
    ProfileHandle own;
    ColorProfileHash ownHash{};
    if (layout.space == PT_RGB) {
        own.reset(Vellora::CopyICCProfile(fileProfile.handle));
        if (!own.handle)
            return false;
        ownHash = Vellora::ColorManager::buildColorProfileHash(own.handle);
    }

    ProfileHandle target;
    ColorProfileHash targetHash;
    const bool keepOwn = layout.space == PT_RGB && workingProfileHash == EmbeddedColorProfileHash;
    if (keepOwn)
        targetHash = ownHash;
    else
        target.reset(Vellora::FilesDetail::OpenWorkingProfile(workingProfileHash, targetHash));
    if (!keepOwn && !target.handle)
        return false;
    // Samples already in the target profile need no transform, only widening: RGB
    // in its own profile, and the inverse of plain inks when the target is sRGB.
    const bool widenOnly = keepOwn || (layout.space == PT_RGB && ownHash == targetHash)
        || (plainInks && Vellora::ColorManager::buildColorProfileHash(fileProfile.handle) == targetHash);

    // Made once here so that an impossible conversion fails before any decoding.
    // The input format is checked for samples kept as they are, too.
    const bool fromFloats = layout.associated() && !plainInks;
    const unsigned int inputFormat = plainInks ? TYPE_RGBA_16
        : fromFloats                           ? layout.unpremultipliedFormat()
                                               : layout.transformFormat();
    const Vellora::ColorTransform transform(fileProfile.handle, inputFormat,
                                            keepOwn ? fileProfile.handle : target.handle,
                                            fromFloats ? TYPE_RGB_FLT : TYPE_RGBA_16, INTENT_PERCEPTUAL);
    if (!transform.isValid())
        return false;

    // Allocated by the readers once the strip or tile layout has been checked.
    Vellora::Image decoded;
    Conversion conversion;
    conversion.layout = &layout;
    conversion.transform = widenOnly ? nullptr : &transform;
    conversion.plainInks = plainInks;
    const std::uint64_t fileSize = record->data.size();
    const bool ok = TIFFIsTiled(tiff) ? readTiles(tiff, layout, conversion, decoded, fileSize, status, report)
                                      : readStrips(tiff, layout, conversion, decoded, record->data, status, report);
    if (!ok)
        return false;

    decoded.colorProfileHash = targetHash;
    if (profile && layout.space == PT_RGB)
        *profile = own.release();
    image = std::move(decoded);
    return true;
}

bool ResourceEngine::ImportTIFF(QString const& path, Vellora::Image& image, Vellora::RunStatus const& status)
{
    auto record = std::make_shared<ImageInfo>();
    if (!LoadDataFromFile(path.toUtf8().toStdString(), record))
        return false;
    return ReadTIFF(record, image, nullptr, ColorProfileHash{}, status);
}

bool ResourceEngine::WriteTIFF(tiff* handle, Vellora::ExportRows& rows, std::vector<unsigned char> const& icc,
                               unsigned int width, unsigned int height, ExportTIFFSettings const& settings,
                               ProgressCallback progress, void* context, bool& cancelled)
{
    cancelled = false;
    const bool alpha = settings.colorType != 0;
    const bool sixteenBits = settings.bitDepth != 0;
    const std::uint16_t samples = alpha ? 4 : 3;
    if (!icc.empty() && !TIFFSetField(handle, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data()))
        return false;
    if (!TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB)
        || !TIFFSetField(handle, TIFFTAG_SAMPLESPERPIXEL, samples))
        return false;
    if (settings.colorType == 1) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        if (!TIFFSetField(handle, TIFFTAG_EXTRASAMPLES, 1, &extra))
            return false;
    }
    if (!TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, sixteenBits ? 16 : 8)
        || !setCommonTags(handle, width, height, settings.compression, softwareName()))
        return false;

    // Uncompressed strips in the file's byte order are written as they are, not
    // copied once more into libtiff's encoding buffer; 16-bit RGBA rows need no
    // strip of their own at all.
    const bool raw = compressionTag(settings.compression) == COMPRESSION_NONE
        && (!sixteenBits || !TIFFIsByteSwapped(handle));
    const bool asStored = raw && sixteenBits && samples == 4;
    std::vector<unsigned char> strip;
    try {
        strip.resize(std::size_t(width) * samples * (sixteenBits ? 2 : 1));
    } catch (const std::bad_alloc&) {
        // Told as the system tells a refused allocation.
        errno = ENOMEM;
        return false;
    }
    for (unsigned int y = 0; y < height; ++y) {
        const unsigned short* source = rows.row(y);
        if (!source)
            return false;
        if (asStored) {
            if (TIFFWriteRawStrip(handle, y, const_cast<unsigned short*>(source), tmsize_t(strip.size())) < 0)
                return false;
            if (progress && !progress(Vellora::ExportProgressPercent(y, height), context)) {
                cancelled = true;
                return false;
            }
            continue;
        }
        if (sixteenBits) {
            auto* target = reinterpret_cast<unsigned short*>(strip.data());
            for (unsigned int x = 0; x < width; ++x, source += 4, target += samples)
                std::memcpy(target, source, samples * 2);
        } else {
            unsigned char* target = strip.data();
            for (unsigned int x = 0; x < width; ++x, source += 4, target += samples)
                for (unsigned int c = 0; c < samples; ++c)
                    target[c] = Vellora::RoundTo8Bit(source[c]);
        }
        const tmsize_t done = raw ? TIFFWriteRawStrip(handle, y, strip.data(), tmsize_t(strip.size()))
                                  : TIFFWriteEncodedStrip(handle, y, strip.data(), tmsize_t(strip.size()));
        if (done < 0)
            return false;
        if (progress && !progress(Vellora::ExportProgressPercent(y, height), context)) {
            cancelled = true;
            return false;
        }
    }
    return TIFFWriteDirectory(handle) != 0;
}

bool ResourceEngine::ExportTIFF(QString const& path, Vellora::Image const& image, ExportTIFFSettings const& settings,
                                ProgressCallback progress, void* context, WriteFailure* failure)
{
    Vellora::ExportFile file(path, failure);
    Vellora::ExportRows rows(image);
    std::vector<unsigned char> icc;
    if (!rows.prepare(settings.colorProfile, icc))
        return file.refuse(rows.refusal());

    const int fd = file.openDescriptor();
    if (fd < 0)
        return false;
    Vellora::TIFFMessages messages;
    TIFF* tiff = Vellora::OpenTIFFDescriptor(fd, path.toUtf8().constData(), "w", &messages);
    if (!tiff) {
        ::close(fd);
        if (messages.memoryRefused)
            file.refuse(WriteOutOfMemory);
        return file.finish(false, false);
    }
    bool cancelled = false;
    const bool written = WriteTIFF(tiff, rows, icc, image.width, image.height, settings, progress, context, cancelled);
    const int error = errno;
    TIFFClose(tiff);
    if (!written && !cancelled && (messages.memoryRefused || error == ENOMEM))
        file.refuse(WriteOutOfMemory);
    return file.finish(written, cancelled);
}

bool ResourceEngine::ExportTIFFToMemory(std::vector<unsigned char>& out, Vellora::Image const& image,
                                        ExportTIFFSettings const& settings, ProgressCallback progress, void* context)
{
    out.clear();
    Vellora::ExportRows rows(image);
    std::vector<unsigned char> icc;
    if (!rows.prepare(settings.colorProfile, icc))
        return false;

    Vellora::MemoryStream stream;
    stream.data = &out;
    // Its caller learns only whether it worked: libtiff's words go nowhere.
    TIFF* tiff = Vellora::OpenTIFFMemoryStream(stream, "wb", true);
    if (!tiff)
        return false;
    bool cancelled = false;
    const bool written = WriteTIFF(tiff, rows, icc, image.width, image.height, settings, progress, context, cancelled);
    TIFFClose(tiff);
    return cancelled || written;
}

bool ResourceEngine::ExportCMYKTIFFToMemory(std::vector<unsigned char>& out, std::vector<unsigned char> const& cmyk,
                                            unsigned int width, unsigned int height,
                                            ExportTIFFSettings const& settings, ProgressCallback progress,
                                            void* context)
{
    out.clear();
    // The samples come from the caller: their length is checked, not trusted.
    if (width == 0 || height == 0 || !Vellora::IsImageSizeAllowed(width, height)
        || std::uint64_t(cmyk.size()) < std::uint64_t(width) * height * 4)
        return false;
    if (settings.colorProfile == NoneColorProfileHash)
        return false;
    const std::vector<unsigned char> icc = Vellora::ColorManager::copyColorProfileDataByHash(settings.colorProfile);
    if (icc.empty())
        return false;
    // Only a CMYK profile describes CMYK samples.
    cmsHPROFILE check = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    const bool isCMYK = check && cmsGetColorSpace(check) == cmsSigCmykData;
    if (check)
        cmsCloseProfile(check);
    if (!isCMYK)
        return false;

    Vellora::MemoryStream stream;
    stream.data = &out;
    TIFFCloser closer;
    closer.tiff = Vellora::OpenTIFFMemoryStream(stream, "wb", true);
    TIFF* tiff = closer.tiff;
    if (!tiff)
        return false;
    if (!TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data())
        || !TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED)
        || !TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4) || !TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK)
        || !TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8)
        || !setCommonTags(tiff, width, height, settings.compression, softwareName()))
        return false;

    const std::uint64_t rowBytes = std::uint64_t(width) * 4;
    std::vector<unsigned char> strip;
    try {
        strip.resize(rowBytes); // libtiff may encode in place, so the caller's samples are copied
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (unsigned int y = 0; y < height; ++y) {
        std::memcpy(strip.data(), cmyk.data() + rowBytes * y, rowBytes);
        if (TIFFWriteEncodedStrip(tiff, y, strip.data(), tmsize_t(rowBytes)) < 0)
            return false;
        if (progress && !progress(Vellora::ExportProgressPercent(y, height), context))
            return true; // a cancel keeps the partial TIFF, which closing completes
    }
    return TIFFWriteDirectory(tiff) != 0;
}
