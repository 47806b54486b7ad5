#pragma once
// The client handle through which libtiff reads TIFF bytes held in memory and
// writes TIFF files into memory.
#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace Vellora {

struct MemoryStream {
    std::uint64_t position = 0;
    std::vector<unsigned char>* data = nullptr;
};

// The client procedures over a MemoryStream. Reads past the end read nothing;
// writes grow the vector (a gap before the position becomes zero bytes); seeks
// relative to the current position stay within the data.
tmsize_t MemoryStreamRead(thandle_t handle, void* buffer, tmsize_t size);
tmsize_t MemoryStreamWrite(thandle_t handle, void* buffer, tmsize_t size);
toff_t MemoryStreamSeek(thandle_t handle, toff_t offset, int whence);
toff_t MemoryStreamSize(thandle_t handle);
int MemoryStreamClose(thandle_t handle);
int MemoryStreamMap(thandle_t handle, void** base, toff_t* size);
void MemoryStreamUnmap(thandle_t handle, void* base, toff_t size);

// No single allocation of libtiff may exceed the pixel memory of the largest
// allowed image.
std::uint64_t TIFFAllocationLimit();

// What libtiff said about one TIFF, kept instead of printed: its first error,
// and whether the system had refused memory when that error came (libtiff
// reports a failed allocation as an error like any other, right after it).
struct TIFFMessages {
    bool memoryRefused = false;
    char error[256] = {};
};

// TIFFClientOpen over `stream` ("r" to read, "wb" to write big-endian) with the
// allocation limit above; null on failure. libtiff's warnings are never printed.
// Its errors go to `messages` when given (also those of the opening itself),
// are dropped for a quiet TIFF (for looking into files that may not be meant
// as TIFF), and are printed otherwise.
TIFF* OpenTIFFMemoryStream(MemoryStream& stream, const char* mode, bool quiet = false,
                           TIFFMessages* messages = nullptr);
// The same over a file descriptor, which libtiff closes with the TIFF.
TIFF* OpenTIFFDescriptor(int fd, const char* name, const char* mode, TIFFMessages* messages = nullptr);

} // namespace Vellora
