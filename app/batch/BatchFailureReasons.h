#pragma once
// Why a batch row ended without its output file, in the words its log line
// shows: what the system and the store tell of the input that could not be
// read, and of the output that could not be written.
#include <QString>

#include <string>

#include "core/image/store/ResourceEngine.h"

namespace BatchFailureReasons {

extern const QString OpenFailed;
extern const QString EmptyImage;
extern const QString Canceled;
extern const QString SaveFailed;

// The input at `path` (UTF-8), which the store refused when read as `format`:
// gone, no file, unreadable, cut short, too large for the memory there is, a
// camera file whose raw data was tried and refused, or no picture it reads.
QString openFailure(const std::string& path, ResourceEngine::Format format);

// The output at `path` that the writer did not write for `failure`. Where the
// writer could only say that it failed, what now stands at the name or its
// folder tells why: a folder or a mount at the name, or the folder gone.
QString saveFailure(const QString& path, ResourceEngine::WriteFailure failure);

} // namespace BatchFailureReasons
