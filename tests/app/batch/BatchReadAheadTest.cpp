// Whether the batch reads its next input while it writes: only where the
// next picture fits beside the one in hand within the memory the program
// allows its images (the preferences' limit) and within the process's
// address space; never for what is no picture of an allowed size. Inputs are
// made by ImageMagick; the address-space limit binds a child process alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include "app/batch/BatchReadAhead.h"
#include "core/image/Image.h"
#include "tests/app/engine/SchedulerFixtures.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/AddressSpace.h"
#include "tests/support/TestEnvironment.h"

namespace {

using VelloraTest::temporaryRoot;

QString makeImage(const QString& name, const QString& size, const QStringList& options = {})
{
    const QString path = QDir(temporaryRoot()).filePath(name);
    const QString convert = Fixtures::toolPath(QStringLiteral("convert"));
    if (convert.isEmpty() || !Fixtures::run(convert, QStringList{"-size", size, "gradient:red-blue"} + options
                                                         + QStringList{path}))
        return QString();
    return path;
}

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

TEST(BatchReadAhead, OnlyWhatFitsWithinTheProgramsLimits)
{
    // 2000 x 1000: 16 000 000 bytes of pixels, a little over 15 MiB.
    const QString png = makeImage("next.png", "2000x1000");
    // ImageMagick writes a TIFF's directory after its strips, at the end.
    const QString tiff = makeImage("next.tif", "2000x1000", {"-compress", "zip"});
    if (png.isEmpty() || tiff.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";
    const QString text = QDir(temporaryRoot()).filePath("words.jpg");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture at all\n");
    }
    const QString folder = QDir(temporaryRoot()).filePath("folder.png");
    ASSERT_TRUE(QDir().mkpath(folder));

    const struct {
        const char* name;
        QString path;
        int limitMiB; // the preferences' memory limit
        std::uint64_t inHand;
        bool fits;
    } cases[] = {
        {"a PNG within the limit", png, 4096, 16 * MiB, true},
        {"a TIFF, its directory at the end", tiff, 4096, 16 * MiB, true},
        {"the next picture alone over the limit", png, 15, 0, false},
        {"with the picture in hand over the limit", png, 40, 32 * MiB, false},
        {"just within the limit", png, 48, 16 * MiB, true},
        {"no picture", text, 4096, 0, false},
        {"a folder", folder, 4096, 0, false},
        {"nothing there", QDir(temporaryRoot()).filePath("gone.png"), 4096, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelloraTest::setMemoryLimit(c.limitMiB, "Megabytes");
        EXPECT_EQ(BatchReadAheadFits(c.path.toStdString(), c.inHand), c.fits);
    }
}

// Pixels the process already holds count against the limit.
TEST(BatchReadAhead, PicturesHeldNowCount)
{
    const QString png = makeImage("next.png", "2000x1000");
    if (png.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";
    VelloraTest::setMemoryLimit(40, "Megabytes");
    ASSERT_TRUE(BatchReadAheadFits(png.toStdString(), 16 * MiB));
    const Vellora::Image held(2000, 1000);
    ASSERT_NE(held.data, nullptr);
    EXPECT_FALSE(BatchReadAheadFits(png.toStdString(), 16 * MiB));
}

// An address space without room for the reading (the file, the picture,
// the decoder's buffers and the thread) beside the picture in hand takes no
// read ahead, whatever the preferences allow. In a child process, which the
// limit binds alone.
TEST(BatchReadAhead, TheAddressSpaceLimitCounts)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    const QString png = makeImage("next.png", "2000x1000");
    if (png.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";
    VelloraTest::setMemoryLimit(4096, "Megabytes");
    ASSERT_TRUE(BatchReadAheadFits(png.toStdString(), 16 * MiB));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!VelloraTest::LimitAddressSpaceGrowth(64 * MiB))
            ::_exit(3);
        ::_exit(BatchReadAheadFits(png.toStdString(), 16 * MiB) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), 3) << "no address-space limit";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

} // namespace
