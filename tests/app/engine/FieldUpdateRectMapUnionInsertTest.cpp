/*
 * Exercises FieldUpdateRectMapUnionInsert on maps from field name to region. Regions inserted
 * under one name must merge into their bounding rectangle, while other names keep their own.
 * Invalid regions must be ignored, but a default rectangle counts as a real one.
 */
#include <gtest/gtest.h>

#include "app/engine/FieldUpdateRectMapUnionInsert.h"

using Vellora::FieldUpdateRectMap;
using Vellora::Rect;

namespace {

// Left, top, right, bottom.
Rect edges(int left, int top, int right, int bottom)
{
    Rect rect;
    rect.setLeft(left);
    rect.setTop(top);
    rect.setRight(right);
    rect.setBottom(bottom);
    return rect;
}

} // namespace

TEST(FieldUpdateRectMapUnionInsert, GrowsTheStoredRegionToCoverEachNewOne)
{
    FieldUpdateRectMap map;
    FieldUpdateRectMapUnionInsert(map, "image", edges(10, 10, 20, 20));
    EXPECT_EQ(map.value("image"), edges(10, 10, 20, 20));

    // The regions do not overlap, so the result spans the gap: left min(10, 30) = 10, top min(10,
    // 5) = 5, right max(20, 35) = 35, bottom max(20, 8) = 20.
    FieldUpdateRectMapUnionInsert(map, "image", edges(30, 5, 35, 8));
    EXPECT_EQ(map.value("image"), edges(10, 5, 35, 20));

    // Another field starts its own region.
    FieldUpdateRectMapUnionInsert(map, "mask", edges(1, 2, 3, 4));
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value("mask"), edges(1, 2, 3, 4));
    EXPECT_EQ(map.value("image"), edges(10, 5, 35, 20));
}

TEST(FieldUpdateRectMapUnionInsert, DropsInvalidRegions)
{
    FieldUpdateRectMap map;
    FieldUpdateRectMapUnionInsert(map, "image", Rect::invalid());
    FieldUpdateRectMapUnionInsert(map, "image", edges(10, 10, 5, 20)); // negative width
    EXPECT_TRUE(map.isEmpty());

    // With a region already stored, an invalid one must neither erase nor stretch it.
    FieldUpdateRectMapUnionInsert(map, "image", edges(10, 10, 20, 20));
    FieldUpdateRectMapUnionInsert(map, "image", Rect::invalid());
    FieldUpdateRectMapUnionInsert(map, "image", edges(0, 40, 100, 30)); // negative height
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.value("image"), edges(10, 10, 20, 20));
}

TEST(FieldUpdateRectMapUnionInsert, TheZeroRectangleCountsAndReachesToTheOrigin)
{
    FieldUpdateRectMap map;
    FieldUpdateRectMapUnionInsert(map, "image", Rect());
    ASSERT_TRUE(map.contains("image"));
    EXPECT_EQ(map.value("image"), edges(0, 0, 0, 0));

    // Merging with 0, 0, 0, 0 pulls left and top from 10 to 0, while right and bottom stay at 20.
    FieldUpdateRectMap held{{"image", edges(10, 10, 20, 20)}};
    FieldUpdateRectMapUnionInsert(held, "image", Rect());
    EXPECT_EQ(held.value("image"), edges(0, 0, 20, 20));
}
