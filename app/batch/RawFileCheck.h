#pragma once
// Whether LibRaw takes a file for camera RAW, asked of our program
// "vellora-rawcheck" beside the application instead of in this process:
// LibRaw crashes on some damaged files, and the files of a batch meet it
// first while they are validated, where a crash would take the unsaved
// document with it. The program starts with the first question and again
// after it died; a file that kills it, or keeps it busy past the time bound,
// gets no answer.
//
// The exchange runs over a socket pair on the program's standard input and
// output: each path as UTF-8 bytes ended by a NUL byte, and for each one
// line, "raw" (LibRaw opens it and the resource store would decode it as
// RAW) or "no". One object serves the thread that uses it.
#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

#include "core/image/RunStatus.h"

class RawFileCheck {
public:
    enum class Answer {
        Raw,
        NotRaw,
        // The program died, stalled past the bound, answered nonsense, could
        // not be started, or a stop was asked for.
        Failed,
    };

    static constexpr int DefaultTimeoutMilliseconds = 20000;

    // Milliseconds, read to measure the time bound. The tests hand in a clock
    // of their own, so that a stall is one when they say so.
    using Clock = std::function<qint64()>;
    static qint64 steadyClock();

    // "vellora-rawcheck" in the running program's folder.
    static QString defaultProgram();

    explicit RawFileCheck(const QString& program = defaultProgram(),
                          int timeoutMilliseconds = DefaultTimeoutMilliseconds, Clock clock = steadyClock);
    // Ends the program.
    ~RawFileCheck();
    RawFileCheck(const RawFileCheck&) = delete;
    RawFileCheck& operator=(const RawFileCheck&) = delete;

    // Asks about one file. `stop` (may be null) is polled while the program
    // works; once it holds 1 the program is ended and the answer is Failed.
    Answer check(const QString& path, const Vellora::ThreadedOperationStatus* stop = nullptr);

    // One reply line, without its line end.
    static Answer parseAnswer(const QByteArray& line);

private:
    bool start();
    // Kills the program and waits for it, so no zombie is left.
    void end();
    // Reads up to the next line end; false on end of file, error, stop, or
    // once the clock says the time bound from `asked` on has passed.
    bool readLine(QByteArray& line, qint64 asked, const Vellora::ThreadedOperationStatus* stop);

    QString program;
    int timeout;
    Clock clock;
    pid_t pid = -1;
    int channel = -1;
    bool startFailureReported = false;
};
