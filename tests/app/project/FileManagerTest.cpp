// Project files end to end: saved with real images (ImageMagick, the DNG
// writer, in-memory buffers) and ICC profiles, checked with Info-ZIP's unzip
// and zipinfo and with xmllint, opened again; progress and cancellation,
// failures that must leave an existing file alone, and random snapshots of
// every value type through save and load.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <set>
#include <stdexcept>

#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/host/BuiltInValueTypes.h"
#include "app/engine/QVariantUtility.h"
#include "app/project/FileManager.h"
#include "app/project/ParallelDeflate.h"
#include "app/project/ProjectDocument.h"
#include "core/image/Color.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/GradientStops.h"
#include "core/image/color/ColorManager.h"
#include "core/image/transform/TransformMatrix.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "core/image/files/ImageBuffer.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/app/project/ProjectFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/FuseFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

using NodeNetwork::State;
using VelloraTest::MakeNode;
using VelloraTest::RunTool;

namespace {

// Joined with "/" and a name by the callers, so it is used without a trailing slash. Several tests
// list what lies below it and expect to find only their own files there.
QString root()
{
    return VelloraTest::temporaryRoot();
}

// A picture made by ImageMagick; empty when it is not installed.
std::vector<unsigned char> magickImage(const QStringList& arguments, const QString& name)
{
    // The tool is looked up instead of assumed: without it the function gives an empty vector,
    // which the callers turn into a skipped test rather than a failed one. The output path goes
    // last on the command line, and ImageMagick picks the file format from its extension, so the
    // name decides between JPEG and PNG.
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        return {};
    const QString path = root() + "/" + name;
    EXPECT_EQ(RunTool(convert, arguments + QStringList{path}).exitCode, 0);
    return VelloraTest::ReadFileBytes(path);
}

// The store gets the bytes directly; the path is only recorded next to them and comes back after a
// load. A failed add is reported here but does not stop the caller, which then goes on with a
// default id.
Vellora::ResourceId storeFile(ResourceEngine::Format format, const std::vector<unsigned char>& bytes,
                              const std::string& path)
{
    Vellora::ResourceId id;
    EXPECT_TRUE(ResourceEngine::Get()->AddImageByData(format, bytes, path, id)) << path;
    return id;
}

// Nodes name a profile by this hash and not by its bytes, so the profile has to be registered
// before a graph that uses it is saved: the archive takes the bytes from the ColorManager.
ColorProfileHash registerProfile(const char* path)
{
    const std::vector<unsigned char> bytes = VelloraTest::ReadFileBytes(path);
    ColorProfileHash hash = {};
    EXPECT_TRUE(Vellora::ColorManager::addColorProfile(bytes, Vellora::ColorManager::ColorProfile::Embedded, &hash))
        << path;
    return hash;
}

// The value must carry the ResourceId type itself, since saving tells a picture from a plain
// number by the type of the variant.
QVariant resource(Vellora::ResourceId id)
{
    return QVariant::fromValue(id);
}

// A graph using a JPEG, a 16-bit PNG, a DNG and an image buffer, and naming
// two colour profiles (one of them twice).
struct PictureProject {
    // The bytes handed to the store are kept here, so that a test can compare an unpacked entry or
    // a loaded record with what went in and not with what the store gives back.
    std::vector<unsigned char> jpeg, png, dng;
    Vellora::Image buffer;
    Vellora::ResourceId jpegId, pngId, dngId, bufferId;
    ColorProfileHash adobe = {}, lstar = {};
    State state;

