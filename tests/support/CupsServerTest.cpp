// The private print server of the print tests: its queues, what they store,
// its job states, and the ways it refuses work.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "tests/support/CupsServer.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

namespace {

// An exit code of -1 stands for a program that did not end normally.
struct Command {
    int exitCode = -1;
    QString output;
};

// A CUPS command-line client, talking to the server CUPS_SERVER names.
Command RunClient(const QString& program, const QStringList& arguments)
{
    // The child inherits the test's environment, and with it the CUPS_SERVER that start() set.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs)) << program.toStdString();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// The job id from lp's "request id is QUEUE-ID (1 file(s))".
int SubmittedJob(const Command& lp)
{
    // The dash is searched backwards from " (", so dashes in the queue's name do no harm. In
    // "request id is vtest-raw-12 (1 file(s))" the " (" is at 26 and the dash before it at 23, so
    // mid(24, 2) gives 12.
    const int dash = lp.output.indexOf(" (") > 0 ? lp.output.lastIndexOf('-', lp.output.indexOf(" (")) : -1;
    // Without the expected text the result is 0, which the caller's check for an id above 0 turns
    // into a failure.
    return dash < 0 ? 0 : lp.output.mid(dash + 1, lp.output.indexOf(" (") - dash - 1).toInt();
}

// The file is closed when `file` goes out of scope, so the bytes are on disk before a client opens
// the path.
QString WriteFile(const QString& name, const QByteArray& bytes)
{
    const QString path = VelloraTest::temporaryRoot() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
}

} // namespace

TEST(CupsServer, StandardQueuesWithTheSecondOneAsDefault)
{
    VelloraTest::CupsServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    EXPECT_EQ(qEnvironmentVariable("CUPS_SERVER"), server.socketPath());
    EXPECT_EQ(RunClient("lpstat", {"-r"}).output.trimmed(), "scheduler is running");

    const Command queues = RunClient("lpstat", {"-e"});
    // The expected order is alphabetical, not the order in which start() adds the queues. The
    // default therefore comes last, which shows that it was set and not just taken from the front.
    EXPECT_EQ(queues.output.split('\n', Qt::SkipEmptyParts),
              QStringList({"vtest-photo", "vtest-plain", "vtest-raw", "vtest-second"}));
    EXPECT_EQ(RunClient("lpstat", {"-d"}).output.trimmed(), "system default destination: vtest-second");
    // The PPD queues keep their own PPDs, one of them with custom sizes.
    for (const char* queue : {"vtest-photo", "vtest-plain"}) {
        // This is the server's copy below its ServerRoot, not the file that writeFiles() made.
        QFile ppd(server.folder() + "/etc/ppd/" + queue + ".ppd");
        ASSERT_TRUE(ppd.open(QIODevice::ReadOnly)) << queue;
        const QByteArray text = ppd.readAll();
        EXPECT_TRUE(text.contains("*ImageableArea A4/A4:")) << queue;
        // Checks both ways at once: the line must be in the photo queue's PPD and must be missing
        // from the plain one.
        EXPECT_EQ(text.contains("*CustomPageSize True:"), QByteArray(queue) == "vtest-photo") << queue;
    }
}

TEST(CupsServer, QueuesStoreWhatTheyReceiveAndJobsEnd)
{
    VelloraTest::CupsServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    // Null, not merely empty: no job has reached the queue's file yet.
    EXPECT_TRUE(server.output("vtest-raw").isNull());

    QByteArray bytes;
    // As 7 is odd, each run of 256 bytes holds every byte value once, zero and line ends included;
    // i = 37 gives 259, stored as 3. A raw queue must change none of them.
    for (int i = 0; i < 70000; ++i)
        bytes.append(char(i * 7));
    const QString raw = WriteFile("bytes.bin", bytes);
    // CUPS recognises a PDF by its leading "%PDF", and the PPDs pass that type on unfiltered, so
    // these few bytes must come out unchanged.
    const QString pdf = WriteFile("page.pdf", "%PDF-1.3 \n%%EOF");
    struct Case {
        const char* queue;
        QString file;
        QByteArray expected;
    };
    for (const Case& c : {Case{"vtest-raw", raw, bytes}, Case{"vtest-second", raw, bytes},
                          Case{"vtest-photo", pdf, "%PDF-1.3 \n%%EOF"}, Case{"vtest-plain", pdf, "%PDF-1.3 \n%%EOF"}}) {
        const Command lp = RunClient("lp", {"-d", c.queue, "-t", QString("title of ") + c.queue, c.file});
        ASSERT_EQ(lp.exitCode, 0) << lp.output.toStdString();
        const int id = SubmittedJob(lp);
        ASSERT_GT(id, 0) << lp.output.toStdString();
        // The stored file is compared only after the job has ended, when the backend has moved it
        // into place.
        const VelloraTest::CupsServer::Job job = server.waitForJob(id);
        EXPECT_EQ(job.state, VelloraTest::CupsServer::Completed) << c.queue << "\n" << server.log().toStdString();
        EXPECT_EQ(job.title, QString("title of ") + c.queue);
        EXPECT_EQ(job.printer, c.queue);
        EXPECT_EQ(server.output(c.queue), c.expected) << c.queue;
    }
    // Ended jobs are still counted, because the configuration keeps the job history.
    EXPECT_EQ(server.jobs().size(), 4u);
}

TEST(CupsServer, RefusalsRemovalAndAStoppedServer)
{
    VelloraTest::CupsServer server;
    // Without the standard queues the list starts empty, so later listings show only what this
    // test adds.
    ASSERT_TRUE(server.start(false)) << server.why().toStdString();
    EXPECT_TRUE(RunClient("lpstat", {"-e"}).output.trimmed().isEmpty());
    ASSERT_TRUE(server.addRawQueue("vtest-raw")) << server.why().toStdString();
    ASSERT_TRUE(server.addRawQueue("vtest-other")) << server.why().toStdString();
    const QString file = WriteFile("x.txt", "x");

    ASSERT_TRUE(server.rejectJobs("vtest-raw")) << server.why().toStdString();
    const Command rejected = RunClient("lp", {"-d", "vtest-raw", file});
    EXPECT_NE(rejected.exitCode, 0);
    EXPECT_TRUE(rejected.output.contains("not accepting jobs")) << rejected.output.toStdString();

    ASSERT_TRUE(server.removeQueue("vtest-other")) << server.why().toStdString();
    // The removed queue is gone, while the rejecting one is still listed: refusing jobs does not
    // hide it.
    EXPECT_EQ(RunClient("lpstat", {"-e"}).output.trimmed(), "vtest-raw");
    EXPECT_NE(RunClient("lp", {"-d", "vtest-other", file}).exitCode, 0);

    EXPECT_TRUE(server.isRunning());
    EXPECT_TRUE(server.stop());
    EXPECT_FALSE(server.isRunning());
    EXPECT_FALSE(QFile::exists(server.socketPath()));
    // stop() leaves CUPS_SERVER set, so lpstat still asks for this server's socket and not for a
    // system-wide one.
    EXPECT_EQ(RunClient("lpstat", {"-r"}).output.trimmed(), "scheduler is not running");
    // The refused job never reached the backend. output() reads a file, so it also works with the
    // server stopped.
    EXPECT_TRUE(server.output("vtest-raw").isNull());
}
