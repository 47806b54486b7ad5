#pragma once
// A file the user keeps, written as a temporary file beside its target and
// renamed over the target once complete, so that a failed or cancelled write
// neither damages the old file nor leaves a partial one.
//
// Unlike QSaveFile, the target is the name itself: a symbolic link there is
// replaced, never the file it points to, so that a write lands in the folder
// its path names and nowhere else. A new file gets the usual permissions
// (0666 less the umask); one that replaces a regular file keeps its bits.
#include <QFile>
#include <QString>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT SaveFile {
public:
    explicit SaveFile(const QString& path);
    ~SaveFile(); // drops the temporary file unless committed

    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    // Creates the temporary file; false when it cannot be made (no such
    // folder, no permission) or the target is a file this process may not
    // write (errno tells why). Opening an open file does nothing.
    bool open();
    bool isOpen() const { return m_descriptor >= 0; }
    // The temporary file, for writers that take a device.
    QIODevice* device() { return &m_file; }
    // Its descriptor, -1 when not open; it stays owned by this object.
    int handle() const { return m_descriptor; }

    // Writes out what is buffered, syncs, and renames the temporary file over
    // the target; false, with the target untouched and no temporary file
    // left, when any of that or an earlier write through device() failed.
    bool commit();
    // Drops the temporary file; the target stays as it was.
    void discard();

    QString fileName() const { return m_target; }

private:
    void closeAndRemove();

    QString m_target;
    QByteArray m_temporaryPath;
    QFile m_file;
    int m_descriptor = -1;
};

} // namespace Vellora
