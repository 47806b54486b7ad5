#pragma once
// The image data of a PNG file (its IDAT chunks) written and read on all
// threads. PNGFile.cpp keeps libpng for everything around it: the header and
// profile chunks, and every file the fast reader leaves to libpng.
//
// Writing: rows are packed and filtered in parallel, and the filtered bytes
// deflated in independent slices. Each slice is primed with the 32 KiB before
// it as dictionary and ends with a full flush, so the slices join into one
// zlib stream whose Adler-32 is combined from theirs. Slices are cut at fixed
// places, so the file does not depend on the number of threads.
//
// Reading: the IDAT chunks of a file in memory are inflated with ISA-L,
// bounded by the size the header declares, while other threads undo the
// filters and widen the rows to 16-bit RGBA.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/image/Image.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ResourceEngine.h"

namespace Vellora {
class ExportRows;
}

namespace Vellora::PNGDetail {

// The samples of the image data: 1 (grey), 2 (grey and alpha), 3 (RGB) or 4
// (RGBA) channels of 8 or 16 bits, rows from the top, without interlacing.
struct ImageDataLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned int channels = 4;
    unsigned int bitDepth = 16;

    unsigned int bytesPerPixel() const { return channels * bitDepth / 8; }
    std::uint64_t rowBytes() const { return std::uint64_t(width) * bytesPerPixel(); }
    // The filtered rows: a type byte before each.
    std::uint64_t filteredBytes() const { return (rowBytes() + 1) * height; }
};

// Writes the IDAT chunks of the image data of `rows` (RGB or RGBA, 8 or 16
// bits) deflated at zlib level `level` (0 stores, 1 is the fastest, 9 the
// smallest). The progress callback is called after each row, on the calling
// thread, as soon as the slice that ends the row is in the file; when it
// returns false writing stops and `cancelled` is set. False when writing fails
// or memory runs out (`memoryRefused`, when given, tells which). Either way
// the slices not yet begun are dropped.
bool WriteImageData(std::FILE* stream, ExportRows& rows, const ImageDataLayout& layout, int level,
                    ResourceEngine::ProgressCallback progress, void* context, bool& cancelled,
                    bool* memoryRefused = nullptr);

// Reads the image data of the PNG file `data` into `image` (already of the
// layout's size) as 16-bit RGBA, alpha 65535 where the file has none.
// `firstChunk` is the offset of the first IDAT chunk's length field. True only
// for a file whose image data and following chunks are plainly sound: IDAT
// chunks in one run with correct CRCs, one zlib stream of a 32 KiB window
// holding exactly the declared rows with known filter types, a correct
// Adler-32, then ancillary chunks with correct CRCs up to an empty IEND.
// False leaves the file to libpng, which decides what any other file is; it
// also comes when `status` asked for a stop, looked for before each band of
// rows is inflated, and when the system refused memory (`memoryRefused`,
// when given, tells so: libpng would need more).
bool ReadImageData(const unsigned char* data, std::size_t size, std::size_t firstChunk,
                   const ImageDataLayout& layout, Image& image, const RunStatus& status = {},
                   bool* memoryRefused = nullptr);

} // namespace Vellora::PNGDetail
