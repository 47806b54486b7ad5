#pragma once
// A Unix socket bound and listening at a path for the life of the object:
// a folder entry that is no regular file and that open() refuses, as a
// program's socket left among a user's pictures.
#include <QByteArray>
#include <QString>

namespace VelloraTest {

class SocketFile {
public:
    // `path` in the file system's bytes, so that names that are no valid
    // UTF-8 can be given too.
    explicit SocketFile(const QByteArray& path);
    explicit SocketFile(const QString& path);
    ~SocketFile();

    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

    bool bound() const { return m_descriptor >= 0; }
    // Why it is not bound.
    const QString& why() const { return m_why; }

private:
    int m_descriptor = -1;
    QString m_why;
};

} // namespace VelloraTest
