// JPEG reading and writing. libjpeg reports errors through the error manager
// of JPEGDecoder_p.h, which longjmps back: every function that calls setjmp
// below keeps only trivially destructible locals, and all C++ objects live in
// the callers' frames. The decompressors themselves are in JPEGDecoder.cpp.
#include "core/image/store/ResourceEngine.h"

#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include <lcms2.h>

#include <emmintrin.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/image/ImageLimits.h"
#include "core/image/ParallelRows_p.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/color/ProfileHandle_p.h"
#include "core/image/files/ExportFile_p.h"
#include "core/image/files/ExportProgress_p.h"
#include "core/image/files/ExportRows_p.h"
#include "core/image/files/JPEGDecoder_p.h"
#include "core/image/files/JPEGMarkers_p.h"
#include "core/image/files/ReadFailure_p.h"
#include "core/image/files/WorkingProfile_p.h"
#include "core/ops/Rotate.h"

namespace {

using Vellora::ProfileHandle;

// Rows converted to 8 bits and encoded together: the samples of two strips
// are all that is held besides the image.
constexpr unsigned int StripRows = 128;

constexpr std::size_t ICCMarkerDataSize = 65519; // 65533 bytes of marker data less the 14-byte header
constexpr std::size_t MaximumICCSize = ICCMarkerDataSize * 255;

// ---------------------------------------------------------------- reading

// Each byte v becomes the 16-bit v * 257: the byte twice.
void widenBytes(const unsigned char* in, unsigned short* out, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, bytes));
    }
    for (; i < count; ++i)
        out[i] = (unsigned short)(in[i] * 257u);
}

// CMYK without a profile into 16-bit sRGB with opaque alpha by the plain
// inverse of ink: red = (1 - C)(1 - K), green = (1 - M)(1 - K), blue =
// (1 - Y)(1 - K), rounded once. Adobe's files store 1 - ink (`inverted`).
void inksToRGB(const unsigned char* in, unsigned short* out, std::size_t pixels, bool inverted)
{
    const unsigned int flip = inverted ? 0 : 255;
    Vellora::ParallelRuns(std::size_t(0), pixels, std::size_t(16384), [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const unsigned char* ink = in + i * 4;
            unsigned short* pixel = out + i * 4;
            const unsigned int black = ink[3] ^ flip;
            // a · b · 65535 / 255² = a · b · 257 / 255 for paper a and b, rounded
            // (never a half: 255 is odd)
            for (int c = 0; c < 3; ++c)
                pixel[c] = (unsigned short)(((ink[c] ^ flip) * black * 257u + 127u) / 255u);
            pixel[3] = 65535;
        }
    });
}

// Why libjpeg's part of a read failed: memory refused (to libjpeg or to the
// decoders around it), else libjpeg's own words about the data. Nothing
// when a stop ended it or no reason was given.
bool refuseJPEG(const Vellora::JPEGDetail::ReadStop& stop, ResourceEngine::ReadFailure* failure,
                std::uint32_t width, std::uint32_t height)
{
    if (stop.status.isCancelled())
        return false;
    const Vellora::JPEGDetail::Reason& reason = stop.reason;
    if (stop.memoryRefused.load() || (!reason.empty() && reason.code == JERR_OUT_OF_MEMORY))
        return Vellora::FilesDetail::RefuseMemory(failure, width, height);
    if (!reason.empty())
        return Vellora::FilesDetail::Refuse(failure, ResourceEngine::FileDamaged,
                                            Vellora::FilesDetail::LibraryWords("libjpeg", reason.text));
    return false;
}

// Turns the decoded picture upright.
bool orientImage(Vellora::Image& image, Vellora::ExifOrientation code)
{
    switch (code) {
    case Vellora::ExifOrientationRotate270:
        image = Rotate270(image, RotateSize::Expand);
        break;
    case Vellora::ExifOrientationRotate90:
        image = Rotate90(image, RotateSize::Expand);
        break;
    case Vellora::ExifOrientationRotate180:
        image = Rotate180(image);
        break;
    case Vellora::ExifOrientationNone:
        return true;
    }
    return image.data != nullptr;
}

// ---------------------------------------------------------------- writing

