// The second compressor of a large progressive JPEG (JPEGTailScans_p.h).
// Where the system refuses what it needs (its thread, its memory stream, the
// stream's growth), the file's own compressor writes the whole file, the same
// bytes; where a setting would make its scans differ from the file's, it is
// not used at all.
//
// This program defines pthread_create, open_memstream, fwrite and fclose
// itself: the dynamic linker binds every call in the process to these first.
// Each passes its call on to the C library unless the test asked for a
// refusal, which the call then meets as the system's own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>

#include "core/image/ParallelRows_p.h"
#include "core/image/files/JPEGTailScans_p.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/core/image/files/ImageFileFixtures.h"

namespace {

struct Refusals {
    std::atomic<bool> threads{false};      // std::thread's, started without attributes
    std::atomic<bool> streams{false};      // open_memstream
    std::atomic<bool> growth{false};       // writes into a memory stream
    std::atomic<int> refused{0};
    std::atomic<int> threadsStarted{0};    // started without attributes, passed on
    std::atomic<int> streamsOpened{0};
    std::mutex mutex;
    std::set<std::FILE*> memoryStreams;    // open ones

    bool isMemoryStream(std::FILE* stream)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return memoryStreams.count(stream) != 0;
    }
};

Refusals& refusals()
{
    static Refusals instance;
    return instance;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

// std::thread starts its threads without attributes; oneTBB and Qt pass theirs.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = next<Create>("pthread_create");
    if (!attributes) {
        if (refusals().threads.load()) {
            ++refusals().refused;
            return EAGAIN;
        }
        ++refusals().threadsStarted;
    }
    return create(thread, attributes, routine, argument);
}

std::FILE* open_memstream(char** buffer, std::size_t* size)
{
    using Open = std::FILE* (*)(char**, std::size_t*);
    static const Open open = next<Open>("open_memstream");
    if (refusals().streams.load()) {
        ++refusals().refused;
        errno = ENOMEM;
        return nullptr;
    }
    std::FILE* stream = open(buffer, size);
    if (stream) {
        ++refusals().streamsOpened;
        const std::lock_guard<std::mutex> lock(refusals().mutex);
        refusals().memoryStreams.insert(stream);
    }
    return stream;
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    using Write = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
    static const Write write = next<Write>("fwrite");
    if (refusals().growth.load() && refusals().isMemoryStream(stream)) {
        ++refusals().refused;
        errno = ENOMEM;
        return 0;
    }
    return write(data, size, count, stream);
}

int fclose(std::FILE* stream)
{
    using Close = int (*)(std::FILE*);
    static const Close close = next<Close>("fclose");
    {
        const std::lock_guard<std::mutex> lock(refusals().mutex);
        refusals().memoryStreams.erase(stream);
    }
    return close(stream);
}

} // extern "C"

namespace {

using Fixtures::Bytes;
using Fixtures::temp;

Vellora::Image noise(unsigned int width, unsigned int height)
{
    const Fixtures::Samples s = Fixtures::pattern(width, height, 4, 65535, 5);
    Vellora::Image image(width, height);
    std::copy(s.values.begin(), s.values.end(), image.data);
    image.colorProfileHash = NoneColorProfileHash;
    return image;
}

struct ProgressLog {
    std::vector<int> calls;
};

bool logProgress(int percent, void* context)
{
    static_cast<ProgressLog*>(context)->calls.push_back(percent);
    return true;
}

} // namespace

