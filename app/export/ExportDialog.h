#pragma once
// Exports what arrives at the render node's input "image" as one image file
// at full resolution. A dialog shows its format's options panel; accept()
// does the whole job, also on a dialog that was never shown (then with the
// options last stored): it stores the panel's options, renders through a
// RenderDialog, checks the result and writes the file on a thread of its own
// under a window-modal progress dialog, which stays painted and whose Cancel
// and Escape stop the writer (ExportWriteThread.h).
//
// exec() gives Accepted once a write was attempted (written, failed with a
// message naming the cause, or cancelled while writing) and Rejected when the
// dialog or the render was cancelled or the render gave no image; only
// fileWritten() tells that the file is there. The writers write beside the
// target and rename on success, so a failed or cancelled write leaves a file
// already at the path as it was. GUI thread only.
#include <QDialog>
#include <QString>

#include <cstdint>

#include "app/export/ExportWriteThread.h"
#include "app/snapshot/State.h"
#include "core/image/store/ResourceEngine.h"

class ExportFormatSettingsWidget;

class ExportDialog : public QDialog {
    Q_OBJECT

public:
    // Whether anything feeds the render node's input "image" in `state`:
    // without it there is nothing to export, and no name needs to be asked for.
    static bool isAnythingToExport(const NodeNetwork::State& state, std::uint64_t renderNodeId);

    // Stores the panel and builds the window around it: the panel above
    // Cancel and "Export", titled after the panel's format.
    void setContent(ExportFormatSettingsWidget* panel);

    // True once accept() wrote the file (not when the write failed or was cancelled).
    bool fileWritten() const { return m_fileWritten; }

public Q_SLOTS:
    void accept() override;

protected:
    // `state` is copied; the id is that of its render node; `path` the file to write.
    ExportDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path, QWidget* parent);

    // The writer of the dialog's format for path(), with the panel's options
    // as they are now: made on the GUI thread, run on the writing thread. It
    // writes its cause of failure into writeFailure(), read once it has ended.
    virtual ExportWriter writer() = 0;

    const QString& path() const { return m_path; }
    ResourceEngine::WriteFailure* writeFailure() { return &m_writeFailure; }

private:
    NodeNetwork::State m_state;
    std::uint64_t m_renderNodeId = 0;
    QString m_path;
    ExportFormatSettingsWidget* m_panel = nullptr;
    ResourceEngine::WriteFailure m_writeFailure = ResourceEngine::WriteFailed;
    bool m_fileWritten = false;
};