void writeICCMarkers(j_compress_ptr cinfo, const unsigned char* data, std::size_t size)
{
    if (size == 0 || size > MaximumICCSize)
        return;
    const unsigned int count = unsigned((size + ICCMarkerDataSize - 1) / ICCMarkerDataSize);
    for (unsigned int i = 1; i <= count; ++i) {
        const std::size_t chunk = std::min(ICCMarkerDataSize, size);
        jpeg_write_m_header(cinfo, JPEG_APP0 + 2, unsigned(chunk + 14));
        for (const char c : "ICC_PROFILE") // the literal's zero byte is written too
            jpeg_write_m_byte(cinfo, c);
        jpeg_write_m_byte(cinfo, int(i));
        jpeg_write_m_byte(cinfo, int(count));
        for (std::size_t k = 0; k < chunk; ++k)
            jpeg_write_m_byte(cinfo, data[k]);
        data += chunk;
        size -= chunk;
    }
}

struct JPEGWriteJob {
    jpeg_compress_struct cinfo;
    Vellora::JPEGDetail::ErrorManager error;
    jpeg_progress_mgr passes;
    std::FILE* stream = nullptr;
    Vellora::ExportRows* rows = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    ResourceEngine::ExportJPEGSettings settings;
    const std::vector<unsigned char>* icc = nullptr;
    ResourceEngine::ProgressCallback progress = nullptr;
    void* context = nullptr;
    bool cancelled = false;
};

// The share of the compressor's work done, by libjpeg's passes: the first
// pass takes the rows (`row` of them written), each further pass of a
// progressive script or of optimised tables reports as it goes. Below 100
// throughout.
int passPercent(const jpeg_progress_mgr& passes, std::uint64_t row, std::uint64_t rows)
{
    const std::uint64_t total = std::uint64_t(std::max(passes.total_passes, 1));
    const std::uint64_t done = std::uint64_t(std::max(passes.completed_passes, 0));
    return rows == 0 ? 0 : int((done * rows + row) * 100 / (total * rows));
}

// libjpeg's progress hook: during jpeg_finish_compress's passes it reports to
// the caller's callback, and a cancel there returns through the error jump.
void JPEGReportPass(j_common_ptr cinfo)
{
    auto* job = static_cast<JPEGWriteJob*>(cinfo->client_data);
    const jpeg_progress_mgr& passes = job->passes;
    if (passes.completed_passes == 0 || !job->progress || passes.pass_limit <= 0)
        return;
    if (!job->progress(passPercent(passes, std::uint64_t(passes.pass_counter), std::uint64_t(passes.pass_limit)),
                       job->context)) {
        job->cancelled = true;
        std::longjmp(job->error.jump, 1);
    }
}

// Sets the compressor up for the job's picture and settings.
void setUpCompress(jpeg_compress_struct& cinfo, const JPEGWriteJob& job)
{
    cinfo.image_width = job.width;
    cinfo.image_height = job.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_gamma = 2.2;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.settings.quality, FALSE);
    if (job.settings.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = job.settings.optimize ? TRUE : FALSE;
    cinfo.smoothing_factor = job.settings.smoothing;
}

// Creates the compressor, sets it up, starts it and writes the profile.
bool startJPEGCompress(JPEGWriteJob& job)
{
    if (setjmp(job.error.jump))
        return false;
    jpeg_create_compress(&job.cinfo);
    job.cinfo.client_data = &job;
    job.passes.progress_monitor = JPEGReportPass;
    job.cinfo.progress = &job.passes;
    jpeg_stdio_dest(&job.cinfo, job.stream);
    setUpCompress(job.cinfo, job);
    jpeg_start_compress(&job.cinfo, TRUE);
    writeICCMarkers(&job.cinfo, job.icc->data(), job.icc->size());
    return true;
}

bool writeJPEGRows(JPEGWriteJob& job, unsigned char* buffer, unsigned int rows)
{
    if (setjmp(job.error.jump))
        return false;
    for (unsigned int row = 0; row < rows; ++row) {
        JSAMPROW pointer = buffer + std::size_t(row) * job.width * 3;
        jpeg_write_scanlines(&job.cinfo, &pointer, 1);
    }
    return true;
}

bool finishJPEGCompress(JPEGWriteJob& job)
{
    if (setjmp(job.error.jump))
        return false;
    jpeg_finish_compress(&job.cinfo);
    return true;
}

