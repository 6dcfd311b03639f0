// The picture conversions at the plug-in boundary: exact roundings, the opaque and transparent
// ends, and the row order, on pictures small enough to write out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ffgl_host/pixels.h"

namespace kx::test {

namespace {

struct ChannelCase {
    unsigned colour, alpha, expected;
};

// Straight = colour x 255 / alpha, to nearest: rounding down gives 127, 127 and 19 in the first
// three rows.
TEST(Pixels, UnpremultiplyingRoundsToNearest) {
    const ChannelCase cases[] = {
        {64, 128, 128}, {1, 2, 128}, {10, 128, 20},   {127, 254, 128}, {0, 0, 0},
        {200, 0, 0},    {3, 7, 109}, {255, 255, 255}, {250, 200, 255},  // above its alpha: held
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.colour << " at alpha " << c.alpha);
        EXPECT_EQ(straightChannel(c.colour, c.alpha), c.expected);
        // The same through the whole-picture conversion, which the frei0r module uses.
        const uint8_t in[4] = {uint8_t(c.colour), uint8_t(c.colour), uint8_t(c.colour),
                               uint8_t(c.alpha)};
        uint8_t out[4] = {};
        unpremultiplyFlipped(in, out, 1, 1);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[3], c.alpha);
    }
}

// Premultiplied = colour x alpha / 255, to nearest.
TEST(Pixels, PremultiplyingRoundsToNearest) {
    const ChannelCase cases[] = {
        {255, 128, 128}, {1, 128, 1}, {128, 1, 1}, {127, 1, 0}, {200, 0, 0}, {77, 255, 77},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.colour << " at alpha " << c.alpha);
        EXPECT_EQ(premultipliedChannel(c.colour, c.alpha), c.expected);
        const uint8_t in[4] = {uint8_t(c.colour), 0, 0, uint8_t(c.alpha)};
        uint8_t out[4] = {};
        premultiplyFlipped(in, out, 1, 1);
        EXPECT_EQ(out[0], c.expected);
    }
}

// Rows swap top for bottom both ways; pixels within a row keep their order.
TEST(Pixels, ConversionsTurnTheRowOrderOver) {
    // 2 x 3, opaque, each pixel numbered in its red byte; rows top first.
    std::vector<uint8_t> top(2 * 3 * 4);
    for (uint8_t i = 0; i < 6; ++i) {
        top[i * 4] = i;
        top[i * 4 + 3] = 255;
    }
    std::vector<uint8_t> bottom(top.size()), back(top.size());
    premultiplyFlipped(top.data(), bottom.data(), 2, 3);
    const uint8_t expected[6] = {4, 5, 2, 3, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bottom[size_t(i) * 4], expected[i]) << i;
    unpremultiplyFlipped(bottom.data(), back.data(), 2, 3);
    EXPECT_EQ(back, top);
}

}  // namespace

}  // namespace kx::test
