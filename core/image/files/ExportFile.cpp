#include "core/image/files/ExportFile_p.h"

#include <fcntl.h>
#include <unistd.h>

namespace Vellora {

ExportFile::ExportFile(const QString& path)
    : m_file(path)
{
}

ExportFile::~ExportFile()
{
    discard();
}

int ExportFile::openDescriptor()
{
    if (!m_file.open())
        return -1;
    const int fd = m_file.handle();
    // The library gets its own descriptor: it closes it, and the save file keeps
    // its own for the sync and the rename. Both share one file offset.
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
    m_file.discard();
}

} // namespace Vellora
