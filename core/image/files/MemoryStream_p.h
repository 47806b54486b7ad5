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

// TIFFClientOpen over `stream` ("r" to read, "wb" to write big-endian) with the
// allocation limit above; null on failure. libtiff's warnings are never printed,
// its errors are; a quiet TIFF keeps its errors to itself too (for looking into
// files that may not be meant as TIFF).
TIFF* OpenTIFFMemoryStream(MemoryStream& stream, const char* mode, bool quiet = false);
// The same over a file descriptor, which libtiff closes with the TIFF.
TIFF* OpenTIFFDescriptor(int fd, const char* name, const char* mode);

} // namespace Vellora
