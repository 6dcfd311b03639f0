// The pre and state passes on real GL: the pre target's size, format and clamped contents, the
// state's size, iterations, time step and resets, and what the main pass reads of both.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <vector>

#include "support/family_frames.h"
#include "support/gl_readback.h"

namespace {

using kx::test::FamilyOptions;
using kx::test::rects;
using kx::test::Show;

constexpr float kTol = 1.5f / 255;

class PreState : public kx::test::FamilyFrames {
protected:
    std::vector<float> grey() const { return rects(width_, height_, 128, {}); }
    // The newest state texture, texel (x, y).
    std::array<float, 4> state(int x, int y) const {
        const auto& t = effect->State().current();
        const auto v = kx::test::readTarget(t);
        const float* p = &v[(static_cast<size_t>(y) * t.GetWidth() + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

TEST_F(PreState, AFixedPreTargetHoldsFxPreInThirtyTwoBitFloats) {
    FamilyOptions options;
    options.pre = true;
    options.preFixed = {64, 64};
    start(options, 48, 27);
    frame(grey());
    ASSERT_EQ(effect->Pre().size(), (kx::Size{64, 64}));
    EXPECT_EQ(effect->Pre().target().GetInternalFormat(), static_cast<GLenum>(GL_RGBA32F));
    const auto v = kx::test::readTarget(effect->Pre().target());
    for (int y : {0, 17, 63}) {
        for (int x : {0, 40, 63}) {
            const float* p = &v[(static_cast<size_t>(y) * 64 + x) * 4];
            EXPECT_NEAR(p[0], (x + 0.5f) / 64, 1e-5f);  // picture coordinates
            EXPECT_NEAR(p[1], (y + 0.5f) / 64, 1e-5f);
            EXPECT_EQ(p[2], -65000.0f);  // clamped from -70000
            EXPECT_EQ(p[3], 65000.0f);   // clamped from 70000
        }
    }
    // The main pass reads it on unit 4.
    effect->show(Show::Pre);
    frame(grey());
    const auto p = pixel(36, 9);
    EXPECT_NEAR(p[0], 36.5f / 48, 1.0f / 64);
    EXPECT_NEAR(p[1], 9.5f / 27, 1.0f / 64);
    EXPECT_EQ(p[2], 1.0f);
    EXPECT_EQ(p[3], 1.0f);
}

TEST_F(PreState, APreTargetAtSmallSizesIsTheInternalSizeInHalfFloats) {
    FamilyOptions options;
    options.pre = true;
    start(options, 64, 36);
    frame(grey());
    EXPECT_EQ(effect->Pre().size(), (kx::Size{64, 36}));  // 720 rows or fewer: never below
    EXPECT_EQ(effect->Pre().target().GetInternalFormat(), static_cast<GLenum>(GL_RGBA16F));
    effect->setParam("Render_Scale", 3.0f);  // 50%: the internal picture is 32 x 18
    frame(grey());
    EXPECT_EQ(effect->Pre().size(), (kx::Size{32, 18}));
}

TEST_F(PreState, ThreeIterationsAFrameAndTheMainPassReadsTheThird) {
    FamilyOptions options;
    options.state = true;
    options.stateIterations = 3;
    start(options, 40, 24);
    effect->show(Show::State);
    frame(grey(), 1.0 / 30);  // the next frame comes 1/30 s later
    ASSERT_EQ(effect->State().size(), (kx::Size{40, 24}));
    auto s = state(5, 5);
    EXPECT_EQ(s[0], 3.0f);                // cleared, then three increments
    EXPECT_NEAR(s[1], 1.0f / 60, 1e-4f);  // first use
    EXPECT_EQ(s[2], 2.0f);                // the last stateIter
    auto p = pixel(20, 12);
    EXPECT_NEAR(p[0], 3.0f / 8, kTol);
    EXPECT_NEAR(p[1], 15.0f / 60, kTol);
    EXPECT_NEAR(p[2], 2.0f / 4, kTol);

    frame(grey(), 0.2);  // then 0.2 s
    EXPECT_EQ(state(5, 5)[0], 6.0f);
    EXPECT_NEAR(state(5, 5)[1], 1.0f / 30, 1e-4f);
    EXPECT_NEAR(pixel(20, 12)[1], 15.0f / 30, kTol);

    frame(grey(), 2.0);  // the longest step; then a pause of 2 s
    EXPECT_EQ(state(5, 5)[0], 9.0f);
    EXPECT_NEAR(effect->State().dt(), 1.0f / 15, 1e-6f);
    EXPECT_NEAR(pixel(20, 12)[1], 1.0f, kTol);

    frame(grey());  // after a 2 s pause: cleared, 1/60
    EXPECT_EQ(state(5, 5)[0], 3.0f);
    EXPECT_FLOAT_EQ(effect->State().dt(), 1.0f / 60);

    now -= 1.0;  // the clock runs back: cleared
    frame(grey());
    EXPECT_EQ(state(5, 5)[0], 3.0f);
}

TEST_F(PreState, ZeroIterationsStillAllocatesResetsAndClears) {
    FamilyOptions options;
    options.state = true;
    options.stateIterations = 0;
    start(options, 40, 24);
    effect->show(Show::State);
    for (int i = 0; i < 3; ++i) frame(grey());
    ASSERT_EQ(effect->State().size(), (kx::Size{40, 24}));
    const auto v = kx::test::readTarget(effect->State().current());
    for (float x : v) ASSERT_EQ(x, 0.0f);
    EXPECT_FLOAT_EQ(effect->State().dt(), 1.0f / 60);
    EXPECT_NEAR(pixel(20, 12)[0], 0.0f, kTol);
    EXPECT_NEAR(pixel(20, 12)[1], 15.0f / 60, kTol);  // stateDt reaches the main pass
}

TEST_F(PreState, StateSizeFollowsTheHostViewportWithAMinimumOfEight) {
    FamilyOptions options;
    options.state = true;
    start(options, 4, 4);
    frame(rects(4, 4, 128, {}));
    EXPECT_EQ(effect->State().size(), (kx::Size{8, 8}));

    // A resize starts the state again.
    host = std::make_unique<kx::test::TestHost>(12, 10, 4, 4);
    width_ = 12;
    height_ = 10;
    frame(rects(4, 4, 128, {}));
    frame(rects(4, 4, 128, {}));
    EXPECT_EQ(effect->State().size(), (kx::Size{12, 10}));
    EXPECT_EQ(state(3, 3)[0], 2.0f);
}

TEST_F(PreState, TheStatePassReadsThePreTarget) {
    FamilyOptions options;
    options.pre = true;
    options.state = true;
    start(options, 40, 24);
    frame(grey());
    // fxState keeps the pre pass's x in alpha: the pre target (40 x 24 here) on unit 4.
    for (int x : {0, 13, 39}) EXPECT_NEAR(state(x, 7)[3], (x + 0.5f) / 40, 1e-3f) << x;
}

}  // namespace
