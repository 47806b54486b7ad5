#pragma once
// In-memory images as project files embed them.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"

// The image buffer format of project files: a version byte (0), width and height
// as little-endian 32-bit values, then the samples exactly as Vellora::Image holds
// them. The colour-profile hash and RAW information are not stored.
// False, with `out` untouched, unless `bytes` is exactly such a buffer of an
// allowed image size.
VELLORA_EXPORT bool ReadImageBuffer(std::vector<unsigned char> const& bytes,
                                    std::shared_ptr<const Vellora::Image>& out);
// Replaces `bytes` by the buffer of `image` (empty when memory runs out).
VELLORA_EXPORT void WriteImageBuffer(std::shared_ptr<const Vellora::Image> image, std::vector<unsigned char>& bytes);

// The buffer in two pieces, for writers that stream it without a copy: fills
// `header` and returns the number of bytes of the image's pixel memory that
// follow it unchanged. An image without pixels is written as 0 x 0 (0 follows).
constexpr std::size_t ImageBufferHeaderSize = 9;
VELLORA_EXPORT std::uint64_t WriteImageBufferHeader(const Vellora::Image* image,
                                                    std::array<unsigned char, ImageBufferHeaderSize>& header);
// The size a buffer's header declares; false, with `width` and `height`
// untouched, unless it is an allowed image size. The version byte is not examined.
VELLORA_EXPORT bool ReadImageBufferHeader(const std::array<unsigned char, ImageBufferHeaderSize>& header,
                                          std::uint32_t& width, std::uint32_t& height);
