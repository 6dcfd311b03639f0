// The inertia spiral's rest map. On a tiny field, the map against a CPU model of the same rule
// (a block is at rest when every texel within the taps' reach holds a displacement of length
// at most 0.001; NaN and infinity move). Then the skip itself: an instance that leaves the taps
// out where the map shows rest must draw exactly the picture of one that runs them everywhere,
// frame by frame into 32-bit float targets, on clips where parts of the body come to rest while
// others move, at several sizes, aspects and render scales.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl/screen_quad.h"
#include "fields/rest_map.h"
#include "models/rest_model.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"
#include "support/gl_test_host.h"
#include "support/moving_squares.h"
#include "support/picture_diff.h"
#include "support/render_each.h"

namespace kx::test {
namespace {

// ---------------------------------------------------------------- the map on a tiny field

class RestMapTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(rest_.compile());
        frame_.quad = &quad_;
    }
    void TearDown() override {
        rest_.releaseTargets();
        rest_.releaseProgram();
        quad_.Release();
    }

    // Runs the map on a physics field holding `d` in ba; returns the map's valid blocks.
    std::vector<float> run(Size field, const std::vector<float>& d, float aspYX, GLenum format) {
        std::vector<float> rgba(size_t(field.width) * field.height * 4, 0.0f);
        for (size_t i = 0; i < size_t(field.width) * field.height; ++i) {
            rgba[i * 4 + 0] = 0.3f;  // a velocity the map must not look at
            rgba[i * 4 + 2] = d[i * 2];
            rgba[i * 4 + 3] = d[i * 2 + 1];
        }
        const GLuint physics = makeTexture(field.width, field.height, rgba, format);
        EXPECT_TRUE(rest_.allocate(field));
        frame_.field = field;
        EXPECT_TRUE(rest_.run(frame_, physics, field, aspYX));
        glDeleteTextures(1, &physics);
        const Size size = RestMap::mapSizeOf(field);
        EXPECT_EQ(rest_.map().GetWidth(), size.width);
        EXPECT_EQ(rest_.map().GetHeight(), size.height);
        const std::vector<float> all = readTarget(rest_.map());
        const Size blocks = RestMap::blocksOf(field);
        std::vector<float> map;
        for (int y = 0; y < blocks.height; ++y)
            for (int x = 0; x < blocks.width; ++x)
                map.push_back(all[(size_t(y) * size.width + x) * 4]);
        // The spare row or column, never read, holds 0 (moving).
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                if (x >= blocks.width || y >= blocks.height) {
                    EXPECT_EQ(all[(size_t(y) * size.width + x) * 4], 0.0f);
                }
        return map;
    }

    ffglex::ScreenQuad quad_;
    RestMap rest_;
    FieldFrame frame_;
};

TEST_F(RestMapTest, ReachAndSizes) {
    // 480 x 270 at 16:9: 0.04 x 0.5625 x 480 = 10.8 texels, + 3 -> 14 -> 2 blocks; the same in v.
    EXPECT_EQ(RestMap::reachOf({480, 270}, 0.5625f).width, 2);
    EXPECT_EQ(RestMap::reachOf({480, 270}, 0.5625f).height, 2);
    // A tall target reaches further in u: 0.04 x 1.5 x 480 = 28.8 -> 32 -> 4 blocks.
    EXPECT_EQ(RestMap::reachOf({480, 720}, 1.5f).width, 4);
    // Sides never a power of two: 480 / 8 = 60, 256 / 8 = 32 -> 33, 16 / 8 = 2 -> 3.
    EXPECT_EQ(RestMap::mapSizeOf({480, 256}).width, 60);
    EXPECT_EQ(RestMap::mapSizeOf({480, 256}).height, 33);
    EXPECT_EQ(RestMap::mapSizeOf({16, 20}).width, 3);
    EXPECT_EQ(RestMap::mapSizeOf({16, 20}).height, 3);
}

TEST_F(RestMapTest, MatchesTheModel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        Size field;
        float aspYX;
        GLenum format;
        std::vector<std::pair<int, std::pair<float, float>>> moving;  // texel index, (dx, dy)
    };
    // The field is mostly still, with small displacements under the threshold everywhere.
    const Case cases[] = {
        {"all at rest", {150, 90}, 0.5625f, GL_RGBA16F, {}},
        {"one moving texel", {150, 90}, 0.5625f, GL_RGBA16F, {{45 * 150 + 70, {0.0012f, 0.0f}}}},
        {"just over the threshold along a diagonal",
         {150, 90},
         0.5625f,
         GL_RGBA32F,
         {{10 * 150 + 10, {0.00072f, 0.00072f}}}},
        {"a NaN", {150, 90}, 0.5625f, GL_RGBA16F, {{80 * 150 + 140, {nan, 0.0f}}}},
        {"an infinity", {150, 90}, 0.5625f, GL_RGBA32F, {{3 * 150 + 100, {0.0f, -inf}}}},
        {"tall, two texels at the corners",
         {60, 100},
         1.6f,
         GL_RGBA16F,
         {{0, {0.0f, 0.01f}}, {99 * 60 + 59, {-0.02f, 0.0f}}}},
    };
    for (const Case& c : cases) {
        std::vector<float> d(size_t(c.field.width) * c.field.height * 2);
        for (size_t i = 0; i < d.size(); ++i) d[i] = (i % 7 == 0 ? -0.0006f : 0.0004f);
        for (const auto& [texel, value] : c.moving) {
            d[size_t(texel) * 2] = value.first;
            d[size_t(texel) * 2 + 1] = value.second;
        }
        const Size reach = RestMap::reachOf(c.field, c.aspYX);
        const std::vector<float> gpu = run(c.field, d, c.aspYX, c.format);
        const std::vector<float> model = model::rest::restMap(c.field, d, reach);
        ASSERT_EQ(gpu.size(), model.size()) << c.what;
        int atRest = 0;
        for (size_t i = 0; i < gpu.size(); ++i) {
            EXPECT_EQ(gpu[i], model[i]) << c.what << ", block " << i;
            atRest += gpu[i] == 1.0f ? 1 : 0;
        }
        // One moving texel takes out exactly the blocks within the reach of its own block.
        const Size blocks = RestMap::blocksOf(c.field);
        int expected = blocks.width * blocks.height;
        for (const auto& [texel, value] : c.moving) {
            (void)value;
            const int bx = texel % c.field.width / 8, by = texel / c.field.width / 8;
            expected -=
                (std::min(blocks.width - 1, bx + reach.width) - std::max(0, bx - reach.width) + 1) *
                (std::min(blocks.height - 1, by + reach.height) - std::max(0, by - reach.height) +
                 1);
        }
        EXPECT_EQ(atRest, expected) << c.what;
    }
}

