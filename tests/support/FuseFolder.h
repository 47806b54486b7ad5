#pragma once
// A folder on a FUSE file system of the test's own, served by a thread of
// this process straight over /dev/fuse: every file operation passes through
// to a backing folder, except that changes of mode, owner or group are
// refused with ENOSYS, as a FAT file system through FUSE refuses them (rename
// over an existing file works). It records the operations it serves, in
// order, so a test can see what a writer asked of the file system: the mode
// a file was created with, its syncs, renames and the sync of the folder.
//
// Mounting needs root, which CI has; where it is refused the test skips
// (REQUIRE_FUSE_FOLDER). Only one folder level is served (no sub-folders).
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace VelloraTest {

class FuseFolder {
public:
    // Mounts the folder `name` of the temporary root, backed by the folder
    // `name` + "-backing" beside it.
    explicit FuseFolder(const QString& name);
    // Unmounts and stops the serving thread.
    ~FuseFolder();

    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    bool mounted() const { return m_mounted; }
    // The mounted folder, and the folder that holds its files.
    const QString& path() const { return m_path; }
    const QString& backing() const { return m_backing; }
    const QString& why() const { return m_why; }

    // The operations served so far, one line each, such as "create name 0600",
    // "write name", "chmod name refused", "fsync name", "rename old new",
    // "fsyncdir", "unlink name".
    QStringList operations() const;

private:
    void serve();
    bool handle(const unsigned char* request, std::size_t size);
    std::string pathOf(std::uint64_t node) const;
    std::uint64_t nodeFor(const std::string& name);
    // The node of a name that is gone, if any.
    void forget(const std::string& name);
    void record(const QString& operation);

    QString m_path;
    QString m_backing;
    QString m_why;
    bool m_mounted = false;
    int m_device = -1;
    int m_wake = -1; // an eventfd: written to stop the thread
    std::thread m_thread;
    // Served on the thread only: node ids to names in the backing folder ("" for the folder itself).
    std::map<std::uint64_t, std::string> m_nodes;
    std::uint64_t m_nextNode = 2;
    mutable std::mutex m_mutex;
    QStringList m_operations;
};

} // namespace VelloraTest

#define REQUIRE_FUSE_FOLDER(variable, name)                                                 \
    VelloraTest::FuseFolder variable(QStringLiteral(name));                                 \
    if (!variable.mounted())                                                                \
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << variable.why().toStdString();
