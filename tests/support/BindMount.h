#pragma once
// A file or folder mounted on another name (a bind mount) for the life of the
// object: the name then stands for the source, and renaming over it or
// removing it is refused (EBUSY), as with a file a user mounted there.
// Mounting needs root, which CI has; where it is refused the test skips
// (REQUIRE_BIND_MOUNT).
#include <QString>

namespace VelloraTest {

class BindMount {
public:
    // Mounts `source` on `target`; both must exist and be of the same kind.
    BindMount(const QString& source, const QString& target);
    // Unmounts, detached, so that a descriptor still open cannot keep it.
    ~BindMount();

    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return m_mounted; }
    // Why it is not mounted.
    const QString& why() const { return m_why; }

private:
    QString m_target;
    QString m_why;
    bool m_mounted = false;
};

} // namespace VelloraTest

#define REQUIRE_BIND_MOUNT(variable, source, target)                                       \
    VelloraTest::BindMount variable(source, target);                                      \
    if (!variable.mounted())                                                               \
        GTEST_SKIP() << "a bind mount cannot be made here: " << variable.why().toStdString();
