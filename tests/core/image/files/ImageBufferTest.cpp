// The image buffer format of project files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/image/files/ImageBuffer.h"

namespace {

// Checks the byte layout that ReadImageBuffer and WriteImageBuffer share: a version byte, width
// and height as little-endian 32-bit numbers, then four 16-bit samples for each pixel. The helper
// builds such bytes by hand, so reading is tested without relying on the writer. Its last argument
// counts payload bytes, not samples, and is independent of the size, which lets a test declare one
// size and supply another.
std::vector<unsigned char> buffer(std::uint8_t version, std::uint32_t width, std::uint32_t height, std::size_t samples)
{
    std::vector<unsigned char> bytes(9 + samples, 0);
    bytes[0] = version;
    for (int i = 0; i < 4; ++i) {
        bytes[1 + i] = (unsigned char)(width >> (8 * i));
        bytes[5 + i] = (unsigned char)(height >> (8 * i));
    }
    for (std::size_t i = 0; i < samples; ++i)
        bytes[9 + i] = (unsigned char)(i * 7 + 1);
    return bytes;
}

} // namespace

TEST(ImageBuffer, Reading)
{
    // A buffer is accepted when it has the nine header bytes and exactly width x height x 8 more:
    // 3 x 2 needs 48, and 0 x 5 needs none, so its 8 are too many. 65536 x 8192 needs 2^32 bytes,
    // which in 32 bits would be 0 and match the empty payload.
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        bool ok;
        unsigned int width;
        unsigned int height;
    } cases[] = {
        {"8 bytes", std::vector<unsigned char>(8, 0), false, 0, 0},
        {"empty 0 x 0", buffer(0, 0, 0, 0), true, 0, 0},
        {"1 x 1", buffer(0, 1, 1, 8), true, 1, 1},
        {"version 7 read like 0", buffer(7, 1, 1, 8), true, 1, 1},
        {"3 x 2", buffer(0, 3, 2, 48), true, 3, 2},
        {"one byte too many", buffer(0, 1, 1, 9), false, 0, 0},
        {"one byte too few", buffer(0, 1, 1, 7), false, 0, 0},
        {"0 x 5 with samples", buffer(0, 0, 5, 8), false, 0, 0},
        // Sizes whose byte count wraps in 32 bits, or beyond the image limit:
        // refused before anything is allocated.
        {"2^29 x 2", buffer(0, 1u << 29, 2, 8), false, 0, 0},
        {"65536 x 8192", buffer(0, 65536, 8192, 0), false, 0, 0},
        {"4294967295 squared", buffer(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0), false, 0, 0},
    };
    for (const auto& c : cases) {
        // A recognisable image in the output shows whether reading replaced it; the comparisons
        // are of pointers, not of pixels.
        auto sentinel = std::make_shared<const Vellora::Image>(4, 4);
        std::shared_ptr<const Vellora::Image> out = sentinel;
        EXPECT_EQ(ReadImageBuffer(c.bytes, out), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(out, sentinel) << c.name << ": left untouched";
            continue;
        }
        ASSERT_TRUE(out) << c.name;
        EXPECT_NE(out, sentinel) << c.name;
        EXPECT_EQ(out->width, c.width) << c.name;
        EXPECT_EQ(out->height, c.height) << c.name;
        EXPECT_EQ(out->colorProfileHash, ColorProfileHash{}) << c.name;
        // An image without pixels has no samples to compare.
        if (c.width * c.height != 0) {
            EXPECT_EQ(std::memcmp(out->data, c.bytes.data() + 9, c.bytes.size() - 9), 0) << c.name;
        }
    }
}

TEST(ImageBuffer, WritingAndRoundTrip)
{
    Vellora::Image image(2, 1);
    const unsigned short samples[8] = {1, 0x0203, 0xFFFF, 0x8000, 5, 6, 7, 0x1234};
    std::memcpy(image.data, samples, sizeof samples);
    // Set to something other than the default, so that a hash carried through the file would show
    // up after reading.
    image.colorProfileHash[0] = 9;
    auto shared = std::make_shared<const Vellora::Image>(image);

    std::vector<unsigned char> bytes(100, 0xAA); // earlier content is overwritten
    WriteImageBuffer(shared, bytes);
    // Nine header bytes and 16 of samples; 0x0203 comes out as 3, 2, low byte first.
    const std::vector<unsigned char> expected = {0,    2,    0,    0,    0,    1,    0,    0,    0,
                                                 1,    0,    3,    2,    0xFF, 0xFF, 0x00, 0x80,
                                                 5,    0,    6,    0,    7,    0,    0x34, 0x12};
    EXPECT_EQ(bytes, expected);

    std::shared_ptr<const Vellora::Image> back;
    ASSERT_TRUE(ReadImageBuffer(bytes, back));
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->height, 1u);
    EXPECT_EQ(std::memcmp(back->data, samples, sizeof samples), 0);
    // The hash is not stored.
    EXPECT_EQ(back->colorProfileHash, ColorProfileHash{});

    // A default image is 0 x 0 and writes a header of zeros alone; the 25 bytes from before must
    // be gone.
    WriteImageBuffer(std::make_shared<const Vellora::Image>(), bytes);
    EXPECT_EQ(bytes, std::vector<unsigned char>(9, 0));

    // An image with no rows keeps its width through a round trip.
    ASSERT_TRUE(ReadImageBuffer(buffer(0, 262144, 0, 0), back));
    // 262144 is 2^18, stored as 0, 0, 4, 0.
    EXPECT_EQ(back->width, 262144u);
    WriteImageBuffer(back, bytes);
    EXPECT_EQ(bytes, buffer(0, 262144, 0, 0));
}