    // Gives false before anything is stored when ImageMagick is not installed, and the tests then
    // skip. The pictures are added in the order JPEG, PNG, DNG, buffer, and the layout test
    // expects them as entries "1" to "4" in that order. Swapping two adds, or adding another
    // picture first, changes the names it checks.
    bool make()
    {
        // The fixed seed makes the plasma picture the same on each run; without it the fractal
        // would be drawn anew.
        jpeg = magickImage({"-size", "96x64", "-seed", "3", "plasma:fractal", "-quality", "90"}, "plasma.jpg");
        png = magickImage({"-size", "80x60", "gradient:#102030-#e0c0a0", "-depth", "16"}, "gradient.png");
        if (jpeg.empty() || png.empty())
            return false;
        dng = VelloraTest::MakeDng({});
        buffer = VelloraTest::NoiseImage(40, 30, 11);
        jpegId = storeFile(ResourceEngine::JPEGFile, jpeg, "/photos/plasma.jpg");
        pngId = storeFile(ResourceEngine::PNGFile, png, "/photos/gradient.png");
        dngId = storeFile(ResourceEngine::RawFile, dng, "/photos/sensor.dng");
        EXPECT_TRUE(ResourceEngine::Get()->AddImageBuffer(buffer, bufferId));
        adobe = registerProfile(VelloraTest::AdobeRGBProfilePath);
        lstar = registerProfile("/usr/share/color/icc/LStar-RGB.icc");

        // The same hash goes into nodes 2 and 4, under two different input names, so a save that
        // wrote one entry for each use would give eight entries instead of seven.
        const QByteArray adobeBytes = Vellora::ColorProfileHashToQByteArray(adobe);
        state.nodes.push_back(MakeNode(1, "render", {{"image", 1}}));
        state.nodes.push_back(MakeNode(2, "open", {{"file", resource(jpegId)}, {"color_profile", adobeBytes}}));
        state.nodes.push_back(MakeNode(3, "open", {{"file", resource(pngId)}}));
        state.nodes.push_back(MakeNode(4, "raw", {{"file", resource(dngId)}, {"working_color_profile", adobeBytes}}));
        state.nodes.push_back(MakeNode(5, "paint", {{"canvas", resource(bufferId)},
                                                    {"output_color_profile",
                                                     Vellora::ColorProfileHashToQByteArray(lstar)}}));
        // A connection is written with its receiving end first: input node and field, then output
        // node and field. Here node 1, "render", takes its "image" from node 2.
        state.connections.push_back({1, "image", 2, "image"});
        return true;
    }
};

// Entry names as unzip lists them, in archive order.
QStringList entryNames(const QString& archive)
{
    // With -1, zipinfo prints bare names, one to a line, without header or totals, so splitting at
    // line ends gives the entries directly.
    const VelloraTest::ToolRun run = RunTool("zipinfo", {"-1", archive});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    return run.output.split('\n', Qt::SkipEmptyParts);
}

// Every file name below `directory`, relative to it.
QStringList filesIn(const QString& directory)
{
    QStringList names;
    // Hidden and System are needed to see a leftover with a dot name or a dangling link; without
    // them a forgotten temporary file could go unnoticed. The names are sorted afterwards because
    // the iterator promises no order.
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(directory).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// Compares the pixels byte for byte once size and byte count agree. An empty image is settled by
// its byte count alone, so memcmp is not called with pointers that may be null.
bool sameImage(const Vellora::Image& a, const Vellora::Image& b)
{
    return a.width == b.width && a.height == b.height && a.byteSize == b.byteSize
        && (a.byteSize == 0 || std::memcmp(a.data, b.data, a.byteSize) == 0);
}

// While it lives, this thread is refused what file permissions refuse, also
// when the tests run as root (which may otherwise write into any folder).
class WithoutPermissionOverride {
public:
    // Takes three capabilities out of the effective set only. They stay in the permitted set,
    // which is what lets the destructor put them back. If reading or setting them fails, the
    // thread keeps its rights and m_active stays false.
    WithoutPermissionOverride()
    {
        // Version 3 of the interface describes 64 capabilities in two structures of 32 bits, hence
        // the arrays of two. A pid of 0 means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof(reduced));
        // The three capabilities are numbers 1, 2 and 3, so they sit in the first structure, and
        // the mask clears the bits 0b1110. The first two let a process pass read, write and search
        // permissions, the third lets it act as the owner of any file.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_active = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    // Restores the saved sets only if the constructor really changed them. An object has to end
    // its life on the thread that made it, because capabilities belong to a thread.
    ~WithoutPermissionOverride()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

// Runs `work` in a child process and returns its exit code (-signal when a
// signal ended it). The child leaves through _exit, past every destructor.
template <typename Work>
int inChild(Work work)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(work());
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

} // namespace

// Saves one graph with four pictures and two profiles, then looks at the archive from outside with
// zipinfo, unzip and xmllint before FileManager opens it again. The outside check comes first so
// that an error made alike in writing and in reading cannot cancel itself out.
TEST(FileManager, ArchiveLayoutAsInfoZipSeesIt)
{
    PictureProject project;
    if (!project.make())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    const QString path = root() + "/picture.vellora";
    // The answers of save used throughout these tests are 0 for a written project, 1 for one
    // cancelled by the progress function and 2 for a failure. The empty braces pass no progress
    // function.
    ASSERT_EQ(files.save(path.toStdString(), project.state, {}), 0);

    // "data.xml" first, then the images by id, then the profiles (the ids
    // after the images'), each once however many nodes name it.
    EXPECT_EQ(entryNames(path), QStringList({"data.xml", "1", "2", "3", "4", "5", "6"}));
    const VelloraTest::ToolRun test = RunTool("unzip", {"-t", path});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    EXPECT_TRUE(test.output.contains("No errors detected in compressed data")) << test.output.toStdString();

    // Deflated at the highest level, one fixed date (the first a DOS date
    // holds), attributes zero, no extra field or comment in the directory, no
    // archive comment.
    const QString info = RunTool("zipinfo", {"-v", path}).output;
    // The archive has seven entries, data.xml, four pictures and two profiles, so each line has to
    // occur seven times. The blanks inside the texts are zipinfo's own columns and must match
    // exactly. "Extended local header: no" means that sizes and checksum stand in the local header
    // and not in a record after the data.
    for (const char* line : {"compression method:                             deflated",
                             "compression sub-type (deflation):               maximum",
                             "file last modified on (DOS date/time):          1980 Jan 1 00:00:00",
                             "length of extra field:                          0 bytes",
                             "length of file comment:                         0 characters",
                             "non-MSDOS external file attributes:             000000 hex",
                             "MS-DOS file attributes (00 hex):                none",
                             "extended local header:                          no"})
        EXPECT_EQ(info.count(line), 7) << line;
    EXPECT_TRUE(info.contains("There is no zipfile comment."));

    // The entries hold the bytes as stored, the buffer and the profiles' bytes.
    const QString unpacked = root() + "/unpacked";
    // Unpacking gives files named after the entries, so "unpacked/3" is the DNG and can be read
    // like any other file.
    ASSERT_EQ(RunTool("unzip", {"-q", path, "-d", unpacked}).exitCode, 0);
    const VelloraTest::ToolRun lint = RunTool("xmllint", {"--noout", unpacked + "/data.xml"});
    EXPECT_EQ(lint.exitCode, 0);
    // xmllint prints nothing for a well-formed document, so any text at all is a complaint, even
    // with exit code 0.
    EXPECT_EQ(lint.output, "");
    EXPECT_EQ(VelloraTest::ReadFileBytes(unpacked + "/1"), project.jpeg);
    EXPECT_EQ(VelloraTest::ReadFileBytes(unpacked + "/2"), project.png);
    EXPECT_EQ(VelloraTest::ReadFileBytes(unpacked + "/3"), project.dng);
    // A buffer has no file bytes of its own. Its entry holds what WriteImageBuffer makes of it, a
    // header and then the pixels, so the expectation is built with the same function.
    std::vector<unsigned char> buffer;
    WriteImageBuffer(std::make_shared<const Vellora::Image>(project.buffer), buffer);
    EXPECT_EQ(VelloraTest::ReadFileBytes(unpacked + "/4"), buffer);
    const std::vector<unsigned char> adobe = Vellora::ColorManager::copyColorProfileDataByHash(project.adobe);
    const std::vector<unsigned char> lstar = Vellora::ColorManager::copyColorProfileDataByHash(project.lstar);
    // An empty copy could match an empty entry and let the comparison below succeed without any
    // profile having been written.
    ASSERT_FALSE(adobe.empty());
    EXPECT_EQ(VelloraTest::ReadFileBytes(unpacked + "/5"), adobe);
    EXPECT_EQ(VelloraTest::ReadFileBytes(unpacked + "/6"), lstar);
    // XPath counts from 1, so resource[3] is the third record, the DNG. Path and format are joined
    // with a blank to check both in one call; the format is written as the word "raw".
    EXPECT_EQ(VelloraTest::XPath(unpacked + "/data.xml",
                                 "concat(/data/resources/resource[3]/filepath, ' ', /data/resources/resource[3]/format)"),
              "/photos/sensor.dng raw");

    // Opened again: the same graph, records and profiles.
    State state;
    // Loading hands the pictures and profiles out through these arguments, and the test looks at
    // them there without asking the store.
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    std::vector<FileManagerMessage> messages;
    ASSERT_TRUE(files.load(path.toStdString(), state, profiles, records, messages));
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(state.nodes.size(), project.state.nodes.size());
    // A hash's order follows its process's seed and its insertions: names are compared sorted.
    const auto inputNames = [](const State::Node& node) {
        QStringList names = node.inputs.keys();
        names.sort();
        return names;
    };
    for (std::size_t i = 0; i < state.nodes.size(); ++i) {
        EXPECT_EQ(state.nodes[i].id, project.state.nodes[i].id);
        EXPECT_EQ(inputNames(state.nodes[i]), inputNames(project.state.nodes[i]));
    }
    // Index 3 is the node with id 4, the "raw" one. The picture id in its input is unchanged by
    // the round trip, so it still finds its record in the map below.
    EXPECT_EQ(qvariant_cast<Vellora::ResourceId>(state.nodes[3].inputs["file"]), project.dngId);
    EXPECT_EQ(state.connections, project.state.connections);
    EXPECT_EQ(profiles, (std::vector<std::vector<unsigned char>>{adobe, lstar}));
    // The map is keyed by the number of the id. A picture that came as a file keeps its original
    // bytes in data, while a buffer comes back as a decoded image with width and height filled in.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[project.jpegId.value]->data, project.jpeg);
    EXPECT_EQ(records[project.jpegId.value]->path, "/photos/plasma.jpg");
    EXPECT_EQ(records[project.pngId.value]->format, ResourceEngine::PNGFile);
    EXPECT_EQ(records[project.dngId.value]->format, ResourceEngine::RawFile);
    EXPECT_EQ(records[project.dngId.value]->data, project.dng);
    const auto& stored = records[project.bufferId.value];
    EXPECT_EQ(stored->format, ResourceEngine::ImageBuffer);
    ASSERT_TRUE(stored->image);
    EXPECT_TRUE(sameImage(*stored->image, project.buffer));
    EXPECT_EQ(stored->info.width, 40u);
    EXPECT_EQ(stored->info.height, 30u);
}

// A picture id that the store does not know is no reason to fail: the save succeeds and simply
// writes no entry for it. With no image entry there are no image bytes to count, so the progress
// function must not be called even once.
TEST(FileManager, AGraphWithoutResourcesGivesOnlyTheDocument)
{
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    State state;
    // Nothing in this test adds a picture, so id 99 has no record behind it.
    state.nodes.push_back(MakeNode(1, "render", {{"missing", resource(Vellora::ResourceId(99))}}));
    const QString path = root() + "/plain.vellora";
    ASSERT_EQ(files.save(path.toStdString(), state, [](unsigned) {
        ADD_FAILURE() << "no image, no progress";
        return true;
    }),
              0);
    EXPECT_EQ(entryNames(path), QStringList({"data.xml"}));
    EXPECT_EQ(RunTool("unzip", {"-tq", path}).exitCode, 0);
    // The filter looks for the text anywhere in the name, so a temporary file such as
    // "plain.vellora.abc" would show up in the list as well.
    EXPECT_EQ(filesIn(root()).filter(".vellora"), QStringList({"plain.vellora"}));
}

// The progress covers the image entries only, from 0 to at most 99, once per
// deflated block; saving with or without it gives the same bytes, and two
// nodes sharing an image give one entry.
TEST(FileManager, ProgressCountsImageBytesAndChangesNothing)
{
    // A pixel takes 8 bytes and the header 9: 600 * 500 * 8 + 9 = 2400009. The small picture below
    // gives 3 * 2 * 8 + 9 = 57 bytes, less than one block.
    const Vellora::Image large = VelloraTest::NoiseImage(600, 500, 5); // 2400009 bytes: two blocks
    Vellora::ResourceId id, small;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(large, id));
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(3, 2, 6), small));
    State state;
    state.nodes.push_back(MakeNode(1, "paint", {{"canvas", resource(id)}}));
    // The second node uses the large picture again and adds the small one. A save that counted
    // uses and not pictures would write and count the large one twice.
    state.nodes.push_back(MakeNode(2, "paint", {{"canvas", resource(id)}, {"other", resource(small)}}));

