#pragma once
// libjpeg decompressors over a file's bytes in memory, as the JPEG reader runs
// them: errors, and warnings that refuse a file, return through a jump with
// libjpeg's reason kept (never printed); the status word is polled as rows
// come; a large single-scan picture is decoded by several decompressors at
// once, each taking its own band of rows (JPEGBands_p.h). Every function that
// calls setjmp keeps only trivially destructible locals, and all C++ objects
// live in the callers' frames. The error manager serves the JPEG writer's
// compressors too.
#include <cstdio> // before jpeglib.h, which uses FILE

#include <jpeglib.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <functional>

#include "core/image/RunStatus.h"

namespace Vellora::JPEGDetail {

// libjpeg's message about a compressor's or decompressor's failure: the first
// one, kept for whoever handles the failure. The program tells the user of a
// refused file or a failed write in its own words, so nothing of libjpeg's
// reaches a terminal.
struct Reason {
    std::atomic<bool> kept{false};
    char text[JMSG_LENGTH_MAX] = {};
    int code = 0; // libjpeg's message code (JERR_OUT_OF_MEMORY, say)

    bool empty() const { return !kept.load(); }
};

struct ErrorManager {
    jpeg_error_mgr base; // first, so that the library's pointer is ours
    std::jmp_buf jump;
    bool pixelsPending = false;
    bool multipleScans = false;
    // Where the reason goes: the decompressors of one read share one (the
    // first to fail keeps it); null keeps it in `own`.
    Reason* shared = nullptr;
    Reason own;

    Reason& reason() { return shared ? *shared : own; }
};

// Makes `error` the error manager of a compressor or decompressor about to
// be created (the result goes into its `err`). Nothing is printed: an error,
// or a warning that refuses the file, keeps its message as the reason and
// returns through `error.jump`; other warnings are only counted.
jpeg_error_mgr* UseErrorManager(ErrorManager& error);

// What ends every decompressor of one read: the caller's stop, or a failure
// of any one of them.
struct ReadStop {
    RunStatus status;
    std::atomic<bool> failed{false};
    // Why the read failed, when libjpeg said.
    Reason reason{};
    // The system refused memory outside libjpeg (the picture, a decoder's rows).
    std::atomic<bool> memoryRefused{false};

    bool requested() const { return status.isCancelled() || failed.load(std::memory_order_relaxed); }
};

struct ReadProgress {
    jpeg_progress_mgr base; // first, so that the library's pointer is ours
    ReadStop* stop = nullptr;
};

// One decompressor reading `data`. Zero-filled, so that destroying it before
// ReadHeader created it is harmless.
struct ReadJob {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    ReadProgress progress;
    const unsigned char* data = nullptr;
    unsigned long size = 0;

    ReadJob(const unsigned char* data, unsigned long size, ReadStop& stop);
    ~ReadJob();
    ReadJob(const ReadJob&) = delete;
    ReadJob& operator=(const ReadJob&) = delete;
};

// Creates the decompressor and reads the header, keeping the APP1 and APP2
// markers when asked.
bool ReadHeader(ReadJob& job, bool keepMarkers);

bool StartDecompress(ReadJob& job);

// The fewest bytes the first scan's coded data can take (0 when there is no
// lower bound): a file with fewer is cut short.
std::uint64_t MinimumScanBytes(const jpeg_decompress_struct& cinfo);

// Makes what the rows are converted into (the picture's memory); false when
// it cannot be had.
using RowsTarget = std::function<bool()>;

// Takes decoded rows, `bytesPerPixel` samples a pixel, `count` of them from
// row `first` on. Called on any thread, for different rows at once.
using RowsConverter = std::function<void(const unsigned char* samples, unsigned int first, unsigned int count)>;

// Decodes every row of the started `job` and hands them to `convert`, then
// finishes the decompression; `prepare` runs once, before the first rows are
// converted. A large single-scan picture is shared among further
// decompressors set up as `job` was, as many as there are threads; the rows
// are the same whichever decoded them, and the lower ones skip to theirs
// while the top one prepares. False when `prepare` fails, on any error, a
// refusing warning or a stop.
bool DecodeRows(ReadJob& job, unsigned int bytesPerPixel, const RowsTarget& prepare, const RowsConverter& convert);

} // namespace Vellora::JPEGDetail
