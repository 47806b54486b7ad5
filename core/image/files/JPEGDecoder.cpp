#include "core/image/files/JPEGDecoder_p.h"

#include <jerror.h>

#include <tbb/collaborative_call_once.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/image/ParallelRows_p.h"
#include "core/image/files/JPEGBands_p.h"

namespace Vellora::JPEGDetail {

namespace {

// A progressive file may hold any number of scans, each a pass over the whole
// picture; far more than any encoder writes is taken as a broken or hostile file.
constexpr int MaximumScans = 1000;

// Decoded samples converted together, at most: two such runs per decoder are
// all that is held besides the image, and they stay in the processor's cache
// between their decoding and their conversion.
constexpr std::size_t RunBytes = std::size_t(256) << 10;
constexpr unsigned int MaximumRunRows = 128;

ErrorManager& errorManager(j_common_ptr cinfo)
{
    return *reinterpret_cast<ErrorManager*>(cinfo->err);
}

// libjpeg's message, formatted into the reason unless one is kept already.
void keepMessage(j_common_ptr cinfo)
{
    Reason& reason = errorManager(cinfo).reason();
    if (!reason.kept.exchange(true)) {
        reason.code = cinfo->err->msg_code;
        (*cinfo->err->format_message)(cinfo, reason.text);
    }
}

void ErrorExit(j_common_ptr cinfo)
{
    keepMessage(cinfo);
    std::longjmp(errorManager(cinfo).jump, 1);
}

// libjpeg pads data that ends before the pixels do with a warning and goes on;
// a padded picture is not the file's, so while pixels are still to come such a
// warning ends the read: a scan needing bits past the end of its data, or, in a
// file of several scans, the data ending before its last scan is known complete.
// A single scan's decoder reads ahead, so there the end of the data alone is
// harmless (a file whose end marker is missing still has all its pixels).
// Coded data that is no Huffman code at all is damage, and what libjpeg
// makes of the blocks after it is no picture of the file's either.
// Warnings about a file taken all the same (stray bytes before a marker, say)
// and trace messages are nobody's concern.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    ++cinfo->err->num_warnings;
    const ErrorManager& error = errorManager(cinfo);
    const int code = cinfo->err->msg_code;
    if (error.pixelsPending
        && (code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || (code == JWRN_JPEG_EOF && error.multipleScans)))
        ErrorExit(cinfo);
}

// libjpeg calls this for every row it hands out and, while it reads the scans
// of a file of several ahead, for every row of blocks it takes in: the read
// ends there when the file has too many scans or a stop was asked.
void Monitor(j_common_ptr cinfo)
{
    const auto* progress = reinterpret_cast<const ReadProgress*>(cinfo->progress);
    if (progress->stop->requested() || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MaximumScans)
        std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

unsigned int rowsPerIMCU(const jpeg_decompress_struct& cinfo)
{
#if JPEG_LIB_VERSION >= 70
    return unsigned(cinfo.max_v_samp_factor * cinfo.min_DCT_v_scaled_size);
#else
    return unsigned(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
#endif
}

bool readRows(ReadJob& job, unsigned char* buffer, unsigned int rows)
{
    if (setjmp(job.error.jump))
        return false;
    const std::size_t rowBytes = std::size_t(job.cinfo.output_width) * unsigned(job.cinfo.output_components);
    for (unsigned int row = 0; row < rows; ++row) {
        JSAMPROW pointer = buffer + row * rowBytes;
        if (jpeg_read_scanlines(&job.cinfo, &pointer, 1) != 1)
            return false;
    }
    return true;
}

// Skips rows up to `target` in pieces of whole rows of MCUs (`piece` and
// `target` are multiples of them), where libjpeg's skip ends exactly.
bool skipRows(ReadJob& job, unsigned int target, unsigned int piece)
{
    if (setjmp(job.error.jump))
        return false;
    while (job.cinfo.output_scanline < target) {
        if (job.progress.stop->requested())
            return false;
        if (jpeg_skip_scanlines(&job.cinfo, std::min(piece, target - job.cinfo.output_scanline)) == 0)
            return false;
    }
    return true;
}

bool finishDecompress(ReadJob& job)
{
    if (setjmp(job.error.jump))
        return false;
    jpeg_finish_decompress(&job.cinfo);
    return true;
}

// A decompressor of its own for a band, set up as `main` was.
bool startLike(ReadJob& job, const ReadJob& main)
{
    if (!ReadHeader(job, false))
        return false;
    job.error.multipleScans = main.error.multipleScans;
    job.cinfo.out_color_space = main.cinfo.out_color_space;
    job.cinfo.mem->max_memory_to_use = main.cinfo.mem->max_memory_to_use;
    return StartDecompress(job) && job.cinfo.output_width == main.cinfo.output_width
        && job.cinfo.output_height == main.cinfo.output_height
        && job.cinfo.output_components == main.cinfo.output_components;
}

// Decodes the rows of `band` with the started `job` and converts them, each
// run beside the decoding of the next, once `ready` (called before the first
// conversion) said the target is there; the decoder of the last band
// finishes the decompression. A band below the top skips to the row of MCUs
// above it and reads that one: its first rows then come with the rows above
// them that upsampling looks at, as from a decoder that read every row.
template <typename Ready>
bool decodeBand(ReadJob& job, RowBand band, bool last, unsigned int bytesPerPixel, const Ready& ready,
                const RowsConverter& convert)
{
    const std::size_t rowBytes = std::size_t(job.cinfo.output_width) * bytesPerPixel;
    const unsigned int runRows = unsigned(std::clamp<std::size_t>(RunBytes / rowBytes, 1, MaximumRunRows));
    std::vector<unsigned char> runs[2];
    try {
        for (std::vector<unsigned char>& run : runs)
            run.resize(std::size_t(std::min(runRows, band.last - band.first)) * rowBytes);
    } catch (const std::bad_alloc&) {
        job.progress.stop->memoryRefused.store(true);
        return false;
    }
    if (band.first > 0) {
        const unsigned int step = rowsPerIMCU(job.cinfo);
        if (band.first % step != 0 || !skipRows(job, band.first - step, SkipPieceRows(job.cinfo.output_width, step)))
            return false;
        for (unsigned int row = 0; row < step; ++row)
            if (!readRows(job, runs[0].data(), 1))
                return false;
    }
    if (!readRows(job, runs[0].data(), std::min(runRows, band.last - band.first)) || !ready())
        return false;
    for (unsigned int first = band.first, current = 0; first < band.last; first += runRows, current ^= 1u) {
        const unsigned int rows = std::min(runRows, band.last - first);
        const unsigned int nextRows = std::min(runRows, band.last - first - rows);
        bool decodedNext = true;
        Overlapped([&] { convert(runs[current].data(), first, rows); },
                   [&] {
                       if (nextRows)
                           decodedNext = readRows(job, runs[current ^ 1u].data(), nextRows);
                   });
        if (!decodedNext)
            return false;
    }
    if (!last)
        return true;
    job.error.pixelsPending = false;
    return finishDecompress(job);
}

} // namespace

jpeg_error_mgr* UseErrorManager(ErrorManager& error)
{
    jpeg_error_mgr* base = jpeg_std_error(&error.base);
    base->error_exit = ErrorExit;
    base->emit_message = EmitMessage;
    // libjpeg's own hooks print through this one; none of them is left, but
    // nothing it has may reach a terminal.
    base->output_message = keepMessage;
    return base;
}

ReadJob::ReadJob(const unsigned char* bytes, unsigned long byteCount, ReadStop& stop) : data(bytes), size(byteCount)
{
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&progress.base, 0, sizeof progress.base);
    progress.stop = &stop;
    cinfo.err = UseErrorManager(error);
    error.pixelsPending = true;
    error.shared = &stop.reason;
}

ReadJob::~ReadJob()
{
    jpeg_destroy_decompress(&cinfo);
}

bool ReadHeader(ReadJob& job, bool keepMarkers)
{
    if (setjmp(job.error.jump))
        return false;
    jpeg_create_decompress(&job.cinfo);
    job.progress.base.progress_monitor = Monitor;
    job.cinfo.progress = &job.progress.base;
    jpeg_mem_src(&job.cinfo, job.data, job.size);
    if (keepMarkers) {
        jpeg_save_markers(&job.cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&job.cinfo, JPEG_APP0 + 2, 0xFFFF);
    }
    jpeg_read_header(&job.cinfo, TRUE);
    return true;
}

bool StartDecompress(ReadJob& job)
{
    if (setjmp(job.error.jump))
        return false;
    jpeg_start_decompress(&job.cinfo);
    return true;
}

// Every block of a sequential scan codes at least its DC difference and its
// end of block (a bit each), every block of a progressive DC scan at least its
// DC bit. Progressive AC scans may skip long runs of blocks in a few bits, and
// arithmetic coding has no lower bound: those give 0.
std::uint64_t MinimumScanBytes(const jpeg_decompress_struct& cinfo)
{
    if (cinfo.arith_code || cinfo.Ss != 0)
        return 0;
    std::uint64_t blocks = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info* component = cinfo.cur_comp_info[i];
        if (component)
            blocks += std::uint64_t(component->width_in_blocks) * component->height_in_blocks;
    }
    const std::uint64_t bitsPerBlock = cinfo.progressive_mode ? 1 : 2;
    return blocks * bitsPerBlock / 8;
}