    const FileManager files(VelloraTest::BuiltInRegistry().release());
    std::vector<unsigned> calls;
    ASSERT_EQ(files.save((root() + "/a.vellora").toStdString(), state,
                         [&](unsigned percent) {
                             calls.push_back(percent);
                             return true;
                         }),
              0);
    ASSERT_EQ(files.save((root() + "/b.vellora").toStdString(), state, {}), 0);
    // Equal bytes also show that neither the time of saving nor the order in which threads finish
    // gets into the archive.
    EXPECT_EQ(VelloraTest::ReadBytes(root() + "/a.vellora"), VelloraTest::ReadBytes(root() + "/b.vellora"));
    EXPECT_EQ(entryNames(root() + "/a.vellora"), QStringList({"data.xml", QString::number(id.value),
                                                              QString::number(small.value)}));

    // Each entry in blocks of its bytes, header and pixels together.
    const double block = double(DeflateBlockBytes);
    // The extra 0.1 keeps the last call below 100. With all picture bytes written the share is
    // 2400066 / 2400066.1, about 99.999996 percent, which the cast cuts down to 99; without the
    // 0.1 it would be exactly 100.
    const double total = 2400009.0 + 57.0 + 0.1;
    std::vector<unsigned> expected;
    double written = 0.0;
    // Three calls are expected: the first block of the large picture, its rest, and the small
    // picture as one short block. The document itself has no share in the sum. The list only fits
    // while a block is smaller than 2400009 bytes and at least half of that.
    for (const double chunk : {block, 2400009.0 - block, 57.0}) {
        written += chunk;
        expected.push_back(unsigned(written / total * 100.0));
    }
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(calls.back(), 99u);
}

// A cancel at any block leaves the earlier file byte for byte, no temporary
// file, and the store free.
TEST(FileManager, CancellingAtARandomChunkChangesNothing)
{
    PictureProject project;
    if (!project.make())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const Vellora::Image big = VelloraTest::NoiseImage(1500, 1000, 9); // several blocks
    Vellora::ResourceId bigId;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(big, bigId));
    project.state.nodes.push_back(MakeNode(9, "paint", {{"canvas", resource(bigId)}}));

    const FileManager files(VelloraTest::BuiltInRegistry().release());
    const QString folder = root() + "/projects";
    QDir().mkpath(folder);
    const QString path = folder + "/picture.vellora";
    // This first save only counts the calls: the function adds one and always answers true, so the
    // save runs to its end. The count then bounds the random choice below.
    int chunks = 0;
    ASSERT_EQ(files.save(path.toStdString(), project.state, [&](unsigned) { return ++chunks > 0; }), 0);
    // The large picture alone has six blocks and the four others have at least one each, which
    // makes at least ten calls. Fewer would mean that the cancel points no longer fall inside a
    // picture of several blocks.
    ASSERT_GT(chunks, 8);
    const QByteArray saved = VelloraTest::ReadBytes(path);

    // Another graph, so that a save that went through would change the file.
    State other = project.state;
    other.nodes.push_back(MakeNode(10, "render"));
    // The seed differs from run to run, so that over time many blocks are tried. The messages name
    // the block, which is what is needed to repeat a failure.
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 4; ++round) {
        // Both ends are included: 1 cancels at the very first call, and the value of chunks
        // cancels at the last one, when the picture data is already complete.
        const int cancelAt = std::uniform_int_distribution<int>(1, chunks)(random);
        int call = 0;
        // Odd rounds save the changed graph and even rounds the same one. The extra "render" node
        // has no picture, so both graphs give the same number of calls and the chosen block exists
        // in either.
        EXPECT_EQ(files.save(path.toStdString(), round % 2 ? other : project.state,
                             [&](unsigned) { return ++call < cancelAt; }),
                  1)
            << "cancelled at chunk " << cancelAt;
        // The count stops at the call that answered false, so the progress function is not asked
        // again after a cancel.
        EXPECT_EQ(call, cancelAt);
        EXPECT_EQ(RunTool("cmp", {path, root() + "/unused"}).exitCode, 2);
        EXPECT_EQ(VelloraTest::ReadBytes(path), saved) << "cancelled at chunk " << cancelAt;
        EXPECT_EQ(filesIn(folder), QStringList({"picture.vellora"}));
        ResourceEngine::ResourceMap* table = nullptr;
        // Taking the table succeeds only while nobody holds the store, so this shows that the
        // cancelled save has let go of it. Each successful TryBeginManualResources needs its
        // EndManualResources, or the store stays locked for the next round.
        ASSERT_TRUE(ResourceEngine::Get()->TryBeginManualResources(&table));
        ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
    }

    // Without an earlier file nothing is created.
    EXPECT_EQ(files.save((folder + "/new.vellora").toStdString(), project.state, [](unsigned) { return false; }), 1);
    EXPECT_EQ(filesIn(folder), QStringList({"picture.vellora"}));
}

// Writing and every progress call run with the resource store unlocked, so a
// progress dialog's events may use the store.
TEST(FileManager, TheStoreIsFreeWhileTheArchiveIsWritten)
{
    Vellora::ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(1000, 600, 1), id)); // three blocks
    State state;
    state.nodes.push_back(MakeNode(1, "paint", {{"canvas", resource(id)}}));
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    int calls = 0;
    ASSERT_EQ(files.save((root() + "/free.vellora").toStdString(), state,
                         [&](unsigned) {
                             ++calls;
                             ResourceEngine::ResourceMap* table = nullptr;
                             // A false answer cancels the save, which would then return 1 and not
                             // 0. In this way a locked store makes the assertion around the whole
                             // call fail.
                             if (!ResourceEngine::Get()->TryBeginManualResources(&table))
                                 return false;
                             // Replacing the record does not disturb the save, which holds it.
                             (*table)[id.value] = std::make_shared<ResourceEngine::ImageInfo>();
                             ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
                             Vellora::ImageInfo info;
                             // Asked after the table is given back, as ordinary code would use the
                             // store. It finds the record just put in, and a false answer would
                             // again cancel the save.
                             return ResourceEngine::Get()->CopyImageInfo(id, info);
                         }),
              0);
    // More than one call is needed for the test to mean something: from the second call on, the
    // save goes on writing a picture whose record in the store has already been replaced.
    EXPECT_GT(calls, 1);
    EXPECT_EQ(RunTool("unzip", {"-tq", root() + "/free.vellora"}).exitCode, 0);
}

