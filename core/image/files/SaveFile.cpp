#include "core/image/files/SaveFile.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vellora {

namespace {

// "<target>.<six random letters>", its name cut where the file system's
// longest name needs it, made with O_EXCL: never an existing file, nor a link
// placed there in the meantime.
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
        // 0666: the kernel applies the umask, as for any new file.
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor >= 0) {
            temporaryPath = path;
            return descriptor;
        }
        if (errno != EEXIST && errno != EINTR)
            return -1;
    }
    return -1;
}

// The longest file name the folder of `target` takes.
long longestName(const QByteArray& target)
{
    const int slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const long longest = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return longest > 0 ? longest : NAME_MAX;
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

bool SaveFile::open()
{
    if (isOpen())
        return true;
    const QByteArray target = QFile::encodeName(m_target);
    // A NUL byte would cut the path short and name another file.
    if (target.isEmpty() || target.contains('\0'))
        return false;
    // A file its owner made read-only is not replaced behind their back; a
    // link is the name itself, whatever its target allows.
    struct stat existing {};
    if (::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)
        && ::access(target.constData(), W_OK) != 0)
        return false;
    // Found before anything is encoded, not when the finished file is renamed.
    const long nameMax = longestName(target);
    if (target.size() - (target.lastIndexOf('/') + 1) > nameMax) {
        errno = ENAMETOOLONG;
        return false;
    }
    m_descriptor = createBeside(target, nameMax, m_temporaryPath);
    if (m_descriptor < 0)
        return false;
    if (!m_file.open(m_descriptor, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        closeAndRemove();
        return false;
    }
    return true;
}

bool SaveFile::commit()
{
    if (!isOpen())
        return false;
    bool written = m_file.flush() && m_file.error() == QFileDevice::NoError;
    m_file.close();
    // Replacing a file keeps its permission bits; a link or a new name gets the new file's own.
    struct stat target {};
    if (written && ::lstat(QFile::encodeName(m_target).constData(), &target) == 0 && S_ISREG(target.st_mode))
        written = ::fchmod(m_descriptor, target.st_mode & 0777) == 0;
    written = written && ::fsync(m_descriptor) == 0;
    const int closed = ::close(m_descriptor);
    m_descriptor = -1;
    written = written && closed == 0;
    // rename() replaces the name itself, a link included, not what a link points to.
    if (written && ::rename(m_temporaryPath.constData(), QFile::encodeName(m_target).constData()) == 0) {
        m_temporaryPath.clear();
        return true;
    }
    ::unlink(m_temporaryPath.constData());
    m_temporaryPath.clear();
    return false;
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
