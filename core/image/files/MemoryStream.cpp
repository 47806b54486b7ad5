/*
 * Lets libtiff work on a byte vector as if it were a file, and opens TIFFs over such a vector or
 * over a descriptor. The opening functions build options with an allocation limit and message
 * handlers, and pass them to libtiff. For a vector they also pass the client procedures, which
 * libtiff calls back with the MemoryStream as their handle. Reading, writing and seeking share
 * that stream's position, so each starts where the one before ended. The stream and its vector
 * belong to the caller and must outlive the TIFF.
 */
#include "core/image/files/MemoryStream_p.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/image/ImageLimits.h"

namespace Vellora {

namespace {

MemoryStream* streamOf(thandle_t handle)
{
    return static_cast<MemoryStream*>(handle);
}

constexpr toff_t SeekFailed = toff_t(-1);

// Takes a message instead of libtiff's global handlers.
int swallowMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// An error kept for whoever handles the failure.
int keepMessage(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    // Read first: formatting may change it.
    const int error = errno;
    auto* messages = static_cast<TIFFMessages*>(user);
    // Only the first message is kept, since later ones tend to follow from it; the ENOMEM test
    // belongs to that same message.
    if (messages && !messages->error[0]) {
        messages->memoryRefused = error == ENOMEM;
        std::vsnprintf(messages->error, sizeof messages->error, format, arguments);
    }
    // Nonzero tells libtiff that the message is dealt with, so its global handler does not print
    // it too.
    return 1;
}

// A warning concerns a file that is read or written all the same (a private
// tag, say): no news on a terminal. Errors still reach libtiff's handler, which
// prints them, unless the caller asks for quiet.
TIFFOpenOptions* limitedOptions()
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(TIFFAllocationLimit()));
        TIFFOpenOptionsSetWarningHandlerExtR(options, swallowMessage, nullptr);
    }
    return options;
}

} // namespace

tmsize_t MemoryStreamRead(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryStream* stream = streamOf(handle);
    if (!stream || !stream->data || size <= 0)
        return 0;
    const std::uint64_t available = stream->data->size();
    if (stream->position >= available)
        return 0;
    // A read across the end is cut short: with 10 bytes held, position 8 and size 4, it copies 2
    // and returns 2.
    const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(size), available - stream->position);
    std::memcpy(buffer, stream->data->data() + stream->position, count);
    stream->position += count;
    return tmsize_t(count);
}

tmsize_t MemoryStreamWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryStream* stream = streamOf(handle);
    if (!stream || !stream->data || size < 0)
        return -1;
    const std::uint64_t count = std::uint64_t(size);
    // Checked before adding, as an unsigned sum that wrapped round would give a small end and let
    // the copy run outside the vector.
    if (stream->position > std::numeric_limits<std::uint64_t>::max() - count)
        return -1;
    const std::uint64_t end = stream->position + count;
    if (end > stream->data->max_size())
        return -1;
    try {
        // The vector only grows: writing over earlier bytes, as when a directory offset is
        // patched, keeps what follows them.
        if (end > stream->data->size())
            stream->data->resize(end); // zero-fills any gap
    } catch (const std::bad_alloc&) {
        return -1; // never let an exception cross libtiff
    } catch (const std::length_error&) {
        return -1;
    }
    if (count != 0)
        std::memcpy(stream->data->data() + stream->position, buffer, count);
    stream->position = end;
    return size;
}

toff_t MemoryStreamSeek(thandle_t handle, toff_t offset, int whence)
{
    MemoryStream* stream = streamOf(handle);
    if (!stream || !stream->data)
        return SeekFailed;
    const std::uint64_t size = stream->data->size();
    // libtiff passes backward moves as two's-complement offsets.
    const std::int64_t signedOffset = std::int64_t(offset);
    switch (whence) {
    case SEEK_SET:
        // An absolute position is not compared with the size: past the end, reads return 0 and a
        // write first grows the vector up to it.
        stream->position = offset;
        return stream->position;
    case SEEK_CUR:
    case SEEK_END: {
        const std::uint64_t base = whence == SEEK_CUR ? stream->position : size;
        std::uint64_t target;
        if (signedOffset < 0) {
            // Negates without overflow even for the lowest 64-bit value, which has no positive
            // counterpart: -8 becomes 7, then 8.
            const std::uint64_t back = std::uint64_t(-(signedOffset + 1)) + 1;
            if (back > base)
                return SeekFailed;
            target = base - back;
        } else {
            if (std::uint64_t(signedOffset) > std::numeric_limits<std::uint64_t>::max() - base)
                return SeekFailed;
            target = base + std::uint64_t(signedOffset);
        }
        // Relative moves stay within the data; from the end any place at or past it is fine.
        if (whence == SEEK_CUR && target > size)
            return SeekFailed;
        stream->position = target;
        return stream->position;
    }
    default:
        return SeekFailed;
    }
}

toff_t MemoryStreamSize(thandle_t handle)
{
    MemoryStream* stream = streamOf(handle);
    return stream && stream->data ? toff_t(stream->data->size()) : 0;
}

int MemoryStreamClose(thandle_t)
{
    // Nothing to release: the vector stays with its owner, who can take the written bytes after
    // the TIFF is closed.
    return 0;
}

int MemoryStreamMap(thandle_t, void**, toff_t*)
{
    return 0; // never mapped: libtiff reads through MemoryStreamRead
}

void MemoryStreamUnmap(thandle_t, void*, toff_t)
{
}

std::uint64_t TIFFAllocationLimit()
{
    return ImageByteSize(MaxImagePixels, 1);
}

TIFF* OpenTIFFMemoryStream(MemoryStream& stream, const char* mode, bool quiet, TIFFMessages* messages)
{
    TIFFOpenOptions* options = limitedOptions();
    if (!options)
        return nullptr;
    // Given messages take precedence over quiet; with neither, no error handler is set and
    // libtiff's own prints.
    if (messages)
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepMessage, messages);
    else if (quiet)
        TIFFOpenOptionsSetErrorHandlerExtR(options, swallowMessage, nullptr);
    TIFF* tiff = TIFFClientOpenExt("memory", mode, &stream, MemoryStreamRead, MemoryStreamWrite, MemoryStreamSeek,
                                   MemoryStreamClose, MemoryStreamSize, MemoryStreamMap, MemoryStreamUnmap, options);
    // libtiff has copied what it needs from the options by now, so they are freed whether or not
    // the opening succeeded.
    TIFFOpenOptionsFree(options);
    return tiff;
}

TIFF* OpenTIFFDescriptor(int fd, const char* name, const char* mode, TIFFMessages* messages)
{
    TIFFOpenOptions* options = limitedOptions();
    if (!options)
        return nullptr;
    if (messages)
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepMessage, messages);
    TIFF* tiff = TIFFFdOpenExt(fd, name, mode, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

} // namespace Vellora
