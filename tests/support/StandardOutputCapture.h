#pragma once
// Captures everything written to standard output (file descriptor 1), or to
// standard error (2), between construction and finish(): C stdio, iostreams
// and direct writes alike, from any thread. A reader thread drains the pipe,
// so long output never blocks.
#include <QByteArray>

#include <thread>

namespace VelloraTest {

class StandardOutputCapture {
public:
    enum Stream { Output = 1, Error = 2 };

    explicit StandardOutputCapture(Stream stream = Output);
    // Restores the stream when finish() was not called.
    ~StandardOutputCapture();

    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    // Restores the stream and returns the bytes written meanwhile.
    QByteArray finish();

private:
    int m_descriptor;
    int m_savedOutput = -1;
    int m_readEnd = -1;
    std::thread m_reader;
    QByteArray m_bytes;
};

} // namespace VelloraTest
