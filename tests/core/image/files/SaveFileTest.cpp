// The save file on real folders: what is at the target before (nothing, a
// file, a link to a file elsewhere, a dangling link, a folder), what is there
// after a commit or a discard, what happened to the link's target, the
// permissions of the written file, and that no temporary file is left.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "core/image/files/SaveFile.h"
#include "tests/support/Privileges.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

namespace {

using VelloraTest::temporaryRoot;

QString inRoot(const QString& name) { return temporaryRoot() + QLatin1Char('/') + name; }

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every name in a folder, hidden and dangling ones included.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool save(const QString& path, const QByteArray& bytes)
{
    Vellora::SaveFile file(path);
    return file.open() && file.device()->write(bytes) == bytes.size() && file.commit();
}

// What "out/target" is before the write.
enum class Before { Nothing, File, LinkToFile, DanglingLink, LinkToFolder };

// A folder "out" whose target name is prepared by each case, beside a folder
// "elsewhere" that links may point into.
TEST(SaveFile, TheTargetNameIsReplacedNeverWhatALinkPointsTo)
{
    const struct {
        const char* name;
        Before before;
    } cases[] = {
        {"nothing", Before::Nothing},
        {"file", Before::File},
        {"link to a file elsewhere", Before::LinkToFile},
        {"dangling link", Before::DanglingLink},
        {"link to a folder", Before::LinkToFolder},
    };
    const mode_t fresh = 0666 & ~currentUmask();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = inRoot(QString::fromLatin1(c.name).replace(' ', '-'));
        const QString out = folder + "/out";
        const QString elsewhere = folder + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(out));
        ASSERT_TRUE(QDir().mkpath(elsewhere + "/folder"));
        ASSERT_TRUE(writeBytes(elsewhere + "/existing", "keep"));
        ASSERT_TRUE(QFile::setPermissions(elsewhere + "/existing", QFile::ReadOwner | QFile::WriteOwner));
        const QString target = out + "/target";
        switch (c.before) {
        case Before::Nothing:
            break;
        case Before::File:
            ASSERT_TRUE(writeBytes(target, "old"));
            ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
            break;
        case Before::LinkToFile:
            ASSERT_EQ(::symlink("../elsewhere/existing", QFile::encodeName(target).constData()), 0);
            break;
        case Before::DanglingLink:
            ASSERT_EQ(::symlink("../elsewhere/new", QFile::encodeName(target).constData()), 0);
            break;
        case Before::LinkToFolder:
            ASSERT_EQ(::symlink("../elsewhere/folder", QFile::encodeName(target).constData()), 0);
            break;
        }

        ASSERT_TRUE(save(target, "written"));
        EXPECT_EQ(namesIn(out), QStringList{"target"}) << "no temporary file left";
        EXPECT_TRUE(S_ISREG(modeOf(target)));
        EXPECT_EQ(bytesOf(target), QByteArray("written"));
        // A replaced file keeps its bits; a new name or a replaced link gets a new file's.
        EXPECT_EQ(modeOf(target) & 0777, c.before == Before::File ? mode_t(0640) : fresh);
        // Nothing elsewhere was written, created or changed.
        EXPECT_EQ(namesIn(elsewhere), (QStringList{"existing", "folder"}));
        EXPECT_EQ(bytesOf(elsewhere + "/existing"), QByteArray("keep"));
        EXPECT_EQ(modeOf(elsewhere + "/existing") & 0777, mode_t(0600));
        EXPECT_TRUE(namesIn(elsewhere + "/folder").isEmpty());
    }
}

// A discard, a destruction without commit and a commit that cannot rename
// leave the target as it was and no temporary file.
TEST(SaveFile, WhatIsNotCommittedLeavesTheTargetAlone)
{
    const QString folder = inRoot("case");
    const QString out = folder + "/out";
    ASSERT_TRUE(QDir().mkpath(out + "/a-folder"));
    const QString kept = out + "/kept";
    ASSERT_TRUE(writeBytes(kept, "old"));
    {
        Vellora::SaveFile file(kept);
        ASSERT_TRUE(file.open());
        EXPECT_TRUE(file.open()) << "opening an open file does nothing";
        file.device()->write("half");
        file.discard();
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(file.commit());
    }
    {
        Vellora::SaveFile file(kept);
        ASSERT_TRUE(file.open());
        file.device()->write("half");
    }
    // rename() will not put a file over a folder.
    EXPECT_FALSE(save(out + "/a-folder", "written"));
    EXPECT_EQ(bytesOf(kept), QByteArray("old"));
    EXPECT_EQ(namesIn(out), (QStringList{"a-folder", "kept"}));
    EXPECT_TRUE(namesIn(out + "/a-folder").isEmpty());

    Vellora::SaveFile missing(folder + "/no/such/folder/file");
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.commit());
    Vellora::SaveFile empty{QString()};
    EXPECT_FALSE(empty.open());
    Vellora::SaveFile nul(folder + "/cut" + QChar(0) + "short");
    EXPECT_FALSE(nul.open());
    EXPECT_EQ(namesIn(folder), QStringList{"out"});
}

// A read-only file in a folder that may be written is kept, as it would be
// by writing into it. Root writes anyway, so this process gives root up.
TEST(SaveFile, AReadOnlyFileIsNotReplaced)
{
    QString why;
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();
    const QString path = inRoot("kept.png");
    ASSERT_TRUE(writeBytes(path, "old"));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    Vellora::SaveFile file(path);
    errno = 0;
    EXPECT_FALSE(file.open());
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(bytesOf(path), "old");
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"kept*"}, QDir::Files | QDir::Hidden), QStringList({"kept.png"}));
}

// A name as long as the file system takes is written, though its temporary
// name beside it would be longer; a longer one fails before anything is written.
TEST(SaveFile, NamesUpToTheLongestTheFileSystemTakes)
{
    const long longest = ::pathconf(QFile::encodeName(temporaryRoot()).constData(), _PC_NAME_MAX);
    ASSERT_GT(longest, 8);
    const QString fits = inRoot(QString(int(longest) - 4, QLatin1Char('n')) + ".png");
    EXPECT_TRUE(save(fits, "new"));
    EXPECT_EQ(bytesOf(fits), "new");

    const QString tooLong = inRoot(QString(int(longest) - 3, QLatin1Char('m')) + ".png");
    Vellora::SaveFile file(tooLong);
    errno = 0;
    EXPECT_FALSE(file.open());
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"m*"}, QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
