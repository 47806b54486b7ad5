// PNG reading and writing. libpng reports errors by longjmp: every function
// that calls setjmp below keeps only trivially destructible locals, and all
// C++ objects live in the callers' frames.
#include "core/image/store/ResourceEngine.h"

#include <png.h>

#include <lcms2.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/image/ImageLimits.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/color/ProfileHandle_p.h"
#include "core/image/files/ExportFile_p.h"
#include "core/image/files/ExportRows_p.h"
#include "core/image/files/PNGImageData_p.h"
#include "core/image/files/ReadFailure_p.h"
#include "core/image/files/WorkingProfile_p.h"

namespace {

using Vellora::FilesDetail::Refuse;
using Vellora::FilesDetail::RefuseMemory;

// What libpng said about one file or write, kept instead of printed: its
// first error, and whether it was refused memory it asked for (libpng then
// reports "Out of memory" as an error like any other).
struct PNGMessages {
    bool memoryRefused = false;
    char error[256] = {};
};

// libpng's error hook: the message is kept, then back to the caller's setjmp.
[[noreturn]] void keepPNGError(png_structp png, png_const_charp message)
{
    auto* messages = static_cast<PNGMessages*>(png_get_error_ptr(png));
    if (messages && !messages->error[0] && message)
        std::snprintf(messages->error, sizeof messages->error, "%s", message);
    png_longjmp(png, 1);
}

// A warning concerns a file that is read or written all the same (a repeated
// ancillary chunk, say): no news on a terminal.
void ignorePNGWarning(png_structp, png_const_charp)
{
}

// libpng's own allocations, through which a refusal is told from damage.
png_voidp allocateForPNG(png_structp png, png_alloc_size_t size)
{
    void* memory = std::malloc(size);
    if (!memory && size != 0)
        if (auto* messages = static_cast<PNGMessages*>(png_get_mem_ptr(png)))
            messages->memoryRefused = true;
    return memory;
}

void freeForPNG(png_structp, png_voidp memory)
{
    std::free(memory);
}

png_structp createPNGReader(PNGMessages& messages)
{
    return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &messages, keepPNGError, ignorePNGWarning, &messages,
                                    allocateForPNG, freeForPNG);
}

png_structp createPNGWriter(PNGMessages& messages)
{
    return png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &messages, keepPNGError, ignorePNGWarning, &messages,
                                     allocateForPNG, freeForPNG);
}

// Every picture the image limit allows, read or written: libpng's own default
// refuses sides past a million pixels. No side may reach the global limit.
void allowEveryAllowedSide(png_structp png)
{
    const png_uint_32 longest = png_uint_32(std::min<std::uint64_t>(Vellora::MaxImagePixels - 1, 0x7fffffffu));
    png_set_user_limits(png, longest, longest);
}

// ---------------------------------------------------------------- reading

struct PNGSource {
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

// A read past the end of the data is an error at once: the file was cut short,
// and nothing after that point may be made up.
void PNGReadFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    const std::uint64_t available = source->position < source->size ? source->size - source->position : 0;
    if (length > available)
        png_error(png, "Read past the end of the data");
    if (length != 0)
        std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

// Deflate codes at most 258 bytes in 2 bits, so compressed data holds at most
// 1032 bytes for each of its own.
constexpr std::uint64_t MaximumDeflateRatio = 1032;

// True when the data after the header can hold the samples the header declares.
bool dataCanHoldPixels(png_structp png, png_infop info, const PNGSource& source)
{
    const std::uint64_t bitsPerPixel = std::uint64_t(png_get_bit_depth(png, info)) * png_get_channels(png, info);
    const std::uint64_t sampleBytes =
        std::uint64_t(png_get_image_width(png, info)) * png_get_image_height(png, info) * bitsPerPixel / 8;
    const std::uint64_t remaining = source.position < source.size ? source.size - source.position : 0;
    return remaining >= sampleBytes / MaximumDeflateRatio;
}

struct PNGReadJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PNGMessages messages;
    // The header declares more samples than the rest of the file can hold.
    bool truncated = false;
    PNGSource source;
    const Vellora::RunStatus* status = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    unsigned short* pixels = nullptr;
    // The samples as the file stores them, before libpng's transformations.
    int bitDepth = 0;
    int colorType = 0;
    bool plainLayout = false;
};

