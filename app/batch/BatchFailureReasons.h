#pragma once
// Why a batch row ended without its output file, in the words its log line
// shows: what the system and the store tell of the input that could not be
// read, and of the output that could not be written.
#include <QString>

#include <cstdint>

#include "core/image/store/ResourceEngine.h"

namespace BatchFailureReasons {

extern const QString OpenFailed;
extern const QString EmptyImage;
extern const QString Canceled;
extern const QString SaveFailed;

// The input the store refused for `failure`: gone, no file, unreadable, cut
// short, damaged (with the decoder's words after the sentence), too large for
// the memory there is, a camera file whose raw data was refused, or no
// picture it reads.
QString openFailure(const ResourceEngine::ReadFailure& failure);

// The output at `path` that the writer did not write for `failure`, the
// picture being `width` x `height`. Where the writer could only say that it
// failed, what now stands at the name or its folder tells why: a folder or a
// mount at the name, or the folder gone.
QString saveFailure(const QString& path, ResourceEngine::WriteFailure failure, std::uint32_t width,
                    std::uint32_t height);

} // namespace BatchFailureReasons
