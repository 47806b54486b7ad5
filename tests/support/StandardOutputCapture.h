#pragma once
// Captures everything written to standard output (file descriptor 1) between
// construction and finish(): C stdio, iostreams and direct writes alike, from
// any thread. A reader thread drains the pipe, so long output never blocks.
#include <QByteArray>

#include <thread>

namespace VelloraTest {

class StandardOutputCapture {
public:
    StandardOutputCapture();
    // Restores standard output when finish() was not called.
    ~StandardOutputCapture();

    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    // Restores standard output and returns the bytes written meanwhile.
    QByteArray finish();

private:
    int m_savedOutput = -1;
    int m_readEnd = -1;
    std::thread m_reader;
    QByteArray m_bytes;
};

} // namespace VelloraTest
