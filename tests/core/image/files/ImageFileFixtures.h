#pragma once
// Fixtures for the image file tests: pictures are written as PAM files and
// turned into PNG, JPEG and TIFF files by independent tools (ImageMagick,
// libvips, libtiff's tools, exiftool); CMYK JPEGs of layouts ImageMagick does
// not write come from libjpeg's encoder; a few files whose structure must be
// exact are assembled byte by byte here.
#include <gtest/gtest.h>

#include <cstdio> // before jpeglib.h, which uses FILE

#include <jpeglib.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/image/Image.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

namespace Fixtures {

using Bytes = std::vector<unsigned char>;

// A file of this test's temporary folder.
inline QString temp(const QString& name)
{
    return VelloraTest::temporaryRoot() + "/" + name;
}

// The store's record of a file held in memory, as the readers take it.
inline std::shared_ptr<ResourceEngine::ImageInfo> recordOf(const Bytes& bytes)
{
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    record->data = bytes;
    return record;
}

// The real tool; /usr/bin first, so that no wrapper earlier on the path stands in.
inline QString toolPath(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin")});
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name);
    return path;
}

#define REQUIRE_TOOL(variable, name)                                                                   \
    const QString variable = Fixtures::toolPath(QStringLiteral(name));                                \
    if (variable.isEmpty())                                                                            \
        GTEST_SKIP() << name << " is not installed (tools/install-deps.sh installs it)";

// Runs a tool; its standard output goes to `output` when given.
inline bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(VelloraTest::HangTimeoutMs)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// A picture as plain samples: `channels` per pixel (1 grey, 2 grey-alpha, 3 RGB,
// 4 RGBA) of 8 or 16 bits.
struct Samples {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int channels = 3;
    unsigned int maxval = 255;
    std::vector<std::uint16_t> values;

    std::uint16_t at(unsigned int x, unsigned int y, unsigned int c) const
    {
        return values[(std::size_t(y) * width + x) * channels + c];
    }

    // As the decoders return it: 16-bit RGBA, grey spread over R, G, B, 8-bit
    // values widened by 257, opaque where there is no alpha.
    std::vector<std::uint16_t> asRGBA16() const
    {
        std::vector<std::uint16_t> out(std::size_t(width) * height * 4);
        const unsigned int scale = maxval == 255 ? 257 : 1;
        for (unsigned int y = 0; y < height; ++y)
            for (unsigned int x = 0; x < width; ++x) {
                std::uint16_t* p = &out[(std::size_t(y) * width + x) * 4];
                const bool grey = channels <= 2;
                for (unsigned int c = 0; c < 3; ++c)
                    p[c] = std::uint16_t(at(x, y, grey ? 0 : c) * scale);
                const bool alpha = channels == 2 || channels == 4;
                p[3] = alpha ? std::uint16_t(at(x, y, channels - 1) * scale) : 65535;
            }
        return out;
    }
};

// A deterministic pattern that reaches 0 and the maximum.
inline Samples pattern(unsigned int width, unsigned int height, unsigned int channels, unsigned int maxval,
                       std::uint32_t seed = 1)
{
    Samples s;
    s.width = width;
    s.height = height;
    s.channels = channels;
    s.maxval = maxval;
    s.values.resize(std::size_t(width) * height * channels);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        s.values[i] = std::uint16_t((state >> 8) % (maxval + 1));
    }
    if (!s.values.empty()) {
        s.values[0] = 0;
        s.values.back() = std::uint16_t(maxval);
    }
    return s;
}

inline bool writePAM(const QString& path, const Samples& s)
{
    static const char* const types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    const std::string header = "P7\nWIDTH " + std::to_string(s.width) + "\nHEIGHT " + std::to_string(s.height)
        + "\nDEPTH " + std::to_string(s.channels) + "\nMAXVAL " + std::to_string(s.maxval) + "\nTUPLTYPE "
        + types[s.channels] + "\nENDHDR\n";
    Bytes bytes(header.begin(), header.end());
    for (std::uint16_t v : s.values) {
        if (s.maxval > 255)
            bytes.push_back((unsigned char)(v >> 8));
        bytes.push_back((unsigned char)v);
    }
    return VelloraTest::WriteFileBytes(path, bytes);
}

