// The table of network tiles on small layouts: which tiles skip a blob's mark and links, and
// the cases in which no tile may skip anything.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "blobs/network_tiles.h"

namespace {

using kx::NetworkTileInput;
using kx::NetworkTiles;

// What a tile skips of two blobs: their marks, and their link.
struct TwoBlobs {
    bool mark0, mark1, link;
};
TwoBlobs skipsOf(const NetworkTiles& t, int c, int r) {
    const uint32_t* w = t.tile(c, r);
    return {(w[NetworkTiles::summaryWord()] & NetworkTiles::markBit(0)) != 0,
            (w[NetworkTiles::summaryWord()] & NetworkTiles::markBit(1)) != 0,
            (w[NetworkTiles::linkWord(0)] & NetworkTiles::linkBit(0, 1)) != 0};
}

NetworkTileInput input(const float* boxes, int count, float linkDist = 0.45f) {
    NetworkTileInput in;
    in.width = 320;  // 20 x 12 tiles (the last row 4 pixels high)
    in.height = 180;
    in.linkDist = linkDist;
    in.boxes = boxes;
    in.count = count;
    return in;
}

TEST(NetworkTiles, SkipOnlyWhatCannotReachATile) {
    // Two small blobs near the bottom-left and top-right corners, 0.6 apart in x (P).
    const float boxes[] = {0.05f, 0.05f, 0.07f, 0.08f, 0.40f, 0.80f, 0.42f, 0.83f};
    NetworkTiles t;
    t.compute(input(boxes, 2, 1.5f));
    ASSERT_EQ(t.columns, 20);
    ASSERT_EQ(t.rows, 12);
    ASSERT_EQ(t.skip.size(), size_t(20 * 12 * NetworkTiles::kWords));
    const struct {
        const char* what;
        int c, r;
        TwoBlobs skips;
    } tiles[] = {
        {"the first blob's tile keeps its mark and the link", 1, 0, {false, true, false}},
        {"the second blob's tile", 8, 9, {true, false, false}},
        {"halfway along the link: the link alone", 4, 5, {true, true, false}},
        {"the far corner keeps nothing", 19, 0, {true, true, true}},
    };
    for (const auto& c : tiles) {
        const TwoBlobs s = skipsOf(t, c.c, c.r);
        EXPECT_EQ(s.mark0, c.skips.mark0) << c.what;
        EXPECT_EQ(s.mark1, c.skips.mark1) << c.what;
        EXPECT_EQ(s.link, c.skips.link) << c.what;
    }
    // Blobs past the count, and links to them, are always skipped.
    const uint32_t* first = t.tile(1, 0);
    EXPECT_NE(first[NetworkTiles::summaryWord()] & NetworkTiles::markBit(5), 0u);
    EXPECT_NE(first[NetworkTiles::linkWord(0)] & NetworkTiles::linkBit(0, 5), 0u);
    EXPECT_NE(first[NetworkTiles::linkWord(1)] & NetworkTiles::linkBit(1, 2), 0u);

    // Too far apart for "Link_Dist": no tile keeps the link.
    t.compute(input(boxes, 2, 0.3f));
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.columns; ++c) EXPECT_TRUE(skipsOf(t, c, r).link) << c << "," << r;
}

TEST(NetworkTiles, EachLinkKeepsOnlyTheTilesItCrosses) {
    // Three blobs in a row across the picture, all linked ("Link_Dist" 2: 0-2 is 1.56 long): the
    // tiles along the middle row keep the links 0-1 and 1-2 each on its own half, and 0-2 (which
    // passes through blob 1) all along; no tile keeps a link its line cannot reach.
    const float boxes[] = {0.05f, 0.49f, 0.07f, 0.51f, 0.49f, 0.49f,
                           0.51f, 0.51f, 0.93f, 0.49f, 0.95f, 0.51f};
    NetworkTiles t;
    t.compute(input(boxes, 3, 2.0f));
    auto keeps = [&](int c, int r, int i, int j) {
        return (t.tile(c, r)[NetworkTiles::linkWord(i)] & NetworkTiles::linkBit(i, j)) == 0;
    };
    const int middle = 5;  // the tile row of y 0.5 (180 pixels, 16-pixel rows)
    EXPECT_TRUE(keeps(4, middle, 0, 1));
    EXPECT_FALSE(keeps(4, middle, 1, 2));
    EXPECT_FALSE(keeps(15, middle, 0, 1));
    EXPECT_TRUE(keeps(15, middle, 1, 2));
    for (int c = 1; c < 19; ++c) EXPECT_TRUE(keeps(c, middle, 0, 2)) << c;
    for (int r : {0, 2, 8, 11})
        for (int c = 0; c < t.columns; ++c)
            for (auto [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}})
                EXPECT_FALSE(keeps(c, r, i, j)) << c << "," << r << ": " << i << "-" << j;
}

TEST(NetworkTiles, SkipNothingWhenTheLayoutCannotBeTrusted) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float good[] = {0.1f, 0.1f, 0.2f, 0.2f};
    const float withNaN[] = {0.1f, 0.1f, nan, 0.2f};
    const float withInf[] = {0.1f, -inf, 0.2f, 0.2f};
    struct Case {
        const char* what;
        NetworkTileInput in;
    };
    NetworkTileInput zeroSize = input(good, 1);
    zeroSize.height = 0;
    NetworkTileInput nanLine = input(good, 1);
    nanLine.line = nan;
    const Case cases[] = {
        {"a NaN corner", input(withNaN, 1)},   {"an infinite corner", input(withInf, 1)},
        {"no blobs", input(good, 0)},          {"no boxes", input(nullptr, 1)},
        {"a target without pixels", zeroSize}, {"a NaN Line", nanLine},
    };
    for (const Case& c : cases) {
        NetworkTiles t;
        t.compute(c.in);
        EXPECT_EQ(t.columns, 3) << c.what;
        EXPECT_EQ(t.rows, 3) << c.what;
        ASSERT_EQ(t.skip.size(), size_t(9 * NetworkTiles::kWords)) << c.what;
        for (uint32_t word : t.skip) EXPECT_EQ(word, 0u) << c.what;
    }
}

TEST(NetworkTiles, NeitherSideIsAPowerOfTwo) {
    // About one tile per 16 x 16 pixels, one more where the count would be a power of two.
    const float box[] = {0.4f, 0.4f, 0.5f, 0.5f};
    const struct {
        int width, height, columns, rows;
    } cases[] = {
        {1280, 720, 80, 45}, {1024, 768, 65, 48}, {512, 512, 33, 33},
        {16, 16, 3, 3},      {20, 40, 3, 3},      {1920, 1080, 120, 68},
    };
    for (const auto& c : cases) {
        NetworkTileInput in = input(box, 1);
        in.width = c.width;
        in.height = c.height;
        NetworkTiles t;
        t.compute(in);
        EXPECT_EQ(t.columns, c.columns) << c.width << " x " << c.height;
        EXPECT_EQ(t.rows, c.rows) << c.width << " x " << c.height;
        EXPECT_EQ(t.skip.size(), size_t(t.columns) * t.rows * NetworkTiles::kWords);
    }
}

}  // namespace
