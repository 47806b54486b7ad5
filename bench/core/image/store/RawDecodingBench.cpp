// Decoding a 24 MP camera RAW (DNG) file into the scaled mosaic, validating it
// as the store does when it is added, and LibRaw's own dcraw_emu on the same
// file with the closest settings it offers (no demosaicing, unit white
// balance, raw colour, linear 16 bits, output to /dev/null). dcraw_emu does a
// little more (its own colour pass and writing the TIFF), so its time is an
// upper bound of what LibRaw needs for the same work.
#include "bench/support/BenchSupport.h"

#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/image/store/RawDecoding.h"

using namespace VelloraBench;

namespace {

// The file writer, the byte count for the copy comparison and the megapixel rates share these two
// sizes, so a change here moves them together.
constexpr unsigned int SensorWidth = 6000;
constexpr unsigned int SensorHeight = 4000;

// A minimal little-endian DNG: one directory holding a 16-bit RGGB mosaic with
// 14-bit data, black 512, white 16383, a colour matrix and an orientation.
class DngBytes {
public:
    // Returns the whole file in memory. The position of the strip depends on how many bytes the
    // out-of-line values take, so the directory is first built with 0 in that place and
    // overwritten once the size is known.
    std::vector<unsigned char> make(std::uint16_t orientation)
    {
        // count is the number of values, not of bytes: the nine matrix entries have count 9 and
        // occupy 72 bytes. value already holds the bytes in file order.
        struct Entry {
            std::uint16_t tag;
            std::uint16_t type;
            std::uint32_t count;
            std::vector<unsigned char> value;
        };
        // Both helpers split values by shifting, so the file is little-endian whatever the host
        // is: 6000 as a long becomes the bytes 112, 23, 0, 0.
        auto shorts = [](std::vector<std::uint16_t> values) {
            std::vector<unsigned char> out;
            for (std::uint16_t v : values) {
                out.push_back((unsigned char)v);
                out.push_back((unsigned char)(v >> 8));
            }
            return out;
        };
        auto longs = [](std::vector<std::uint32_t> values) {
            std::vector<unsigned char> out;
            for (std::uint32_t v : values)
                for (int b = 0; b < 4; ++b)
                    out.push_back((unsigned char)(v >> (8 * b)));
            return out;
        };
        // Each numerator is followed by the denominator 10000, so 6722 stands for 0.6722. The cast
        // keeps the two's complement bits of negative numerators, which the signed type 10 of the
        // matrix needs.
        auto rationals = [&](std::vector<std::int32_t> numerators) {
            std::vector<std::uint32_t> values;
            for (std::int32_t n : numerators) {
                values.push_back(std::uint32_t(n));
                values.push_back(10000);
            }
            return longs(values);
        };
        // The terminating zero is part of the value, so the count in the entry must include it: 8
        // for the seven letters of "Vellora".
        auto text = [](const char* s) {
            std::vector<unsigned char> out(s, s + std::strlen(s) + 1);
            return out;
        };

        const std::uint32_t dataBytes = SensorWidth * SensorHeight * 2;
        // TIFF wants the entries in ascending order of tag, so a new one belongs at its sorted
        // place. Counts are written by hand and have to match the values beside them.
        std::vector<Entry> entries = {
            {254, 4, 1, longs({0})},
            {256, 4, 1, longs({SensorWidth})},
            {257, 4, 1, longs({SensorHeight})},
            {258, 3, 1, shorts({16})},
            {259, 3, 1, shorts({1})},
            {262, 3, 1, shorts({32803})},
            {271, 2, 8, text("Vellora")},
            {273, 4, 1, longs({0})}, // patched below
            {274, 3, 1, shorts({orientation})},
            {277, 3, 1, shorts({1})},
            {278, 4, 1, longs({SensorHeight})},
            {279, 4, 1, longs({dataBytes})},
            {284, 3, 1, shorts({1})},
            {33421, 3, 2, shorts({2, 2})},
            {33422, 1, 4, {0, 1, 1, 2}},
            {50706, 1, 4, {1, 4, 0, 0}},
            {50708, 2, 20, text("Vellora Test Sensor")},
            {50714, 4, 1, longs({512})},
            {50717, 4, 1, longs({16383})},
            {50721, 10, 9, rationals({6722, -635, -963, -4287, 12460, 2028, -908, 2162, 5668})},
            {50728, 5, 3, rationals({5000, 10000, 8000})},
            {50778, 3, 1, shorts({21})},
        };

        // Header, directory, out-of-line values, then the strip.
        const std::uint32_t directorySize = 2 + 12 * std::uint32_t(entries.size()) + 4;
        // With 22 entries the directory takes 2 + 12 * 22 + 4 = 270 bytes, so the first
        // out-of-line value lies at 8 + 270 = 278.
        std::uint32_t valueOffset = 8 + directorySize;
        std::vector<unsigned char> values;
        std::vector<unsigned char> directory = shorts({std::uint16_t(entries.size())});
        std::size_t stripEntry = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[i];
            std::vector<unsigned char> field = shorts({e.tag, e.type});
            auto count = longs({e.count});
            field.insert(field.end(), count.begin(), count.end());
            // An entry has four bytes for its value. Shorter values are padded with zeros there;
            // longer ones go to the value area and the entry holds their file offset, taken before
            // the bytes are appended.
            if (e.value.size() <= 4) {
                e.value.resize(4, 0);
                field.insert(field.end(), e.value.begin(), e.value.end());
            } else {
                auto offset = longs({valueOffset + std::uint32_t(values.size())});
                field.insert(field.end(), offset.begin(), offset.end());
                values.insert(values.end(), e.value.begin(), e.value.end());
                // Keeps the next offset even, as TIFF requires of value offsets.
                if (values.size() % 2)
                    values.push_back(0);
            }
            // Remembers where the four value bytes of this entry will be within the directory.
            // field is complete but not yet appended, hence the sum: 86 + 12 - 4 = 94.
            if (e.tag == 273)
                stripEntry = directory.size() + field.size() - 4;
            directory.insert(directory.end(), field.begin(), field.end());
        }
        // A next-directory offset of 0 ends the chain.
        auto next = longs({0});
        directory.insert(directory.end(), next.begin(), next.end());

