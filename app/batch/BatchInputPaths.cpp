/*
 * Turns a mixed list of files and folders into a flat list of files, plus a list of what was left
 * out and why. Paths that are not folders pass straight through in their given order, while each
 * folder is walked with an explicit stack instead of recursion. The walk appends to the same two
 * lists throughout, so an unreadable folder or entry costs only itself and the rest continues.
 */
#include "app/batch/BatchInputPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a regular file");
    return QStringLiteral("not a regular file");
}

// Why `path` cannot be looked at: stat() failed with `error`.
QString unreachable(const QByteArray& path, int error)
{
    // lstat looks at the link itself, so a broken link can be told from a path that fails for
    // another reason. The caller's error is passed by value, as this call may overwrite errno.
    struct stat link {};
    if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return QStringLiteral("could not be examined: %1").arg(qt_error_string(error));
    if (error == ENOENT)
        return QStringLiteral("a link that leads to nothing");
    if (error == ELOOP)
        return QStringLiteral("links that lead round in a circle");
    return QStringLiteral("a link that could not be followed: %1").arg(qt_error_string(error));
}

void walk(const QString& root, BatchInputPaths& expanded)
{
    const auto skip = [&expanded](const QString& path, const QString& reason) {
        expanded.skipped.push_back({path, reason});
    };
    // Folders are taken from the end, so a folder's own files come before those of its subfolders.
    // A listing of a/, x.jpg, b/ yields x.jpg, then what is under b, then what is under a.
    QStringList stack{root};
    QSet<QString> visited{QFileInfo(root).canonicalFilePath()};
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        DIR* listing = ::opendir(QFile::encodeName(folder).constData());
        if (!listing) {
            skip(folder, QStringLiteral("a folder that could not be read: %1").arg(qt_error_string(errno)));
            continue;
        }
        for (;;) {
            // readdir returns null both at the end and on failure; only an errno cleared
            // beforehand tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0)
                    skip(folder, QStringLiteral("a folder that could not be read to its end: %1")
                                     .arg(qt_error_string(errno)));
                break;
            }
            const QByteArray name(entry->d_name);
            // Hidden entries, "." and "..".
            if (name.startsWith('.'))
                continue;
            const QString decoded = QFile::decodeName(name);
            const QString path = prefix + decoded;
            // Text would name another file, or none.
            if (QFile::encodeName(decoded) != name) {
                skip(path, QStringLiteral("a name that is not valid in the system's encoding"));
                continue;
            }
            const QByteArray encoded = QFile::encodeName(path);
            struct stat status {};
            if (::stat(encoded.constData(), &status) != 0) {
                skip(path, unreachable(encoded, errno));
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                // Two paths to one folder share a canonical path. It is recorded when the folder
                // is stacked, not when it is opened, so a second link found meanwhile cannot stack
                // it again.
                const QString canonical = QFileInfo(path).canonicalFilePath();
                if (canonical.isEmpty()) {
                    skip(path, QStringLiteral("a folder whose place could not be resolved"));
                } else if (!visited.contains(canonical)) {
                    visited.insert(canonical);
                    stack.append(path);
                }
            } else if (S_ISREG(status.st_mode)) {
                expanded.files.append(path);
            } else {
                skip(path, kindOf(status.st_mode));
            }
        }
        ::closedir(listing);
    }
}

} // namespace

BatchInputPaths ExpandBatchInputPaths(const QStringList& paths)
{
    BatchInputPaths expanded;
    for (const QString& path : paths) {
        // isDir follows links, so a link to a folder is walked too. Only a folder's path is made
        // absolute; another path stays as given, even when relative.
        const QFileInfo info(path);
        if (info.isDir())
            walk(info.absoluteFilePath(), expanded);
        else
            expanded.files.append(path);
    }
    return expanded;
}
