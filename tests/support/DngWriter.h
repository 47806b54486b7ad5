#pragma once
// Writes small but real DNG files with libtiff, for tests of the camera RAW
// decoder: a 16-bit sensor mosaic (or a monochrome plane) with its pattern,
// black and white levels, colour matrix, as-shot neutral, orientation,
// linearisation table and an optional embedded preview.
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace VelloraTest {

struct DngOptions {
    // Size of the sensor data.
    unsigned int width = 64;
    unsigned int height = 48;

    // Colour of each photosite of the repeated block (cfaRows x cfaColumns), row
    // by row, in the TIFF numbering 0 red, 1 green, 2 blue. Ignored when monochrome.
    unsigned int cfaRows = 2;
    unsigned int cfaColumns = 2;
    std::vector<std::uint8_t> cfaPattern = {0, 1, 1, 2};
    // One linear plane (LinearRaw) instead of a colour-filter mosaic.
    bool monochrome = false;

    // Stored sample at (x, y) of the sensor data.
    std::function<std::uint16_t(unsigned int x, unsigned int y)> sample =
        [](unsigned int x, unsigned int y) { return std::uint16_t((x * 509u + y * 131u) & 0x0fffu); };

    std::uint16_t blackLevel = 0;
    std::uint32_t whiteLevel = 65535;

    // ColorMatrix1: XYZ to camera, row by row. Not written when empty.
    std::vector<float> colorMatrix = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    // AsShotNeutral; not written when empty.
    std::vector<float> asShotNeutral = {0.5f, 1.0f, 0.8f};
    // The TIFF orientation tag (1 ... 8) of the main image.
    std::uint16_t orientation = 1;
    // LinearizationTable; not written when empty.
    std::vector<std::uint16_t> linearizationTable;

    // Pruned sample files: when non-zero, the sensor strip is cut to this many
    // bytes (its byte count says so). With `sensorClaimsLosslessJPEG` the strip
    // is marked lossless JPEG (compression 7), as camera DNGs are, and its bytes
    // are no JPEG at all.
    std::size_t sensorStripBytes = 0;
    bool sensorClaimsLosslessJPEG = false;

    // The preview in the first directory: an uncompressed 8-bit RGB bitmap, a
    // JPEG, or none (then the sensor data is the first directory).
    enum class Preview { None, Bitmap, JPEG };
    Preview preview = Preview::None;
    unsigned int previewWidth = 16;
    unsigned int previewHeight = 12;
    // 8-bit R, G, B of the preview pixel at (x, y).
    std::function<std::array<std::uint8_t, 3>(unsigned int x, unsigned int y)> previewPixel =
        [](unsigned int x, unsigned int y) {
            return std::array<std::uint8_t, 3>{std::uint8_t(x * 10), std::uint8_t(y * 20), 200};
        };
};

// A camera file as sample collections prune them: the strip of a 2048 x 1536
// sensor cut to 4 KB, which LibRaw refuses, and `preview` in the first directory.
DngOptions PrunedDngOptions(DngOptions::Preview preview);

// Writes the file; false (with a test failure message) when libtiff refuses.
bool WriteDngFile(QString const& path, DngOptions const& options);
// The same file's bytes; empty on failure.
std::vector<unsigned char> MakeDng(DngOptions const& options);

} // namespace VelloraTest
