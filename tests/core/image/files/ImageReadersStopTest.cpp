// The PNG, JPEG and TIFF readers stopped through their status word, in each
// way they read a file: asked before the decode they read no band of rows;
// asked while the gate (tests/support/ReaderGate.h) holds the decode at a
// band, they end at the next one. Either way the read fails, the caller's
// image stays as it was and no profile is handed out. The file imports,
// the camera RAW thumbnail's among them, stop alike.
#include <gtest/gtest.h>

#include <QDir>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <thread>

#include "core/image/ParallelRows_p.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/files/JPEGBands_p.h"
#include "core/image/store/RawDecoding.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/ReaderGate.h"

namespace {

using Fixtures::Bytes;
using Fixtures::temp;
using VelloraTest::ReaderGate;

// Ramps across and down in sRGB; at 1024 x 512 every pixel differs: dozens of
// bands in every layout.
Vellora::Image picture(unsigned int width = 1024, unsigned int height = 512)
{
    Vellora::Image image(width, height);
    for (unsigned int y = 0; y < image.height; ++y)
        for (unsigned int x = 0; x < image.width; ++x) {
            unsigned short* p = image.data + image.pixelOffset(x, y);
            p[0] = (unsigned short)(x * 65536 / width);
            p[1] = (unsigned short)(y * 65536 / height);
            p[2] = (unsigned short)((x ^ y) * 64);
            p[3] = 65535;
        }
    image.colorProfileHash = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    return image;
}

enum class Reader { PNG, JPEG, TIFF };

bool read(Reader reader, const Bytes& file, Vellora::Image& image, void** profile, const Vellora::RunStatus& status)
{
    const auto record = Fixtures::recordOf(file);
    switch (reader) {
    case Reader::PNG:
        return ResourceEngine::ReadPNG(record, image, profile, status);
    case Reader::JPEG:
        return ResourceEngine::ReadJPEG(record, image, profile, EmbeddedColorProfileHash, status);
    case Reader::TIFF:
        return ResourceEngine::ReadTIFF(record, image, profile, EmbeddedColorProfileHash, status);
    }
    return false;
}

// One way through a reader: its file and the library call it makes for each
// band of rows, where the gate can hold it (none for uncompressed TIFF
// strips, which are copied from the file's bytes).
struct Layout {
    const char* name;
    Reader reader;
    ReaderGate::Call band;
    Bytes file;
};

class ReadersStopped : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString convert = Fixtures::toolPath(QStringLiteral("convert"));
        const QString tiffcp = Fixtures::toolPath(QStringLiteral("tiffcp"));
        if (convert.isEmpty() || tiffcp.isEmpty())
            GTEST_SKIP() << "ImageMagick's convert or libtiff's tiffcp is missing (tools/install-deps.sh)";

        const Vellora::Image source = picture();
        ResourceEngine::ExportPNGSettings png;
        png.compression = 1;
        png.colorProfile = NoneColorProfileHash;
        png.bitDepth = 1;
        ASSERT_TRUE(ResourceEngine::ExportPNG(temp("plain.png"), source, png, nullptr, nullptr));
        ResourceEngine::ExportJPEGSettings jpeg;
        jpeg.colorProfile = NoneColorProfileHash;
        ASSERT_TRUE(ResourceEngine::ExportJPEG(temp("baseline.jpg"), source, jpeg, nullptr, nullptr));
        jpeg.progressive = true;
        ASSERT_TRUE(ResourceEngine::ExportJPEG(temp("progressive.jpg"), source, jpeg, nullptr, nullptr));
        ResourceEngine::ExportTIFFSettings tiff;
        tiff.colorProfile = NoneColorProfileHash;
        tiff.bitDepth = 1;
        ASSERT_TRUE(ResourceEngine::ExportTIFF(temp("plain.tif"), source, tiff, nullptr, nullptr));
        tiff.compression = 1;
        ASSERT_TRUE(ResourceEngine::ExportTIFF(temp("deflate.tif"), source, tiff, nullptr, nullptr));
        // Interlaced PNGs are libpng's to read, row by row of each pass.
        ASSERT_TRUE(Fixtures::run(convert, {temp("plain.png"), "-interlace", "PNG", temp("interlaced.png")}));
        ASSERT_TRUE(Fixtures::run(tiffcp, {"-t", "-w", "64", "-l", "64", temp("plain.tif"), temp("tiled.tif")}));