// Rows [first, first + count) as 8-bit RGB, on any threads.
bool packJPEGRows(Vellora::ExportRows& rows, unsigned int width, unsigned int first, unsigned int count,
                  unsigned char* out)
{
    for (unsigned int done = 0; done < count;) {
        unsigned int run = count - done;
        const unsigned short* source = rows.rows(first + done, run);
        if (!source || run == 0)
            return false;
        unsigned char* target = out + std::size_t(done) * width * 3;
        Vellora::ParallelRows(0u, run, 16u, [&](unsigned int row) {
            const unsigned short* in = source + std::size_t(row) * width * 4;
            unsigned char* pixel = target + std::size_t(row) * width * 3;
            for (unsigned int x = 0; x < width; ++x, in += 4, pixel += 3) {
                pixel[0] = Vellora::RoundTo8Bit(in[0]);
                pixel[1] = Vellora::RoundTo8Bit(in[1]);
                pixel[2] = Vellora::RoundTo8Bit(in[2]);
            }
        });
        done += run;
    }
    return true;
}

// libjpeg compresses each strip on this thread while the next is converted
// to 8 bits beside it. True when written or cancelled (`cancelled` set).
bool writeJPEG(JPEGWriteJob& job, std::vector<unsigned char> (&strips)[2])
{
    if (!startJPEGCompress(job))
        return false;
    if (!packJPEGRows(*job.rows, job.width, 0, std::min(StripRows, job.height), strips[0].data()))
        return false;
    for (unsigned int first = 0, current = 0; first < job.height; first += StripRows, current ^= 1u) {
        const unsigned int rows = std::min(StripRows, job.height - first);
        const unsigned int nextRows = std::min(StripRows, job.height - first - rows);
        bool packed = true;
        bool written = false;
        Vellora::Overlapped(
            [&] {
                if (nextRows)
                    packed = packJPEGRows(*job.rows, job.width, first + rows, nextRows, strips[current ^ 1u].data());
            },
            [&] { written = writeJPEGRows(job, strips[current].data(), rows); });
        if (!written || !packed)
            return false;
        for (unsigned int y = first; y < first + rows; ++y) {
            if (job.progress && !job.progress(passPercent(job.passes, y, job.height), job.context)) {
                job.cancelled = true;
                return true;
            }
        }
    }
    return finishJPEGCompress(job) || job.cancelled;
}

} // namespace

