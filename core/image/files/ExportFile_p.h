#pragma once
// The file an encoder writes: a temporary file beside the target that replaces
// the target only when the encoder finished, so that a failed or cancelled
// export neither damages an existing file nor leaves a partial one. A link at
// the target is replaced, never followed (SaveFile). It also keeps the cause
// of a failure, from the error the system gave.
#include <QString>

#include <cstdio>

#include "core/image/files/SaveFile.h"
#include "core/image/store/ResourceEngine.h"

namespace Vellora {

class ExportFile {
public:
    // `failure`, when given, reads WriteFailed at once and the system's cause
    // once a file operation failed.
    explicit ExportFile(const QString& path, ResourceEngine::WriteFailure* failure = nullptr);
    ~ExportFile(); // discards the temporary file unless committed

    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // A new descriptor of the temporary file for a C library, which closes it;
    // -1 when the file cannot be created.
    int openDescriptor();
    // The same as a stdio stream ("wb"); null on failure. Close it with fclose and
    // check the result before commit().
    std::FILE* openStream();

    // Moves the complete file over the target; false (and nothing replaced) on failure.
    bool commit();
    // The end of an encoder's run: a cancelled export succeeds and replaces
    // nothing; a written one is committed; anything else fails, for the cause
    // the last failed write or close left in errno.
    bool finish(bool written, bool cancelled);
    // Drops the temporary file.
    void discard();
    // A failure the encoder found itself, before writing: notes `cause`, false.
    bool refuse(ResourceEngine::WriteFailure cause);

private:
    // Keep the first cause only: cleaning up after it may fail again.
    void noteSystemError(int error);
    void note(ResourceEngine::WriteFailure cause);

    SaveFile m_file;
    ResourceEngine::WriteFailure* m_failure = nullptr;
    bool m_noted = false;
};

} // namespace Vellora