// ---------------------------------------------------------------- the skip in the frame

enum Param : uint32_t { kInertia = 19, kRenderScale = 23 };

class Probe : public PIXO_Nexara {
public:
    using FXBase::UseInertiaRestSkip;
    // The blocks of this frame's rest map: at rest and in all (0 when it was not drawn).
    std::pair<int, int> restBlocks() {
        const Size blocks = RestMap::blocksOf(FieldSize());
        const RestMap& rest = InertiaRest();
        if (!rest.ready()) return {0, 0};
        const std::vector<float> all = readTarget(rest.map());
        int atRest = 0;
        for (int y = 0; y < blocks.height; ++y)
            for (int x = 0; x < blocks.width; ++x)
                atRest += all[(size_t(y) * rest.map().GetWidth() + x) * 4] == 1.0f ? 1 : 0;
        return {atRest, blocks.width * blocks.height};
    }
};

struct Setting {
    const char* what;
    std::vector<std::pair<Param, float>> values;
    int width, height;
    int frames;
    int stopAt;
    bool everywhere;
};

// Names the case in the test run and in ctest's list, instead of a dump of its bytes.
void PrintTo(const Setting& s, std::ostream* os) {
    *os << s.what << " (" << s.frames << " frames)";
}

class RestSkip : public GlTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(RestSkip, DrawsThePictureOfTheWholeSpiralBitForBit) {
    const Setting& s = GetParam();
    Probe skip, whole;
    whole.UseInertiaRestSkip(false);
    ASSERT_TRUE(initEach({&skip, &whole}, s.values, s.width, s.height));
    TestHost host(s.width, s.height, 0, 0, GL_RGBA32F);
    int mixed = 0, allMoving = 0, restSeen = 0;
    for (int i = 0; i < s.frames; ++i) {
        host.show(twoSquares(s.width, s.height, i, {s.stopAt, s.everywhere}));
        const auto out = renderEach(host, {&skip, &whole}, i / 30.0);
        ASSERT_EQ(out.size(), 2u) << s.what << ", frame " << i;
        const auto [atRest, blocks] = skip.restBlocks();
        EXPECT_GT(blocks, 0) << s.what << ": the rest map was drawn";
        if (atRest > 0 && atRest < blocks) ++mixed;
        if (atRest == 0) ++allMoving;
        restSeen += atRest;
        EXPECT_EQ(whole.restBlocks().first, 0) << s.what << ": the whole spiral drew no map";
        ASSERT_EQ(out[0].size(), out[1].size());
        const auto diff = diffBits(out[0], out[1], s.width, "skip", "whole");
        EXPECT_EQ(diff.values, 0u) << s.what << ", frame " << i << " (" << atRest << " of "
                                   << blocks << " blocks at rest): " << diff.first;
    }
    // The skip happened: frames with blocks at rest beside moving ones; or, on the clip that
    // moves everywhere, frames with no block at rest after the still start.
    if (s.everywhere) {
        EXPECT_GT(allMoving, 0) << s.what << ": a frame moving everywhere";
        EXPECT_GT(restSeen, 0) << s.what;
    } else {
        EXPECT_GT(mixed, 0) << s.what;
    }
    skip.DeInitGL();
    whole.DeInitGL();
}

INSTANTIATE_TEST_SUITE_P(
    Clips, RestSkip,
    ::testing::Values(Setting{"defaults 96x54", {}, 96, 54, 10, 1000, false},
                      Setting{"defaults 160x90", {}, 160, 90, 10, 1000, false},
                      Setting{"defaults 64x96 tall", {}, 64, 96, 10, 1000, false},
                      Setting{"Render_Scale 50", {{kRenderScale, 3.0f}}, 160, 90, 10, 1000, false},
                      Setting{
                          "Inertia at its maximum", {{kInertia, 2.0f}}, 96, 54, 10, 1000, false},
                      // One square stops at frame 6 and its spring decays through the threshold.
                      Setting{"a part comes to rest", {{kInertia, 2.0f}}, 96, 54, 60, 6, false},
                      Setting{"moving everywhere", {}, 96, 54, 12, 1000, true}),
    [](const auto& test) {
        std::string name;
        for (char c : std::string(test.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
}  // namespace kx::test
