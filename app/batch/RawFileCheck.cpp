#include "app/batch/RawFileCheck.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <utility>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/common/StandardOutput.h"

namespace {

// A reply is one short word; anything longer is no reply of our program.
constexpr int MaximumLineLength = 16;
// The wait for a reply looks at the stop word and the clock this often.
constexpr int PollMilliseconds = 20;

bool stopRequested(const Vellora::ThreadedOperationStatus* stop)
{
    return stop && stop->load() == 1;
}

// Writes everything; MSG_NOSIGNAL, since a dead program must not end ours with SIGPIPE.
bool sendAll(int channel, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t sent = ::send(channel, data, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        left -= std::size_t(sent);
    }
    return true;
}

} // namespace

QString RawFileCheck::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vellora-rawcheck");
}

qint64 RawFileCheck::steadyClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

RawFileCheck::RawFileCheck(const QString& program, int timeoutMilliseconds, Clock clock)
    : program(program), timeout(timeoutMilliseconds), clock(std::move(clock))
{
}

RawFileCheck::~RawFileCheck() { end(); }

RawFileCheck::Answer RawFileCheck::parseAnswer(const QByteArray& line)
{
    if (line == "raw")
        return Answer::Raw;
    if (line == "no")
        return Answer::NotRaw;
    return Answer::Failed;
}

RawFileCheck::Answer RawFileCheck::check(const QString& path, const Vellora::ThreadedOperationStatus* stop)
{
    const QByteArray name = QFile::encodeName(path);
    // The NUL byte ends a path on the way; a path holding one names no file.
    if (name.isEmpty() || name.contains('\0') || stopRequested(stop))
        return Answer::Failed;
    if (pid < 0 && !start())
        return Answer::Failed;

    // The bound counts from the question on.
    const qint64 asked = clock();
    QByteArray line;
    if (!sendAll(channel, name + '\0') || !readLine(line, asked, stop)) {
        end();
        return Answer::Failed;
    }
    const Answer answer = parseAnswer(line);
    // After a reply that is none, the next one could belong to any question.
    if (answer == Answer::Failed)
        end();
    return answer;
}

bool RawFileCheck::start()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies: the program keeps only its standard streams of ours.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The calling thread may block signals (Qt's threads do); the program starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray file = QFile::encodeName(program);
    char* arguments[] = {const_cast<char*>(file.constData()), nullptr};
    pid_t child = -1;
    const int result = ::posix_spawn(&child, file.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (result != 0) {
        ::close(ends[0]);
        if (!startFailureReported) {
            WriteStandardOutputLine(QStringLiteral("Could not start the RAW file check ") + program
                                    + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(result)));
            startFailureReported = true;
        }
        return false;
    }
    pid = child;
    channel = ends[0];
    return true;
}

void RawFileCheck::end()
{
    if (channel >= 0) {
        ::close(channel);
        channel = -1;
    }
    if (pid > 0) {
        // Ending at once is safe: the program holds nothing but its answers.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}

bool RawFileCheck::readLine(QByteArray& line, qint64 asked, const Vellora::ThreadedOperationStatus* stop)
{
    for (;;) {
        if (stopRequested(stop))
            return false;
        const qint64 left = timeout - (clock() - asked);
        if (left <= 0)
            return false;
        pollfd ready{channel, POLLIN, 0};
        const int wait = int(std::min<qint64>(left, PollMilliseconds));
        const int polled = ::poll(&ready, 1, wait);
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled <= 0)
            continue;

        char buffer[MaximumLineLength];
        const ssize_t count = ::recv(channel, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false; // the program ended
        line.append(buffer, int(count));
        const int end = line.indexOf('\n');
        if (end >= 0) {
            // One question, one line: bytes beyond it are no answer of ours.
            if (end != line.size() - 1)
                return false;
            line.chop(1);
            return true;
        }
        if (line.size() > MaximumLineLength)
            return false;
    }
}