        std::vector<unsigned char> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
        // Here 8 + 270 + 124 = 402, the first byte after the values.
        const std::uint32_t stripOffset = 8 + directorySize + std::uint32_t(values.size());
        auto strip = longs({stripOffset});
        std::memcpy(&directory[stripEntry], strip.data(), 4);
        file.insert(file.end(), directory.begin(), directory.end());
        file.insert(file.end(), values.begin(), values.end());

        // A smooth picture with sensor noise, in 14 bits.
        file.resize(std::size_t(stripOffset) + dataBytes);
        // Taken after the resize, which may move the buffer.
        unsigned char* out = file.data() + stripOffset;
        // The fixed seed gives the same noise in every run and for both orientations.
        std::uint32_t state = 12345;
        for (unsigned int y = 0; y < SensorHeight; ++y) {
            for (unsigned int x = 0; x < SensorWidth; ++x, out += 2) {
                state = state * 1664525u + 1013904223u;
                // The ramp wraps at 15000 and the noise adds at most 63, so the largest sample is
                // 512 + 14999 + 63 = 15574, below the white level of 16383.
                const std::uint32_t v = 512 + (x * 7 + y * 3) % 15000 + (state >> 24) % 64;
                out[0] = (unsigned char)v;
                out[1] = (unsigned char)(v >> 8);
            }
        }
        return file;
    }
};

// Both files are built on the first call, whichever is asked for, and stay in memory until the
// process ends. Any orientation other than 6 gets the upright one.
const std::vector<unsigned char>& dng(std::uint16_t orientation)
{
    static std::vector<unsigned char> upright = DngBytes().make(1);
    static std::vector<unsigned char> turned = DngBytes().make(6);
    return orientation == 6 ? turned : upright;
}

// Eight bytes for each pixel, 192,000,000 in all: the amount of copying that decoding is compared
// with.
const std::uint64_t OutputBytes = std::uint64_t(SensorWidth) * SensorHeight * 8;

void BM_ProcessRaw(benchmark::State& state)
{
    // Fetched before the loop, so that building the files is not timed.
    const std::vector<unsigned char>& bytes = dng(std::uint16_t(state.range(0)));
    MemcpyRatio ratio(state, OutputBytes);
    for (auto _ : state) {
        // The image lives for one iteration, so allocating and releasing it counts towards the
        // time. A width of 0 is taken as failure.
        Vellora::Image image = ProcessRawData(bytes, {});
        if (image.width == 0)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(image.data);
    }
    ReportMegapixels(state, std::uint64_t(SensorWidth) * SensorHeight);
}
BENCHMARK(BM_ProcessRaw)->ArgName("orientation")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ValidateRaw(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = dng(1);
    for (auto _ : state) {
        Vellora::ImageInfo info;
        if (!ValidateRawData(bytes, info, nullptr))
            state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(info.width);
    }
    ReportMegapixels(state, std::uint64_t(SensorWidth) * SensorHeight);
}
BENCHMARK(BM_ValidateRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// dcraw_emu as a separate process, process start included.
void BM_DcrawEmu(benchmark::State& state)
{
    // Given a directory list, Qt looks only there and not in PATH.
    QString tool = QStandardPaths::findExecutable(QStringLiteral("dcraw_emu"), {QStringLiteral("/usr/bin")});
    if (tool.isEmpty()) {
        state.SkipWithError("dcraw_emu is not installed (libraw-bin)");
        return;
    }
    // Removed with its contents when the function returns.
    QTemporaryDir directory;
    const std::string path = directory.path().toStdString() + "/bench.dng";
    {
        // The inner block closes the stream, so the file is completely written before the tool
        // reads it.
        const std::vector<unsigned char>& bytes = dng(std::uint16_t(state.range(0)));
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string command = tool.toStdString()
        + " -4 -T -o 0 -r 1 1 1 1 -c 0 -disinterp -Z - " + path + " > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("dcraw_emu failed");
    }
    ReportMegapixels(state, std::uint64_t(SensorWidth) * SensorHeight);
}
// Real time is essential here: the work happens in a child process, whose CPU time is not counted
// as this one's.
BENCHMARK(BM_DcrawEmu)->ArgName("orientation")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