// Three ways to fail are tried: a folder without write permission, a folder that does not exist,
// and a file that may not grow any further. In each the answer is 2, and where there was an old
// file it keeps its content and has no new file beside it.
TEST(FileManager, FailuresToWriteGive2AndChangeNothing)
{
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    Vellora::ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(256, 256, 2), id));
    State state;
    state.nodes.push_back(MakeNode(1, "paint", {{"canvas", resource(id)}}));

    // A folder that cannot be written into.
    const QString locked = root() + "/locked";
    QDir().mkpath(locked);
    ASSERT_TRUE(VelloraTest::WriteBytes(locked + "/old.vellora", "old"));
    // Without write permission on the folder no file can be created in it or renamed over another,
    // although old.vellora itself could still be written. The files are put there first for the
    // same reason.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    {
        // Needed when the tests run as root, who could write into the folder in spite of 0555. The
        // inner block ends its effect before the permissions are given back and the files are
        // read.
        const WithoutPermissionOverride restricted;
        EXPECT_EQ(files.save((locked + "/old.vellora").toStdString(), state, {}), 2);
        EXPECT_EQ(files.save((locked + "/new.vellora").toStdString(), state, {}), 2);
    }
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    EXPECT_EQ(VelloraTest::ReadBytes(locked + "/old.vellora"), "old");
    EXPECT_EQ(filesIn(locked), QStringList({"old.vellora"}));
    // No folder at all.
    EXPECT_EQ(files.save((root() + "/no/such/folder/x.vellora").toStdString(), state, {}), 2);

    // The disk fills up (a file size limit in a child process): 2, the old file kept.
    const QString full = root() + "/full.vellora";
    ASSERT_TRUE(VelloraTest::WriteBytes(full, "the old project"));
    // The limit counts for a whole process and its hard value cannot be raised again without
    // privilege, so it is set in a child and ends with it.
    const int result = inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
        // The limit is 65536 bytes, while the picture alone is 256 * 256 * 8 + 9 = 524297 bytes
        // before deflating. The noise has to stay larger than the limit after deflating for the
        // write to fail.
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        return files.save(full.toStdString(), state, {});
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(VelloraTest::ReadBytes(full), "the old project");
    // A temporary file has the project's name at its start, so the filter would find one left
    // behind by the child, which exits without running destructors.
    EXPECT_EQ(filesIn(root()).filter("full"), QStringList({"full.vellora"}));
}

// 7-Zip tests a saved project without a warning: every header holds a valid
// date, and no local header a zip64 field beside sizes that need none.
TEST(FileManager, SevenZipFindsNothingToWarnAboutInASavedProject)
{
    Vellora::ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(700, 500, 4), id)); // two blocks
    State state;
    state.nodes.push_back(MakeNode(1, "paint", {{"canvas", resource(id)}}));
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    const QString path = root() + "/tested.vellora";
    ASSERT_EQ(files.save(path.toStdString(), state, {}), 0);
    // The command "t" unpacks and checks each entry without writing files. The printed text is
    // searched as well as the exit code, so that a mere remark about a header is noticed too.
    const VelloraTest::ToolRun test = RunTool("7z", {"t", path});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    EXPECT_TRUE(test.output.contains("Everything is Ok")) << test.output.toStdString();
    EXPECT_FALSE(test.output.contains("warning", Qt::CaseInsensitive)) << test.output.toStdString();
    EXPECT_FALSE(test.output.contains("error", Qt::CaseInsensitive)) << test.output.toStdString();
}

// A progress function that throws, or memory that runs out, while picture
// entries are deflated on all threads: the save fails (memory named as
// such), the old file stays byte for byte and nothing is left beside it.
TEST(FileManager, AnExceptionWhileWritingGives2AndKeepsTheOldFile)
{
    Vellora::ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(1500, 1000, 3), id)); // six blocks
    State state;
    state.nodes.push_back(MakeNode(1, "paint", {{"canvas", resource(id)}}));
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    const QString folder = root() + "/throwing";
    QDir().mkpath(folder);
    const QString path = folder + "/picture.vellora";
    ASSERT_EQ(files.save(path.toStdString(), state, {}), 0);
    const QByteArray saved = VelloraTest::ReadBytes(path);
    State other = state; // a save that went through would change the file
    other.nodes.push_back(MakeNode(2, "render"));

    // The position counts from 0. In the first case the very first call throws, in the second the
    // fourth of six, so that some blocks are done and others still to come.
    const struct {
        const char* name;
        int at; // the progress call that throws
        bool memory;
    } cases[] = {
        {"an error at the first block", 0, false},
        {"memory at a later block", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        QString reason;
        EXPECT_EQ(files.save(path.toStdString(), other,
                             [&](unsigned) {
                                 // The count goes up before the throw, so it ends at the position
                                 // plus one: 1 in the first case and 4 in the second. A higher
                                 // count would mean that the save had gone on calling after the
                                 // exception.
                                 if (calls++ == c.at) {
                                     if (c.memory)
                                         throw std::bad_alloc();
                                     throw std::runtime_error("the dialog went away");
                                 }
                                 return true;
                             },
                             {}, &reason),
                  2);
        EXPECT_EQ(calls, c.at + 1);
        // The exception does not leave save; it becomes the answer 2. Only running out of memory
        // gets a reason text, while the message of the runtime_error is not passed on and the
        // reason stays empty.
        EXPECT_EQ(reason, c.memory ? "There is not enough memory to save the project." : "");
        EXPECT_EQ(VelloraTest::ReadBytes(path), saved);
        EXPECT_EQ(filesIn(folder), QStringList({"picture.vellora"}));
    }
}

namespace {

// Uses lstat, so a link reports its own type and not that of its target. That is how the test sees
// whether a link was replaced. The 0 for a name with nothing behind it cannot be mistaken for a
// file, because a real mode has type bits set.
mode_t lstatMode(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

} // namespace

// Whatever is at the name, a save writes a private temporary file beside it
// and renames that over the name: a private project stays private while it
// is replaced (the temporary file is 0600 mid-write, the old file untouched)
// and afterwards; a link is replaced, never followed; a folder fails at
// once, before anything is built or deflated, and the reason says so.
TEST(FileManager, WhatIsAtTheNameIsReplacedOrRefusedAtOnce)
{
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    Vellora::ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(700, 500, 4), id)); // two blocks
    State state;
    state.nodes.push_back(MakeNode(1, "paint", {{"canvas", resource(id)}}));
    // The mask can only be read by setting another one, so it is changed for a moment and put back
    // at once. It gives the mode expected of a newly made project: with a mask of 022, 0666
    // becomes 0644.
    const mode_t umask = ::umask(022);
    ::umask(umask);

    const struct {
        const char* what;
        // The functions return nothing because ASSERT_TRUE leaves its function with a plain
        // return. A failed assertion thus ends only the preparation, not the test around it.
        std::function<void(const QString& path)> prepare;
        int result;
        mode_t mode; // of what is at the name afterwards; 0: as before
    } cases[] = {
        {"a private project",
         [](const QString& path) {
             ASSERT_TRUE(VelloraTest::WriteBytes(path, "old"));
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
         },
         0, S_IFREG | 0600},
        {"a link to a project elsewhere",
         [](const QString& path) {
             ASSERT_TRUE(VelloraTest::WriteBytes(root() + "/elsewhere.vellora", "old"));
             // The target is relative to the folder holding the link, one level below the root, so
             // "../" leads to the elsewhere.vellora written one line above. The name ends up as a
             // regular file with the mode of a new project.
             ASSERT_EQ(::symlink("../elsewhere.vellora", QFile::encodeName(path).constData()), 0);
         },
         0, S_IFREG | (0666 & ~umask)},
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path + "/inside")); }, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, named after its description: "a private project"
        // becomes "a-private-project". The lists of names below therefore contain nothing from the
        // other cases.
        const QString folder = root() + "/" + QString(c.what).replace(' ', '-');
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/kept.vellora";
        c.prepare(path);
        // Taken before the save, with the type included. For a link this is the mode of the link,
        // so both a changed permission and a replaced entry would be noticed during writing.
        const mode_t before = lstatMode(path);
        const QStringList beforeNames = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        int calls = 0;
        QString reason;
        EXPECT_EQ(files.save(path.toStdString(), state,
                             [&](unsigned) {
                                 ++calls;
                                 EXPECT_EQ(lstatMode(path), before) << "the name is untouched while writing";
                                 const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
                                 // The temporary file is recognised by the project's name, a dot
                                 // and something more, so the project itself does not match.
                                 // Exactly one is expected at each call, with mode 0600 whatever
                                 // the mask or the mode of the old file is.
                                 const QStringList temporary = names.filter(QRegularExpression("^kept\\.vellora\\."));
                                 EXPECT_EQ(temporary.size(), 1) << names.join(' ').toStdString();
                                 for (const QString& name : temporary)
                                     EXPECT_EQ(lstatMode(folder + "/" + name), mode_t(S_IFREG | 0600));
                                 return true;
                             },
                             {}, &reason),
                  c.result);
        // A mode of 0 in the table stands for "as before", which the folder case uses because
        // nothing may change there.
        EXPECT_EQ(lstatMode(path), c.mode ? c.mode : before);
        if (c.result == 0) {
            EXPECT_GT(calls, 1);
            EXPECT_EQ(RunTool("unzip", {"-tq", path}).exitCode, 0);
            EXPECT_TRUE(reason.isEmpty());
        } else {
            // The picture would give two calls, so a count of zero shows that the folder was found
            // before any block was deflated.
            EXPECT_EQ(calls, 0) << "nothing deflated";
            EXPECT_EQ(reason, "Failed to save file. A folder already has this name. Please choose another name and "
                              "then try again.");
            EXPECT_EQ(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"inside"});
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), beforeNames)
            << "no temporary file left";
    }
    EXPECT_EQ(VelloraTest::ReadBytes(root() + "/elsewhere.vellora"), "old") << "a link is never followed";
}

