// The tail's compressor runs on its own std::thread rather than in TBB's
// pool: it is one long serial job, and the rows it takes are converted by TBB
// loops on the file's thread meanwhile. As elsewhere in the JPEG code, every
// function that calls setjmp keeps only trivially destructible locals.
#include "core/image/files/JPEGTailScans_p.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace Vellora::JPEGDetail {

namespace {

constexpr int Marker = 0xFF;
constexpr int StartOfScan = 0xDA;
constexpr int HuffmanTables = 0xC4;
constexpr int EndOfImage = 0xD9;

bool isRestart(int code)
{
    return code >= 0xD0 && code <= 0xD7;
}

// Where the last `count` scans of a whole JPEG in memory lie: from the first
// marker after the data of the scan before them (their tables come first) to
// the end marker.
bool findLastScans(const unsigned char* data, std::size_t size, std::size_t count, std::size_t& begin,
                   std::size_t& end)
{
    if (size < 4 || data[0] != Marker || data[1] != 0xD8)
        return false;
    std::vector<std::size_t> scanBegins; // each scan's first marker
    std::size_t afterData = 0;           // the end of the data of the last scan met so far
    std::size_t at = 2;
    while (at + 2 <= size) {
        if (data[at] != Marker)
            return false;
        const int code = data[at + 1];
        if (code == EndOfImage) {
            if (scanBegins.size() <= count || at + 2 != size)
                return false;
            begin = scanBegins[scanBegins.size() - count];
            end = at;
            return true;
        }
        if (at + 4 > size)
            return false;
        const std::size_t next = at + 2 + ((std::size_t(data[at + 2]) << 8) | data[at + 3]);
        if (next > size)
            return false;
        at = next;
        if (code != StartOfScan)
            continue;
        // Entropy-coded data runs to the next marker that is neither a
        // stuffed zero nor a restart.
        scanBegins.push_back(afterData);
        while (at + 1 < size && !(data[at] == Marker && data[at + 1] != 0 && !isRestart(data[at + 1])))
            ++at;
        afterData = at;
    }
    return false;
}

// Whether `data` (the cut tail, `size` bytes) holds only Huffman tables and
// the scans of `scans` in their order, each with one component of the given
// ids: nothing that depends on the scans before them (a restart interval,
// arithmetic coding's conditioning) and no scan the file's script has not.
bool isTail(const unsigned char* data, std::size_t size, const jpeg_scan_info* scans, int count,
            const int* componentIds)
{
    int scan = 0;
    std::size_t at = 0;
    while (at < size) {
        if (at + 4 > size || data[at] != Marker)
            return false;
        const int code = data[at + 1];
        const std::size_t length = (std::size_t(data[at + 2]) << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            return false;
        const unsigned char* segment = data + at + 4;
        at += 2 + length;
        if (code == HuffmanTables)
            continue;
        if (code != StartOfScan || scan == count)
            return false;
        // Components, then each one's id and tables, then Ss, Se, Ah and Al.
        const jpeg_scan_info& expected = scans[scan++];
        if (length != 8 || segment[0] != 1 || expected.comps_in_scan != 1
            || segment[1] != componentIds[expected.component_index[0]] || segment[3] != expected.Ss
            || segment[4] != expected.Se || segment[5] != ((expected.Ah << 4) | expected.Al))
            return false;
        while (at + 1 < size && !(data[at] == Marker && data[at + 1] != 0))
            ++at;
        if (at + 1 >= size)
            at = size;
        else if (isRestart(data[at + 1]))
            return false;
    }
    return scan == count;
}

} // namespace

int PassPercent(const jpeg_progress_mgr& passes, std::uint64_t row, std::uint64_t rows)
{
    const std::uint64_t total = std::uint64_t(std::max(passes.total_passes, 1));
    const std::uint64_t done = std::uint64_t(std::max(passes.completed_passes, 0));
    return rows == 0 ? 0 : int((done * rows + row) * 100 / (total * rows));
}

bool TailScans::Fits(const jpeg_compress_struct& cinfo)
{
    if (cinfo.arith_code || cinfo.restart_interval != 0 || cinfo.restart_in_rows != 0 || !cinfo.scan_info
        || cinfo.num_scans < 1 + Scans || cinfo.num_components > MAX_COMPS_IN_SCAN)
        return false;
    const jpeg_scan_info& first = cinfo.scan_info[0];
    if (first.comps_in_scan != cinfo.num_components || first.Ss != 0 || first.Se != 0 || first.Ah != 0)
        return false;
    for (int i = cinfo.num_scans - Scans; i < cinfo.num_scans; ++i) {
        const jpeg_scan_info& scan = cinfo.scan_info[i];
        if (scan.comps_in_scan != 1 || scan.Ss == 0 || scan.Ah != 1 || scan.Al != 0)
            return false;
    }
    return true;
}

std::unique_ptr<TailScans> TailScans::Start(const std::function<void(jpeg_compress_struct&)>& setUp,
                                            const jpeg_compress_struct& file)
{
    std::unique_ptr<TailScans> tail(new (std::nothrow) TailScans);
    if (!tail || !tail->start(setUp, file))
        return nullptr;
    try {
        tail->m_thread = std::thread([self = tail.get()] { self->run(); });
    } catch (const std::exception&) { // the system refused the thread
        return nullptr;
    }
    return tail;
}

TailScans::~TailScans()
{
    if (m_thread.joinable()) {
        m_stop.store(true);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_changed.notify_all();
        }
        m_thread.join();
    }
    jpeg_destroy_compress(&m_cinfo);
    if (m_stream)
        std::fclose(m_stream);
    std::free(m_buffer);
}

