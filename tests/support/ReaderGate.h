#pragma once
// Holds an image decode in its middle, so that "while a picture decodes" is a
// fixed point of a test rather than a matter of timing: what the scheduler
// tests' gate node is to a render, this is to a decode.
//
// ReaderGate.cpp defines the calls the image readers make once per band of
// rows into their libraries: libjpeg's jpeg_read_scanlines, libpng's
// png_read_row, ISA-L's isal_inflate (a plain PNG's image data), libtiff's
// TIFFReadEncodedStrip and TIFFReadEncodedTile. A test program built with it
// (VELLORA_TESTS_WITH_READER_GATE, tests/CMakeLists.txt) holds these
// definitions itself, and the dynamic linker binds the core library's calls
// to the program's before the libraries' own. Each counts the call and passes
// it on to the library; once the gate is armed for a kind of call, the next
// one (or the next few) waits until the test lets it go.
//
// A held jpeg_read_scanlines also runs the reader's progress monitor every
// few milliseconds, as libjpeg does before each row: the read then ends there
// as soon as its status word asks, so that a stop needs nobody to let the
// held call go (as a held gate node's run ends on its order's stop).
#include <QSemaphore>

#include <atomic>

#include "tests/support/HangTimeout.h"

namespace VelloraTest {

class ReaderGate {
public:
    enum Call { JPEGRows, PNGRow, Inflate, TIFFStrip, TIFFTile, CallCount };

    static ReaderGate& get();

    // The next `count` calls of `call` are held, each where it comes (several
    // decoders of one picture at their rows); calls of other kinds pass.
    void arm(Call call, int count = 1);
    // Until a call is held (or the timeout, in ms, passes). On the GUI
    // thread its event loop runs meanwhile: the read may wait for a queued call.
    bool waitEntered(int timeout = HangTimeoutMs);
    // Lets `count` held calls go on into their library.
    void release(int count = 1);

    // Calls of that kind passed on to the library since the program started.
    int calls(Call call) const { return passed[call].load(); }
    // True when a held call was let go because no one did before the hang timeout:
    // the test was waiting for something that never came.
    bool gaveUp() const { return timedOut.load(); }

    // For the definitions in ReaderGate.cpp: holds the call when armed for
    // it; `poll`, when given, runs while it waits.
    void hold(Call call, void (*poll)(void*) = nullptr, void* context = nullptr);
    void passedOn(Call call) { ++passed[call]; }

private:
    ReaderGate() = default;

    std::atomic<int> armed{-1};
    std::atomic<int> toHold{0};
    QSemaphore entered;
    QSemaphore permits;
    std::atomic<int> passed[CallCount] = {};
    std::atomic<bool> timedOut{false};
};

} // namespace VelloraTest
