#pragma once
// A CUPS server of the test's own, for print tests: `cupsd -f` on its own
// cupsd.conf and cups-files.conf, with its configuration, spool, state, logs
// and listening socket in a folder of the test's temporary root. It runs as
// the test's user (root in CI), started and ended by its process id (also
// when the test process ends without stopping it), and
// CUPS_SERVER names its socket for the test process, for the programs it
// starts (lpadmin) and for Qt's CUPS print plug-in. Nothing outside the folder
// is read or written but CUPS's installed data and its cups-exec helper.
//
// Queues are backed by files: a queue's device is a small backend in the
// server's own ServerBin that stores each job's document, byte for byte as
// CUPS received it, in the queue's file (cupsd writes a `file:` device only
// through a filter, and raw queues have none). Jobs are awaited by asking
// CUPS for their state whenever the server's spool changes, never by sleeping.
//
// The standard queues:
//   "vtest-raw"     raw (`lpadmin -m raw`): the queue's file is exactly what was submitted;
//   "vtest-photo"   our own PPD: Letter and A4, custom sizes within limits,
//                   margins from a non-zero ImageableArea; PDF passed through;
//   "vtest-plain"   a PPD without custom sizes (Letter, A4);
//   "vtest-second"  raw, made the default (`lpadmin -d`), not first in the list.
// "vtest-locked" (addLockedQueue) takes jobs only from a user who gives a
// password, which no one has.
//
// After VelloraTest::DropRootPrivileges the folder belongs to "nobody": the
// server still answers, but refuses to run a backend it does not own, so
// jobs sent then do not reach a queue's file.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

#include "tests/support/HangTimeout.h"

namespace VelloraTest {

class CupsServer {
public:
    static const char* const RawQueue;
    static const char* const PhotoQueue;
    static const char* const PlainQueue;
    static const char* const SecondQueue;
    static const char* const LockedQueue;

    // IPP job states.
    enum JobState { Pending = 3, Held = 4, Processing = 5, Stopped = 6, Canceled = 7, Aborted = 8, Completed = 9 };

    struct Job {
        int id = 0;
        int state = 0; // 0: no such job (or it did not end in time, for waitForJob)
        QString title;
        QString printer;
    };

    // The server's folder; by default "cups" in the test's temporary root.
    explicit CupsServer(const QString& folder = QString());
    // Stops a running server.
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Writes the configuration, starts cupsd and waits until it listens; then
    // adds the standard queues unless `withQueues` is false. False, with the
    // reason in why(), when cupsd or a queue could not be set up.
    bool start(bool withQueues = true);
    // Ends cupsd by its process id and waits for it; true when it is gone.
    // cupsd also ends when the test process does, a crash included.
    bool stop();
    bool isRunning() const;

    bool addRawQueue(const QString& name);
    bool addPpdQueue(const QString& name, const QString& ppdPath);
    bool addLockedQueue();
    bool setDefault(const QString& name);
    // `cupsreject`: the queue refuses new jobs.
    bool rejectJobs(const QString& name);
    // `lpadmin -x`.
    bool removeQueue(const QString& name);

    // The file a queue stores its last job in, and its bytes (null when the
    // queue has printed nothing).
    QString outputPath(const QString& queue) const;
    QByteArray output(const QString& queue) const;

    // Every job the server knows, ended ones included, in the order CUPS lists them.
    std::vector<Job> jobs() const;
    // The job once it has ended (completed, canceled or aborted); state 0
    // when it did not end within the time.
    Job waitForJob(int id, int timeoutMilliseconds = HangTimeoutMs) const;

    QString folder() const { return m_folder; }
    QString socketPath() const { return m_folder + "/cupsd.sock"; }
    // The PPDs of "vtest-photo" and "vtest-plain".
    QString photoPpdPath() const { return m_folder + "/ppd/vtest-photo.ppd"; }
    QString plainPpdPath() const { return m_folder + "/ppd/vtest-plain.ppd"; }
    // cupsd's log so far (debug level), for failure messages.
    QString log() const;
    // Why the last setup step failed, with the command's output.
    QString why() const { return m_why; }

private:
    bool writeFiles();
    bool waitUntilListening();
    bool run(const QString& program, const QStringList& arguments);
    bool fail(const QString& why);

    QString m_folder;
    // The shell that started cupsd and ends it.
    QProcess m_cupsd;
    qint64 m_pid = 0;
    QString m_why;
};

} // namespace VelloraTest