TEST(JPEGTailScans, WhatTheSystemRefusesTheFileCompressorWritesItself)
{
    if (Vellora::AvailableThreads() < 2)
        GTEST_SKIP() << "one thread: every file is written by one compressor";
    REQUIRE_TOOL(cjpeg, "cjpeg");
    const Vellora::Image image = noise(900, 700);
    ResourceEngine::ExportJPEGSettings settings;
    settings.quality = 90;
    settings.progressive = true;
    settings.colorProfile = NoneColorProfileHash;
    const QString file = temp("tail.jpg");
    const Bytes reference = Fixtures::cjpegOf(cjpeg, image, settings);
    ASSERT_FALSE(reference.empty());

    // Written apart, the tail's compressor on a thread and a memory stream of its own.
    const int threadsBefore = refusals().threadsStarted.load();
    const int streamsBefore = refusals().streamsOpened.load();
    ASSERT_TRUE(ResourceEngine::ExportJPEG(file, image, settings, nullptr, nullptr));
    EXPECT_GT(refusals().threadsStarted.load(), threadsBefore);
    EXPECT_GT(refusals().streamsOpened.load(), streamsBefore);
    EXPECT_TRUE(VelloraTest::ReadFileBytes(file) == reference) << "not cjpeg's file";

    const struct {
        const char* name;
        std::atomic<bool>& refusal;
    } cases[] = {
        {"its thread refused", refusals().threads},
        {"its memory stream refused", refusals().streams},
        {"its memory stream refusing to grow, as it writes its scans", refusals().growth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int refusedBefore = refusals().refused.load();
        ProgressLog log;
        c.refusal.store(true);
        const bool written = ResourceEngine::ExportJPEG(file, image, settings, logProgress, &log);
        c.refusal.store(false);
        EXPECT_GT(refusals().refused.load(), refusedBefore) << "nothing was refused";
        ASSERT_TRUE(written);
        EXPECT_TRUE(VelloraTest::ReadFileBytes(file) == reference) << "not cjpeg's file";
        // A file written a second time goes on from the share the first reached.
        ASSERT_FALSE(log.calls.empty());
        EXPECT_TRUE(std::is_sorted(log.calls.begin(), log.calls.end()));
        EXPECT_GE(log.calls.back(), 90);
        EXPECT_LT(log.calls.back(), 100);
    }
}

// A scan's bytes are the same from either compressor only where they depend
// on nothing before them: no restart interval (libjpeg writes one before a
// scan whose interval differs from the scan before), Huffman coding, and a
// tail of AC refinements after a first DC scan of every component.
TEST(JPEGTailScans, ScriptsWhoseTailWouldDifferAreWrittenByOneCompressor)
{
    using SetUp = std::function<void(jpeg_compress_struct&)>;
    const struct {
        const char* name;
        J_COLOR_SPACE colours;
        SetUp setUp;
        bool fits;
    } cases[] = {
        {"libjpeg's progression", JCS_RGB, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); }, true},
        {"restart markers every row of MCUs", JCS_RGB,
         [](jpeg_compress_struct& c) {
             jpeg_simple_progression(&c);
             c.restart_in_rows = 1;
         },
         false},
        {"restart markers every 16 MCUs", JCS_RGB,
         [](jpeg_compress_struct& c) {
             jpeg_simple_progression(&c);
             c.restart_interval = 16;
         },
         false},
        {"arithmetic coding", JCS_RGB,
         [](jpeg_compress_struct& c) {
             jpeg_simple_progression(&c);
             c.arith_code = TRUE;
         },
         false},
        {"one sequential scan", JCS_RGB, [](jpeg_compress_struct&) {}, false},
        // Its script ends with the DC refinement before the AC one.
        {"greyscale progression", JCS_GRAYSCALE, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); }, false},
    };
    for (const auto& c : cases) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr error;
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_compress(&cinfo);
        cinfo.image_width = 1024;
        cinfo.image_height = 768;
        cinfo.input_components = c.colours == JCS_RGB ? 3 : 1;
        cinfo.in_color_space = c.colours;
        jpeg_set_defaults(&cinfo);
        c.setUp(cinfo);
        EXPECT_EQ(Vellora::JPEGDetail::TailScans::Fits(cinfo), c.fits) << c.name;
        jpeg_destroy_compress(&cinfo);
    }
}
