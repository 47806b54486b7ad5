/*
 * Wraps the temporary save file an encoder writes and turns the errno of a failed step into a
 * failure cause. An encoder opens a descriptor or stream, writes through it, closes it and then
 * calls finish(), which discards, fails or commits. Failures found on the way go through note(),
 * where the first one wins. After a success the caller's cause still reads WriteFailed, so it
 * means something only when a call failed.
 */
#include "core/image/files/ExportFile_p.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Vellora {

namespace {

ResourceEngine::WriteFailure failureOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return ResourceEngine::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return ResourceEngine::WriteNotPermitted;
    case ENAMETOOLONG:
        return ResourceEngine::NameTooLong;
    case EISDIR:
        return ResourceEngine::NameIsFolder;
    case ENOMEM:
        return ResourceEngine::WriteOutOfMemory;
    default:
        return ResourceEngine::WriteFailed;
    }
}

} // namespace

ExportFile::ExportFile(const QString& path, ResourceEngine::WriteFailure* failure)
    : m_file(path)
    , m_failure(failure)
{
    if (m_failure)
        *m_failure = ResourceEngine::WriteFailed;
}

ExportFile::~ExportFile()
{
    discard();
}

int ExportFile::openDescriptor()
{
    // Cleared so that an open that fails without setting errno is noted as WriteFailed, not as
    // some earlier error.
    errno = 0;
    if (!m_file.open()) {
        noteSystemError(errno);
        return -1;
    }
    const int fd = m_file.handle();
    // The library gets its own descriptor: it closes it, and the save file keeps
    // its own for the sync and the rename. Both share one file offset.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        noteSystemError(errno);
    // What the encoder leaves in errno from here on is its own.
    errno = 0;
    return own;
}

std::FILE* ExportFile::openStream()
{
    const int fd = openDescriptor();
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        // Noted before close(), which may overwrite errno. The descriptor is still ours here,
        // because only a successful fdopen takes it over.
        noteSystemError(errno);
        ::close(fd);
    }
    return stream;
}

bool ExportFile::commit()
{
    errno = 0;
    const bool committed = m_file.commit();
    if (!committed)
        noteSystemError(errno);
    return committed;
}

bool ExportFile::finish(bool written, bool cancelled)
{
    // Tested first, so a cancelled run never commits, even if every row was written.
    if (cancelled) {
        discard();
        return true;
    }
    if (!written) {
        noteSystemError(errno);
        return false;
    }
    return commit();
}

void ExportFile::discard()
{
    m_file.discard();
}

bool ExportFile::refuse(ResourceEngine::WriteFailure cause)
{
    note(cause);
    return false;
}

void ExportFile::noteSystemError(int error)
{
    note(failureOf(error));
}

void ExportFile::note(ResourceEngine::WriteFailure cause)
{
    if (m_noted)
        return;
    m_noted = true;
    if (m_failure)
        *m_failure = cause;
}

} // namespace Vellora
