#pragma once
// The files a batch is asked to add: the paths dropped or chosen, with every
// folder among them replaced by the files under it.
#include <QString>
#include <QStringList>

#include <vector>

#include "app/batch/BatchProcessImagesValidateDialog.h"

struct BatchInputPaths {
    QStringList files;
    // What the folder walks met and could not add, with the reason.
    std::vector<BatchProcessImagesValidateDialog::SkippedFile> skipped;
};

// A path that is no folder is kept as it is (validation examines it). A
// folder is walked depth first in listing order, hidden entries left out and
// links followed, each folder once by its canonical path, so a link back into
// the walk ends it; files keep the path they were found by. Everything else
// the walk meets is skipped with its reason: a name the system's encoding
// cannot carry (no path to it survives as text), a folder it cannot read, a
// link that leads nowhere, a FIFO, socket or device.
BatchInputPaths ExpandBatchInputPaths(const QStringList& paths);
