#pragma once
// The last scans of a progressive JPEG, written by a compressor of its own on
// a thread of its own while the file's compressor writes the others.
//
// libjpeg writes a progressive file's scans one after another on one thread,
// and its standard script ends with the lowest bits of the chroma and the
// luminance, the largest scans: about a third of the time. A scan's bytes
// (its Huffman tables, its header, its data) depend only on the coefficients
// and the scan's own parameters, as long as no restart interval is set
// (libjpeg writes one before a scan whose interval differs from the scan
// before) and the coding is Huffman's. A second compressor set up the same
// way and fed the same rows therefore writes those scans' very bytes, when
// its own script is a complete, valid one that reaches them by a shorter way:
// the file's first DC scan, for each tail scan a first scan of the same
// coefficients down to the bit the tail scan refines, then the tail scans.
// It writes a whole JPEG into memory; the tail's bytes (their tables, headers
// and data) are cut from it, each scan's header checked against the file's
// script, and go before the end marker of the file, whose own script stops
// before them: byte for byte what one compressor writes. libjpeg is used only
// as documented: each script is set before its compressor starts and never
// touched afterwards.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/image/files/JPEGDecoder_p.h"

namespace Vellora::JPEGDetail {

// The share of a compressor's work done, by libjpeg's passes: the first pass
// takes the rows (`row` of them written), each further pass of a script or of
// optimised tables reports as it goes. Below 100 throughout.
int PassPercent(const jpeg_progress_mgr& passes, std::uint64_t row, std::uint64_t rows);

class TailScans {
public:
    // The scans at the end of the script written apart.
    static constexpr int Scans = 2;

    // Whether the script of `cinfo` (set up, not started) ends in scans that
    // the tail's compressor writes with the bytes the file's would: each one
    // component's AC coefficients refined from the second lowest bit to the
    // lowest, after a first DC scan of every component, Huffman-coded,
    // without restart intervals.
    static bool Fits(const jpeg_compress_struct& cinfo);

    // Sets the tail's compressor up on this thread as `setUp` sets up a created
    // compressor (size, colours, quality) for the script of `file` (which
    // Fits), starts it into a memory stream, then starts its thread. Null when
    // any of it is refused (the memory stream, libjpeg's memory, the thread):
    // the file's compressor then writes every scan itself.
    static std::unique_ptr<TailScans> Start(const std::function<void(jpeg_compress_struct&)>& setUp,
                                            const jpeg_compress_struct& file);
    // Stops the encoder if it is still going and waits for its thread.
    ~TailScans();

    TailScans(const TailScans&) = delete;
    TailScans& operator=(const TailScans&) = delete;

    // Hands over the next `count` rows (8-bit RGB, as wide as the picture) as
    // the file's compressor takes them, once the rows handed before are
    // encoded: those may be overwritten when this returns, these must stay
    // until the next call.
    void encode(const unsigned char* rows, unsigned int count);
    // No more rows: the encoder goes on to its scans.
    void endRows();
    // The share of the encoder's work done (PassPercent).
    int percent() const { return m_percent.load(); }
    // Waits until the tail's scans are written; each new percent is shown to
    // `report` (may be null), and a false answer stops the encoder (`stopped`
    // set). False when stopped or failed: its memory stream refused to grow,
    // libjpeg failed, or the scans it wrote are not the file's.
    bool wait(bool (*report)(int, void*), void* context, bool& stopped);
    // The tail's bytes, once wait() returned true: its scans' tables, headers and data.
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(m_buffer) + m_scanBegin; }
    std::size_t size() const { return m_scanEnd - m_scanBegin; }

private:
    TailScans() = default;

    bool start(const std::function<void(jpeg_compress_struct&)>& setUp, const jpeg_compress_struct& file);
    void run();
    bool writeRows(const unsigned char* rows, unsigned int count);
    bool finish();
    bool cutTail();
    void end(bool succeeded);
    static void reportPass(j_common_ptr cinfo);

    // The first DC scan, a first scan for each tail scan's coefficients, the tail.
    jpeg_scan_info m_script[1 + 2 * Scans];
    // The file's component ids, in the order of its components.
    int m_componentIds[MAX_COMPONENTS] = {};

    jpeg_compress_struct m_cinfo;
    ErrorManager m_error;
    jpeg_progress_mgr m_passes;
    // The encoder's whole file, in memory.
    std::FILE* m_stream = nullptr;
    char* m_buffer = nullptr;
    std::size_t m_bufferSize = 0;
    std::size_t m_scanBegin = 0;
    std::size_t m_scanEnd = 0;

    // Rows handed over and not yet encoded, and how the two threads meet.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const unsigned char* m_rows = nullptr;
    unsigned int m_rowCount = 0;
    bool m_rowsEnded = false;
    bool m_ended = false;
    bool m_succeeded = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_percent{0};

    std::thread m_thread;
};

} // namespace Vellora::JPEGDetail
