// The table of network tiles on small layouts: which tiles skip a blob's mark and links, and
// the cases in which no tile may skip anything.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "blobs/network_tiles.h"

namespace {

using kx::NetworkTileInput;
using kx::NetworkTiles;

constexpr uint32_t kMark0 = 1u, kMark1 = 2u, kLink0 = 1u << 16, kLink1 = 1u << 17;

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
    auto at = [&](int c, int r) { return t.skip[size_t(r) * t.columns + c]; };
    // The first blob's tile keeps its mark and its link; the far corner keeps nothing.
    EXPECT_EQ(at(1, 0) & (kMark0 | kLink0 | kLink1), 0u);
    EXPECT_EQ(at(19, 0) & (kMark0 | kMark1 | kLink0 | kLink1), kMark0 | kMark1 | kLink0 | kLink1);
    // Halfway along the link: no mark, both ends of the link.
    EXPECT_EQ(at(4, 5) & (kMark0 | kMark1 | kLink0 | kLink1), kMark0 | kMark1);
    // Blobs past the count are always skipped; only bits 0..15 and 16..31 are used.
    EXPECT_NE(at(1, 0) & (1u << 5), 0u);

    // Too far apart for "Link_Dist": no tile keeps the link.
    t.compute(input(boxes, 2, 0.3f));
    for (uint32_t word : t.skip) EXPECT_EQ(word & (kLink0 | kLink1), kLink0 | kLink1);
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
        ASSERT_EQ(t.skip.size(), 9u) << c.what;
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
        EXPECT_EQ(t.skip.size(), size_t(t.columns) * t.rows);
    }
}

}  // namespace
