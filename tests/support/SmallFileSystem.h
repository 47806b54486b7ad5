#pragma once
// A real "no space left on device" (ENOSPC): a tmpfs of a few kilobytes
// mounted on a folder of the test's temporary root for the life of the
// object. A file size limit (RLIMIT_FSIZE) only gives "file too large"
// (EFBIG), another error. Mounting needs root, which CI has; where it is
// refused the test skips (REQUIRE_SMALL_FILE_SYSTEM). Only root unmounts
// it: a test that also drops root (VelloraTest::DropRootPrivileges) cannot
// use one.
#include <QString>

#include <cstddef>

namespace VelloraTest {

class SmallFileSystem {
public:
    // Mounts `bytes` (rounded up to whole pages by the kernel) on the folder
    // `name` of the temporary root, writable by everyone.
    explicit SmallFileSystem(const QString& name, std::size_t bytes = 64 * 1024);
    // Unmounts, detached, so that a descriptor still open cannot keep it.
    ~SmallFileSystem();

    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    // The folder, also when mounting failed.
    const QString& path() const { return m_path; }
    // Why it is not mounted.
    const QString& why() const { return m_why; }

private:
    QString m_path;
    QString m_why;
    bool m_mounted = false;
};

} // namespace VelloraTest

#define REQUIRE_SMALL_FILE_SYSTEM(variable, name, bytes)                                   \
    VelloraTest::SmallFileSystem variable(QStringLiteral(name), bytes);                   \
    if (!variable.mounted())                                                               \
        GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << variable.why().toStdString();
