/*
 * Checks that InterpolationToFilter turns three exact setting texts into their filter methods, and
 * that the near misses tried here, such as another case, a trailing space or a digit, fall back to
 * NearestNeighbor instead of reporting an error.
 */
#include "core/image/FilterMethod.h"

#include <gtest/gtest.h>

TEST(FilterMethodTest, ReadsSettingTexts)
{
    struct Case {
        const char* text;
        Vellora::FilterMethod expected;
    };
    const Case cases[] = {
        {"Nearest Neighbor", Vellora::NearestNeighbor},
        {"Bilinear", Vellora::Bilinear},
        {"Bicubic", Vellora::Bicubic},
        // Only the exact texts count.
        {"bilinear", Vellora::NearestNeighbor},
        {"BICUBIC", Vellora::NearestNeighbor},
        {"Bicubic ", Vellora::NearestNeighbor},
        {"2", Vellora::NearestNeighbor},
        {"", Vellora::NearestNeighbor},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vellora::InterpolationToFilter(QString::fromLatin1(c.text)), c.expected) << c.text;
}