bool readPNGHeader(PNGReadJob& job)
{
    if (setjmp(png_jmpbuf(job.png)))
        return false;
    png_set_read_fn(job.png, &job.source, PNGReadFromMemory);
    // The area is checked after the header.
    allowEveryAllowedSide(job.png);
    png_read_info(job.png, job.info);
    if (!Vellora::IsImageSizeAllowed(png_get_image_width(job.png, job.info), png_get_image_height(job.png, job.info)))
        return false;
    // A file cut short is refused before the picture's memory is allocated.
    if (!dataCanHoldPixels(job.png, job.info, job.source)) {
        job.truncated = true;
        return false;
    }
    job.bitDepth = png_get_bit_depth(job.png, job.info);
    job.colorType = png_get_color_type(job.png, job.info);
    job.plainLayout = png_get_interlace_type(job.png, job.info) == PNG_INTERLACE_NONE
        && png_get_filter_type(job.png, job.info) == PNG_FILTER_TYPE_BASE
        && png_get_compression_type(job.png, job.info) == PNG_COMPRESSION_TYPE_BASE
        && (job.bitDepth == 8 || job.bitDepth == 16)
        && (job.colorType == PNG_COLOR_TYPE_GRAY || job.colorType == PNG_COLOR_TYPE_GRAY_ALPHA
            || job.colorType == PNG_COLOR_TYPE_RGB || job.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        && !png_get_valid(job.png, job.info, PNG_INFO_tRNS);

    // Everything becomes 16-bit RGBA: palettes and low bit depths expand, grey
    // turns into RGB, and alpha comes from tRNS or is added opaque.
    png_set_expand_16(job.png);
    png_set_gray_to_rgb(job.png);
    if (png_get_valid(job.png, job.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(job.png);
    else
        png_set_add_alpha(job.png, 0xFFFF, PNG_FILLER_AFTER);
    // PNG stores samples most significant byte first.
    png_set_swap(job.png);
    job.passes = png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);

    job.width = png_get_image_width(job.png, job.info);
    job.height = png_get_image_height(job.png, job.info);
    return png_get_rowbytes(job.png, job.info) == png_size_t(job.width) * 8;
}

bool readPNGPixels(PNGReadJob& job)
{
    if (setjmp(png_jmpbuf(job.png)))
        return false;
    // Row by row (every pass of an interlaced file), straight into the image;
    // a stop is looked for before each row.
    for (int pass = 0; pass < job.passes; ++pass)
        for (png_uint_32 y = 0; y < job.height; ++y) {
            if (job.status->isCancelled())
                return false;
            png_read_row(job.png, reinterpret_cast<png_bytep>(job.pixels + std::uint64_t(y) * job.width * 4),
                         nullptr);
        }
    png_read_end(job.png, nullptr);
    return true;
}

// An RGB profile, described "PNG Image RGB", from chromaticities and the file
// gamma g: samples are stored as light^g, so each channel's curve has the
// exponent 1 / g (an exactly zero g gives 0).
void* profileFromChunks(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double fileGamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, fileGamma == 0.0 ? 0.0 : 1.0 / fileGamma);
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile)
        Vellora::SetICCProfileDescription(profile, "PNG Image RGB");
    return Vellora::ReproducibleColorProfile(profile);
}

