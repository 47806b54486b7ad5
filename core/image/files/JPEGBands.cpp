#include "core/image/files/JPEGBands_p.h"

#include <algorithm>
#include <cmath>

namespace Vellora::JPEGDetail {

namespace {

// Below this many pixels a band's decoder does not earn its skipping.
constexpr std::uint64_t MinimumBandPixels = std::uint64_t(1) << 19;

// One decoder for every two threads: the other converts what it decodes.
constexpr unsigned int ThreadsPerDecoder = 2;

// Each band's rows as a share of the band above. Skipping a row costs its
// entropy decoding, about half of libjpeg's whole work on it (more in noisy
// pictures, less in smooth ones): with the bands shortening by this share, a
// lower decoder's skip and its own band take about as long as the band above.
constexpr double NextBandShare = 0.6;

// Pixels skipped between two looks at the stop: about ten milliseconds of a
// decoder's time in a noisy picture. In pieces of 64 rows, a quarter of the
// rows above a 4:2:0 picture's lowest band were decoded in full, and the skip
// took a quarter (a noisy picture) to a half (a smooth one) longer.
constexpr std::uint64_t SkipPiecePixels = std::uint64_t(1) << 22;

} // namespace

std::vector<RowBand> DecoderBands(unsigned int width, unsigned int height, unsigned int rowsPerIMCU,
                                  unsigned int threads)
{
    const unsigned int step = std::max(rowsPerIMCU, 1u);
    const std::uint64_t byPixels = std::uint64_t(width) * height / MinimumBandPixels;
    const unsigned int count = unsigned(std::min<std::uint64_t>({threads / ThreadsPerDecoder, byPixels, height / step}));
    if (count < 2)
        return {{0, height}};

    // Lengths a, a r, a r^2, ... summing to the height, cut on rows of MCUs.
    const double first = double(height) * (1.0 - NextBandShare) / (1.0 - std::pow(NextBandShare, double(count)));
    std::vector<RowBand> bands;
    double length = first;
    double end = 0;
    for (unsigned int band = 0; band < count; ++band, length *= NextBandShare) {
        end += length;
        const unsigned int start = bands.empty() ? 0 : bands.back().last;
        const unsigned int last =
            band + 1 == count ? height : std::min(unsigned(std::lround(end / step)) * step, height);
        if (last > start)
            bands.push_back({start, last});
    }
    return bands;
}

unsigned int SkipPieceRows(unsigned int width, unsigned int rowsPerIMCU)
{
    const unsigned int step = std::max(rowsPerIMCU, 1u);
    const std::uint64_t rows = SkipPiecePixels / std::max(width, 1u) / step * step;
    return unsigned(std::max<std::uint64_t>(rows, step));
}

} // namespace Vellora::JPEGDetail
