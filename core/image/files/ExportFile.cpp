#include "core/image/files/ExportFile_p.h"

#include <fcntl.h>
#include <unistd.h>

namespace Vellora {

ExportFile::ExportFile(const QString& path)
    : m_file(path)
{
    // Writing straight into the target would break the promise above.
    m_file.setDirectWriteFallback(false);
}

ExportFile::~ExportFile()
{
    discard();
}

int ExportFile::openDescriptor()
{
    if (!m_file.isOpen() && !m_file.open(QIODevice::WriteOnly))
        return -1;
    const int fd = m_file.handle();
    if (fd < 0)
        return -1;
    // The library gets its own descriptor: it closes it, and QSaveFile keeps its own
    // for the rename. Both share one file offset.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

std::FILE* ExportFile::openStream()
{
    const int fd = openDescriptor();
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream)
        ::close(fd);
    return stream;
}

bool ExportFile::commit()
{
    if (!m_file.isOpen())
        return false;
    return m_file.commit();
}

bool ExportFile::finish(bool written, bool cancelled)
{
    if (cancelled) {
        discard();
        return true;
    }
    return written && commit();
}

void ExportFile::discard()
{
    if (!m_file.isOpen())
        return;
    // A commit after a cancel removes the temporary file and replaces nothing.
    m_file.cancelWriting();
    m_file.commit();
}

} // namespace Vellora