// On a file system that refuses chmod and chown (as FAT through FUSE does)
// a project replaces the one at its name all the same: rename works there.
TEST(FileManager, AProjectIsSavedWhereChmodIsRefused)
{
    REQUIRE_FUSE_FOLDER(fuse, "fat");
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    Vellora::ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(300, 200, 6), id));
    State state;
    state.nodes.push_back(MakeNode(1, "paint", {{"canvas", resource(id)}}));
    // The old file is prepared in the backing folder and not through the mount, where its chmod
    // would be refused and would also appear among the operations counted at the end.
    ASSERT_TRUE(VelloraTest::WriteBytes(fuse.backing() + "/kept.vellora", "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(fuse.backing() + "/kept.vellora").constData(), 0644), 0);

    EXPECT_EQ(files.save((fuse.path() + "/kept.vellora").toStdString(), state, {}), 0);
    EXPECT_EQ(files.save((fuse.path() + "/new.vellora").toStdString(), state, {}), 0);
    EXPECT_EQ(filesIn(fuse.backing()), QStringList({"kept.vellora", "new.vellora"}));
    for (const QString name : {"kept.vellora", "new.vellora"}) {
        EXPECT_EQ(RunTool("unzip", {"-tq", fuse.backing() + "/" + name}).exitCode, 0) << name.toStdString();
        // The old file had 0644, but the new one keeps the 0600 of the temporary file, because the
        // attempt to change it was refused. The save counts as done all the same.
        EXPECT_EQ(lstatMode(fuse.backing() + "/" + name), mode_t(S_IFREG | 0600)) << "as private as written";
    }
    // One attempt for each of the two saves. This shows that chmod was really tried and refused,
    // and that the result did not come from leaving it out.
    EXPECT_EQ(fuse.operations().filter("chmod").size(), 2) << fuse.operations().join('\n').toStdString();
}

// A save killed half way leaves the old file (a complete project) behind.
TEST(FileManager, ASaveKilledHalfWayLeavesTheOldFile)
{
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    Vellora::ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(1600, 1200, 3), id)); // eight blocks
    State state;
    state.nodes.push_back(MakeNode(1, "paint", {{"canvas", resource(id)}}));
    const QString path = root() + "/killed.vellora";
    ASSERT_EQ(files.save(path.toStdString(), state, {}), 0);
    const QByteArray saved = VelloraTest::ReadBytes(path);
    // Added after the first save, so that a save which got as far as the rename would leave a file
    // different from the bytes kept above.
    state.nodes.push_back(MakeNode(2, "render"));

    // Two pipes stop the child at a known point. Through the first it reports that it has reached
    // the fifth block; on the second it waits for a byte that nobody sends. No sleep is needed,
    // and the child cannot finish before it is killed.
    int reached[2], held[2];
    ASSERT_EQ(pipe(reached), 0);
    ASSERT_EQ(pipe(held), 0);
    const pid_t child = fork();
    if (child == 0) {
        int call = 0;
        files.save(path.toStdString(), state, [&](unsigned) {
            // The picture has eight blocks, so at the fifth call some of the archive is done and
            // some is still to come.
            if (++call == 5) {
                const char byte = 1;
                (void)!write(reached[1], &byte, 1);
                char answer;
                (void)!read(held[0], &answer, 1); // never answered
            }
            return true;
        });
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child has reported, so the signal below always hits a save under way.
    ASSERT_EQ(read(reached[0], &byte, 1), 1);
    // SIGKILL cannot be caught, so no destructor and no clean-up code runs in the child. The old
    // file has to survive merely because nothing has been renamed over it yet.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Ended by the signal and not by _exit, which proves that the save had not run through.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(VelloraTest::ReadBytes(path), saved);
    EXPECT_EQ(RunTool("unzip", {"-tq", path}).exitCode, 0);
    for (const int fd : {reached[0], reached[1], held[0], held[1]})
        close(fd);
}

// Folder, file name and one input value hold UTF-8 sequences of two, three and four bytes. The
// path goes in as a UTF-8 std::string, and the folder is then listed to see that the name on disk
// is the same text, not one converted on the way.
TEST(FileManager, ANonAsciiPathIsWrittenAndReadUnderExactlyThatName)
{
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    State state;
    state.nodes.push_back(MakeNode(1, "render", {{"name", QString::fromUtf8("\xe5\x86\x99\xe7\x9c\x9f")}}));
    // The literal is broken after \xb8 because the letters "de" are hexadecimal digits as well and
    // would be read as part of the escape.
    const QString folder = root() + QString::fromUtf8("/\xc3\x9cnic\xc3\xb8" "de \xe2\x9c\x93");
    QDir().mkpath(folder);
    const QString name = QString::fromUtf8("\xd0\xbf\xd1\x80\xd0\xbe\xd0\xb5\xd0\xba\xd1\x82 \xf0\x9f\x93\xb7.vellora");
    const std::string path = (folder + "/" + name).toStdString();
    ASSERT_EQ(files.save(path, state, {}), 0);
    // Exactly one file is expected, so the list also shows that no temporary file with such a name
    // stays behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({name}));

    State back;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    std::vector<FileManagerMessage> messages;
    ASSERT_TRUE(files.load(path, back, profiles, records, messages));
    ASSERT_EQ(back.nodes.size(), 1u);
    EXPECT_EQ(back.nodes[0].inputs["name"].toString(), QString::fromUtf8("\xe5\x86\x99\xe7\x9c\x9f"));
}