void TailScans::encode(const unsigned char* rows, unsigned int count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_rows || m_ended; });
    if (m_ended)
        return;
    m_rows = rows;
    m_rowCount = count;
    m_changed.notify_all();
}

void TailScans::endRows()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_rows || m_ended; });
    m_rowsEnded = true;
    m_changed.notify_all();
}

bool TailScans::wait(bool (*report)(int, void*), void* context, bool& stopped)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (int shown = -1;;) {
        m_changed.wait(lock, [&] { return m_ended || (report && m_percent.load() != shown); });
        const bool ended = m_ended;
        // The share it ended at is shown too: the file's compressor may have
        // shown less, and the answer may still stop the write.
        if (report && m_percent.load() != shown) {
            shown = m_percent.load();
            lock.unlock();
            const bool goOn = report(shown, context);
            lock.lock();
            if (!goOn) {
                stopped = true;
                m_stop.store(true);
                m_changed.wait(lock, [&] { return m_ended; });
                return false;
            }
        }
        if (ended)
            return m_succeeded;
    }
}

// On the file's thread, before its compressor starts: everything the tail's
// compressor allocates up front, so that a refusal leaves the file's script whole.
bool TailScans::start(const std::function<void(jpeg_compress_struct&)>& setUp, const jpeg_compress_struct& file)
{
    std::memset(&m_cinfo, 0, sizeof m_cinfo);
    std::memset(&m_passes, 0, sizeof m_passes);
    m_cinfo.err = UseErrorManager(m_error);
    // The first DC scan; for each tail scan, a first scan of its coefficients
    // down to the bit it refines; then the tail.
    const int scans = file.num_scans;
    m_script[0] = file.scan_info[0];
    for (int i = 0; i < Scans; ++i) {
        const jpeg_scan_info& tail = file.scan_info[scans - Scans + i];
        m_script[1 + i] = tail;
        m_script[1 + i].Ah = 0;
        m_script[1 + i].Al = tail.Ah;
        m_script[1 + Scans + i] = tail;
    }
    for (int c = 0; c < file.num_components; ++c)
        m_componentIds[c] = file.comp_info[c].component_id;

    // libjpeg's own memory destination cannot be freed safely after a stop.
    m_stream = open_memstream(&m_buffer, &m_bufferSize);
    if (!m_stream)
        return false;
    if (setjmp(m_error.jump))
        return false;
    jpeg_create_compress(&m_cinfo);
    m_cinfo.client_data = this;
    m_passes.progress_monitor = reportPass;
    m_cinfo.progress = &m_passes;
    setUp(m_cinfo);
    m_cinfo.scan_info = m_script;
    m_cinfo.num_scans = 1 + 2 * Scans;
    jpeg_stdio_dest(&m_cinfo, m_stream);
    jpeg_start_compress(&m_cinfo, TRUE);
    return true;
}

void TailScans::run()
{
    for (;;) {
        const unsigned char* rows = nullptr;
        unsigned int count = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_rows || m_rowsEnded || m_stop.load(); });
            if (m_stop.load()) {
                lock.unlock();
                end(false);
                return;
            }
            if (!m_rows)
                break;
            rows = m_rows;
            count = m_rowCount;
        }
        const bool written = writeRows(rows, count);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_rows = nullptr;
            m_changed.notify_all();
        }
        if (!written) {
            end(false);
            return;
        }
    }
    end(finish() && std::fflush(m_stream) == 0 && cutTail());
}

bool TailScans::writeRows(const unsigned char* rows, unsigned int count)
{
    if (setjmp(m_error.jump))
        return false;
    for (unsigned int row = 0; row < count; ++row) {
        JSAMPROW pointer = const_cast<unsigned char*>(rows) + std::size_t(row) * m_cinfo.image_width * 3;
        jpeg_write_scanlines(&m_cinfo, &pointer, 1);
    }
    return true;
}

bool TailScans::finish()
{
    if (setjmp(m_error.jump))
        return false;
    jpeg_finish_compress(&m_cinfo);
    return true;
}

// The tail's bytes in the whole file written, each scan's header checked
// against the file's script.
bool TailScans::cutTail()
{
    const auto* data = reinterpret_cast<const unsigned char*>(m_buffer);
    return findLastScans(data, m_bufferSize, Scans, m_scanBegin, m_scanEnd)
        && isTail(data + m_scanBegin, m_scanEnd - m_scanBegin, m_script + 1 + Scans, Scans, m_componentIds);
}

void TailScans::end(bool succeeded)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_succeeded = succeeded;
    m_changed.notify_all();
}

// libjpeg's progress hook: publishes the share done, and leaves through the
// error jump once the encoder is to stop.
void TailScans::reportPass(j_common_ptr cinfo)
{
    auto* self = static_cast<TailScans*>(cinfo->client_data);
    if (self->m_stop.load())
        std::longjmp(self->m_error.jump, 1);
    const jpeg_progress_mgr& passes = self->m_passes;
    if (passes.pass_limit <= 0)
        return;
    const int percent = PassPercent(passes, std::uint64_t(passes.pass_counter), std::uint64_t(passes.pass_limit));
    if (percent == self->m_percent.load())
        return;
    const std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_percent.store(percent);
    self->m_changed.notify_all();
}

} // namespace Vellora::JPEGDetail