// Parses a PAM or binary PPM/PGM as tools write it.
inline bool parseNetpbm(const Bytes& bytes, Samples& s)
{
    std::size_t pos = 0;
    auto token = [&]() {
        while (pos < bytes.size() && (isspace(bytes[pos]) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        std::string t;
        while (pos < bytes.size() && !isspace(bytes[pos]))
            t.push_back(char(bytes[pos++]));
        return t;
    };
    const std::string magic = token();
    if (magic == "P7") {
        for (std::string key = token(); key != "ENDHDR" && !key.empty(); key = token()) {
            if (key == "WIDTH")
                s.width = unsigned(std::stoul(token()));
            else if (key == "HEIGHT")
                s.height = unsigned(std::stoul(token()));
            else if (key == "DEPTH")
                s.channels = unsigned(std::stoul(token()));
            else if (key == "MAXVAL")
                s.maxval = unsigned(std::stoul(token()));
            else if (key == "TUPLTYPE")
                token();
        }
    } else if (magic == "P6" || magic == "P5") {
        s.channels = magic == "P6" ? 3 : 1;
        s.width = unsigned(std::stoul(token()));
        s.height = unsigned(std::stoul(token()));
        s.maxval = unsigned(std::stoul(token()));
    } else {
        return false;
    }
    ++pos; // the single white-space byte before the samples
    const std::size_t count = std::size_t(s.width) * s.height * s.channels;
    const std::size_t bytesPerSample = s.maxval > 255 ? 2 : 1;
    if (bytes.size() < pos + count * bytesPerSample)
        return false;
    s.values.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        s.values[i] = bytesPerSample == 2 ? std::uint16_t(bytes[pos + 2 * i] << 8 | bytes[pos + 2 * i + 1])
                                          : bytes[pos + i];
    return true;
}

// The samples ImageMagick decodes from `path`, as 16-bit PAM.
inline bool decodeWithImageMagick(const QString& path, Samples& s)
{
    const QString convert = toolPath(QStringLiteral("convert"));
    QByteArray out;
    if (convert.isEmpty() || !run(convert, {path, QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("pam:-")}, &out))
        return false;
    return parseNetpbm(Bytes(out.begin(), out.end()), s);
}

// The same in sRGB: ImageMagick's own conversion of any colour model (for CMYK
// without a profile, red = (1 - C)(1 - K) and so on), after `options`.
inline bool decodeAsSRGBWithImageMagick(const QString& path, Samples& s, const QStringList& options = {})
{
    const QString convert = toolPath(QStringLiteral("convert"));
    QByteArray out;
    if (convert.isEmpty()
        || !run(convert,
                QStringList{path} + options
                    + QStringList{QStringLiteral("-colorspace"), QStringLiteral("sRGB"), QStringLiteral("-depth"),
                                  QStringLiteral("16"), QStringLiteral("pam:-")},
                &out))
        return false;
    return parseNetpbm(Bytes(out.begin(), out.end()), s);
}

inline std::vector<std::uint16_t> pixels(const Vellora::Image& image)
{
    if (!image.data)
        return {};
    return std::vector<std::uint16_t>(image.data, image.data + std::size_t(image.width) * image.height * 4);
}

// ------------------------------------------------------------------ PNG chunks

inline std::uint32_t crc32(const unsigned char* data, std::size_t length, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put32BE(Bytes& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back((unsigned char)(v >> shift));
}

inline Bytes pngChunk(const char type[4], const Bytes& data)
{
    Bytes chunk;
    put32BE(chunk, std::uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    put32BE(chunk, crc32(body.data(), body.size()));
    return chunk;
}

// The same PNG with another size in its header (and the header's checksum made
// to match); the pixel data stays as it was.
inline Bytes pngWithSize(Bytes png, std::uint32_t width, std::uint32_t height)
{
    if (png.size() < 33)
        return png;
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = (unsigned char)(width >> (24 - 8 * i));
        png[20 + i] = (unsigned char)(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = crc32(png.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        png[29 + i] = (unsigned char)(crc >> (24 - 8 * i));
    return png;
}

// Inserts a chunk right after IHDR.
inline Bytes insertPNGChunk(const Bytes& png, const char type[4], const Bytes& data)
{
    const std::size_t afterHeader = 8 + 12 + 13;
    Bytes out(png.begin(), png.begin() + long(afterHeader));
    const Bytes chunk = pngChunk(type, data);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + long(afterHeader), png.end());
    return out;
}

// ------------------------------------------------------------------ JPEG markers

struct Segment {
    unsigned int code = 0;
    Bytes data; // without the length field
};

// The marker segments before the first scan.
inline std::vector<Segment> jpegSegments(const Bytes& jpeg)
{
    std::vector<Segment> segments;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const unsigned int code = jpeg[pos + 1];
        const std::size_t length = std::size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size())
            break;
        segments.push_back({code, Bytes(jpeg.begin() + long(pos + 4), jpeg.begin() + long(pos + 2 + length))});
        if (code == 0xDA)
            break;
        pos += 2 + length;
    }
    return segments;
}

// The bytes from a JPEG's first quantisation table to its end: the tables,
// the frame and every scan, all that its encoder decided. Empty when the
// markers before them cannot be walked.
inline Bytes fromTables(const Bytes& jpeg)
{
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        if (jpeg[pos + 1] == 0xDB)
            return Bytes(jpeg.begin() + long(pos), jpeg.end());
        pos += 2 + (std::size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
    }
    return {};
}

// What libjpeg-turbo's cjpeg writes from the 8-bit samples the JPEG writer
// hands libjpeg for `image` (each 16-bit sample rounded to the nearest 8-bit
// value, alpha dropped) with the writer's `settings`; empty on failure.
inline Bytes cjpegOf(const QString& cjpeg, const Vellora::Image& image,
                     const ResourceEngine::ExportJPEGSettings& settings)
{
    const std::string header =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    Bytes ppm(header.begin(), header.end());
    for (std::size_t i = 0; i < std::size_t(image.width) * image.height; ++i)
        for (int c = 0; c < 3; ++c)
            ppm.push_back((unsigned char)((image.data[i * 4 + c] + 128u) / 257u));
    const QString input = temp(QStringLiteral("cjpeg-input.ppm"));
    const QString output = temp(QStringLiteral("cjpeg-output.jpg"));
    if (!VelloraTest::WriteFileBytes(input, ppm))
        return {};
    QStringList arguments{"-quality", QString::number(settings.quality), "-smooth", QString::number(settings.smoothing)};
    if (settings.progressive)
        arguments << "-progressive";
    if (settings.optimize)
        arguments << "-optimize";
    if (!run(cjpeg, arguments + QStringList{"-outfile", output, input}))
        return {};
    return VelloraTest::ReadFileBytes(output);
}

// The same JPEG with another size in its frame header; the scans stay as they were.
inline Bytes jpegWithSize(Bytes jpeg, std::uint16_t width, std::uint16_t height)
{
    std::size_t pos = 2;
    while (pos + 9 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const unsigned int code = jpeg[pos + 1];
        const std::size_t length = std::size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        // SOF0 ... SOF15, except DHT (C4), JPG (C8) and DAC (CC).
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            jpeg[pos + 5] = (unsigned char)(height >> 8);
            jpeg[pos + 6] = (unsigned char)height;
            jpeg[pos + 7] = (unsigned char)(width >> 8);
            jpeg[pos + 8] = (unsigned char)width;
            break;
        }
        pos += 2 + length;
    }
    return jpeg;
}

// Inserts marker segments right after SOI.
inline Bytes insertJPEGSegments(const Bytes& jpeg, const std::vector<Segment>& segments)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Segment& s : segments) {
        out.push_back(0xFF);
        out.push_back((unsigned char)s.code);
        const std::size_t length = s.data.size() + 2;
        out.push_back((unsigned char)(length >> 8));
        out.push_back((unsigned char)length);
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A CMYK JPEG of `inks` (C, M, Y, K a pixel, 0 no ink) without a profile and
// with the colour transform 0 (plain CMYK, not YCCK): with Adobe's marker the
// samples are stored inverted, 0 full ink, as Adobe writes them; without it
// they are the inks as they are.
inline bool writeCMYKJPEG(const QString& path, const Bytes& inks, unsigned int width, unsigned int height,
                          bool adobeMarker)
{
    if (inks.size() != std::size_t(width) * height * 4)
        return false;
    Bytes samples = inks;
    if (adobeMarker)
        for (unsigned char& v : samples)
            v = (unsigned char)(255 - v);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < height) {
        JSAMPROW row = samples.data() + std::size_t(cinfo.next_scanline) * width * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    const Bytes file(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return VelloraTest::WriteFileBytes(path, file);
}

inline Segment iccSegment(unsigned int sequence, unsigned int count, const Bytes& payload)
{
    Segment s;
    s.code = 0xE2;
    const char* name = "ICC_PROFILE";
    s.data.assign(name, name + 12); // with the zero byte
    s.data.push_back((unsigned char)sequence);
    s.data.push_back((unsigned char)count);
    s.data.insert(s.data.end(), payload.begin(), payload.end());
    return s;
}

// ------------------------------------------------------------------ TIFF files

// A little-endian baseline TIFF with one uncompressed strip and exactly the tags
// given (besides size and strip tags), for layouts no tool writes on request.
struct TiffTag {
    std::uint16_t tag;
    std::uint16_t type; // 3 SHORT, 4 LONG, 5 RATIONAL (values as numerator, denominator pairs)
    std::vector<std::uint32_t> values;
};

inline Bytes buildTIFF(std::uint32_t width, std::uint32_t height, std::vector<TiffTag> tags, const Bytes& strip)
{
    tags.push_back({256, 4, {width}});
    tags.push_back({257, 4, {height}});
    tags.push_back({273, 4, {0}}); // patched below
    tags.push_back({278, 4, {height}});
    tags.push_back({279, 4, {std::uint32_t(strip.size())}});
    std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });

    auto le16 = [](Bytes& b, std::uint32_t v) {
        b.push_back((unsigned char)v);
        b.push_back((unsigned char)(v >> 8));
    };
    auto le32 = [&](Bytes& b, std::uint32_t v) {
        le16(b, v & 0xFFFF);
        le16(b, v >> 16);
    };
    auto valueSize = [](const TiffTag& t) {
        return t.type == 3 ? 2u * t.values.size() : 4u * t.values.size();
    };
    const std::uint32_t ifdOffset = 8;
    const std::uint32_t ifdSize = 2 + 12 * std::uint32_t(tags.size()) + 4;
    std::uint32_t external = ifdOffset + ifdSize;
    std::uint32_t externalSize = 0;
    for (const TiffTag& t : tags)
        if (valueSize(t) > 4)
            externalSize += std::uint32_t((valueSize(t) + 1) & ~std::size_t(1));
    const std::uint32_t stripOffset = external + externalSize;
    for (TiffTag& t : tags)
        if (t.tag == 273)
            t.values = {stripOffset};

    Bytes out = {'I', 'I'};
    le16(out, 42);
    le32(out, ifdOffset);
    Bytes externalData;
    le16(out, std::uint32_t(tags.size()));
    for (const TiffTag& t : tags) {
        le16(out, t.tag);
        le16(out, t.type);
        le32(out, std::uint32_t(t.type == 5 ? t.values.size() / 2 : t.values.size()));
        Bytes value;
        for (std::uint32_t v : t.values) {
            if (t.type == 3)
                le16(value, v);
            else
                le32(value, v);
        }
        if (value.size() <= 4) {
            value.resize(4, 0);
            out.insert(out.end(), value.begin(), value.end());
        } else {
            le32(out, external + std::uint32_t(externalData.size()));
            externalData.insert(externalData.end(), value.begin(), value.end());
            if (externalData.size() % 2)
                externalData.push_back(0);
        }
    }
    le32(out, 0);
    out.insert(out.end(), externalData.begin(), externalData.end());
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

inline Bytes littleEndian16(const std::vector<std::uint16_t>& values)
{
    Bytes out;
    for (std::uint16_t v : values) {
        out.push_back((unsigned char)v);
        out.push_back((unsigned char)(v >> 8));
    }
    return out;
}

} // namespace Fixtures
