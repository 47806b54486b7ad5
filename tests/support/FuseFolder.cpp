/*
 * Mounts a small FUSE file system under the temporary root, serves it from a backing folder beside
 * it and keeps a list of operations as text lines. The constructor mounts and starts a thread;
 * there serve() reads one request at a time and handle() answers it with calls on the backing
 * files, finding their names by node id in m_nodes. Changes of mode or owner are listed but
 * refused with ENOSYS. m_mutex guards the list, which other threads may read meanwhile; m_nodes
 * has no lock and is left to the serving thread once that runs.
 */
#include "tests/support/FuseFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

namespace {

// Requests carry at most this much data; the read buffer holds one whole.
constexpr std::uint32_t MaximumWrite = 128 * 1024;
// The extra 64 KiB leaves room for the headers in front of the data: 131072 + 65536 = 196608
// bytes. The kernel does not split a request over two reads, so a buffer that is too small makes
// the read fail.
constexpr std::size_t BufferSize = MaximumWrite + 64 * 1024;

// The inode number is the node id, not the backing file's own inode. Times are passed in whole
// seconds; the nanosecond fields stay zero.
fuse_attr attributesOf(const struct stat& status, std::uint64_t node)
{
    fuse_attr attributes{};
    attributes.ino = node;
    attributes.size = std::uint64_t(status.st_size);
    attributes.blocks = std::uint64_t(status.st_blocks);
    attributes.atime = std::uint64_t(status.st_atim.tv_sec);
    attributes.mtime = std::uint64_t(status.st_mtim.tv_sec);
    attributes.ctime = std::uint64_t(status.st_ctim.tv_sec);
    attributes.mode = status.st_mode;
    attributes.nlink = std::uint32_t(status.st_nlink);
    attributes.uid = status.st_uid;
    attributes.gid = status.st_gid;
    attributes.blksize = 4096;
    return attributes;
}

// Keeps the permission bits and drops the file type, padded to four digits: 0100644 gives "0644".
QString octal(std::uint32_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

FuseFolder::FuseFolder(const QString& name)
    : m_path(QDir(temporaryRoot()).filePath(name))
    , m_backing(m_path + QStringLiteral("-backing"))
{
    // The root's name is empty, so pathOf() yields the backing folder itself for it.
    m_nodes[FUSE_ROOT_ID] = std::string();
    if (!QDir().mkpath(m_path) || !QDir().mkpath(m_backing)) {
        m_why = QStringLiteral("the folders could not be made");
        return;
    }
    // The counter starts at zero and so is not readable; the destructor's write makes it readable
    // and ends the poll in serve().
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    m_device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_device < 0 || m_wake < 0) {
        m_why = QStringLiteral("/dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // The kernel reads rootmode as octal, and 40000 is the directory type. With
    // default_permissions it checks the mode bits itself, and allow_other admits users other than
    // the one who mounted.
    const QByteArray options = "fd=" + QByteArray::number(m_device)
        + ",rootmode=40000,user_id=0,group_id=0,default_permissions,allow_other";
    if (::mount("vellora-fuse", QFile::encodeName(m_path).constData(), "fuse", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        // The reason is taken before close(), which may change errno.
        m_why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_device);
        // Marks the descriptor as closed, so that the destructor does not close it a second time.
        m_device = -1;
        return;
    }
    m_mounted = true;
    // The thread can start after mount(), which does not wait for the answer to FUSE_INIT.
    m_thread = std::thread([this] { serve(); });
}

// Handles every state the constructor can leave. Without a mount there is no thread, and only the
// descriptors that were opened are closed. With one, the folder is detached, the thread woken and
// joined, and the descriptors closed last.
FuseFolder::~FuseFolder()
{
    if (!m_mounted) {
        if (m_device >= 0)
            ::close(m_device);
        if (m_wake >= 0)
            ::close(m_wake);
        return;
    }
    ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    const std::uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) != sizeof one)
        std::perror("eventfd");
    // Must come before the closes, since the thread polls and reads both descriptors.
    m_thread.join();
    // Closing the device ends the connection: anything still open on it fails.
    ::close(m_device);
    ::close(m_wake);
}

// Returns a copy made under the lock, so the caller's list stays as it is while the thread adds
// lines.
QStringList FuseFolder::operations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_operations;
}

