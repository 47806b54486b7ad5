/*
 * Binds a listening Unix stream socket in the constructor and holds its descriptor until
 * destruction; on failure m_descriptor stays -1 and m_why has the reason.
 */
#include "SocketFile.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VelloraTest {

SocketFile::SocketFile(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, so that a zero byte remains after the path: with Linux's 108-byte
    // sun_path, 107 bytes still fit.
    if (std::size_t(path.size()) >= sizeof address.sun_path) {
        m_why = QStringLiteral("the path is too long for a socket");
        return;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, 1) != 0) {
        // The error text is taken before close(), which may change errno.
        m_why = QString::fromLocal8Bit(std::strerror(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        return;
    }
    m_descriptor = descriptor;
}

SocketFile::SocketFile(const QString& path) : SocketFile(QFile::encodeName(path)) {}

SocketFile::~SocketFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

} // namespace VelloraTest
