/*
 * Gives up root in an order that matters: the files are handed over while the process may still
 * change owners, then the groups go, then the user, and last an attempt to regain root must fail.
 */
#include "tests/support/Privileges.h"

#include <QByteArray>
#include <QFile>

#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

namespace {

// Kept outside the function because nftw() passes its callback no context.
uid_t ownerUid = 0;
gid_t ownerGid = 0;

int handOver(const char* path, const struct stat*, int, struct FTW*)
{
    // Changes a symbolic link itself, not its target; a nonzero result stops the walk.
    return ::lchown(path, ownerUid, ownerGid) == 0 ? 0 : -1;
}

bool fail(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

bool DropRootPrivileges(QString* why)
{
    if (::geteuid() != 0)
        return true;
    const struct passwd* nobody = ::getpwnam("nobody");
    ownerUid = nobody ? nobody->pw_uid : 65534;
    ownerGid = nobody ? nobody->pw_gid : 65534;

    const QByteArray root = QFile::encodeName(temporaryRoot());
    if (root.isEmpty() || ::nftw(root.constData(), handOver, 32, FTW_PHYS) != 0)
        return fail(why, QStringLiteral("the temporary root could not be handed to nobody"));
    // The user goes last: without root, the groups could no longer be changed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(ownerGid) != 0 || ::setuid(ownerUid) != 0)
        return fail(why, QStringLiteral("setgroups, setgid or setuid refused"));
    // For good: root cannot be taken back.
    if (::setuid(0) == 0 || ::geteuid() == 0)
        return fail(why, QStringLiteral("root could be taken back"));
    return true;
}

} // namespace VelloraTest
