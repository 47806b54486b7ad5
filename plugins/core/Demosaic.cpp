#include "plugins/core/Demosaic.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plugins/core/CoreNodes.h"

namespace QuorvaneCore {

namespace {

using Vellora::Image;

// Every pattern the decoder hands out repeats within 24 x 24 photosites
// (8 x 2 for `filters`, 6 x 6 for X-Trans), also after a turn.
constexpr int Period = 24;

int wrap(std::int64_t value)
{
    const std::int64_t m = value % Period;
    return int(m < 0 ? m + Period : m);
}

// The neighbours of one pattern cell that carry one colour.
struct Neighbours {
    int count = 0;
    int dx[8] = {};
    int dy[8] = {};
    float weight[8] = {};
    float scale = 0; // 1 / the sum of the weights
};

struct Cell {
    unsigned int color = 0;
    std::array<Neighbours, 3> neighbours;
};

// The 3 x 3 block around a photosite: orthogonal neighbours weigh 2, diagonal ones 1.
std::array<Cell, Period * Period> patternCells(const Image& mosaic)
{
    std::array<Cell, Period * Period> cells;
    for (int y = 0; y < Period; ++y)
        for (int x = 0; x < Period; ++x) {
            Cell& cell = cells[std::size_t(y * Period + x)];
            cell.color = MosaicColor(mosaic, unsigned(x), unsigned(y));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const unsigned int color = MosaicColor(mosaic, unsigned(wrap(x + dx)), unsigned(wrap(y + dy)));
                    Neighbours& n = cell.neighbours[color];
                    n.dx[n.count] = dx;
                    n.dy[n.count] = dy;
                    n.weight[n.count] = (dx == 0 || dy == 0) ? 2.0f : 1.0f;
                    n.scale += n.weight[n.count];
                    ++n.count;
                }
            for (Neighbours& n : cell.neighbours)
                n.scale = n.scale > 0 ? 1.0f / n.scale : 0.0f;
        }
    return cells;
}

// Multipliers that leave the smallest at 1; unusable ones leave the mosaic as it is.
std::array<float, 3> whiteBalance(const Image& mosaic)
{
    std::array<float, 3> m = {mosaic.cameraMultipliers[0], mosaic.cameraMultipliers[1],
                              mosaic.cameraMultipliers[2]};
    for (float value : m)
        if (!(value > 0.0f) || !std::isfinite(value))
            return {1.0f, 1.0f, 1.0f};
    const float smallest = *std::min_element(m.begin(), m.end());
    for (float& value : m)
        value /= smallest;
    return m;
}

unsigned short clipped(float value)
{
    return value >= 65535.0f ? 65535 : (unsigned short)(value + 0.5f);
}

// A missing colour at the image's edge, or one the 3 x 3 block lacks: the
// weighted average of what the block holds of it inside the image, else the
// plain average of the 5 x 5 block.
unsigned short edgeAverage(const Image& out, const std::array<Cell, Period * Period>& cells, int x, int y,
                           unsigned int color)
{
    const int width = int(out.width);
    const int height = int(out.height);
    for (int radius = 1; radius <= 2; ++radius) {
        float sum = 0;
        float weights = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const int nx = x + dx;
                const int ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height)
                    continue;
                if (cells[std::size_t(wrap(ny) * Period + wrap(nx))].color != color)
                    continue;
                const float weight = radius == 1 && (dx == 0 || dy == 0) ? 2.0f : 1.0f;
                sum += weight * float(out.data[out.pixelOffset(unsigned(nx), unsigned(ny)) + color]);
                weights += weight;
            }
        if (weights > 0)
            return clipped(sum / weights);
    }
    return 0;
}

} // namespace

unsigned int MosaicColor(const Image& mosaic, unsigned int x, unsigned int y)
{
    // Back from the turned picture to the sensor: 1 a half turn, 3 a quarter
    // turn counter-clockwise, 2 one clockwise.
    std::int64_t sx = x;
    std::int64_t sy = y;
    switch (mosaic.rotation) {
    case 1:
        sx = std::int64_t(mosaic.width) - 1 - x;
        sy = std::int64_t(mosaic.height) - 1 - y;
        break;
    case 3:
        sx = std::int64_t(mosaic.height) - 1 - y;
        sy = x;
        break;
    case 2:
        sx = y;
        sy = std::int64_t(mosaic.width) - 1 - x;
        break;
    default:
        break;
    }
    const int row = wrap(sy);
    const int column = wrap(sx);
    if (mosaic.filters == 9)
        return std::min(2u, unsigned(mosaic.cfaPattern[row % 6][column % 6]));
    const unsigned int color = mosaic.filters >> ((((row << 1) & 14) | (column & 1)) << 1) & 3u;
    return color == 3 ? 1u : color;
}

