/*
 * Points a standard descriptor at a pipe and gathers what arrives on a reader thread. The
 * constructor saves the original descriptor before replacing it; finish() puts it back and joins
 * the thread before returning m_bytes, which that thread appends to. A m_savedOutput of -1 means
 * there is nothing to restore, so a second finish(), or the destructor after it, returns at once.
 */
#include "tests/support/StandardOutputCapture.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace VelloraTest {

StandardOutputCapture::StandardOutputCapture(Stream stream)
    : m_descriptor(stream)
{
    // Text buffered earlier must reach the real stream, not the pipe.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    m_savedOutput = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 3);
    ::dup2(ends[1], m_descriptor);
    ::close(ends[1]);
    m_readEnd = ends[0];
    m_reader = std::thread([this] {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(m_readEnd, buffer, sizeof buffer);
            if (count > 0)
                m_bytes.append(buffer, int(count));
            else if (count == 0 || errno != EINTR)
                break;
        }
    });
}

StandardOutputCapture::~StandardOutputCapture()
{
    finish();
}

QByteArray StandardOutputCapture::finish()
{
    if (m_savedOutput < 0)
        return m_bytes;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Putting the saved descriptor back closes the pipe's last write end: the reader sees its end.
    ::dup2(m_savedOutput, m_descriptor);
    ::close(m_savedOutput);
    m_savedOutput = -1;
    m_reader.join();
    ::close(m_readEnd);
    m_readEnd = -1;
    return m_bytes;
}

} // namespace VelloraTest