bool ResourceEngine::ReadJPEG(std::shared_ptr<ImageInfo> record, Vellora::Image& image, void** profile,
                              ColorProfileHash const& workingProfileHash, Vellora::RunStatus const& status,
                              ReadFailure* failure)
{
    if (!record || record->data.empty())
        return false;

    Vellora::JPEGDetail::ReadStop stop{status};
    Vellora::JPEGDetail::ReadJob job(record->data.data(), (unsigned long)record->data.size(), stop);
    if (!Vellora::JPEGDetail::ReadHeader(job, true))
        return refuseJPEG(stop, failure, 0, 0);
    job.error.multipleScans = jpeg_has_multiple_scans(&job.cinfo);

    // Colour model.
    J_COLOR_SPACE outputSpace;
    unsigned int components;
    cmsColorSpaceSignature modelSpace;
    unsigned int inputSpace;
    switch (job.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        outputSpace = JCS_GRAYSCALE;
        components = 1;
        modelSpace = cmsSigGrayData;
        inputSpace = PT_GRAY;
        break;
    case JCS_RGB:
    case JCS_YCbCr:
        outputSpace = JCS_RGB;
        components = 3;
        modelSpace = cmsSigRgbData;
        inputSpace = PT_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        outputSpace = JCS_CMYK;
        components = 4;
        modelSpace = cmsSigCmykData;
        inputSpace = PT_CMYK;
        break;
    default:
        return false;
    }
    // Adobe's CMYK JPEGs store 0 as full ink.
    const bool inverted = components == 4 && job.cinfo.saw_Adobe_marker;

    // Markers in file order: orientation and embedded profile.
    std::vector<Vellora::JPEGMarker> markers;
    for (jpeg_saved_marker_ptr marker = job.cinfo.marker_list; marker; marker = marker->next)
        markers.push_back({marker->marker, marker->data, marker->data_length});
    const Vellora::ExifOrientation orientation = Vellora::ExifOrientationCode(markers);

    ProfileHandle fileProfile;
    std::vector<unsigned char> iccBytes;
    const bool embedded = Vellora::AssembleICCProfile(markers, iccBytes);
    // Inks without a profile say nothing about their colours: they become sRGB
    // by the plain inverse below, as browsers and most other decoders show them.
    const bool plainInks = components == 4 && !embedded;
    if (embedded) {
        fileProfile.reset(cmsOpenProfileFromMem(iccBytes.data(), cmsUInt32Number(iccBytes.size())));
        if (!fileProfile.handle)
            return false;
    } else if (components == 1) {
        fileProfile.reset(Vellora::CreateFallbackGrayColorProfile());
    } else if (plainInks) {
        // Read back from its bytes, as the registry holds the sRGB that the
        // picture is tagged with.
        const ProfileHandle built(Vellora::Create_sRGBColorProfile());
        fileProfile.reset(Vellora::CopyICCProfile(built.handle));
    } else {
        fileProfile.reset(Vellora::Create_sRGBColorProfile());
    }
    if (!fileProfile.handle || cmsGetColorSpace(fileProfile.handle) != (plainInks ? cmsSigRgbData : modelSpace))
        return false;

    // Every size is checked before anything of that size is allocated.
    job.cinfo.out_color_space = outputSpace;
    jpeg_calc_output_dimensions(&job.cinfo);
    const unsigned int width = job.cinfo.output_width;
    const unsigned int height = job.cinfo.output_height;
    if (width == 0 || height == 0 || !Vellora::IsImageSizeAllowed(width, height)
        || unsigned(job.cinfo.output_components) != components)
        return false;
    // A file cut short is refused before the picture's memory is allocated.
    if (job.cinfo.src->bytes_in_buffer < Vellora::JPEGDetail::MinimumScanBytes(job.cinfo))
        return Vellora::FilesDetail::Refuse(failure, FileTruncated);
    // libjpeg's own buffers (whole-image coefficients of progressive files) obey the
    // same bound as the pixel memory of the largest allowed image.
    job.cinfo.mem->max_memory_to_use = long(Vellora::ImageByteSize(Vellora::MaxImagePixels, 1));

    // Target profile: the file's own for plain RGB kept as it is, else the working one.
    const bool plainRGB = components == 3 && !inverted;
    const bool keepOwn = plainRGB && workingProfileHash == EmbeddedColorProfileHash;
    // The file's own profile as the store registers it and as the picture names
    // it, copied and hashed before the conversion reads any tag (Little CMS
    // writes a tag it has read re-encoded, which would change the hash).
    ProfileHandle own;
    if (components == 3) {
        own.reset(Vellora::CopyICCProfile(fileProfile.handle));
        if (!own.handle)
            return false;
    }
    // The file's profile by its hash, where its samples may already be in the target.
    const ColorProfileHash fileHash = plainRGB || plainInks
        ? Vellora::ColorManager::buildColorProfileHash(own.handle ? own.handle : fileProfile.handle)
        : ColorProfileHash{};
    ProfileHandle workingProfile;
    ColorProfileHash targetHash;
    void* target = fileProfile.handle;
    if (keepOwn) {
        targetHash = fileHash;
    } else {
        workingProfile.reset(Vellora::FilesDetail::OpenWorkingProfile(workingProfileHash, targetHash));
        target = workingProfile.handle;
        if (!target)
            return false;
    }
    // Samples already in the target profile are only widened: a transform from a
    // profile to itself is close to, but not exactly, the identity.
    const bool inTarget = (plainRGB || plainInks) && fileHash == targetHash;
    const bool widenOnly = plainRGB && inTarget;
    const bool inksOnly = plainInks && inTarget;

    // Plain inks reach the transform as the 16-bit sRGB they were turned into.
    const unsigned int inputFormat = plainInks
        ? TYPE_RGBA_16
        : COLORSPACE_SH(inputSpace) | CHANNELS_SH(components) | BYTES_SH(1) | (inverted ? FLAVOR_SH(1) : 0);
    // Made (and checked) before anything is decoded; none when nothing is converted.
    const bool converts = !widenOnly && !inksOnly;
    const Vellora::ColorTransform transform(converts ? fileProfile.handle : nullptr, inputFormat, target,
                                            TYPE_RGBA_16, INTENT_PERCEPTUAL);
    if (converts && !transform.isValid())
        return false;

    // RGB that is only widened comes from libjpeg as R, G, B and 255, which widen
    // to 16 bits sixteen bytes at a time.
    unsigned int decodedBytes = components;
#ifdef JCS_ALPHA_EXTENSIONS
    if (widenOnly) {
        job.cinfo.out_color_space = JCS_EXT_RGBA;
        decodedBytes = 4;
    }
#endif

    // A file of several scans is read whole here, so one cut short (or a decode
    // stopped meanwhile) is refused before the picture's memory is allocated.
    if (!Vellora::JPEGDetail::StartDecompress(job))
        return refuseJPEG(stop, failure, width, height);
    if (unsigned(job.cinfo.output_components) != decodedBytes || status.isCancelled())
        return false;
    // Allocated as the decode starts, while the decoders of lower bands skip.
    Vellora::Image decoded;
    auto allocate = [&] {
        decoded = Vellora::Image(width, height);
        if (!decoded.data)
            stop.memoryRefused.store(true);
        return decoded.data != nullptr;
    };

    // Decoded rows into the picture, on any threads.
    auto convert = [&](const unsigned char* in, unsigned int first, unsigned int rows) {
        unsigned short* out = decoded.data + decoded.pixelOffset(0, first);
        if (plainInks) {
            inksToRGB(in, out, std::size_t(width) * rows, inverted);
            if (!inksOnly)
                transform.convertRows(out, out, width, rows);
            return;
        }
        if (!widenOnly) {
            std::fill_n(out, std::size_t(width) * rows * 4, (unsigned short)65535); // Little CMS leaves alpha alone
            transform.convertRows(in, out, width, rows);
            return;
        }
        // Already in the target profile: widen v to v * 257.
        Vellora::ParallelRows(0u, rows, 16u, [&](unsigned int row) {
            const unsigned char* source = in + std::size_t(row) * width * decodedBytes;
            unsigned short* pixel = out + std::size_t(row) * width * 4;
            if (decodedBytes == 4) {
                widenBytes(source, pixel, std::size_t(width) * 4);
                return;
            }
            for (unsigned int x = 0; x < width; ++x, source += 3, pixel += 4) {
                pixel[0] = (unsigned short)(source[0] * 257u);
                pixel[1] = (unsigned short)(source[1] * 257u);
                pixel[2] = (unsigned short)(source[2] * 257u);
                pixel[3] = 65535;
            }
        });
    };
    if (!Vellora::JPEGDetail::DecodeRows(job, decodedBytes, allocate, convert))
        return refuseJPEG(stop, failure, width, height);

    // Turning the picture is one more pass over all of it: none after a stop.
    if (status.isCancelled())
        return false;
    if (!orientImage(decoded, orientation))
        return Vellora::FilesDetail::RefuseMemory(failure, width, height);
    decoded.colorProfileHash = targetHash;
    if (profile && components == 3)
        *profile = own.release();
    image = std::move(decoded);
    return true;
}