// The profile the file's colour chunks describe: sRGB, an RGB iCCP profile, one
// made from cHRM and gAMA, or from gAMA alone with sRGB's white and primaries;
// sRGB when none applies.
void* choosePNGProfile(png_structp png, png_infop info)
{
    if (png_get_valid(png, info, PNG_INFO_sRGB))
        return Vellora::Create_sRGBColorProfile();

    if (png_get_valid(png, info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &data, &length) && data && length) {
            cmsHPROFILE profile = cmsOpenProfileFromMem(data, length);
            // The samples are RGB by now: a grey profile describes them only
            // through the conversion of greyProfile below.
            if (profile && cmsGetColorSpace(profile) == cmsSigRgbData)
                return profile;
            if (profile)
                cmsCloseProfile(profile);
        }
        // An embedded profile that cannot be used leaves the file in sRGB: cHRM is
        // only a stand-in for readers without profile support.
        return Vellora::Create_sRGBColorProfile();
    }

    double fileGamma = 0.45454545454545453; // the default when there is no gAMA
    const bool hasGamma = png_get_gAMA(png, info, &fileGamma) != 0;
    void* profile = nullptr;
    if (png_get_valid(png, info, PNG_INFO_cHRM)) {
        double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
        png_get_cHRM(png, info, &whiteX, &whiteY, &redX, &redY, &greenX, &greenY, &blueX, &blueY);
        const cmsCIExyY white = {whiteX, whiteY, 1.0};
        const cmsCIExyYTRIPLE primaries = {{redX, redY, 1.0}, {greenX, greenY, 1.0}, {blueX, blueY, 1.0}};
        profile = profileFromChunks(white, primaries, fileGamma);
    } else if (hasGamma) {
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        profile = profileFromChunks(white, primaries, fileGamma);
    }
    return profile ? profile : Vellora::Create_sRGBColorProfile();
}

// The grey profile of a grey file (iCCP), or null. No RGB picture can be tagged
// with it, so the samples are converted through it (convertGrey).
void* greyProfile(png_structp png, png_infop info, int colorType)
{
    if ((colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_GRAY_ALPHA)
        || png_get_valid(png, info, PNG_INFO_sRGB) || !png_get_valid(png, info, PNG_INFO_iCCP))
        return nullptr;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (!png_get_iCCP(png, info, &name, &compression, &data, &length) || !data || !length)
        return nullptr;
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, length);
    if (profile && cmsGetColorSpace(profile) != cmsSigGrayData) {
        cmsCloseProfile(profile);
        profile = nullptr;
    }
    return profile;
}

// Grey samples, spread over R, G and B, converted from their grey profile into
// the working profile (sRGB for EmbeddedColorProfileHash or a hash that names
// none), as the JPEG and TIFF readers convert grey; alpha stays. False when no
// conversion can be made.
bool convertGrey(Vellora::Image& image, void* grey, const ColorProfileHash& workingProfileHash)
{
    ColorProfileHash targetHash;
    const Vellora::ProfileHandle target(Vellora::FilesDetail::OpenWorkingProfile(workingProfileHash, targetHash));
    // Each pixel's red sample is its grey; the other three are skipped.
    const Vellora::ColorTransform transform(grey, COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(3) | BYTES_SH(2),
                                            target.handle, TYPE_RGBA_16, INTENT_PERCEPTUAL);
    if (!transform.isValid())
        return false;
    transform.convertRows(image.data, image.data, image.width, image.height);
    image.colorProfileHash = targetHash;
    return true;
}

// ---------------------------------------------------------------- writing

struct PNGWriteJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PNGMessages messages;
    std::FILE* stream = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool sixteenBits = false;
    bool alpha = false;
    const std::vector<unsigned char>* icc = nullptr;
    const char* keyword = nullptr;
};

// The signature and the chunks before the image data, written by libpng.
bool writePNGHeader(PNGWriteJob& job)
{
    if (setjmp(png_jmpbuf(job.png)))
        return false;
    png_init_io(job.png, job.stream);
    allowEveryAllowedSide(job.png);
    png_set_check_for_invalid_index(job.png, 0);
    png_set_IHDR(job.png, job.info, job.width, job.height, job.sixteenBits ? 16 : 8,
                 job.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!job.icc->empty())
        png_set_iCCP(job.png, job.info, job.keyword, PNG_COMPRESSION_TYPE_BASE, job.icc->data(),
                     png_uint_32(job.icc->size()));
    png_write_info(job.png, job.info);
    return true;
}

bool writePNGEnd(std::FILE* stream)
{
    static const unsigned char end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return std::fwrite(end, 1, sizeof end, stream) == sizeof end;
}

