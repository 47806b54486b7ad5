#pragma once
// The rows an image encoder writes: the image's own rows, or rows converted to
// the chosen output profile a block at a time, so that an export never holds a
// converted copy of the whole picture.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/store/ResourceEngine.h"

namespace Vellora {

class ExportRows {
public:
    explicit ExportRows(const Image& image);
    ~ExportRows();

    ExportRows(const ExportRows&) = delete;
    ExportRows& operator=(const ExportRows&) = delete;

    // The profile step. `icc` receives the profile to embed, or stays empty:
    // - NoneColorProfileHash: nothing is converted or embedded;
    // - an image whose own hash is all zero (it names no profile): the same;
    // - EmbeddedColorProfileHash: the image's own profile is embedded, nothing converted;
    // - any other hash: rows are converted to that profile, which is embedded.
    // False when the image has no pixels, its own profile or the target is not
    // registered, no conversion can be made to it, or memory runs out.
    bool prepare(const ColorProfileHash& target, std::vector<unsigned char>& icc);
    // After prepare() failed, why: ProfileUnusable when a profile was the cause
    // (not registered, or no conversion into the target), WriteOutOfMemory,
    // else WriteFailed (no pixels).
    ResourceEngine::WriteFailure refusal() const { return m_refusal; }

    // Row `y` (four samples a pixel), converted when prepare() asked for it. Rows
    // must be asked for from the top down; the pointer stays valid until the next
    // call. Null when a conversion fails.
    const unsigned short* row(unsigned int y);

    // Row `first` and the rows after it that follow it in memory, at most
    // `count`: `count` is lowered to the rows there are. Asked for from the
    // top down like row(); the same validity.
    const unsigned short* rows(unsigned int first, unsigned int& count);

    // Whether rows are converted.
    bool converts() const { return m_transform != nullptr; }

    // Converts all of `image` into `out` (for callers that want the whole picture).
    bool convertAll(Image& out);

private:
    bool convertBlock(unsigned int first);

    const Image& m_image;
    std::unique_ptr<ColorTransform> m_transform; // null: rows are written as they are
    ResourceEngine::WriteFailure m_refusal = ResourceEngine::WriteFailed;
    std::vector<unsigned short> m_block;
    unsigned int m_blockFirst = 0;
    unsigned int m_blockRows = 0;
};

} // namespace Vellora
