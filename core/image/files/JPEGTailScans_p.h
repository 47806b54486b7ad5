#pragma once
// The last scans of a progressive JPEG, written by a compressor of its own on
// a thread of its own while the file's compressor writes the others.
//
// libjpeg writes a progressive file's scans one after another on one thread,
// and its standard script ends with the lowest bits of the chroma and the
// luminance, the largest scans: about 40 % of the time. A scan's bytes (its
// Huffman tables, its header, its data) depend only on the coefficients and
// the scan's own parameters. A second compressor set up the same way and fed
// the same rows therefore writes those scans' very bytes, when its script
// reaches them by a shorter way: the first DC scan, for each of them a scan
// of its coefficients down to the second lowest bit, then the scans
// themselves. libjpeg checks a script once, when the compressor starts, and
// reads each scan's parameters as it comes to it; the stand-ins, whose output
// nobody reads, are then turned into scans of one coefficient's bit 10, which
// 8-bit samples never set: they take next to no time. The file is the first
// compressor's, its script less the tail, with the tail's bytes put before its
// end marker: byte for byte what one compressor writes.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    // can be written apart: each one component's AC coefficients refined from
    // the second lowest bit to the lowest, after a first DC scan of every
    // component.
    static bool Fits(const jpeg_compress_struct& cinfo);

    // Starts the thread. `setUp` sets a created compressor up as the file's
    // (size, colours, quality, the whole script); `script` is that script.
    TailScans(std::function<void(jpeg_compress_struct&)> setUp, const jpeg_scan_info* script, int scans);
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
    // set). False when stopped or failed.
    bool wait(bool (*report)(int, void*), void* context, bool& stopped);
    // The tail's bytes, once wait() returned true: its scans' tables, headers and data.
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(m_buffer) + m_scanBegin; }
    std::size_t size() const { return m_scanEnd - m_scanBegin; }

private:
    void run();
    bool start();
    bool writeRows(const unsigned char* rows, unsigned int count);
    bool finish();
    void end(bool succeeded);
    static void reportPass(j_common_ptr cinfo);

    std::function<void(jpeg_compress_struct&)> m_setUp;
    // The first DC scan, the stand-ins, the tail.
    jpeg_scan_info m_script[1 + 2 * Scans];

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
