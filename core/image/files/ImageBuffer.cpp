/*
 * Packs an image into a flat byte buffer and unpacks it again: a zero byte, width and height as
 * little-endian 32-bit values at offsets 1 and 5, then the samples as they lie in memory. The
 * header functions work alone or as the first step of the whole-buffer ones. Reading checks the
 * header and the total length before it allocates; writing lets the header function decide how
 * many sample bytes follow.
 */
#include "core/image/files/ImageBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/image/ImageLimits.h"

namespace {

std::uint32_t readLittleEndian32(const unsigned char* bytes)
{
    // Each byte is widened before its shift: a plain int could not hold a last byte of 0x80 or
    // more shifted by 24. Bytes 2C 01 00 00 give 44 + 256 = 300.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

void writeLittleEndian32(unsigned char* bytes, std::uint32_t value)
{
    bytes[0] = (unsigned char)(value);
    bytes[1] = (unsigned char)(value >> 8);
    bytes[2] = (unsigned char)(value >> 16);
    bytes[3] = (unsigned char)(value >> 24);
}

// Image samples are stored in the buffer exactly as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "image buffers copy little-endian samples as they are");

} // namespace

bool ReadImageBufferHeader(const std::array<unsigned char, ImageBufferHeaderSize>& header, std::uint32_t& width,
                           std::uint32_t& height)
{
    const std::uint32_t declaredWidth = readLittleEndian32(header.data() + 1);
    const std::uint32_t declaredHeight = readLittleEndian32(header.data() + 5);
    if (!Vellora::IsImageSizeAllowed(declaredWidth, declaredHeight))
        return false;
    // Set only once the size is accepted, so a refusal leaves the caller's values alone.
    width = declaredWidth;
    height = declaredHeight;
    return true;
}

bool ReadImageBuffer(std::vector<unsigned char> const& bytes, std::shared_ptr<const Vellora::Image>& out)
{
    if (bytes.size() < ImageBufferHeaderSize)
        return false;
    std::array<unsigned char, ImageBufferHeaderSize> header;
    std::copy(bytes.begin(), bytes.begin() + ImageBufferHeaderSize, header.begin());
    std::uint32_t width = 0, height = 0;
    // Size and length are checked before anything is allocated.
    if (!ReadImageBufferHeader(header, width, height))
        return false;
    const std::uint64_t sampleBytes = Vellora::ImageByteSize(width, height);
    // The length must match exactly, so trailing bytes are refused as well as missing ones, and
    // the memcpy below cannot read past the buffer.
    if (std::uint64_t(bytes.size()) != ImageBufferHeaderSize + sampleBytes)
        return false;
    try {
        auto image = std::make_shared<Vellora::Image>(width, height);
        if (sampleBytes != 0) {
            if (!image->data)
                return false; // the system refused the pixel memory
            std::memcpy(image->data, bytes.data() + ImageBufferHeaderSize, sampleBytes);
        }
        // Handed over only after the samples are in place; on every failure `out` keeps what it
        // held.
        out = std::move(image);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::uint64_t WriteImageBufferHeader(const Vellora::Image* image,
                                     std::array<unsigned char, ImageBufferHeaderSize>& header)
{
    unsigned int width = image ? image->width : 0;
    unsigned int height = image ? image->height : 0;
    // A null image counts as 0 x 0, whose zero byte size keeps the test below from dereferencing
    // it.
    std::uint64_t sampleBytes = Vellora::ImageByteSize(width, height);
    if (sampleBytes != 0 && !image->data) {
        // No pixels to write: written as an empty image.
        width = 0;
        height = 0;
        sampleBytes = 0;
    }
    header[0] = 0;
    writeLittleEndian32(header.data() + 1, width);
    writeLittleEndian32(header.data() + 5, height);
    return sampleBytes;
}

void WriteImageBuffer(std::shared_ptr<const Vellora::Image> image, std::vector<unsigned char>& bytes)
{
    std::array<unsigned char, ImageBufferHeaderSize> header;
    const std::uint64_t sampleBytes = WriteImageBufferHeader(image.get(), header);
    try {
        bytes.resize(ImageBufferHeaderSize + sampleBytes);
    } catch (const std::bad_alloc&) {
        // An empty vector is no valid buffer, so readers refuse it.
        std::vector<unsigned char>().swap(bytes);
        return;
    }
    std::memcpy(bytes.data(), header.data(), ImageBufferHeaderSize);
    // A nonzero count implies an image with pixel data, since WriteImageBufferHeader returns 0
    // otherwise.
    if (sampleBytes != 0)
        std::memcpy(bytes.data() + ImageBufferHeaderSize, image->data, sampleBytes);
}
