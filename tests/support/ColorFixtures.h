#pragma once
// Real ICC profiles from Debian packages (colord-data, icc-profiles-free,
// libgs-common) and small file helpers for tests that check our colour
// conversions against Little CMS's own command-line tools.
#include <QString>

#include <cstdint>
#include <vector>

#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"

namespace VelloraTest {

extern const char* const AdobeRGBProfilePath;
extern const char* const ProPhotoProfilePath;
extern const char* const Rec709ProfilePath;
extern const char* const CMYKProfilePath;
extern const char* const LabProfilePath;
extern const char* const GrayProfilePath;
extern const char* const XYZProfilePath;

// The whole file; empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const QString& path);
bool WriteFileBytes(const QString& path, const std::vector<unsigned char>& bytes);

// An uncompressed 16-bit RGB TIFF of the image's colour samples (alpha dropped).
bool WriteRGB16Tiff(const QString& path, const Vellora::Image& image);
// The 16-bit RGB samples of such a file; empty unless it is width x height, 16-bit RGB.
std::vector<std::uint16_t> ReadRGB16Tiff(const QString& path, unsigned int width, unsigned int height);

// The registry hash of a profile generated in code (for example
// Vellora::Create_sRGBColorProfile); the handle is closed again.
ColorProfileHash HashOfGeneratedProfile(void* (*create)());

// Path of Little CMS's tificc, or empty when liblcms2-utils is not installed.
QString TificcPath();

// How far any conversion of ours may be from Little CMS's exact one (double
// precision, no optimisation), in 16-bit units.
constexpr int ExactUnits = 2;

// Little CMS's exact conversion of `pixels` pixels of `inputFormat` (8 or 16
// bits, or doubles) from profile `from` to `to` with `intent` and black-point
// compensation or not, rounded to 16-bit RGBA. Alpha is the input's extra
// 16-bit sample where it has one, else 65535. The evaluation is spread over
// all threads.
std::vector<std::uint16_t> ExactRGBA16(void* from, unsigned int inputFormat, const void* input, void* to,
                                       std::size_t pixels, unsigned int intent = 0,
                                       bool blackPointCompensation = false);

// The largest difference between two sample lists (65536 when their sizes differ).
int MaxDifference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b);

} // namespace VelloraTest

// Reads a profile fixture into `variable`, skipping the test when the package is absent.
#define VELLORA_READ_FIXTURE(variable, path)                                                         \
    const std::vector<unsigned char> variable = VelloraTest::ReadFileBytes(QString::fromUtf8(path)); \
    if (variable.empty())                                                                            \
        GTEST_SKIP() << (path) << " is not installed (tools/install-deps.sh installs it)";
