#pragma once
// Deterministic test pictures shared by the image-operation tests.
#include <cstdint>

#include "core/image/Image.h"

namespace VelloraTest {

struct NoiseOptions {
    enum class Alpha {
        Noise,  // alpha is noise like the colour samples
        Opaque, // alpha is 65535 everywhere
        Mixed,  // a fifth fully transparent, a fifth opaque, the rest noise
    };
    Alpha alpha = Alpha::Noise;
    // About one sample in eight takes an edge value (0, 1, 128, 257, 32767,
    // 32768, 65534 or 65535), where rounding and clamping faults show.
    bool extremes = false;
};

// Noise over all 16-bit sample values; the same seed gives the same picture.
Vellora::Image NoiseImage(unsigned int width, unsigned int height, std::uint32_t seed, NoiseOptions options = {});

// A real photograph for pictures a person looks at: ImageMagick's built-in
// rose (70 x 46), read back through our PNG reader. Empty when ImageMagick's
// convert is not installed.
Vellora::Image PhotoImage();

} // namespace VelloraTest
