#pragma once
// In-memory images as project files embed them.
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