void FuseFolder::record(const QString& operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_operations.append(operation);
}

// An unknown node gets a name not expected in the backing folder, so the system call on that path
// fails, normally with ENOENT, and the caller passes the error on.
std::string FuseFolder::pathOf(std::uint64_t node) const
{
    const auto found = m_nodes.find(node);
    const std::string name = found == m_nodes.end() ? std::string("\x01missing") : found->second;
    return QFile::encodeName(m_backing).toStdString() + (name.empty() ? "" : "/" + name);
}

// A name that is already known keeps its id, because the kernel takes a different id for a
// different file. The search is linear over all nodes.
std::uint64_t FuseFolder::nodeFor(const std::string& name)
{
    for (const auto& [node, known] : m_nodes)
        if (known == name)
            return node;
    m_nodes[m_nextNode] = name;
    return m_nextNode++;
}

// Stops at the first match, as nodeFor() gives a name only one node. The root is skipped, so it
// cannot be dropped.
void FuseFolder::forget(const std::string& name)
{
    for (auto node = m_nodes.begin(); node != m_nodes.end(); ++node)
        if (node->first != FUSE_ROOT_ID && node->second == name) {
            m_nodes.erase(node);
            return;
        }
}

void FuseFolder::serve()
{
    std::vector<unsigned char> buffer(BufferSize);
    for (;;) {
        pollfd waiting[2] = {{m_device, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the device, so that a shutdown wins over requests still waiting.
        if (waiting[1].revents != 0)
            return;
        const ssize_t got = ::read(m_device, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
            continue; // ENOENT: the request was interrupted meanwhile
        // End of file, any other read error or a reply that could not be written ends the thread.
        if (got <= 0 || !handle(buffer.data(), std::size_t(got)))
            return;
    }
}

// Answers one request: a fuse_in_header, then a body whose layout depends on the opcode. False
// tells serve() to stop; an error sent to the kernel as a reply still counts as success.
bool FuseFolder::handle(const unsigned char* request, std::size_t size)
{
    if (size < sizeof(fuse_in_header))
        return false;
    fuse_in_header header;
    std::memcpy(&header, request, sizeof header);
    const unsigned char* in = request + sizeof header;
    // Takes a positive errno value and sends it negated, with the request's id so that the kernel
    // can match it. An error reply is the bare header: ENOENT goes out as -2 with a length of 16.
    // Header and data are joined first because the device expects a whole reply in one write.
    const auto reply = [&](int error, const void* data = nullptr, std::size_t length = 0) {
        fuse_out_header out{};
        out.len = std::uint32_t(sizeof out + (error == 0 ? length : 0));
        out.error = -error;
        out.unique = header.unique;
        std::vector<unsigned char> bytes(sizeof out);
        std::memcpy(bytes.data(), &out, sizeof out);
        if (error == 0 && length)
            bytes.insert(bytes.end(), static_cast<const unsigned char*>(data),
                         static_cast<const unsigned char*>(data) + length);
        // ENOENT: the request was interrupted and is answered no more.
        return ::write(m_device, bytes.data(), bytes.size()) == ssize_t(bytes.size()) || errno == ENOENT;
    };
    // The validity times in the entry stay zero, so the kernel asks again instead of relying on a
    // cached name or cached attributes.
    const auto entryFor = [&](std::uint64_t node) {
        struct stat status {};
        fuse_entry_out entry{};
        if (::lstat(pathOf(node).c_str(), &status) != 0)
            return reply(errno);
        entry.nodeid = node;
        entry.attr = attributesOf(status, node);
        return reply(0, &entry, sizeof entry);
    };
    const auto attributesReply = [&](std::uint64_t node) {
        struct stat status {};
        if (::lstat(pathOf(node).c_str(), &status) != 0)
            return reply(errno);
        fuse_attr_out out{};
        out.attr = attributesOf(status, node);
        return reply(0, &out, sizeof out);
    };
    const auto nameOf = [](std::uint64_t node, const std::map<std::uint64_t, std::string>& nodes) {
        const auto found = nodes.find(node);
        return found == nodes.end() ? QString() : QString::fromStdString(found->second);
    };

    switch (header.opcode) {
    case FUSE_INIT: {
        fuse_init_in init{};
        // Kernels differ in how long this body is. Only what arrived is copied, and the remaining
        // fields stay zero.
        std::memcpy(&init, in, std::min(sizeof init, size - sizeof header));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        // Tied to BufferSize: raising this limit alone would let in writes that the read buffer
        // cannot hold.
        out.max_write = MaximumWrite;
        out.max_background = 1;
        out.congestion_threshold = 1;
        out.time_gran = 1;
        return reply(0, &out, sizeof out);
    }
    case FUSE_LOOKUP: {
        const std::string name(reinterpret_cast<const char*>(in));
        // The file system is flat, so nothing is found below any node but the root.
        if (header.nodeid != FUSE_ROOT_ID)
            return reply(ENOENT);
        struct stat status {};
        if (::lstat((QFile::encodeName(m_backing).toStdString() + "/" + name).c_str(), &status) != 0)
            return reply(errno);
        return entryFor(nodeFor(name));
    }
    // Nodes are not dropped on these requests; they leave m_nodes only through forget(), after an
    // unlink or when a rename replaces a name.
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        return true; // never answered
    case FUSE_GETATTR:
        return attributesReply(header.nodeid);
    case FUSE_SETATTR: {
        fuse_setattr_in change{};
        std::memcpy(&change, in, sizeof change);
        const QString name = nameOf(header.nodeid, m_nodes);
        // Mode and owner are tested before the size, so a request that also carries a new size is
        // refused whole and the file is not truncated.
        if (change.valid & FATTR_MODE) {
            record("chmod " + name + " " + octal(change.mode) + " refused");
            return reply(ENOSYS);
        }
        if (change.valid & (FATTR_UID | FATTR_GID)) {
            record("chown " + name + " refused");
            return reply(ENOSYS);
        }
        if ((change.valid & FATTR_SIZE) && ::truncate(pathOf(header.nodeid).c_str(), off_t(change.size)) != 0)
            return reply(errno);
        return attributesReply(header.nodeid); // times are taken as they come
    }
    // Nothing is left to do for these: writes have already reached the backing file, and an opened
    // folder holds no descriptor.
    case FUSE_ACCESS:
    case FUSE_FLUSH:
    case FUSE_RELEASEDIR:
        return reply(0);
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        return reply(0, &out, sizeof out);
    }
    case FUSE_FSYNCDIR:
        record(QStringLiteral("fsyncdir"));
        return reply(0);
    case FUSE_STATFS: {
        struct statvfs status {};
        if (::statvfs(QFile::encodeName(m_backing).constData(), &status) != 0)
            return reply(errno);
        fuse_statfs_out out{};
        out.st.blocks = status.f_blocks;
        out.st.bfree = status.f_bfree;
        out.st.bavail = status.f_bavail;
        out.st.files = status.f_files;
        out.st.ffree = status.f_ffree;
        out.st.bsize = std::uint32_t(status.f_bsize);
        out.st.namelen = 255;
        out.st.frsize = std::uint32_t(status.f_frsize);
        return reply(0, &out, sizeof out);
    }
    case FUSE_CREATE: {
        fuse_create_in create{};
        std::memcpy(&create, in, sizeof create);
        const std::string name(reinterpret_cast<const char*>(in + sizeof create));
        // Creation flags such as O_EXCL are passed on, so an existing file gives the caller the
        // usual EEXIST.
        const int flags = int(create.flags) & ~(O_CLOEXEC | O_NOCTTY);
        const int descriptor = ::open((QFile::encodeName(m_backing).toStdString() + "/" + name).c_str(),
                                      flags | O_CLOEXEC, mode_t(create.mode & ~create.umask & 07777));
        if (descriptor < 0)
            return reply(errno);
        record("create " + QString::fromStdString(name) + " " + octal(create.mode & ~create.umask));
        const std::uint64_t node = nodeFor(name);
        struct stat status {};
        ::fstat(descriptor, &status);
        // The reply to a create is the entry and the open result back to back, in this order.
        struct {
            fuse_entry_out entry;
            fuse_open_out open;
        } out{};
        out.entry.nodeid = node;
        out.entry.attr = attributesOf(status, node);
        // The descriptor itself serves as the file handle. The kernel sends it back with each
        // read, write, fsync and release, so an open file stays usable after it is renamed or
        // unlinked.
        out.open.fh = std::uint64_t(descriptor);
        return reply(0, &out, sizeof out);
    }
    case FUSE_OPEN: {
        fuse_open_in open{};
        std::memcpy(&open, in, sizeof open);
        // The file has to exist here, as creation has its own request. Truncation arrives
        // separately as a FUSE_SETATTR with a size, because FUSE_INIT offered no atomic
        // truncation.
        const int flags = int(open.flags) & ~(O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        const int descriptor = ::open(pathOf(header.nodeid).c_str(), flags | O_CLOEXEC);
        if (descriptor < 0)
            return reply(errno);
        fuse_open_out out{};
        out.fh = std::uint64_t(descriptor);
        return reply(0, &out, sizeof out);
    }
    case FUSE_READ: {
        fuse_read_in read{};
        std::memcpy(&read, in, sizeof read);
        std::vector<unsigned char> data(read.size);
        const ssize_t got = ::pread(int(read.fh), data.data(), data.size(), off_t(read.offset));
        if (got < 0)
            return reply(errno);
        // Near the end of the file the reply is shorter than asked, and past it holds no data,
        // which the kernel takes as end of file.
        return reply(0, data.data(), std::size_t(got));
    }
    case FUSE_WRITE: {
        fuse_write_in write{};
        std::memcpy(&write, in, sizeof write);
        const ssize_t put = ::pwrite(int(write.fh), in + sizeof write, write.size, off_t(write.offset));
        if (put < 0)
            return reply(errno);
        const QString name = nameOf(header.nodeid, m_nodes);
        {
            // One line for a run of writes to one file.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Two writes to a.txt leave one "write a.txt"; after an "fsync a.txt", the next write
            // adds the line again. record() cannot be used here, as it would lock the same mutex a
            // second time.
            if (m_operations.isEmpty() || m_operations.last() != "write " + name)
                m_operations.append("write " + name);
        }
        fuse_write_out out{};
        out.size = std::uint32_t(put);
        return reply(0, &out, sizeof out);
    }
    case FUSE_FSYNC: {
        fuse_fsync_in sync{};
        std::memcpy(&sync, in, sizeof sync);
        // Noted before the call, so an fsync that fails is listed too.
        record("fsync " + nameOf(header.nodeid, m_nodes));
        return reply(::fsync(int(sync.fh)) == 0 ? 0 : errno);
    }
    // Ends the life of the descriptor opened by FUSE_CREATE or FUSE_OPEN.
    case FUSE_RELEASE: {
        fuse_release_in release{};
        std::memcpy(&release, in, sizeof release);
        ::close(int(release.fh));
        return reply(0);
    }
    case FUSE_UNLINK: {
        const std::string name(reinterpret_cast<const char*>(in));
        if (::unlink((QFile::encodeName(m_backing).toStdString() + "/" + name).c_str()) != 0)
            return reply(errno);
        record("unlink " + QString::fromStdString(name));
        forget(name);
        return reply(0);
    }
    case FUSE_RENAME:
    case FUSE_RENAME2: {
        // The two requests differ in the length of the fixed part before the names, so the offset
        // depends on the opcode.
        const std::size_t fixed = header.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in);
        const std::string from(reinterpret_cast<const char*>(in + fixed));
        // The names follow each other, each ended by a zero byte: after "a.tmp" the second one
        // starts 6 bytes further on.
        const std::string to(reinterpret_cast<const char*>(in + fixed + from.size() + 1));
        const std::string folder = QFile::encodeName(m_backing).toStdString() + "/";
        if (::rename((folder + from).c_str(), (folder + to).c_str()) != 0)
            return reply(errno);
        record("rename " + QString::fromStdString(from) + " " + QString::fromStdString(to));
        // The replaced name's node is gone; the moved node keeps its id under the new name.
        forget(to);
        // Runs after forget(to). The other way round, two nodes would share the new name and the
        // moved one might be the one dropped.
        for (auto& node : m_nodes)
            if (node.first != FUSE_ROOT_ID && node.second == from)
                node.second = to;
        return reply(0);
    }
    default:
        // Everything else (extended attributes, links, folders, locks, ...) is not served.
        return reply(ENOSYS);
    }
}

} // namespace VelloraTest
