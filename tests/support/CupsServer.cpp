/*
 * Runs a private cupsd for print tests and drives it through CUPS's own command-line tools.
 * start() lays out a folder with configuration, backend and PPDs, launches cupsd beside a shell,
 * waits for its log to report the socket, then adds queues with lpadmin. A submitted job travels
 * from cupsd to the backend script, which leaves the document in the file that output() reads
 * back. Waiting for the server and waiting for a job share one event loop helper that wakes on
 * file changes. Setup steps report failure by returning false and leaving the reason in m_why.
 */
#include "tests/support/CupsServer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QStandardPaths>
#include <QTimer>

#include <cups/cups.h>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

// Each name is both the CUPS destination and the stem of the file its jobs land in: "vtest-raw"
// prints to queues/vtest-raw.out.
const char* const CupsServer::RawQueue = "vtest-raw";
const char* const CupsServer::PhotoQueue = "vtest-photo";
const char* const CupsServer::PlainQueue = "vtest-plain";
const char* const CupsServer::SecondQueue = "vtest-second";
const char* const CupsServer::LockedQueue = "vtest-locked";

namespace {

// Stores each job in the file its device URI names, whole or not at all.
const char* const Backend = R"(#!/bin/sh
# vtestfile:PATH - stores the document of each job in PATH, as CUPS received it
if [ $# -eq 0 ]; then
    echo 'direct vtestfile "Unknown" "Vellora test file"'
    exit 0
fi
target=${DEVICE_URI#vtestfile:}
if [ $# -ge 6 ]; then cat "$6"; else cat; fi > "$target.part" || exit 1
exec mv -f "$target.part" "$target"
)";

// Letter and A4 with margins, custom sizes from 1 x 1 inch to 18 x 50 inches;
// PDF goes to the device unfiltered.
const char* const PhotoPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VTPHOTO.PPD"
*Manufacturer: "Vellora Test"
*Product: "(Vellora Test Photo)"
*ModelName: "Vellora Test Photo"
*ShortNickName: "Vellora Test Photo"
*NickName: "Vellora Test Photo"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "18 36 594 756"
*ImageableArea A4/A4: "18 36 577 806"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
*VariablePaperSize: True
*MaxMediaWidth: "1296"
*MaxMediaHeight: "3600"
*HWMargins: 18 36 18 36
*CustomPageSize True: "pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice"
*ParamCustomPageSize Width: 1 points 72 1296
*ParamCustomPageSize Height: 2 points 72 3600
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
)PPD";

// Letter and A4 only: no custom sizes.
const char* const PlainPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VTPLAIN.PPD"
*Manufacturer: "Vellora Test"
*Product: "(Vellora Test Plain)"
*ModelName: "Vellora Test Plain"
*ShortNickName: "Vellora Test Plain"
*NickName: "Vellora Test Plain"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea Letter/US Letter: "0 0 612 792"
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
)PPD";

// The PATH comes first, then the system folders, since cupsd and lpadmin often lie in an sbin
// folder that an ordinary user's PATH leaves out. Empty when neither search finds the program.
QString Executable(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin"});
}

// Replaces the file's content and counts a short write as failure. Without `permissions` the file
// keeps the mode it was created with; the backend needs an explicit one to be executable.
bool WriteText(const QString& path, const QByteArray& text, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    // Closing writes out the buffered text before the mode changes.
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// Runs the event loop until `done` holds, looking again whenever the watcher
// reports a change; false when the time runs out or `gone` holds first.
bool WaitForChanges(QFileSystemWatcher& watcher, int timeoutMilliseconds, const std::function<bool()>& done,
                    const std::function<bool()>& gone = [] { return false; })
{
    // The condition is tested before the loop first runs, so one that already holds returns
    // without waiting. A file change that comes while `done` is being tested is not lost: it stays
    // queued until the loop runs again.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, &QEventLoop::quit);
    // One timer covers the whole wait and is not restarted by changes, so a busy folder cannot
    // stretch the limit.
    deadline.start(timeoutMilliseconds);
    // `done` is asked before `timedOut`, so a condition that became true just as the time ran out
    // still counts as success. `gone` is looked at only when a change or the timer wakes the loop.
    while (!done()) {
        if (timedOut || gone())
            return false;
        loop.exec();
    }
    return true;
}

} // namespace

// Only chooses the folder; nothing is created until start(). Two servers alive at once need
// different folders, because the socket, spool and configuration have fixed names inside it.
CupsServer::CupsServer(const QString& folder)
    : m_folder(folder.isEmpty() ? temporaryRoot() + "/cups" : folder)
{
}

CupsServer::~CupsServer()
{
    stop();
}

// Returns false so that a step can record its reason and give up in one statement. A later failure
// replaces an earlier reason.
bool CupsServer::fail(const QString& why)
{
    m_why = why;
    return false;
}

// Must run before cupsd is launched, as cupsd reads these files when it starts. Folders that exist
// are kept, while the scripts, PPDs and configuration are written anew.
bool CupsServer::writeFiles()
{
    const QDir root(m_folder);
    for (const char* sub : {"etc", "spool", "spool/tmp", "tmp", "cache", "state", "log", "ppd", "queues", "bin/backend",
                            "bin/filter", "bin/daemon"})
        if (!root.mkpath(QString::fromLatin1(sub)))
            return fail("cannot make " + root.filePath(QString::fromLatin1(sub)));

    // ServerBin points into the test's folder, so cupsd looks for its helper programs there and
    // not in the installed folder. The installed cups-exec is therefore linked into the private
    // tree.
    const QString cupsExec = "/usr/lib/cups/daemon/cups-exec";
    if (!QFile::exists(cupsExec))
        return fail(cupsExec + " is missing (tools/install-deps.sh installs cups-daemon)");
    // QFile::link fails when the link's name is taken, so one from an earlier run has to go first.
    // The result is ignored because a fresh folder has nothing to remove.
    QFile::remove(m_folder + "/bin/daemon/cups-exec");
    if (!QFile::link(cupsExec, m_folder + "/bin/daemon/cups-exec"))
        return fail("cannot link cups-exec");
    // Only its owner may run or change a backend: cupsd refuses others.
    if (!WriteText(m_folder + "/bin/backend/vtestfile", Backend,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return fail("cannot write the backend");
    if (!WriteText(photoPpdPath(), PhotoPpd) || !WriteText(plainPpdPath(), PlainPpd))
        return fail("cannot write the PPDs");

    // Anyone may do anything, but print on the locked queue without a password.
    const QByteArray cupsd = "Listen " + QFile::encodeName(socketPath()) + "\n" +
                             "LogLevel debug\n"
                             "MaxLogSize 0\n"
                             "WebInterface No\n"
                             "Browsing No\n"
                             "DefaultAuthType Basic\n"
                             // Job states reach the spool at once, where waitForJob watches them.
                             "DirtyCleanInterval 0\n"
                             "PreserveJobHistory Yes\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                             "<Policy locked>\n"
                             "  <Limit Create-Job Print-Job Print-URI Validate-Job Send-Document>\n"
                             "    AuthType Basic\n    Require user vtest-nobody\n    Order deny,allow\n"
                             "  </Limit>\n"
                             "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                             "</Policy>\n";

    const QByteArray folder = QFile::encodeName(m_folder);
    // cupsd takes these directives from cups-files.conf and not from cupsd.conf. They point its
    // folders and logs into the test's own, away from a system-wide CUPS.
    QByteArray files = "ServerRoot " + folder + "/etc\n" + "ServerBin " + folder + "/bin\n" + "RequestRoot " +
                       folder + "/spool\n" + "TempDir " + folder + "/spool/tmp\n" + "CacheDir " + folder +
                       "/cache\n" + "StateDir " + folder + "/state\n" + "ErrorLog " + folder + "/log/error_log\n" +
                       "AccessLog " + folder + "/log/access_log\n" + "PageLog " + folder + "/log/page_log\n" +
                       "Printcap " + folder + "/etc/printcap\n" +
                       // Passwords are really asked for: no login through the socket's peer.
                       "PeerCred Off\n";
    if (::geteuid() != 0) {
        // Not root: cupsd runs its helpers as the test's user, who is its administrator too.
        const passwd* user = ::getpwuid(::geteuid());
        // Both lookups give null when the id has no entry, as can happen in a container started
        // with an arbitrary user id.
        const group* group = ::getgrgid(::getegid());
        if (!user || !group)
            return fail("the test's user or group has no name");
        // The names are copied because the pointers lead to storage the C library may reuse on a
        // later lookup.
        const QByteArray userName(user->pw_name), groupName(group->gr_name);
        files += "User " + userName + "\nGroup " + groupName + "\nSystemGroup " + groupName + "\n";
    }
    if (!WriteText(m_folder + "/etc/cupsd.conf", cupsd) || !WriteText(m_folder + "/etc/cups-files.conf", files))
        return fail("cannot write the configuration");
    return true;
}

// A call while the shell is alive returns true at once and adds no queues, whatever `withQueues`
// says. If a queue cannot be added, the server keeps running until stop() or the destructor, so
// its log can still be read.
bool CupsServer::start(bool withQueues)
{
    if (isRunning())
        return true;
    const QString cupsd = Executable("cupsd");
    if (cupsd.isEmpty())
        return fail("cupsd is not installed (tools/install-deps.sh installs cups-daemon)");
    if (!writeFiles())
        return false;
    // The test process, its threads and every program it starts talk to this server.
    qputenv("CUPS_SERVER", QFile::encodeName(socketPath()));

    // A shell beside cupsd tells its process id, then ends it when asked (a
    // line) or when the test process is gone (the end of its input): also
    // after the test gave up root, when it could no longer signal cupsd itself,
    // and after a crash. cupsd's own output goes to a file, not to a pipe that
    // nobody reads.
    m_cupsd.setProgram("/bin/sh");
    // After `-c` and the script, sh numbers the arguments from $0: cupsd's path, then $1
    // cupsd.conf, $2 cups-files.conf and $3 the output file. Passing paths this way spares them
    // from shell quoting. `-f` keeps cupsd in the foreground, so `$!` is the id of cupsd itself
    // and not of a parent that has already exited. The final `wait` keeps the shell alive until
    // cupsd has ended.
    m_cupsd.setArguments({"-c",
                          "\"$0\" -f -c \"$1\" -s \"$2\" </dev/null >>\"$3\" 2>&1 &\n"
                          "echo $!\n"
                          "read -r line\n"
                          "kill -TERM $! 2>/dev/null\n"
                          "wait $!\n",
                          cupsd, m_folder + "/etc/cupsd.conf", m_folder + "/etc/cups-files.conf",
                          m_folder + "/log/cupsd.out"});
    m_cupsd.start();
    if (!m_cupsd.waitForStarted(VelloraTest::HangTimeoutMs))
        return fail("the shell around cupsd did not start: " + m_cupsd.errorString());
    // Output may arrive in pieces, so this goes on until a whole line is there. It also stops when
    // the shell ends or stays silent for the time limit.
    while (!m_cupsd.canReadLine() && m_cupsd.waitForReadyRead(VelloraTest::HangTimeoutMs)) {
    }
    // The line "4711\n" gives 4711; no line at all gives 0, which the next check refuses.
    m_pid = m_cupsd.readLine().trimmed().toLongLong();
    // A valid id shows only that the shell forked; whether cupsd really came up is settled by
    // waitUntilListening().
    if (m_pid <= 0)
        return fail("cupsd did not start");
    if (!waitUntilListening())
        return false;
    if (!withQueues)
        return true;
    // The chain stops at the first failure, so why() keeps that command's message. The default is
    // set last because lpadmin can only name a queue that exists.
    return addRawQueue(RawQueue) && addPpdQueue(PhotoQueue, photoPpdPath()) &&
           addPpdQueue(PlainQueue, plainPpdPath()) && addRawQueue(SecondQueue) && setDefault(SecondQueue);
}

bool CupsServer::waitUntilListening()
{
    // cupsd writes this line once its socket accepts connections.
    const QByteArray listening = "Listening to " + QFile::encodeName(socketPath());
    const QString errorLog = m_folder + "/log/error_log";
    // The log file may not exist yet, so its folder is watched first: the file's creation is what
    // wakes the loop.
    QFileSystemWatcher watcher({m_folder + "/log"});
    const bool ready = WaitForChanges(
        watcher, VelloraTest::HangTimeoutMs,
        [&] {
            // Watching the folder does not report text appended to a file in it, so the log itself
            // is added once it appears. Adding it before reading means a line written in between
            // still triggers another look.
            if (QFile::exists(errorLog) && !watcher.files().contains(errorLog))
                watcher.addPath(errorLog);
            return log().toLocal8Bit().contains(listening);
        },
        [&] { return m_cupsd.state() == QProcess::NotRunning; });
    if (!ready)
        return fail("cupsd is not listening on " + socketPath() + ":\n" + log());
    return true;
}

// True at once when nothing was started. The check on m_pid matters because kill with process id 0
// would signal the test's whole process group.
bool CupsServer::stop()
{
    if (m_cupsd.state() == QProcess::NotRunning)
        return true;
    // Refused once the test has given up root: then the shell ends it.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGTERM);
    // The line ends the shell's `read`, and closing the channel has the same effect should the
    // line not get through. The shell then sends its own SIGTERM, whose error output is discarded
    // in case cupsd is already gone.
    m_cupsd.write("stop\n");
    m_cupsd.closeWriteChannel();
    // The shell exits only after its `wait` returns, so its end also means that cupsd has ended.
    const bool ended = m_cupsd.waitForFinished(VelloraTest::HangTimeoutMs);
    // Forgotten even after a timeout, so that a later call cannot signal an unrelated process that
    // was given the same id.
    m_pid = 0;
    return ended;
}

// Asks about the shell, which stays until it reads a line or the end of its input.
bool CupsServer::isRunning() const
{
    return m_cupsd.state() != QProcess::NotRunning;
}

// Blocks until the program ends. It finds the server through CUPS_SERVER, so start() must have set
// that first.
bool CupsServer::run(const QString& program, const QStringList& arguments)
{
    const QString path = Executable(program);
    if (path.isEmpty())
        return fail(program + " is not installed (tools/install-deps.sh installs cups-client)");
    QProcess process;
    // Error messages join the normal output, so the failure text holds whatever the tool said.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Their temporary copies (a PPD on its way) stay in the folder too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The copied environment already holds CUPS_SERVER; only TMPDIR is changed, and only for this
    // child.
    environment.insert("TMPDIR", m_folder + "/tmp");
    process.setProcessEnvironment(environment);
    process.start(path, arguments);
    // A program that could not be started fails here too. The exit code is looked at last, since
    // it means something only after a normal exit.
    if (!process.waitForFinished(VelloraTest::HangTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return fail(program + " " + arguments.join(' ') + " failed: " + QString::fromLocal8Bit(process.readAll()));
    return true;
}

// The URI's scheme picks the backend and the rest is its target: with the folder /tmp/t/cups,
// "vtest-raw" gets vtestfile:/tmp/t/cups/queues/vtest-raw.out, and the script strips "vtestfile:".
// `-E` has to follow `-p`: there it enables the queue and lets it accept jobs, while before it
// lpadmin would read it as a request for encryption.
bool CupsServer::addRawQueue(const QString& name)
{
    return run("lpadmin", {"-p", name, "-E", "-v", "vtestfile:" + outputPath(name), "-m", "raw"});
}

// lpadmin hands the PPD to the server, which keeps its own copy; editing the file at `ppdPath`
// afterwards does not change the queue.
bool CupsServer::addPpdQueue(const QString& name, const QString& ppdPath)
{
    return run("lpadmin", {"-p", name, "-E", "-v", "vtestfile:" + outputPath(name), "-P", ppdPath});
}

// The policy's password rule covers only the operations that submit a job. Others stay open, so
// the queue can still be listed, changed and removed.
bool CupsServer::addLockedQueue()
{
    return addRawQueue(LockedQueue) && run("lpadmin", {"-p", LockedQueue, "-o", "printer-op-policy=locked"});
}

bool CupsServer::setDefault(const QString& name)
{
    return run("lpadmin", {"-d", name});
}

bool CupsServer::rejectJobs(const QString& name)
{
    return run("cupsreject", {name});
}

bool CupsServer::removeQueue(const QString& name)
{
    return run("lpadmin", {"-x", name});
}

// addRawQueue and addPpdQueue put this path in the device URI and output() reads it, so both sides
// must keep using this one method.
QString CupsServer::outputPath(const QString& queue) const
{
    return m_folder + "/queues/" + queue + ".out";
}

// Holds only the last job, since the backend renames each finished document over the one before. A
// missing file gives null; read after waitForJob() to be sure of the new content.
QByteArray CupsServer::output(const QString& queue) const
{
    QFile file(outputPath(queue));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray bytes = file.readAll();
    // Not null, also when empty: the queue printed.
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

std::vector<CupsServer::Job> CupsServer::jobs() const
{
    std::vector<Job> result;
    // The socket's path stands in for a host name, so the port is 0. The connection is blocking,
    // with 10000 ms allowed for connecting. A server that cannot be reached gives the same empty
    // list as one without jobs.
    http_t* http = httpConnect2(QFile::encodeName(socketPath()).constData(), 0, nullptr, AF_LOCAL,
                                HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (!http)
        return result;
    cups_job_t* list = nullptr;
    // The null name asks for each destination's jobs and the 0 for those of other users too. On an
    // error the count is -1 and the loop below does not run.
    const int count = cupsGetJobs2(http, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        result.push_back({list[i].id, int(list[i].state), QString::fromUtf8(list[i].title),
                          QString::fromUtf8(list[i].dest)});
    // The titles and names were copied into QStrings above, so the list can be released.
    cupsFreeJobs(count, list);
    httpClose(http);
    return result;
}

// An id the server does not know is waited for like a running job, until the time is up. A job
// that has already ended is returned by the first look.
CupsServer::Job CupsServer::waitForJob(int id, int timeoutMilliseconds) const
{
    // cupsd rewrites a job's control file in the spool, and its job cache,
    // whenever the job's state changes.
    QFileSystemWatcher watcher({m_folder + "/spool", m_folder + "/cache"});
    Job found;
    // Relies on the order of JobState: 7, 8 and 9 are the ended states, while 3 to 6 keep waiting,
    // so a job in Stopped (6) is not taken as ended.
    const bool ended = WaitForChanges(watcher, timeoutMilliseconds, [&] {
        for (const Job& job : jobs())
            if (job.id == id && job.state >= Canceled) {
                found = job;
                return true;
            }
        return false;
    });
    return ended ? found : Job{id, 0, QString(), QString()};
}

// Reads the whole file afresh on each call; empty when it does not exist yet or cannot be opened.
QString CupsServer::log() const
{
    QFile file(m_folder + "/log/error_log");
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll());
}

} // namespace VelloraTest