bool ResourceEngine::ImportJPEG(QString const& path, Vellora::Image& image, Vellora::RunStatus const& status)
{
    auto record = std::make_shared<ImageInfo>();
    if (!LoadDataFromFile(path.toUtf8().toStdString(), record))
        return false;
    // 32 zero bytes name no profile, so the result is in sRGB.
    return ReadJPEG(record, image, nullptr, ColorProfileHash{}, status);
}

void ResourceEngine::JPEGWriteICCProfile(jpeg_compress_struct* cinfo, unsigned char const* data, unsigned int size)
{
    writeICCMarkers(cinfo, data, size);
}

bool ResourceEngine::ExportJPEG(QString const& path, Vellora::Image const& image, ExportJPEGSettings const& settings,
                                ProgressCallback progress, void* context, WriteFailure* failure)
{
    Vellora::ExportFile file(path, failure);
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return file.refuse(TooLargeForFormat);
    Vellora::ExportRows rows(image);
    std::vector<unsigned char> icc;
    if (!rows.prepare(settings.colorProfile, icc))
        return file.refuse(rows.refusal());
    // The marker count is one byte: a larger profile cannot be embedded.
    if (icc.size() > MaximumICCSize)
        return false;
    std::vector<unsigned char> strips[2];
    try {
        for (std::vector<unsigned char>& strip : strips)
            strip.resize(std::size_t(std::min(StripRows, image.height)) * image.width * 3);
    } catch (const std::bad_alloc&) {
        return file.refuse(WriteOutOfMemory);
    }

    JPEGWriteJob job;
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    std::memset(&job.passes, 0, sizeof job.passes);
    job.rows = &rows;
    job.width = image.width;
    job.height = image.height;
    job.settings = settings;
    job.icc = &icc;
    job.progress = progress;
    job.context = context;
    job.cinfo.err = Vellora::JPEGDetail::UseErrorManager(job.error);

    job.stream = file.openStream();
    if (!job.stream)
        return false;
    const bool written = writeJPEG(job, strips);
    jpeg_destroy_compress(&job.cinfo);
    const bool closed = std::fclose(job.stream) == 0;
    if (!written && !job.cancelled && !job.error.reason().empty() && job.error.reason().code == JERR_OUT_OF_MEMORY)
        file.refuse(WriteOutOfMemory);
    return file.finish(written && closed, job.cancelled);
}