bool DecodeRows(ReadJob& job, unsigned int bytesPerPixel, const RowsTarget& prepare, const RowsConverter& convert)
{
    const unsigned int height = job.cinfo.output_height;
    // A file of several scans is held whole, as coefficients, by the decoder
    // that read it: another would read every scan again.
    const std::vector<RowBand> bands = job.error.multipleScans
        ? std::vector<RowBand>{{0, height}}
        : DecoderBands(job.cinfo.output_width, height, rowsPerIMCU(job.cinfo), AvailableThreads());
    if (bands.size() == 1)
        return decodeBand(job, bands.front(), true, bytesPerPixel, prepare, convert);

    // Prepared by the first decoder to convert (the top band's, early on),
    // while the lower ones skip; a decoder that comes to it meanwhile helps.
    tbb::collaborative_once_flag preparing;
    bool prepared = false;
    auto ready = [&] {
        tbb::collaborative_call_once(preparing, [&] { prepared = prepare(); });
        return prepared;
    };
    ReadStop& stop = *job.progress.stop;
    ParallelRuns(
        std::size_t(0), bands.size(), std::size_t(1),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const bool last = i + 1 == bands.size();
                bool decoded = false;
                if (i == 0) {
                    decoded = decodeBand(job, bands[i], last, bytesPerPixel, ready, convert);
                } else {
                    ReadJob own(job.data, job.size, stop);
                    decoded = startLike(own, job) && decodeBand(own, bands[i], last, bytesPerPixel, ready, convert);
                }
                if (!decoded)
                    stop.failed.store(true);
            }
        },
        Pieces::AtMostGrain);
    return !stop.failed.load();
}

} // namespace Vellora::JPEGDetail
