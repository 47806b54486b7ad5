/*
 * Makes a bind mount in the constructor and undoes it in the destructor, with m_mounted carrying
 * the outcome between them.
 */
#include "tests/support/BindMount.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace VelloraTest {

BindMount::BindMount(const QString& source, const QString& target) : m_target(target)
{
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                nullptr)
        != 0) {
        m_why = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

BindMount::~BindMount()
{
    // After a refused mount nothing is unmounted, so an older mount at that path stays.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}

} // namespace VelloraTest