// A resource's recorded path is only ever a text: loading never opens it
// (here a pipe nobody writes to, which would block a reader).
TEST(FileManager, RecordedFilePathsAreNeverOpened)
{
    const QString pipePath = root() + "/pipe";
    // Opening a pipe for reading waits until somebody opens it for writing. If a load did open the
    // recorded path, the test would hang here and not report a mismatch.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipePath).constData(), 0600), 0);
    const std::vector<unsigned char> png = magickImage({"-size", "8x8", "xc:#336699"}, "small.png");
    if (png.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const Vellora::ResourceId id = storeFile(ResourceEngine::PNGFile, png, pipePath.toStdString());
    State state;
    state.nodes.push_back(MakeNode(1, "open", {{"file", resource(id)}}));
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    const std::string path = (root() + "/pipe.vellora").toStdString();
    ASSERT_EQ(files.save(path, state, {}), 0);

    State back;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    std::vector<FileManagerMessage> messages;
    ASSERT_TRUE(files.load(path, back, profiles, records, messages));
    // The path comes back as text, and the picture's bytes come from the archive entry.
    EXPECT_EQ(records[id.value]->path, pipePath.toStdString());
    EXPECT_EQ(records[id.value]->data, png);
}

// An archive made by Info-ZIP's zip from a document written by hand opens.
TEST(FileManager, AnInfoZipArchiveOfAHandWrittenDocumentOpens)
{
    const std::vector<unsigned char> png = magickImage({"-size", "6x4", "xc:#ff8000"}, "orange.png");
    if (png.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // The file is called "1" because an entry is found by the id of its resource; the recorded
    // file path "by hand.png" plays no part in that.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(root() + "/1", png));
    // Has only what the load needs here: one resource, one node and no connection. The indented
    // layout and the negative y differ from what a single simple save would exercise.
    const QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<data version=\"1.0\">\n"
                                "  <application><name>vellora</name><version>0.8.2 Beta</version><plugins/></application>\n"
                                "  <resources><resource><id>1</id><filepath>by hand.png</filepath><format>png</format>"
                                "</resource></resources>\n"
                                "  <graph><nodes><node><name>render</name><id>1</id><x>10</x><y>-4</y><inputs>"
                                "<input name=\"file\" type=\"resource\">1</input></inputs></node></nodes>"
                                "<connections/></graph>\n"
                                "</data>\n";
    ASSERT_TRUE(VelloraTest::WriteBytes(root() + "/data.xml", document));
    // zip runs inside the root folder so that the entries are stored under their bare names. -X
    // leaves out extra file attributes, and -9 asks for the strongest compression.
    ASSERT_EQ(RunTool("zip", {"-9", "-q", "-X", "hand.vellora", "data.xml", "1"}, root()).exitCode, 0);

    const FileManager files(VelloraTest::BuiltInRegistry().release());
    State state;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    std::vector<FileManagerMessage> messages;
    ASSERT_TRUE(files.load((root() + "/hand.vellora").toStdString(), state, profiles, records, messages));
    ASSERT_EQ(state.nodes.size(), 1u);
    EXPECT_EQ(state.nodes[0].position, QPoint(10, -4));
    // The text "1" becomes a picture id because the input has the type "resource"; the same number
    // keys the record checked below.
    EXPECT_EQ(qvariant_cast<Vellora::ResourceId>(state.nodes[0].inputs["file"]), Vellora::ResourceId(1));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[1]->path, "by hand.png");
    EXPECT_EQ(records[1]->data, png);
}

namespace {

// Random snapshots: every value type in inputs, groups with pass-through
// fields and members as the editor holds them, links at one level that never
// form a cycle, and what each should be after a save and a load by the
// document's rules.
class RandomProject {
public:
    // The seed decides all that follows, since every choice is drawn from this one engine. Adding,
    // removing or moving a draw changes the projects that all seeds give.
    explicit RandomProject(std::uint32_t seed) : m_random(seed) {}

    // Builds the snapshot in a fixed order: first the ids, then which of them are groups, then the
    // nodes, and the links last. A group picks its members by id and may name a node that comes
    // later in the list, so ids and groups must be known before the first node is made.
    State make()
    {
        State state;
        const int count = pick(1, 14);
        std::set<std::uint64_t> ids;
        // The set drops duplicates, so the loop draws until there are enough different ids. About
        // one in four lies just below 2 to the power of 64, beyond what a signed number holds; the
        // others are below 1000.
        while (int(ids.size()) < count)
            ids.insert(pick(0, 3) == 0 ? std::numeric_limits<std::uint64_t>::max() - m_random() : m_random() % 1000);
        // The set is sorted, so the ids are shuffled to keep the order of the nodes independent of
        // their ids. A load that sorted the nodes would then be noticed.
        std::vector<std::uint64_t> order(ids.begin(), ids.end());
        std::shuffle(order.begin(), order.end(), m_random);
        std::set<std::uint64_t> groups, held;
        for (const std::uint64_t id : order)
            if (pick(0, 3) == 0)
                groups.insert(id);
        // Remembers the group of each member for the link check below. A node in no group has no
        // entry there, and asking for it gives 0, the mark for the top level.
        std::map<std::uint64_t, std::uint64_t> groupOf;
        for (const std::uint64_t id : order) {
            const bool group = groups.count(id) != 0;
            State::Node node = MakeNode(id, group ? QStringLiteral("group") : type());
            node.position = QPoint(pick(-100000, 100000), pick(-100000, 100000));
            node.selectionOrder = pick(-1, 3);
            node.header = text();
            node.expanded = pick(0, 1) == 1;
            // A name drawn twice overwrites the earlier value, so a node can end up with fewer
            // inputs than were drawn.
            for (int i = pick(0, 6); i > 0; --i)
                node.inputs.insert(inputName(), value());
            if (group) {
                // Groups are not put into groups, and a node belongs to one group at most. The
                // insert into held has to stay last in the condition: it marks the node as taken,
                // which may happen only when this group has really chosen it.
                for (const std::uint64_t child : order)
                    if (groups.count(child) == 0 && pick(0, 2) == 0 && held.insert(child).second) {
                        node.children.push_back(child);
                        groupOf[child] = id;
                    }
                // The counter runs on from the input fields to the output fields, so no name
                // occurs twice in a group: two inputs and one output get "0", "1" and "2". The
                // other input names begin with a letter and cannot collide with these.
                int name = 0;
                for (int i = pick(0, 3); i > 0; --i) {
                    // The index may be negative and may repeat, which tests how fields of equal
                    // index are ordered. The matching input is stored without a value, as a field
                    // that only passes something through.
                    node.inputGroupFields.push_back({QString::number(name), text(), pick(-2, 5)});
                    node.inputs.insert(QString::number(name++), QVariant());
                }
                for (int i = pick(0, 3); i > 0; --i) {
                    node.outputGroupFields.push_back({QString::number(name), text(), pick(-2, 5)});
                    node.outputs.insert(QString::number(name++), QVariant());
                }
            }
            state.nodes.push_back(node);
        }
        // Links between nodes of one level run forward in the list, so they form no cycle.
        std::set<std::pair<std::uint64_t, QString>> fed;
        for (int i = pick(0, 20); i > 0 && state.nodes.size() > 1; --i) {
            // The source is never the last node and the target always comes after the source. With
            // five nodes, the source is 0 to 3 and the target at most 4. The loop condition asks
            // for two nodes, because with one the range would be empty.
            const std::size_t from = std::size_t(pick(0, int(state.nodes.size()) - 2));
            const std::size_t to = std::size_t(pick(int(from) + 1, int(state.nodes.size()) - 1));
            const State::Connection link{state.nodes[to].id, pick(0, 1) ? "image" : QString::number(pick(0, 4)),
                                         state.nodes[from].id, pick(0, 1) ? "image" : QString::number(pick(0, 4))};
            // Links touching a group, or joining nodes of different levels, are dropped and not
            // drawn again, so there are often fewer links than the loop has rounds.
            if (groups.count(link.inputNodeId) != 0 || groups.count(link.outputNodeId) != 0
                || groupOf[link.inputNodeId] != groupOf[link.outputNodeId])
                continue;
            // An input takes one link at most: the first one drawn for a node and field stays,
            // later ones are left out.
            if (fed.insert({link.inputNodeId, link.inputFieldName}).second)
                state.connections.push_back(link);
        }
        // These ids need not belong to any node; they only have to come back unchanged.
        state.primaryNodeId = m_random();
        state.secondaryNodeId = pick(0, 1) ? 0 : m_random();
        state.graphView = rectangle();
        state.canvasView = rectangle();
        return state;
    }

    // What reading the saved snapshot gives.
    static State afterLoad(const State& saved)
    {
        State state = saved;
        for (State::Node& node : state.nodes) {
            // The selection is not kept in the file. Header and expanded state are kept for groups
            // only; other nodes come back with the defaults.
            node.selectionOrder = -1;
            if (node.type != "group") {
                node.header.clear();
                node.expanded = true;
            }
            QHash<QString, QVariant> inputs;
            std::vector<State::Node::GroupField> fields;
            // Sorted by name because a hash has no fixed order, and the field list built below
            // follows this one. The comparison goes by code unit, so digits come before capitals
            // and capitals before small letters.
            QStringList names = node.inputs.keys();
            std::sort(names.begin(), names.end());
            for (const QString& name : names) {
                if (name.startsWith("cache_"))
                    continue;
                const QVariant& value = node.inputs[name];
                // After a load each remaining input has a field, also in nodes that are no group.
                // Unless the group's own list says otherwise it has no display name and the index
                // -1.
                State::Node::GroupField field{name, QString(), -1};
                // An input without a value returns as an empty text. If it is one of the group's
                // own fields, its display name and index are taken over; names are unique there,
                // so the first match is enough.
                if (!value.isValid()) {
                    inputs.insert(name, QString(""));
                    for (const State::Node::GroupField& own : node.inputGroupFields)
                        if (own.name == name) {
                            field = own;
                            break;
                        }
                } else if (value.userType() == qMetaTypeId<Vellora::ResourceId>()) {
                    // The file holds no picture: a value naming one names none.
                    inputs.insert(name, QVariant::fromValue(Vellora::ResourceId()));
                } else if (value.userType() == QMetaType::UInt && value.toUInt() <= 2147483647u) {
                    inputs.insert(name, int(value.toUInt()));
                } else {
                    inputs.insert(name, value);
                }
                fields.push_back(field);
            }
            // The sort must be stable so that fields of equal index stay in name order. From "0"
            // with index 3, "1" with -2 and "image" with -1 it makes "1", "image", "0".
            std::stable_sort(fields.begin(), fields.end(),
                             [](const auto& a, const auto& b) { return a.index < b.index; });
            node.inputs = inputs;
            node.inputGroupFields = fields;
            std::stable_sort(node.outputGroupFields.begin(), node.outputGroupFields.end(),
                             [](const auto& a, const auto& b) { return a.index < b.index; });
            // Outputs are rebuilt from the output fields alone, without values, so a node without
            // such fields ends up with none.
            node.outputs.clear();
            for (const State::Node::GroupField& field : node.outputGroupFields)
                node.outputs.insert(field.name, QVariant());
        }
        // One number that is not finite resets the whole rectangle to zeros. The comparison at the
        // end depends on this too, because NaN is not equal even to itself.
        for (QRectF* view : {&state.graphView, &state.canvasView})
            if (!std::isfinite(view->x()) || !std::isfinite(view->y()) || !std::isfinite(view->width())
                || !std::isfinite(view->height()))
                *view = QRectF(0, 0, 0, 0);
        return state;
    }

private:
    // Both ends are included, so pick(0, 3) has four results and "== 0" on it is true one time in
    // four.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    QString type()
    {
        // None of these is "group", because afterLoad tells groups from other nodes by the type
        // alone.
        const char* types[] = {"sample", "blur", "open", "vellora.paint"};
        return types[pick(0, 3)];
    }

    // Every class of code point a text can hold: blanks, markup and line
    // ends, controls (NUL included), unpaired surrogates, the non-characters
    // U+FFFE and U+FFFF, astral characters and non-characters.
    QString text()
    {
        // Built once, at the first call. The letters are split at "|", which is why that sign
        // itself is not among them.
        static const QStringList alphabet = [] {
            QStringList letters =
                QString::fromUtf8(" |\t|\n|\r|<|>|&|\"|'|=|;|.|-|_|0|7|9|a|X|\xc3\xa4|\xe5\x86\x99|\xf0\x9f\x93\xb7").split('|');
            // These are single UTF-16 units that cannot be written in a UTF-8 literal with
            // certainty of arriving as they are. Two drawn in a row, such as 0xd800 and then
            // 0xdc00, can also happen to form a valid pair.
            for (const char16_t unit : {0x0, 0x1, 0x8, 0xb, 0x1f, 0x7f, 0xd800, 0xdbff, 0xdc00, 0xdfff, 0xfffe, 0xffff})
                letters.append(QString(QChar(unit)));
            letters.append(QString::fromUcs4(U"\U0010FFFF"));
            letters.append(QString::fromUcs4(U"\U0001FFFE"));
            return letters;
        }();
        QString result;
        for (int i = pick(0, 12); i > 0; --i)
            result += alphabet[pick(0, alphabet.size() - 1)];
        return result;
    }

    QString inputName()
    {
        // "cache_image" is there because afterLoad expects such inputs to be dropped, also with a
        // digit behind it. "a b" puts a blank into a name.
        const char* names[] = {"image", "Amount", "cache_image", "color_profile", "mask", "Radius_2", "a b"};
        return names[pick(0, 6)] + (pick(0, 1) ? QString::number(pick(0, 9)) : QString());
    }

    double real()
    {
        // Four kinds of numbers: whole ones, fractions, values scaled by up to 2 to the power of
        // 1000 either way, and the smallest subnormal ones. The last two fail quickly if too few
        // digits are written or tiny values are rounded to zero. None is infinite or NaN.
        switch (pick(0, 3)) {
        case 0:
            return double(pick(-1000, 1000));
        case 1:
            return std::uniform_real_distribution<double>(-1.0, 1.0)(m_random);
        case 2:
            return std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(m_random), pick(-1000, 1000));
        default:
            return std::numeric_limits<double>::denorm_min() * pick(1, 5);
        }
    }

    QRectF rectangle()
    {
        // One rectangle in ten has a NaN, which leads to the zero rectangle in afterLoad.
        if (pick(0, 9) == 0)
            return QRectF(real(), std::numeric_limits<double>::quiet_NaN(), real(), real());
        return QRectF(real(), real(), real(), real());
    }

    // A value of a built-in type as its codec leaves it, so that values the
    // readers would bring into shape are not compared against their originals.
    template <typename T>
    QVariant settled(const char* key, const T& raw)
    {
        // Finds the codec by its XML name, saves the raw value into an element and loads it back
        // at once. What comes out has been through the reader already, so a second trip through a
        // file should not change it. A name without a codec gives a variant without a value.
        const Vellora::PluginTypes types = BuiltInValueTypes();
        for (const Vellora::PluginTypes::TypeInfo& type : types.types) {
            if (type.xmlName != key)
                continue;
            QDomDocument document;
            QDomElement element = document.createElement("input");
            type.save(document, element, QVariant::fromValue(raw));
            return type.load(element, QString(), "1");
        }
        return QVariant();
    }

    QVariant value()
    {
        // Cases 7 and 8 share their code, so curves come twice as often as the other kinds, and 14
        // falls to the default, an input without a value.
        switch (pick(0, 14)) {
        case 0:
            return int(m_random());
        case 1:
            // The random shift gives numbers of all sizes. Only without a shift can the value
            // exceed 2147483647 and stay unsigned after a load, so both sides of that border
            // occur.
            return uint(m_random() >> pick(0, 31));
        case 2:
            return text();
        case 3:
            return pick(0, 1) == 1;
        case 4: {
            QByteArray bytes;
            for (int i = pick(0, 40); i > 0; --i)
                bytes.append(char(pick(0, 255)));
            return bytes;
        }
        case 5:
            return QPointF(real(), real());
        case 6:
            return real();
        case 7:
        case 8: {
            Vellora::Curve curve;
            // Between two and six points in no particular order, possibly with the same x twice.
            // That is why the result goes through settled before it is compared.
            for (int i = pick(2, 6); i > 0; --i)
                curve.push_back({pick(0, 65535), pick(0, 65535)});
            if (pick(0, 1))
                return settled("curve", curve);
            // One of the four curves is left empty on purpose, so that the codec meets an empty
            // curve between filled ones.
            return settled("curves", Vellora::Curves{curve, curve, {}, curve});
        }
        case 9:
            return QVariant::fromValue(Vellora::PrecisionRangeSlider::RangeValue{text(), text()});
        case 10:
            return QVariant::fromValue(
                Vellora::Color(quint16(pick(0, 65535)), quint16(pick(0, 65535)), quint16(pick(0, 65535)),
                               quint16(pick(0, 65535))));
        case 11: {
            // Positions are drawn unordered and the list may be empty, so these stops go through
            // their codec first as well.
            Vellora::GradientStops stops;
            for (int i = pick(0, 4); i > 0; --i)
                stops.push_back({float(std::uniform_real_distribution<double>(0, 1)(m_random)),
                                 quint16(pick(0, 65535)), 7, 8, 9});
            return settled("gradient_stops", stops);
        }
        case 12:
            return QVariant::fromValue(Vellora::ResourceId(m_random()));
        case 13: {
            Vellora::TransformMatrix matrix;
            for (int i = 0; i < 9; ++i)
                matrix.data()[i] = real();
            return QVariant::fromValue(matrix);
        }
        default:
            return QVariant();
        }
    }

    std::mt19937 m_random;
};

// The size is asserted first because the loop uses one index for both lists. A failed assertion
// leaves only this function; the caller goes on with its other comparisons.
void expectSameFields(const std::vector<State::Node::GroupField>& a, const std::vector<State::Node::GroupField>& b,
                      const std::string& where)
{
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name) << where << " " << i;
        EXPECT_EQ(a[i].displayName, b[i].displayName) << where << " " << i;
        EXPECT_EQ(a[i].index, b[i].index) << where << " " << i;
    }
}

