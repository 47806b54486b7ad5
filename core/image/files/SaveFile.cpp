#include "core/image/files/SaveFile.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vellora {

namespace {

// "<target>.<six random letters>", its name cut where the file system's
// longest name needs it, made with O_EXCL: never an existing file, nor a link
// placed there in the meantime. 0600 from the start: no one else may read
// what is written, whatever the umask and whatever the target allows.
int createBeside(const QByteArray& target, long nameMax, QByteArray& temporaryPath)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const int slash = target.lastIndexOf('/');
    const QByteArray name = target.mid(slash + 1);
    const QByteArray stem = target.left(slash + 1) + name.left(int(std::max(1L, nameMax - 7)));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray path = stem + '.';
        for (int i = 0; i < 6; ++i)
            path += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (descriptor >= 0) {
            temporaryPath = path;
            return descriptor;
        }
        if (errno != EEXIST && errno != EINTR)
            return -1;
    }
    return -1;
}

QByteArray folderOf(const QByteArray& target)
{
    const int slash = target.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
}

// The longest file name the folder of `target` takes.
long longestName(const QByteArray& target)
{
    const long longest = ::pathconf(folderOf(target).constData(), _PC_NAME_MAX);
    return longest > 0 ? longest : NAME_MAX;
}

// The process's umask, read without setting it: umask() would change it for
// every thread while it is read.
mode_t processUmask()
{
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned int value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return mask;
}

// Frees an access list on every way out.
struct AccessList {
    acl_t list = nullptr;
    explicit AccessList(acl_t made) : list(made) {}
    ~AccessList()
    {
        if (list)
            acl_free(list);
    }
    AccessList(const AccessList&) = delete;
    AccessList& operator=(const AccessList&) = delete;
};

void removeExecute(acl_entry_t entry)
{
    acl_permset_t permissions = nullptr;
    if (acl_get_permset(entry, &permissions) == 0 && acl_delete_perm(permissions, ACL_EXECUTE) == 0)
        acl_set_permset(entry, permissions);
}

// What creating a file of mode 0666 in `folder` gives it when the folder has
// a default access list: that list, with the owner, the other users and the
// group class (the mask, or the owning group without one) cut to the mode's
// bits; the umask does not apply. False when the folder has no default list
// or the file system keeps none.
bool giveNewFilesAccessList(int descriptor, const QByteArray& folder)
{
    AccessList defaults(acl_get_file(folder.constData(), ACL_TYPE_DEFAULT));
    if (!defaults.list || acl_entries(defaults.list) <= 0)
        return false;
    bool masked = false;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(defaults.list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        masked = masked || (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK);
    }
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(defaults.list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0)
            continue;
        if (tag == ACL_USER_OBJ || tag == ACL_OTHER || tag == ACL_MASK || (tag == ACL_GROUP_OBJ && !masked))
            removeExecute(entry);
    }
    return acl_set_fd(descriptor, defaults.list) == 0;
}

// Gives the temporary file what the file at the target has: owner, group,
// access list and permission bits (the owner first: a change of owner clears
// setuid and setgid, and the access list names the owning group). A new
// name, or a link, gets what a new file there would get. What the system or
// the file system refuses is left as it is: the file stays at least as
// private as it was written.
void takeTargetsMode(int descriptor, const QByteArray& target)
{
    struct stat existing {};
    if (::lstat(target.constData(), &existing) != 0 || !S_ISREG(existing.st_mode)) {
        if (!giveNewFilesAccessList(descriptor, folderOf(target)))
            ::fchmod(descriptor, 0666 & ~processUmask());
        return;
    }
    struct stat own {};
    if (::fstat(descriptor, &own) == 0 && (own.st_uid != existing.st_uid || own.st_gid != existing.st_gid)) {
        // Only root gives a file away; an owner may still give it a group of theirs.
        if (::fchown(descriptor, existing.st_uid, existing.st_gid) != 0 && own.st_gid != existing.st_gid)
            ::fchown(descriptor, uid_t(-1), existing.st_gid);
    }
    // The target's list, also a plain one: it replaces any the temporary file
    // took from the folder's default list.
    const AccessList list(acl_get_file(target.constData(), ACL_TYPE_ACCESS));
    if (list.list)
        acl_set_fd(descriptor, list.list);
    // The bits agree with the list (the group's are its mask); setuid,
    // setgid and sticky come only from here.
    ::fchmod(descriptor, existing.st_mode & 07777);
}