        const auto file = [](const char* name) { return VelloraTest::ReadFileBytes(temp(name)); };
        layouts = {
            {"plain PNG", Reader::PNG, ReaderGate::Inflate, file("plain.png")},
            {"interlaced PNG", Reader::PNG, ReaderGate::PNGRow, file("interlaced.png")},
            {"baseline JPEG", Reader::JPEG, ReaderGate::JPEGRows, file("baseline.jpg")},
            {"progressive JPEG", Reader::JPEG, ReaderGate::JPEGRows, file("progressive.jpg")},
            {"uncompressed TIFF strips", Reader::TIFF, ReaderGate::CallCount, file("plain.tif")},
            {"Deflate TIFF strips", Reader::TIFF, ReaderGate::TIFFStrip, file("deflate.tif")},
            {"TIFF tiles", Reader::TIFF, ReaderGate::TIFFTile, file("tiled.tif")},
        };
    }

    // What the caller's image held before: it must hold it still.
    static Vellora::Image untouched()
    {
        Vellora::Image image(3, 2);
        image.Fill(1, 2, 3, 4);
        image.colorProfileHash.fill(7);
        return image;
    }
    static void expectUntouched(const Vellora::Image& image)
    {
        const Vellora::Image before = untouched();
        EXPECT_EQ(image.width, before.width);
        EXPECT_EQ(image.height, before.height);
        EXPECT_EQ(Fixtures::pixels(image), Fixtures::pixels(before));
        EXPECT_EQ(image.colorProfileHash, before.colorProfileHash);
    }
    static int bands(const Layout& layout)
    {
        return layout.band == ReaderGate::CallCount ? 0 : ReaderGate::get().calls(layout.band);
    }

    // The layout's reader over its file, as the helpers below run it.
    static auto readerOf(const Layout& layout)
    {
        return [&layout](Vellora::Image& image, void** profile, const Vellora::RunStatus& status) {
            return read(layout.reader, layout.file, image, profile, status);
        };
    }

    // Runs `readInto(image, profile, status)` with the stop asked already: the
    // read must fail before any band (`bands()` unchanged) and leave the
    // caller's image and profile as they were.
    template <typename Bands, typename ReadInto>
    static void expectStopBefore(const Bands& bands, const ReadInto& readInto)
    {
        const Vellora::ThreadedOperationStatus stop{1};
        Vellora::Image image = untouched();
        void* profile = nullptr;
        const int before = bands();
        EXPECT_FALSE(readInto(image, &profile, Vellora::RunStatus{&stop}));
        EXPECT_EQ(bands(), before);
        EXPECT_EQ(profile, nullptr);
        expectUntouched(image);
    }

    // Runs `readInto(image, profile, status)` on a thread of its own, holds it
    // at the gate's `call` (each of its `held` decoders at its own), asks it
    // to stop there and lets it go: the read must fail and leave the caller's
    // image and profile as they were.
    template <typename ReadInto>
    static void expectStopWhileHeld(ReaderGate::Call call, const ReadInto& readInto, int held = 1)
    {
        ReaderGate::get().arm(call, held);
        Vellora::ThreadedOperationStatus word{0};
        Vellora::Image image = untouched();
        void* profile = nullptr;
        bool result = true;
        std::thread decoding([&] { result = readInto(image, &profile, Vellora::RunStatus{&word}); });
        bool entered = true;
        for (int i = 0; i < held && entered; ++i)
            entered = ReaderGate::get().waitEntered();
        word.store(1);
        ReaderGate::get().release(held);
        decoding.join();
        ASSERT_TRUE(entered);
        EXPECT_FALSE(result);
        EXPECT_EQ(profile, nullptr);
        expectUntouched(image);
    }

    std::vector<Layout> layouts;
};

TEST_F(ReadersStopped, AskedBeforeTheDecodeNoBandIsRead)
{
    const Vellora::ThreadedOperationStatus go{0};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        expectStopBefore([&] { return bands(layout); }, readerOf(layout));

        // The file itself reads, with a word that asks nothing.
        Vellora::Image image;
        ASSERT_TRUE(read(layout.reader, layout.file, image, nullptr, Vellora::RunStatus{&go}));
        EXPECT_EQ(image.width, 1024u);
        EXPECT_EQ(image.height, 512u);
    }
}

