#pragma once
// The writing step of an export: the writer runs on a thread of its own while
// the GUI thread runs the progress dialog's events, so the window repaints and
// takes Cancel and Escape however long the writer works between two reports.
// Each new percentage reaches the dialog as a queued call; Cancel and Escape
// reach the writer at its next report, which then stops it.
#include <functional>

#include "core/image/Image.h"

class QProgressDialog;

// Writes `image` to the export's file, reporting through `progress` with `context`.
using ExportWriter = std::function<bool(const Vellora::Image& image, bool (*progress)(int, void*), void* context)>;

struct ExportWrite {
    bool succeeded = false; // the writer's result: true also when it was cancelled
    bool cancelled = false; // a report was answered with a stop
};

// Runs `writer` on `image` under `progress` (shown, range 0 to 100) and
// returns once its thread has ended. GUI thread only.
ExportWrite WriteUnderProgressDialog(const ExportWriter& writer, const Vellora::Image& image,
                                     QProgressDialog& progress);
