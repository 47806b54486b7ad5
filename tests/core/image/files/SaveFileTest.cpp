// The save file on real folders: what is at the target before (nothing, a
// file, a link to a file elsewhere, a dangling link, a folder), what is there
// after a commit or a discard, what happened to the link's target, the
// permissions, owner and group of the temporary file while it is written and
// of the file afterwards, access lists, a folder that cannot be read, a file
// system that refuses chmod and chown, and that no temporary file is left.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/image/files/SaveFile.h"
#include "tests/support/FuseFolder.h"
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
    // A folder at the name is refused before anything is written.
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

// The one name beside the target that is not the target: the temporary file.
QString temporaryBeside(const QString& target)
{
    const QFileInfo info(target);
    const QStringList names = namesIn(info.path()).filter(QRegularExpression(
        "^" + QRegularExpression::escape(info.fileName()) + "\\.[A-Za-z0-9]{6}$"));
    return names.size() == 1 ? info.path() + "/" + names.first() : QString();
}

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Owner& other) const { return uid == other.uid && gid == other.gid; }
};

Owner ownerOf(const QString& path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return {status.st_uid, status.st_gid};
}

// The temporary file is 0600 from its creation, whatever the target's
// permissions and the umask: nothing written can be read by anyone else
// before the commit. At the commit it takes the target's permission bits
// (setgid included), owner and group; a new name gets 0666 less the umask.
TEST(SaveFile, PrivateWhileWrittenThenTheTargetsModeOwnerAndGroup)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        mode_t existing; // 0: no file at the name
        bool otherOwner; // the file belongs to 1000:1000 (root only)
        mode_t umask;
        mode_t after;
    } cases[] = {
        {"a new name", 0, false, 022, 0644},
        {"a new name, umask 077", 0, false, 077, 0600},
        {"a new name, umask 002", 0, false, 002, 0664},
        {"a private file", 0600, false, 022, 0600},
        {"a file everyone reads", 0644, false, 077, 0644},
        {"a setgid file of another owner", 02755, true, 022, 02755},
        {"a private file of another owner", 0600, true, 022, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && !root)
            continue;
        const QString folder = inRoot(QString::fromLatin1(c.name).replace(' ', '-').remove(','));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString target = folder + "/target";
        Owner owner = ownerOf(folder);
        if (c.existing) {
            ASSERT_TRUE(writeBytes(target, "old"));
            if (c.otherOwner) {
                owner = {1000, 1000};
                ASSERT_EQ(::chown(QFile::encodeName(target).constData(), owner.uid, owner.gid), 0);
            }
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.existing), 0);
        }
        const mode_t umask = ::umask(c.umask);
        Vellora::SaveFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_EQ(file.device()->write("written"), 7);
        ASSERT_TRUE(file.device()->flush());
        const QString temporary = temporaryBeside(target);
        ASSERT_FALSE(temporary.isEmpty()) << namesIn(folder).join(' ').toStdString();
        EXPECT_EQ(modeOf(temporary), mode_t(S_IFREG | 0600)) << "private mid-write";
        if (c.existing) {
            EXPECT_EQ(modeOf(target) & 07777, c.existing) << "the target is untouched mid-write";
        }
        EXPECT_TRUE(file.commit());
        ::umask(umask);
        EXPECT_EQ(modeOf(target), mode_t(S_IFREG | c.after));
        EXPECT_TRUE(ownerOf(target) == owner);
        EXPECT_EQ(bytesOf(target), QByteArray("written"));
        EXPECT_EQ(namesIn(folder), QStringList{"target"});
    }
}

