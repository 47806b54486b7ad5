/*
 * Puts into words why a batch row has no output file, one sentence per cause. A cause the store or
 * writer could name is translated directly, a failed read through the shared refusal texts and a
 * failed write through a switch. Only a write that failed without a named cause makes the code
 * look at the disk, where it examines the folder first and then the output's name, and falls back
 * to the general sentence.
 */
#include "app/batch/BatchFailureReasons.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/common/ImageRefusal.h"

namespace BatchFailureReasons {

// The header declares these four extern, which gives them external linkage; a namespace-scope
// const without that declaration would be private to this source file.
const QString OpenFailed = QStringLiteral("Could not open image or is in an unsupported format.");
const QString EmptyImage = QStringLiteral("Rendered an empty image.");
const QString Canceled = QStringLiteral("Canceled.");
const QString SaveFailed =
    QStringLiteral("Could not save to disk. Make sure you have enough disk space and any necessary permissions.");

namespace {

const QString FolderAtTheName = QStringLiteral("Could not save to disk. A folder has the output file's name.");

// What stands at the output's name or its folder now, when that explains a
// failed write; SaveFailed when nothing there does.
QString whatStandsAtTheOutput(const QString& path)
{
    // This stat follows links, so a link to a folder counts as a folder. Errors other than ENOENT
    // and ENOTDIR do not prove the folder gone and lead on to the look at the name.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat status;
    const bool folderFound = ::stat(folder.constData(), &status) == 0;
    if ((!folderFound && (errno == ENOENT || errno == ENOTDIR)) || (folderFound && !S_ISDIR(status.st_mode)))
        return QStringLiteral("Could not save to disk. The output folder no longer exists.");
    // The name itself is examined, not what a link there points to: a link to a folder is not
    // reported as a folder. The mount test precedes the folder test because a mounted folder would
    // pass both.
    struct statx name;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &name) != 0)
        return SaveFailed;
    // A file or folder mounted there: the rename over it is refused.
    if ((name.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (name.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return QStringLiteral("Could not save to disk. Something is mounted on the output file's name.");
    if (S_ISDIR(name.stx_mode))
        return FolderAtTheName;
    return SaveFailed;
}

} // namespace

QString openFailure(const ResourceEngine::ReadFailure& failure)
{
    const QString text = failure.refusal == ResourceEngine::NotAnImage ? OpenFailed : ImageRefusalText(failure);
    const QString details = ImageRefusalDetails(failure);
    // The log line is the batch's details.
    return details.isEmpty() ? text : text + QStringLiteral(" (") + details + QLatin1Char(')');
}

QString saveFailure(const QString& path, ResourceEngine::WriteFailure failure, std::uint32_t width,
                    std::uint32_t height)
{
    // There is no default case: WriteFailed, and a value not listed here, reaches the look at the
    // disk below.
    switch (failure) {
    case ResourceEngine::WriteOutOfMemory:
        return QStringLiteral("Could not save. There is not enough memory to write %1.")
            .arg(PictureMemoryText(width, height));
    case ResourceEngine::DiskFull:
        return QStringLiteral("Could not save to disk. There is not enough free space on the disk.");
    case ResourceEngine::WriteNotPermitted:
        return QStringLiteral("Could not save to disk. The output folder or file may not be written.");
    case ResourceEngine::NameTooLong:
        return QStringLiteral("Could not save to disk. The output file name is longer than the disk allows.");
    case ResourceEngine::NameIsFolder:
        return FolderAtTheName;
    case ResourceEngine::TooLargeForFormat:
        return QStringLiteral("The picture is larger than the output format allows.");
    case ResourceEngine::ProfileUnusable:
        return QStringLiteral("The picture could not be written in the chosen colour profile: its own profile or "
                              "the chosen one is unknown, or one cannot be converted into the other.");
    case ResourceEngine::WriteFailed:
        break;
    }
    return whatStandsAtTheOutput(path);
}

} // namespace BatchFailureReasons