// A valid iCCP keyword from the profile's description: 1 to 79 printable
// Latin-1 characters without leading, trailing or doubled spaces.
QByteArray profileKeyword(const std::vector<unsigned char>& icc)
{
    const QByteArray name = Vellora::GetICCProfileName(icc.data(), (unsigned long)icc.size()).toLatin1();
    QByteArray keyword;
    for (const char c : name) {
        const unsigned char u = (unsigned char)c;
        const bool printable = (u >= 33 && u <= 126) || u >= 161;
        if (printable)
            keyword.append(c);
        else if (!keyword.isEmpty() && !keyword.endsWith(' '))
            keyword.append(' ');
        if (keyword.size() >= 79)
            break;
    }
    while (keyword.endsWith(' '))
        keyword.chop(1);
    if (keyword.isEmpty())
        keyword = "ICC Profile";
    return keyword;
}

// The image data of a plain file read on all threads; false leaves the file to
// libpng. libpng stops reading chunks at the first IDAT, whose length and type
// it has taken.
bool readPNGImageData(const PNGReadJob& job, Vellora::Image& image, bool& memoryRefused)
{
    memoryRefused = false;
    if (!job.plainLayout || job.source.position < 8
        || std::memcmp(job.source.data + job.source.position - 4, "IDAT", 4) != 0)
        return false;
    Vellora::PNGDetail::ImageDataLayout layout;
    layout.width = job.width;
    layout.height = job.height;
    layout.bitDepth = unsigned(job.bitDepth);
    layout.channels = job.colorType == PNG_COLOR_TYPE_GRAY ? 1
        : job.colorType == PNG_COLOR_TYPE_GRAY_ALPHA       ? 2
        : job.colorType == PNG_COLOR_TYPE_RGB              ? 3
                                                           : 4;
    return Vellora::PNGDetail::ReadImageData(job.source.data, std::size_t(job.source.size),
                                             std::size_t(job.source.position - 8), layout, image, *job.status,
                                             &memoryRefused);
}

bool startPNGRead(PNGReadJob& job, const ResourceEngine::ImageInfo& record, const Vellora::RunStatus& status)
{
    job = PNGReadJob();
    job.status = &status;
    job.source.data = record.data.data();
    job.source.size = record.data.size();
    job.png = createPNGReader(job.messages);
    if (!job.png)
        return false;
    job.info = png_create_info_struct(job.png);
    if (!job.info) {
        png_destroy_read_struct(&job.png, nullptr, nullptr);
        return false;
    }
    return true;
}

} // namespace

bool ResourceEngine::ReadPNG(std::shared_ptr<ImageInfo> record, Vellora::Image& image, void** profile,
                             Vellora::RunStatus const& status, ReadFailure* failure)
{
    return ReadPNG(std::move(record), image, profile, EmbeddedColorProfileHash, status, failure);
}

namespace {

// Why libpng's part of a read failed: memory it was refused, its own words
// about the data, or a file cut short before its pixels.
bool refusePNG(const PNGReadJob& job, ResourceEngine::ReadFailure* failure, std::uint32_t width,
               std::uint32_t height)
{
    if (job.messages.memoryRefused)
        return RefuseMemory(failure, width, height);
    if (job.truncated)
        return Refuse(failure, ResourceEngine::FileTruncated);
    if (job.messages.error[0])
        return Refuse(failure, ResourceEngine::FileDamaged,
                      Vellora::FilesDetail::LibraryWords("libpng", job.messages.error));
    return false;
}

} // namespace

