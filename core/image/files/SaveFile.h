#pragma once
// A file the user keeps (an export, a batch output, a graph picture, a
// project, an exported profile), written as a temporary file beside its
// target and renamed over the target once complete, so that a failed or
// cancelled write neither damages the old file nor leaves a partial one, and
// a write reported done survives a power cut (file and folder are synced).
//
// Unlike QSaveFile, the target is the name itself: a symbolic link there is
// replaced, never the file it points to, so that a write lands in the folder
// its path names and nowhere else.
//
// The temporary file is private (0600) while it is written, whatever the
// target's permissions. At the commit it takes what the target had: a file
// it replaces keeps its permission bits (setuid, setgid and sticky included),
// its access list, and its owner and group where the system lets this
// process give them; a new name (or a replaced link) gets what creating a
// file there gives: 0666 less the umask, or, in a folder with a default
// access list, that list cut to 0666 (the umask does not apply). A file
// system that refuses chmod, chown or access lists (FAT, some FUSE file
// systems) does not fail the save: the file keeps what it could get.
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

    // Creates the temporary file. False, with error() (and errno) telling
    // why, when it cannot be made (no such folder, no permission, a name too
    // long: ENAMETOOLONG), when a folder has the target's name (EISDIR), or
    // when the target is a file this process may not write (EACCES). All of
    // these are found before the caller writes anything. Opening an open
    // file does nothing.
    bool open();
    bool isOpen() const { return m_descriptor >= 0; }
    // The temporary file, for writers that take a device.
    QFile* device() { return &m_file; }
    // Its descriptor, -1 when not open; it stays owned by this object.
    int handle() const { return m_descriptor; }

    // Writes out what is buffered, gives the file the target's mode and
    // owner, syncs it, renames it over the target and syncs the folder.
    // False when anything before the rename (or an earlier write through
    // device()) failed, with error() telling why; the target is then
    // untouched and no temporary file is left. True once the rename is done:
    // the sync of the folder after it cannot undo the save, so it is done
    // where it can be (a folder this process may write but not read is synced
    // with its whole file system) and what it says is not a failure.
    bool commit();
    // Drops the temporary file; the target stays as it was.
    void discard();

    QString fileName() const { return m_target; }
    // The system's error (an errno value) of the last failed open or commit; 0 after none.
    int error() const { return m_error; }

private:
    bool fail(int error);
    void closeAndRemove();

    QString m_target;
    QByteArray m_temporaryPath;
    QFile m_file;
    int m_descriptor = -1;
    int m_error = 0;
};

} // namespace Vellora
