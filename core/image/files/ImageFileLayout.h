#pragma once
// What a PNG, JPEG or TIFF file's own structure says without decoding it: the
// format its first bytes announce (as the store's readers tell them), the
// picture's size as its header gives it, and whether the file ends before
// bytes its structure names (a download or a copy cut short). Nothing here
// decodes a pixel or calls an image library, so it prints nothing either.
#include <cstdint>
#include <string>
#include <vector>

#include "core/VelloraExport.h"

namespace Vellora {

struct ImageFileLayout {
    enum Format : std::uint32_t { Unknown, PNG, JPEG, TIFF };

    Format format = Unknown;
    // As the header gives it (a JPEG before its EXIF turn); 0 x 0 when the
    // header does not say or is not in the file.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The file ends before the bytes its structure names: a chunk, segment,
    // directory, strip or tile runs past the end, or a PNG or JPEG stops
    // before its end marker. A structure that is merely damaged is not.
    bool truncated = false;
};

// The format and size of the file at `path` (UTF-8), reading only as much of
// it as the header needs: a few hundred bytes, or a TIFF's first directory
// wherever the file keeps it. The end of the file is not looked for. False
// when the file cannot be opened or is no regular file.
VELLORA_EXPORT bool ReadImageFileHeader(std::string const& path, ImageFileLayout& layout);

// The whole structure of a file's bytes, its end included.
VELLORA_EXPORT ImageFileLayout ImageFileLayoutOf(std::vector<unsigned char> const& data);

} // namespace Vellora