bool ResourceEngine::ReadPNG(std::shared_ptr<ImageInfo> record, Vellora::Image& image, void** profile,
                             ColorProfileHash const& workingProfileHash, Vellora::RunStatus const& status,
                             ReadFailure* failure)
{
    if (!record || record->data.size() < 8 || png_sig_cmp(record->data.data(), 0, 4) != 0)
        return false;

    PNGReadJob job;
    if (!startPNGRead(job, *record, status))
        return RefuseMemory(failure, 0, 0);
    // A decode stopped already allocates nothing of the picture's size.
    bool ok = readPNGHeader(job) && !status.isCancelled();
    if (!ok && !status.isCancelled())
        refusePNG(job, failure, 0, 0);
    Vellora::Image decoded;
    if (ok) {
        decoded = Vellora::Image(job.width, job.height);
        ok = decoded.data && decoded.width == job.width && decoded.height == job.height;
        if (!ok)
            RefuseMemory(failure, job.width, job.height);
    }
    // Any file the fast reader does not take is read by libpng from the start,
    // so libpng alone decides what it makes of it; a stop is no reason to, nor
    // memory refused, as libpng needs more.
    bool memoryRefused = false;
    if (ok && !readPNGImageData(job, decoded, memoryRefused)) {
        png_destroy_read_struct(&job.png, &job.info, nullptr);
        if (memoryRefused)
            RefuseMemory(failure, job.width, job.height);
        ok = !memoryRefused && !status.isCancelled() && startPNGRead(job, *record, status) && readPNGHeader(job);
        if (ok) {
            job.pixels = decoded.data;
            ok = readPNGPixels(job);
        }
        if (!ok && !status.isCancelled())
            refusePNG(job, failure, decoded.width, decoded.height);
    }
    Vellora::ProfileHandle grey(ok ? greyProfile(job.png, job.info, job.colorType) : nullptr);
    void* fileProfile = ok && !grey.handle ? choosePNGProfile(job.png, job.info) : nullptr;
    if (job.png)
        png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    // The conversion of grey is one more pass over the picture: none after a stop.
    if (!ok || (grey.handle && status.isCancelled()))
        return false;

    // A grey profile no conversion can be made from leaves the file in sRGB, as
    // any unusable profile does.
    if (grey.handle && !convertGrey(decoded, grey.handle, workingProfileHash))
        fileProfile = Vellora::Create_sRGBColorProfile();
    if (fileProfile)
        decoded.colorProfileHash = Vellora::ColorManager::buildColorProfileHash(fileProfile);
    if (profile && fileProfile)
        *profile = fileProfile;
    else if (fileProfile)
        cmsCloseProfile(fileProfile);
    image = std::move(decoded);
    return true;
}

bool ResourceEngine::ImportPNG(QString const& path, Vellora::Image& image, Vellora::RunStatus const& status)
{
    auto record = std::make_shared<ImageInfo>();
    if (!LoadDataFromFile(path.toUtf8().toStdString(), record))
        return false;
    return ReadPNG(record, image, nullptr, status);
}

bool ResourceEngine::ExportPNG(QString const& path, Vellora::Image const& image, ExportPNGSettings const& settings,
                               ProgressCallback progress, void* context, WriteFailure* failure)
{
    Vellora::ExportFile file(path, failure);
    Vellora::ExportRows rows(image);
    std::vector<unsigned char> icc;
    if (!rows.prepare(settings.colorProfile, icc))
        return file.refuse(rows.refusal());
    const QByteArray keyword = icc.empty() ? QByteArray() : profileKeyword(icc);

    PNGWriteJob job;
    job.width = image.width;
    job.height = image.height;
    job.sixteenBits = settings.bitDepth != 0;
    job.alpha = settings.colorType == 1;
    job.icc = &icc;
    job.keyword = keyword.constData();

    job.stream = file.openStream();
    if (!job.stream)
        return false;
    job.png = createPNGWriter(job.messages);
    job.info = job.png ? png_create_info_struct(job.png) : nullptr;
    // libpng's structures are allocated and nothing else when they cannot be.
    bool memoryRefused = !job.info || job.messages.memoryRefused;
    bool written = job.info && writePNGHeader(job);
    memoryRefused = memoryRefused || job.messages.memoryRefused;
    png_destroy_write_struct(job.png ? &job.png : nullptr, job.info ? &job.info : nullptr);

    bool cancelled = false;
    if (written) {
        Vellora::PNGDetail::ImageDataLayout layout;
        layout.width = image.width;
        layout.height = image.height;
        layout.channels = job.alpha ? 4 : 3;
        layout.bitDepth = job.sixteenBits ? 16 : 8;
        try {
            written = Vellora::PNGDetail::WriteImageData(job.stream, rows, layout, settings.compression, progress,
                                                         context, cancelled, &memoryRefused)
                && (cancelled || writePNGEnd(job.stream));
        } catch (...) {
            // The progress callback, say: the caller's to handle; the
            // temporary file goes with `file`.
            std::fclose(job.stream);
            throw;
        }
    }
    const bool closed = std::fclose(job.stream) == 0;
    if (memoryRefused && !cancelled)
        file.refuse(WriteOutOfMemory);
    return file.finish(written && closed, cancelled);
}