// Nodes are compared by position, so their order has to survive as well as their content. The
// node's id goes into each message, because the position alone says little about a random project.
void expectSameState(const State& actual, const State& expected)
{
    ASSERT_EQ(actual.nodes.size(), expected.nodes.size());
    for (std::size_t n = 0; n < actual.nodes.size(); ++n) {
        const State::Node& a = actual.nodes[n];
        const State::Node& e = expected.nodes[n];
        const std::string where = "node " + std::to_string(e.id);
        EXPECT_EQ(a.id, e.id) << where;
        EXPECT_EQ(a.type, e.type) << where;
        EXPECT_EQ(a.position, e.position) << where;
        EXPECT_EQ(a.selectionOrder, e.selectionOrder) << where;
        EXPECT_EQ(a.children, e.children) << where;
        EXPECT_EQ(a.header, e.header) << where;
        EXPECT_EQ(a.expanded, e.expanded) << where;
        expectSameFields(a.inputGroupFields, e.inputGroupFields, where + " inputs");
        expectSameFields(a.outputGroupFields, e.outputGroupFields, where + " outputs");
        EXPECT_EQ(a.outputs.keys().size(), e.outputs.keys().size()) << where;
        // Equal sizes together with each expected name being found mean that both have the same
        // names, so no loop in the other direction is needed.
        ASSERT_EQ(a.inputs.size(), e.inputs.size()) << where;
        for (auto it = e.inputs.constBegin(); it != e.inputs.constEnd(); ++it) {
            ASSERT_TRUE(a.inputs.contains(it.key())) << where << " " << it.key().toStdString();
            const QVariant& value = a.inputs[it.key()];
            // The type is checked separately, so that a value which returns as another type is
            // reported even if the comparison below should take the two as equal.
            EXPECT_EQ(value.userType(), it.value().userType()) << where << " " << it.key().toStdString();
            EXPECT_TRUE(QVariantUtility::compare(value, it.value()))
                << where << " " << it.key().toStdString() << ": " << value.toString().toStdString() << " / "
                << it.value().toString().toStdString();
            // Real numbers exactly, not merely within the comparison's tolerance.
            if (value.userType() == QMetaType::Double) {
                EXPECT_EQ(value.toDouble(), it.value().toDouble()) << where;
            }
        }
    }
    EXPECT_EQ(actual.connections, expected.connections);
    EXPECT_EQ(actual.primaryNodeId, expected.primaryNodeId);
    EXPECT_EQ(actual.secondaryNodeId, expected.secondaryNodeId);
    EXPECT_EQ(actual.graphView, expected.graphView);
    EXPECT_EQ(actual.canvasView, expected.canvasView);
}

} // namespace

