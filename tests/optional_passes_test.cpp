// The optional passes' plain rules, without GL: pre, state and echo sizes, the echo slot order
// and interval, the state clock, and the reveal pass's threshold and fade.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/echo_history.h"
#include "framework/pre_pass.h"
#include "framework/reveal_pass.h"
#include "framework/state_pass.h"

namespace {

using kx::Size;

TEST(PreSize, FollowsTheRowFloorsTheBudgetAndTheFixedSize) {
    struct Case {
        const char* name;
        Size internal;
        kx::PreSettings settings;
        Size expected;
    };
    kx::PreSettings half;  // scale 0.5, 1,036,800-pixel budget
    kx::PreSettings fixed;
    fixed.fixedSize = {64, 64};
    kx::PreSettings tinyBudget;
    tinyBudget.maxPixels = 100.0;  // counts as 4096
    const Case cases[] = {
        // 540 rows would be below 720: 720 rows, the width in step.
        {"1920x1080", {1920, 1080}, half, {1280, 720}},
        // Not above 720 rows: never below the internal size.
        {"1280x720", {1280, 720}, half, {1280, 720}},
        // 1920 x 1080 is twice the budget: both sides over sqrt 2, truncated.
        {"3840x2160", {3840, 2160}, half, {1357, 763}},
        {"fixed 64x64 at 3840x2160", {3840, 2160}, fixed, {64, 64}},
        {"fixed 64x64 at 16x16", {16, 16}, fixed, {64, 64}},
        {"budget below 4096", {640, 360}, tinyBudget, {85, 48}},
        {"at least 8", {16, 4}, half, {16, 8}},
    };
    for (const Case& c : cases) {
        const int rawHeight = c.internal.height;
        EXPECT_EQ(kx::preSize(c.internal, rawHeight, c.settings), c.expected)
            << c.name << ": " << kx::preSize(c.internal, rawHeight, c.settings).width << "x"
            << kx::preSize(c.internal, rawHeight, c.settings).height;
    }
}

TEST(StateAndEchoSizes, ScaleThenKeepWithinTheirBudget) {
    struct Case {
        const char* name;
        Size (*size)(int, int, float);
        int width, height;
        float scale;
        Size expected;
    };
    const Case cases[] = {
        {"state 3840x2160 at 1.0", kx::stateSize, 3840, 2160, 1.0f, {1920, 1080}},
        {"state 4x4", kx::stateSize, 4, 4, 1.0f, {8, 8}},
        {"state 640x360", kx::stateSize, 640, 360, 1.0f, {640, 360}},
        {"echo 3840x2160 at 0.5: exactly the budget", kx::echoSize, 3840, 2160, 0.5f, {1920, 1080}},
        {"echo 7680x4320 at 0.5", kx::echoSize, 7680, 4320, 0.5f, {1920, 1080}},
        {"echo 10x10 at 0.5", kx::echoSize, 10, 10, 0.5f, {8, 8}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.size(c.width, c.height, c.scale), c.expected) << c.name;
}

TEST(EchoSlots, NewestFirstAndTheOldestRepeated) {
    // Three slots: after the reset capture (write position 0) and each later capture.
    struct Case {
        int slots, write;
        std::vector<int> expected;  // slots shown on units 9 .. 12
    };
    const Case cases[] = {
        {3, 0, {2, 1, 0, 0}}, {3, 1, {0, 2, 1, 1}}, {3, 2, {1, 0, 2, 2}},
        {4, 1, {0, 3, 2, 1}}, {1, 0, {0, 0, 0, 0}}, {2, 1, {0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<int> shown;
        for (int i = 0; i < 4; ++i) shown.push_back(kx::echoSlotFor(i, c.slots, c.write));
        EXPECT_EQ(shown, c.expected) << c.slots << " slots, write position " << c.write;
    }
}

TEST(EchoInterval, DelayParameterAtLeastTwoHundredthsElseTheConfiguredDelay) {
    EXPECT_DOUBLE_EQ(kx::echoInterval(std::nullopt, 0.1f), 0.1f);
    EXPECT_DOUBLE_EQ(kx::echoInterval(0.0f, 0.1f), 0.02);
    EXPECT_DOUBLE_EQ(kx::echoInterval(0.02f, 0.1f), 0.02);
    EXPECT_DOUBLE_EQ(kx::echoInterval(0.5f, 0.1f), 0.5f);
}

TEST(StateClock, StepsFromTheHostClockAndResetsOnJumps) {
    struct Step {
        double now;
        bool reallocated;
        bool reset;
        float dt;
    };
    const double t = 10.0 + 1.0 / 30 + 0.2;
    const std::vector<Step> steps = {
        {10.0, false, true, 1.0f / 60},              // first use
        {10.0 + 1.0 / 30, false, false, 1.0f / 30},  // regular
        {t, false, false, 1.0f / 15},                // 0.2 s apart: the longest step
        {t + 0.001, false, false, 1.0f / 240},       // 1 ms apart: the shortest
        {t + 0.001, false, false, 1.0f / 240},       // standing still
        {t + 2.001, false, true, 1.0f / 60},         // a pause of 2 s
        {t + 1.9, false, true, 1.0f / 60},           // running back
        {t + 1.95, true, true, 1.0f / 60},           // textures made again
        {t + 1.95 + 1.0 / 60, false, false, 1.0f / 60},
    };
    kx::StateClock clock;
    for (const Step& s : steps) {
        EXPECT_EQ(clock.advance(s.now, s.reallocated), s.reset) << "at " << s.now;
        EXPECT_FLOAT_EQ(clock.dt(), s.dt) << "at " << s.now;
    }
}

TEST(RevealRules, ThresholdAndFade) {
    EXPECT_NEAR(kx::RevealPass::threshold(0.6f), 0.074f, 1e-6f);
    EXPECT_NEAR(kx::RevealPass::threshold(0.0f), 0.14f, 1e-6f);
    EXPECT_NEAR(kx::RevealPass::threshold(1.0f), 0.03f, 1e-6f);
    EXPECT_NEAR(kx::RevealPass::decay(0.92f, 1.0f / 60), 0.92f, 1e-6f);
    EXPECT_NEAR(kx::RevealPass::decay(0.92f, 1.0f / 30), 0.92f * 0.92f, 1e-6f);
    EXPECT_NEAR(kx::RevealPass::decay(1.0f, 1.0f / 60), 0.999f, 1e-6f);  // held below 1
    EXPECT_EQ(kx::RevealPass::decay(-0.5f, 1.0f / 60), 0.0f);
}

}  // namespace
