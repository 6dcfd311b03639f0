// Cell-grid blob detection on synthetic fields: which cells are set, how cells join into
// regions, the boxes and areas that come out, the ignored edge pixels, the sort and the cap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blobs/blob_detection.h"

namespace {

using kx::BlobBox;
using kx::BlobDetection;

// An RGBA float field, rows from the bottom, all zero to start with.
struct Field {
    int width, height;
    std::vector<float> rgba;

    Field(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
    void pixel(int x, int y, int channel, float v) {
        rgba[(static_cast<size_t>(y) * width + x) * 4 + channel] = v;
    }
    // All 16 pixels of one 4 x 4 cell.
    void cell(int col, int row, float v, int channel = 0) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) pixel(col * 4 + x, row * 4 + y, channel, v);
    }
    std::vector<BlobDetection> detect(float threshold = 0.5f, float maxBlobs = 16.0f,
                                      int channel = 0) const {
        kx::DetectionScratch scratch;
        return kx::detectBlobs(rgba, width, height, channel, threshold, maxBlobs, scratch);
    }
};

struct Cell {
    int col, row;
    float value = 1.0f;
};

void expectDetections(const std::vector<BlobDetection>& got, const std::vector<BlobDetection>& want,
                      const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].box.x0, want[i].box.x0) << name << " #" << i;
        EXPECT_FLOAT_EQ(got[i].box.y0, want[i].box.y0) << name << " #" << i;
        EXPECT_FLOAT_EQ(got[i].box.x1, want[i].box.x1) << name << " #" << i;
        EXPECT_FLOAT_EQ(got[i].box.y1, want[i].box.y1) << name << " #" << i;
        EXPECT_FLOAT_EQ(got[i].area, want[i].area) << name << " #" << i;
    }
}

// A 32 x 24 field: a grid of 8 x 6 cells, 48 in all.
TEST(BlobDetection, CellsJoinIntoFourConnectedRegionsOfThreeOrMore) {
    const float c = 1.0f / 8, r = 1.0f / 6, a = 1.0f / 48;
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        std::vector<BlobDetection> want;
    };
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"below the threshold", {{1, 1, 0.4f}, {2, 1, 0.4f}, {3, 1, 0.4f}}, {}},
        {"one cell is dropped", {{3, 3}}, {}},
        {"two cells are dropped", {{3, 3}, {4, 3}}, {}},
        {"an L of three: a 2 x 2-cell box",
         {{2, 1}, {3, 1}, {2, 2}},
         {{{2 * c, 1 * r, 4 * c, 3 * r}, 3 * a}}},
        {"corners of the grid",
         {{5, 5}, {6, 5}, {7, 5}, {7, 4}, {0, 0}, {0, 1}, {0, 2}},
         {{{5 * c, 4 * r, 1.0f, 1.0f}, 4 * a}, {{0.0f, 0.0f, c, 3 * r}, 3 * a}}},
        // (1,1) and (2,2) touch only at a corner.
        {"diagonal neighbours are two regions",
         {{0, 0}, {1, 0}, {1, 1}, {2, 2}, {3, 2}, {2, 3}},
         {{{0.0f, 0.0f, 2 * c, 2 * r}, 3 * a}, {{2 * c, 2 * r, 4 * c, 4 * r}, 3 * a}}},
        {"a U is one region",
         {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {3, 1}, {3, 2}, {3, 3}},
         {{{1 * c, 1 * r, 4 * c, 4 * r}, 7 * a}}},
    };
    for (const Case& k : cases) {
        Field f(32, 24);
        for (const Cell& cell : k.cells) f.cell(cell.col, cell.row, cell.value);
        expectDetections(f.detect(0.5f), k.want, k.name);
    }
}

TEST(BlobDetection, ACellIsSetOnlyWhenItsMeanIsStrictlyAboveTheThreshold) {
    struct Case {
        const char* name;
        float inside;      // the pixels of three cells in a row
        bool halfAndHalf;  // every other pixel 0 instead
        size_t regions;
    };
    // Means of exactly 0.5 come from 16 x 0.5 and from 8 x 1.0 + 8 x 0.0 alike.
    const Case cases[] = {
        {"mean 0.5 from equal pixels", 0.5f, false, 0},
        {"mean 0.5 from half 1, half 0", 1.0f, true, 0},
        {"mean just above", std::nextafter(0.5f, 1.0f), false, 1},
        {"NaN never counts", std::numeric_limits<float>::quiet_NaN(), false, 0},
    };
    for (const Case& k : cases) {
        Field f(32, 24);
        for (int col = 2; col < 5; ++col)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    f.pixel(col * 4 + x, 8 + y, 0, k.halfAndHalf && (x + y) % 2 ? 0.0f : k.inside);
        EXPECT_EQ(f.detect(0.5f).size(), k.regions) << k.name;
    }
}

