// The debris material table and the "Material" option's mapping, the debris seed: plain data.
#include <gtest/gtest.h>

#include <set>

#include "debris/debris.h"
#include "debris/debris_materials.h"

namespace {

TEST(DebrisMaterials, TheMaterialOptionPicksARow) {
    struct Case {
        float option;
        int autoRow;
        int row;
    };
    const Case cases[] = {
        {0.0f, 6, -1},   // "None": debris off
        {0.4f, 6, -1},   // rounds to "None"
        {1.0f, 6, 6},    // "Auto": the effect's own row ("Light" for this effect)
        {1.0f, 0, 0},    // another effect's "Auto"
        {2.0f, 6, 0},    // "Fragment"
        {1.5f, 6, 0},    // halves round away from zero: "Fragment"
        {9.0f, 6, 7},    // "Sparks"
        {11.0f, 6, 9},   // "Digital"
        {12.0f, 6, 9},   // beyond the list: clamped
        {-1.0f, 6, 0},   // below it: clamped
        {1.0f, 42, 9},   // an out-of-range auto row: clamped
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::debrisMaterialRow(c.option, c.autoRow), c.row)
            << "option " << c.option << " auto " << c.autoRow;
}

TEST(DebrisMaterials, RowsHoldTheirShapesAndCollisions) {
    const int shapes[] = {0, 1, 2, 3, 3, 4, 5, 6, 7, 8};
    for (int row = 0; row < kx::kDebrisMaterialCount; ++row) {
        const kx::DebrisMaterial& m = kx::debrisMaterial(row);
        EXPECT_EQ(m.mShape, shapes[row]) << row;
        EXPECT_EQ(m.mCollide, row == kx::kDebrisLightRow ? 0.0f : 1.0f) << row;
        EXPECT_LT(m.mSizeMin, m.mSizeMax) << row;
    }
    EXPECT_FLOAT_EQ(kx::debrisMaterial(5).mG, -0.9f);   // gas rises
    EXPECT_FLOAT_EQ(kx::debrisMaterial(8).mSpawn, 3.0f);  // sand is born fastest
    EXPECT_EQ(&kx::debrisMaterial(-3), &kx::debrisMaterial(0));
    EXPECT_EQ(&kx::debrisMaterial(10), &kx::debrisMaterial(9));
}

TEST(DebrisSeed, RepeatsEvery9973FramesWithADistinctSeedForEach) {
    EXPECT_FLOAT_EQ(kx::debrisSeed(1), 1.0f + 8.0f * 0.61803f);
    EXPECT_FLOAT_EQ(kx::debrisSeed(2), 1.0f + 8.0f * (2 * 0.61803f - 1.0f));
    EXPECT_FLOAT_EQ(kx::debrisSeed(9973), 1.0f);
    for (int32_t n : {1, 2, 500, 9972, 123456})
        EXPECT_EQ(kx::debrisSeed(n), kx::debrisSeed(n + 9973)) << n;
    // Every frame of a cycle has a seed of its own, between 1 and 9, also far into a long show.
    std::set<float> seeds;
    for (int32_t n = 0; n < 9973; ++n) {
        const float seed = kx::debrisSeed(2147483647 - n);
        ASSERT_GE(seed, 1.0f) << n;
        ASSERT_LT(seed, 9.0f) << n;
        seeds.insert(seed);
    }
    EXPECT_EQ(seeds.size(), 9973u);
}

}  // namespace