// Runs forty random projects through save and load and compares each with what
// RandomProject::afterLoad expects. A second and a third save then show that the form reached
// after the first load no longer changes.
TEST(FileManager, RandomSnapshotsOfEveryValueTypeSurviveSaveAndLoad)
{
    const FileManager files(VelloraTest::BuiltInRegistry().release());
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        // The seed is named with each failure, and the same seed builds the same project again.
        SCOPED_TRACE("seed " + std::to_string(seed));
        const State state = RandomProject(seed).make();
        const std::string path = (root() + "/random.vellora").toStdString();
        ASSERT_EQ(files.save(path, state, {}), 0);
        State back;
        std::vector<std::vector<unsigned char>> profiles;
        ResourceEngine::ResourceMap records;
        std::vector<FileManagerMessage> messages;
        // Loading must print nothing, whatever characters or numbers the file holds. Output is
        // captured only around the load.
        VelloraTest::StandardOutputCapture output;
        ASSERT_TRUE(files.load(path, back, profiles, records, messages));
        EXPECT_EQ(output.finish(), QByteArray());
        // One message for each value naming a picture.
        const int resourceType = qMetaTypeId<Vellora::ResourceId>();
        std::size_t pictures = 0;
        // Counts by the rules used in afterLoad: inputs beginning with "cache_" are not saved, and
        // id 0 names no picture. The store holds none of the random ids, so each value counted
        // should bring one message.
        for (const State::Node& node : state.nodes)
            for (auto value = node.inputs.begin(); value != node.inputs.end(); ++value)
                pictures += !value.key().startsWith("cache_") && value->userType() == resourceType
                    && value->value<Vellora::ResourceId>().value != 0;
        EXPECT_EQ(messages.size(), pictures);
        for (const FileManagerMessage& message : messages)
            EXPECT_EQ(message.type, FileManagerMessage::MissingPicture);
        expectSameState(back, RandomProject::afterLoad(state));
        // From the first open on, every save writes the same file: a save
        // and an open are a fixed point.
        const std::string again = (root() + "/again.vellora").toStdString();
        // The first file is not part of this comparison, because the first load still changes
        // things: unsigned numbers become int, selections are dropped and fields are sorted. The
        // file saved from the loaded state is compared with the one saved after opening that file
        // again.
        ASSERT_EQ(files.save(again, back, {}), 0);
        State backAgain;
        ASSERT_TRUE(files.load(again, backAgain, profiles, records, messages));
        const std::string third = (root() + "/third.vellora").toStdString();
        ASSERT_EQ(files.save(third, backAgain, {}), 0);
        EXPECT_EQ(VelloraTest::ReadBytes(QString::fromStdString(third)),
                  VelloraTest::ReadBytes(QString::fromStdString(again)));
    }
}