Image DemosaicBilinear(const Image& mosaic, const Vellora::RunStatus& status)
{
    if (mosaic.width == 0 || mosaic.height == 0 || !mosaic.data)
        return Image();
    Image out(mosaic.width, mosaic.height);
    if (!out.data)
        return Image();
    out.colorProfileHash = mosaic.colorProfileHash;
    CopyRawInformation(mosaic, out);
    out.cfa = false;

    const std::array<Cell, Period * Period> cells = patternCells(mosaic);
    const std::array<float, 3> balance = whiteBalance(mosaic);
    std::atomic<bool> stopped(false);
    const auto stop = [&] {
        if (status.isCancelled())
            stopped.store(true, std::memory_order_relaxed);
        return stopped.load(std::memory_order_relaxed);
    };

    // Each photosite's own colour, balanced, in its own channel.
    ParallelRows(mosaic.height, [&](unsigned int first, unsigned int last) {
        if (stop())
            return;
        for (unsigned int y = first; y < last; ++y) {
            const unsigned short* in = mosaic.data + mosaic.pixelOffset(0, y);
            unsigned short* pixel = out.data + out.pixelOffset(0, y);
            const Cell* row = &cells[std::size_t(wrap(y) * Period)];
            unsigned int column = 0; // x modulo the period
            for (unsigned int x = 0; x < mosaic.width; ++x, in += 4, pixel += 4) {
                const unsigned int color = row[column].color;
                pixel[0] = pixel[1] = pixel[2] = 0;
                pixel[color] = clipped(float(in[color]) * balance[color]);
                pixel[3] = 65535;
                if (++column == Period)
                    column = 0;
            }
        }
    });
    if (stop())
        return Image();

    // The two missing colours from the neighbours; only channels a photosite
    // does not own are written, so rows may be filled in any order. Inside
    // the picture each neighbour is a fixed offset from the photosite.
    const int width = int(out.width);
    const int height = int(out.height);
    const std::int64_t stride = std::int64_t(width) * 4;
    struct Taps {
        int count = 0;
        std::int64_t offset[8] = {};
        int weight[8] = {};
        float scale = 0;
    };
    std::vector<std::array<Taps, 3>> taps(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c)
        for (unsigned int color = 0; color < 3; ++color) {
            const Neighbours& n = cells[c].neighbours[color];
            Taps& t = taps[c][color];
            t.count = n.count;
            t.scale = n.scale;
            for (int i = 0; i < n.count; ++i) {
                t.offset[i] = n.dy[i] * stride + n.dx[i] * 4 + color;
                t.weight[i] = int(n.weight[i]);
            }
        }
    ParallelRows(out.height, [&](unsigned int first, unsigned int last) {
        if (stop())
            return;
        for (unsigned int uy = first; uy < last; ++uy) {
            const int y = int(uy);
            const std::size_t rowStart = std::size_t(wrap(y) * Period);
            unsigned short* pixel = out.data + out.pixelOffset(0, uy);
            const bool edgeRow = y == 0 || y == height - 1;
            unsigned int column = 0; // x modulo the period
            for (int x = 0; x < width; ++x, pixel += 4) {
                const Cell& cell = cells[rowStart + column];
                const std::array<Taps, 3>& cellTaps = taps[rowStart + column];
                if (++column == Period)
                    column = 0;
                const bool edge = edgeRow || x == 0 || x == width - 1;
                for (unsigned int color = 0; color < 3; ++color) {
                    if (color == cell.color)
                        continue;
                    const Taps& t = cellTaps[color];
                    if (edge || t.count == 0) {
                        pixel[color] = edgeAverage(out, cells, x, y, color);
                        continue;
                    }
                    // Weights are 1 and 2: whole numbers until the one division.
                    int sum = 0;
                    for (int i = 0; i < t.count; ++i)
                        sum += t.weight[i] * int(pixel[t.offset[i]]);
                    pixel[color] = clipped(float(sum) * t.scale);
                }
            }
        }
    });
    if (stop())
        return Image();
    return out;
}

} // namespace QuorvaneCore