// A folder its user may write into but not read (0333; 1733 as a shared drop
// folder is): the folder cannot be opened to sync it after the rename, and the
// save, done, is reported done. Root reads any folder, so this process gives
// root up.
TEST(SaveFile, AFolderThatCannotBeReadIsSavedInto)
{
    QString why;
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();
    for (const mode_t mode : {mode_t(0333), mode_t(01733)}) {
        SCOPED_TRACE(mode);
        const QString folder = inRoot(QString("drop-%1").arg(mode, 0, 8));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(writeBytes(folder + "/kept", "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        for (const char* name : {"kept", "new"}) {
            Vellora::SaveFile file(folder + "/" + name);
            ASSERT_TRUE(file.open()) << std::strerror(file.error());
            ASSERT_EQ(file.device()->write("written"), 7);
            EXPECT_TRUE(file.commit()) << name << ": " << std::strerror(file.error());
            EXPECT_EQ(file.error(), 0) << name;
        }
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        EXPECT_EQ(namesIn(folder), (QStringList{"kept", "new"}));
        EXPECT_EQ(bytesOf(folder + "/kept"), "written");
        EXPECT_EQ(bytesOf(folder + "/new"), "written");
    }
}

// The access list of a file, in its long text form; empty when there is none to read.
QString accessListOf(const QString& path)
{
    const acl_t list = acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
    if (!list)
        return QString();
    char* text = acl_to_any_text(list, nullptr, ',', TEXT_ABBREVIATE);
    const QString result = QString::fromLatin1(text);
    acl_free(text);
    acl_free(list);
    return result;
}

bool setAccessList(const QString& path, acl_type_t type, const char* text)
{
    const acl_t list = acl_from_text(text);
    const bool set = list && acl_set_file(QFile::encodeName(path).constData(), type, list) == 0;
    if (list)
        acl_free(list);
    return set;
}

// A file replaced keeps its access list, a plain file stays plain in a folder
// whose default list the temporary file took, and a new name gets what a
// plain create gives in its folder: with a default list, that list cut to
// 0666 whatever the umask. Skipped where the file system keeps no access lists.
TEST(SaveFile, AccessListsAreKeptOrTakenAsACreateTakesThem)
{
    const QString probe = inRoot("probe");
    ASSERT_TRUE(writeBytes(probe, ""));
    if (!setAccessList(probe, ACL_TYPE_ACCESS, "u::rw-,g::r--,u:nobody:rw-,m::rw-,o::---"))
        GTEST_SKIP() << "the file system keeps no access lists: " << std::strerror(errno);

    const struct {
        const char* name;
        const char* folderDefault; // null: none
        const char* existing;      // the target's list; "" a plain 0640 file; null: a new name
        mode_t umask;
    } cases[] = {
        {"a file with a named user", nullptr, "u::rw-,g::r--,u:nobody:rw-,m::rw-,o::---", 022},
        {"a plain file under a default list", "u::rwx,g::r-x,u:nobody:rwx,m::rwx,o::r-x", "", 022},
        {"a new name under a default list", "u::rwx,g::r-x,u:nobody:rw-,m::rwx,o::r-x", nullptr, 022},
        {"a new name under a default list without mask", "u::rw-,g::r--,o::r--", nullptr, 077},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = inRoot(QString::fromLatin1(c.name).replace(' ', '-'));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.folderDefault) {
            ASSERT_TRUE(setAccessList(folder, ACL_TYPE_DEFAULT, c.folderDefault));
        }
        const QString target = folder + "/target";
        if (c.existing) {
            ASSERT_TRUE(writeBytes(target, "old"));
            if (*c.existing) {
                ASSERT_TRUE(setAccessList(target, ACL_TYPE_ACCESS, c.existing));
            } else {
                ASSERT_TRUE(setAccessList(target, ACL_TYPE_ACCESS, "u::rw-,g::r--,o::---"));
            }
        }
        const mode_t umask = ::umask(c.umask);
        // What creating the name would give, beside it.
        QString plainList;
        mode_t plainMode = 0;
        if (!c.existing) {
            const QString plain = folder + "/plain";
            const int descriptor = ::open(QFile::encodeName(plain).constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            ASSERT_GE(descriptor, 0);
            ::close(descriptor);
            plainList = accessListOf(plain);
            plainMode = modeOf(plain);
            QFile::remove(plain);
        }
        const QString before = accessListOf(target);
        const mode_t beforeMode = modeOf(target);
        const bool saved = save(target, "written");
        ::umask(umask);
        ASSERT_TRUE(saved);
        EXPECT_EQ(bytesOf(target), "written");
        if (c.existing) {
            EXPECT_EQ(accessListOf(target), before);
            EXPECT_EQ(modeOf(target), beforeMode);
            EXPECT_EQ(acl_extended_file(QFile::encodeName(target).constData()), *c.existing ? 1 : 0);
        } else {
            EXPECT_EQ(accessListOf(target), plainList);
            EXPECT_EQ(modeOf(target), plainMode);
        }
        EXPECT_EQ(namesIn(folder), QStringList{"target"});
    }
}

// A folder at the name is said when the file is opened, before anything is
// written: errno and error() are EISDIR, and nothing appears beside it. A
// link to a folder is a name like any other (above).
TEST(SaveFile, AFolderAtTheNameFailsWhenOpened)
{
    const QString folder = inRoot("folder");
    ASSERT_TRUE(QDir().mkpath(folder + "/target/inside"));
    Vellora::SaveFile file(folder + "/target");
    errno = 0;
    EXPECT_FALSE(file.open());
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(file.error(), EISDIR);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(namesIn(folder), QStringList{"target"});
    EXPECT_EQ(namesIn(folder + "/target"), QStringList{"inside"});
}

// On a file system that refuses chmod and chown with ENOSYS (FAT through
// FUSE) an existing file is replaced and a new one written all the same,
// keeping the private mode they were written with. What the file system is
// asked, in order: the temporary file created 0600 and written, its mode and
// owner (refused), its sync, the rename over the name, then the folder's sync.
TEST(SaveFile, WhereChmodIsRefusedTheFileIsSyncedRenamedAndItsFolderSynced)
{
    REQUIRE_FUSE_FOLDER(fuse, "fat");
    ASSERT_TRUE(writeBytes(fuse.backing() + "/kept", "old"));
    ASSERT_EQ(::chown(QFile::encodeName(fuse.backing() + "/kept").constData(), 1000, 1000), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(fuse.backing() + "/kept").constData(), 0644), 0);

    for (const QString name : {"kept", "new"}) {
        SCOPED_TRACE(name.toStdString());
        const int first = fuse.operations().size();
        Vellora::SaveFile file(fuse.path() + "/" + name);
        ASSERT_TRUE(file.open()) << std::strerror(file.error());
        ASSERT_EQ(file.device()->write("written"), 7);
        EXPECT_TRUE(file.commit()) << std::strerror(file.error());
        EXPECT_EQ(bytesOf(fuse.backing() + "/" + name), QByteArray("written"));
        EXPECT_EQ(modeOf(fuse.backing() + "/" + name), mode_t(S_IFREG | 0600));

        QStringList asked = fuse.operations().mid(first);
        ASSERT_FALSE(asked.isEmpty());
        const QString temporary = asked.first().section(' ', 1, 1);
        EXPECT_TRUE(temporary.startsWith(name + ".")) << temporary.toStdString();
        // The owner is asked for where it differs (the backing file is 1000's); refused, it stays.
        const QStringList owners = asked.filter(QRegularExpression("^chown "));
        EXPECT_EQ(owners.isEmpty(), name == "new") << asked.join('\n').toStdString();
        for (const QString& line : owners)
            asked.removeOne(line);
        const mode_t mode = name == "kept" ? 0644 : 0666 & ~currentUmask();
        const QStringList expected = {"create " + temporary + " 0600", "write " + temporary,
                                      "chmod " + temporary + QStringLiteral(" %1").arg(mode, 4, 8, QLatin1Char('0'))
                                          + " refused",
                                      "fsync " + temporary, "rename " + temporary + " " + name, "fsyncdir"};
        EXPECT_EQ(asked, expected) << asked.join('\n').toStdString();
    }
    EXPECT_EQ(namesIn(fuse.backing()), (QStringList{"kept", "new"}));
}

} // namespace
