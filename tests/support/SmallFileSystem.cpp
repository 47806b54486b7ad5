/*
 * Mounts a size-limited tmpfs in the constructor and detaches it in the destructor; a failure is
 * kept as text in m_why and not thrown, so callers check mounted() before relying on the limit.
 */
#include "tests/support/SmallFileSystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

SmallFileSystem::SmallFileSystem(const QString& name, std::size_t bytes)
    : m_path(QDir(temporaryRoot()).filePath(name))
{
    if (!QDir().mkpath(m_path)) {
        m_why = QStringLiteral("the folder could not be made");
        return;
    }
    // The default of 64 * 1024 bytes gives "size=65536,mode=0777".
    const QByteArray options = "size=" + QByteArray::number(qulonglong(bytes)) + ",mode=0777";
    if (::mount("vellora-test", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                options.constData())
        != 0) {
        m_why = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

} // namespace VelloraTest