// After a rename, the folder holds the new name only once it is synced too.
// A folder this process may write but not read cannot be opened (`folder` is
// -1): the file system is synced through the file (`file`) instead. A file
// system that cannot sync a folder has nothing to sync. The rename is done
// either way: what the sync says changes nothing of the save.
void syncFolder(int folder, int file)
{
    if (folder >= 0)
        ::fsync(folder);
    else if (file >= 0)
        ::syncfs(file);
}

} // namespace

SaveFile::SaveFile(const QString& path)
    : m_target(path)
{
}

SaveFile::~SaveFile()
{
    discard();
}

bool SaveFile::fail(int error)
{
    m_error = error;
    errno = error;
    return false;
}

bool SaveFile::open()
{
    if (isOpen())
        return true;
    const QByteArray target = QFile::encodeName(m_target);
    // A NUL byte would cut the path short and name another file.
    if (target.isEmpty() || target.contains('\0'))
        return fail(EINVAL);
    struct stat existing {};
    if (::lstat(target.constData(), &existing) == 0) {
        // Said now, not when the finished file cannot be renamed over it.
        if (S_ISDIR(existing.st_mode))
            return fail(EISDIR);
        // A file its owner made read-only is not replaced behind their back; a
        // link is the name itself, whatever its target allows.
        if (S_ISREG(existing.st_mode) && ::access(target.constData(), W_OK) != 0)
            return fail(errno);
    }
    // Found before anything is encoded, not when the finished file is renamed.
    const long nameMax = longestName(target);
    if (target.size() - (target.lastIndexOf('/') + 1) > nameMax)
        return fail(ENAMETOOLONG);
    m_descriptor = createBeside(target, nameMax, m_temporaryPath);
    if (m_descriptor < 0)
        return fail(errno);
    if (!m_file.open(m_descriptor, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        closeAndRemove();
        return fail(EIO);
    }
    m_error = 0;
    return true;
}

bool SaveFile::commit()
{
    if (!isOpen())
        return fail(EBADF);
    const QByteArray target = QFile::encodeName(m_target);
    // A write that failed through device() left its cause in errno.
    int error = 0;
    if (m_file.error() != QFileDevice::NoError) {
        error = errno != 0 ? errno : EIO;
    } else {
        errno = 0;
        if (!m_file.flush())
            error = errno != 0 ? errno : EIO;
    }
    m_file.close();
    if (error == 0) {
        takeTargetsMode(m_descriptor, target);
        if (::fsync(m_descriptor) != 0)
            error = errno;
    }
    // What the folder is synced through once the file is in place.
    const int folder = error == 0 ? ::open(folderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const int file = error == 0 && folder < 0 ? ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    if (::close(m_descriptor) != 0 && error == 0)
        error = errno;
    m_descriptor = -1;
    // rename() replaces the name itself, a link included, not what a link points to.
    if (error == 0 && ::rename(m_temporaryPath.constData(), target.constData()) != 0)
        error = errno;
    if (error == 0)
        syncFolder(folder, file);
    for (const int opened : {folder, file}) {
        if (opened >= 0)
            ::close(opened);
    }
    if (error != 0) {
        ::unlink(m_temporaryPath.constData());
        m_temporaryPath.clear();
        return fail(error);
    }
    m_temporaryPath.clear();
    m_error = 0;
    return true;
}

void SaveFile::discard()
{
    if (isOpen())
        closeAndRemove();
}

void SaveFile::closeAndRemove()
{
    if (m_file.isOpen())
        m_file.close();
    ::close(m_descriptor);
    m_descriptor = -1;
    ::unlink(m_temporaryPath.constData());
    m_temporaryPath.clear();
}

} // namespace Vellora