TEST_F(ReadersStopped, AskedWhileDecodingTheReadEndsAtTheNextBand)
{
    for (const Layout& layout : layouts) {
        if (layout.band == ReaderGate::CallCount)
            continue;
        SCOPED_TRACE(layout.name);
        // How many bands a whole decode reads.
        Vellora::Image whole;
        const int start = bands(layout);
        ASSERT_TRUE(read(layout.reader, layout.file, whole, nullptr, Vellora::RunStatus()));
        const int wholeBands = bands(layout) - start;
        ASSERT_GT(wholeBands, 8);

        const int before = bands(layout);
        expectStopWhileHeld(layout.band, readerOf(layout));
        EXPECT_LT(bands(layout) - before, wholeBands / 2) << "the decode ran on after the stop";
    }
    EXPECT_FALSE(ReaderGate::get().gaveUp());
}

// A large JPEG shared among decoders of its own (eight threads, however many
// the machine has): asked before, none reads a row; asked while every one is
// held at its first row, each ends there, whichever got there first.
TEST_F(ReadersStopped, SharedDecodersEndAlike)
{
    const unsigned int width = 2048, height = 1536;
    const Vellora::Image source = picture(width, height);
    ResourceEngine::ExportJPEGSettings jpeg;
    jpeg.colorProfile = NoneColorProfileHash;
    ASSERT_TRUE(ResourceEngine::ExportJPEG(temp("large.jpg"), source, jpeg, nullptr, nullptr));
    const Bytes file = VelloraTest::ReadFileBytes(temp("large.jpg"));
    // Eight threads, whatever the machine has.
    const auto underLimits = [](const auto& work) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
        tbb::task_arena arena(8);
        return arena.execute(work);
    };
    auto readShared = [&](Vellora::Image& image, void** profile, const Vellora::RunStatus& status) {
        return underLimits([&] { return read(Reader::JPEG, file, image, profile, status); });
    };
    const auto rows = [] { return ReaderGate::get().calls(ReaderGate::JPEGRows); };
    // The bands the reader cuts under those limits (the writer's 4:2:0 rows of
    // MCUs are 16 rows high): one where the test program runs every loop on
    // its calling thread.
    const unsigned int threads = underLimits([] { return Vellora::AvailableThreads(); });
    const int decoders = int(Vellora::JPEGDetail::DecoderBands(width, height, 16, threads).size());
    if (threads == 8) {
        ASSERT_GE(decoders, 2);
    }

    expectStopBefore(rows, readShared);

    Vellora::Image whole;
    int before = rows();
    ASSERT_TRUE(readShared(whole, nullptr, Vellora::RunStatus()));
    const int wholeRows = rows() - before;
    ASSERT_GE(wholeRows, int(height));

    // A held row goes on into the library only when it is let go before its
    // wait sees the stop, and the library looks at the stop before decoding it.
    before = rows();
    expectStopWhileHeld(ReaderGate::JPEGRows, readShared, decoders);
    EXPECT_LE(rows() - before, decoders) << "decoders ran on after the stop";
    EXPECT_FALSE(ReaderGate::get().gaveUp());
}

TEST_F(ReadersStopped, ImportsStopAlike)
{
    VelloraTest::DngOptions camera;
    camera.preview = VelloraTest::DngOptions::Preview::JPEG;
    const QString dng = temp("camera.dng");
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, camera));
    const struct {
        const char* name;
        QString path;
        bool (*import)(QString const&, Vellora::Image&, Vellora::RunStatus const&);
    } imports[] = {
        {"PNG", temp("plain.png"), &ResourceEngine::ImportPNG},
        {"JPEG", temp("baseline.jpg"), &ResourceEngine::ImportJPEG},
        {"TIFF", temp("plain.tif"), &ResourceEngine::ImportTIFF},
        {"camera RAW thumbnail", dng, &ImportRawThumbnail},
    };
    const Vellora::ThreadedOperationStatus stop{1};
    const Vellora::ThreadedOperationStatus go{0};
    for (const auto& import : imports) {
        SCOPED_TRACE(import.name);
        Vellora::Image image = untouched();
        EXPECT_FALSE(import.import(import.path, image, Vellora::RunStatus{&stop}));
        expectUntouched(image);
        EXPECT_TRUE(import.import(import.path, image, Vellora::RunStatus{&go}));
        EXPECT_GT(image.width, 3u);
    }
}

} // namespace