// 480 x 270 is what a 16:9 picture gives the field: 120 x 67 cells, and the two top pixel rows
// fall outside the grid.
TEST(BlobDetection, TheGridCoversWholeCellsOnly) {
    Field f(480, 270);
    // The top used cell row, right-hand end: the box reaches 1.0 on both axes.
    for (int col = 117; col < 120; ++col) f.cell(col, 66, 1.0f);
    // Pixel rows 268 and 269 bright all the way across: outside the grid, never read.
    for (int y = 268; y < 270; ++y)
        for (int x = 0; x < 480; ++x) f.pixel(x, y, 0, 1.0e6f);
    expectDetections(f.detect(0.5f), {{{117.0f / 120, 66.0f / 67, 1.0f, 1.0f}, 3.0f / 8040}},
                     "480 x 270");

    // 34 x 18: 8 x 4 cells; the two right-hand pixel columns and two top rows are not read.
    Field g(34, 18);
    for (int y = 0; y < 18; ++y)
        for (int x = 32; x < 34; ++x) g.pixel(x, y, 0, 1.0e6f);
    for (int x = 0; x < 34; ++x)
        for (int y = 16; y < 18; ++y) g.pixel(x, y, 0, 1.0e6f);
    EXPECT_TRUE(g.detect(0.5f).empty());

    // Fields too small for one cell, or shorter than their size says, give nothing.
    EXPECT_TRUE(Field(3, 40).detect(-1.0f).empty());
    kx::DetectionScratch scratch;
    std::vector<float> shortData(16 * 16 * 4 - 1, 1.0f);
    EXPECT_TRUE(kx::detectBlobs(shortData, 16, 16, 0, 0.5f, 16, scratch).empty());
}

TEST(BlobDetection, LargestFirstAndCappedByMaxBlobs) {
    // 20 horizontal strips of 3 .. 22 cells on a 480 x 270 field, shortest at the bottom.
    Field f(480, 270);
    for (int i = 0; i < 20; ++i)
        for (int col = 0; col < 3 + i; ++col) f.cell(col, 2 * i, 1.0f);

    struct Case {
        float maxBlobs;
        size_t kept;
    };
    const Case cases[] = {{0.4f, 1},   {0.0f, 1},   {-3.0f, 1},  {1.0f, 1},
                          {1.49f, 1},  {1.6f, 2},   {8.0f, 8},   {10.5f, 11},
                          {15.4f, 15}, {15.5f, 16}, {16.0f, 16}, {40.0f, 16}};
    for (const Case& k : cases) {
        EXPECT_EQ(kx::blobCap(k.maxBlobs), static_cast<int>(k.kept)) << k.maxBlobs;
        const auto found = f.detect(0.5f, k.maxBlobs);
        ASSERT_EQ(found.size(), k.kept) << k.maxBlobs;
        // The longest strips, longest first.
        for (size_t i = 0; i < found.size(); ++i) {
            const int length = 22 - static_cast<int>(i);
            EXPECT_FLOAT_EQ(found[i].area, static_cast<float>(length) / 8040) << k.maxBlobs;
            EXPECT_FLOAT_EQ(found[i].box.x1, static_cast<float>(length) / 120) << k.maxBlobs;
        }
    }
}

TEST(BlobDetection, ReadsOnlyTheChosenChannel) {
    // A red strip at the bottom, a green one in the middle, an alpha strip at the top.
    Field f(32, 24);
    for (int col = 0; col < 3; ++col) {
        f.cell(col, 0, 1.0f, 0);
        f.cell(col, 2, 1.0f, 1);
        f.cell(col, 5, 1.0f, 3);
    }
    const float r = 1.0f / 6;
    struct Case {
        int channel;
        std::vector<float> y0;  // rows found, as box bottoms
    };
    const Case cases[] = {{0, {0.0f}}, {1, {2 * r}}, {2, {}}, {3, {5 * r}}};
    for (const Case& k : cases) {
        const auto found = f.detect(0.5f, 16, k.channel);
        ASSERT_EQ(found.size(), k.y0.size()) << "channel " << k.channel;
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_FLOAT_EQ(found[i].box.y0, k.y0[i]) << "channel " << k.channel;
    }
}

TEST(BlobDetection, ScratchFromALargerFieldDoesNotLeakIntoASmallerOne) {
    kx::DetectionScratch scratch;
    Field big(480, 270);
    for (int col = 0; col < 120; ++col) big.cell(col, 10, 1.0f);
    ASSERT_EQ(kx::detectBlobs(big.rgba, 480, 270, 0, 0.5f, 16, scratch).size(), 1u);
    Field small(32, 24);
    small.cell(1, 1, 1.0f);
    small.cell(2, 1, 1.0f);
    small.cell(3, 1, 1.0f);
    expectDetections(kx::detectBlobs(small.rgba, 32, 24, 0, 0.5f, 16, scratch),
                     {{{1.0f / 8, 1.0f / 6, 4.0f / 8, 2.0f / 6}, 3.0f / 48}}, "after a big field");
    // And again on the same scratch: the marks of the last run are gone.
    EXPECT_EQ(kx::detectBlobs(small.rgba, 32, 24, 0, 0.5f, 16, scratch).size(), 1u);
}

}  // namespace
