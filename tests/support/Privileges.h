#pragma once
// Root ignores file permissions, so a test of a read-only folder, an
// unreadable file or an unwritable temporary directory first gives up root.
// Each test case runs in a process of its own: the drop lasts for the rest of
// that process only.
#include <QString>

namespace VelloraTest {

// Makes the process the unprivileged user "nobody" for good (supplementary
// groups dropped, then group and user), after handing it the test's
// temporary root (VelloraTest::temporaryRoot(): HOME, the XDG folders, the
// working directory). True when the process runs without root afterwards
// (also when it never had it); false, with the reason in `why`, when root
// could not be given up. Call it before the code under test starts threads,
// and save screenshots before it: the build tree stays root's.
bool DropRootPrivileges(QString* why = nullptr);

} // namespace VelloraTest
