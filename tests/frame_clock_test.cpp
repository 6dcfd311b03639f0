// The frame dt and the bar counter, on sequences of host times and bar phases.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "framework/frame_clock.h"

namespace {

// Feeds each case's host times in order to a clock of its own and checks only the last dt. Times
// that stand still or run back give the first-frame value, not the minimum; the minimum is for
// small forward steps such as 1 ms.
TEST(FrameClock, FrameDtFollowsTheHostTimeWithinItsBounds) {
    using kx::FrameClock;
    struct Case {
        const char* what;
        std::vector<std::optional<double>> times;
        float dt;  // after the last time
    };
    const Case cases[] = {
        {"no host time yet", {std::nullopt}, FrameClock::kFirstFrameDt},
        {"first time", {5.0}, FrameClock::kFirstFrameDt},
        {"a 30 fps step", {1.0, 1.0 + 1.0 / 30.0}, static_cast<float>(1.0 / 30.0)},
        {"standing still", {2.0, 2.0}, FrameClock::kFirstFrameDt},
        {"running back", {2.0, 1.5}, FrameClock::kFirstFrameDt},
        {"a jump of 1 s", {2.0, 3.0}, FrameClock::kMaxFrameDt},
        {"1 ms apart", {2.0, 2.001}, FrameClock::kMinFrameDt},
        {"a missing time keeps the previous one", {1.0, std::nullopt, 1.05}, 0.05f},
    };
    for (const Case& c : cases) {
        // A new clock for each case, as a remembered host time would turn the next case's first
        // time into a step.
        FrameClock clock;
        for (const auto& t : c.times) clock.advanceFrameDt(t);
        EXPECT_FLOAT_EQ(clock.frameDt(), c.dt) << c.what;
    }
}

TEST(FrameClock, ForgettingTheHostTimeRestartsTheFrameDt) {
    kx::FrameClock clock;
    clock.advanceFrameDt(1.0);
    clock.forgetHostTime();
    // Counts as a first time; measured from 1.0 it would give 0.02. The next call, at 1.04,
    // measures from here.
    clock.advanceFrameDt(1.02);
    EXPECT_FLOAT_EQ(clock.frameDt(), kx::FrameClock::kFirstFrameDt);
    clock.advanceFrameDt(1.04);
    EXPECT_NEAR(clock.frameDt(), 0.02f, 1e-6f);
}

TEST(FrameClock, BarCounterCountsWrapsOfThePhase) {
    struct Case {
        const char* what;
        std::vector<float> phases;
        float beat;  // the beat clock after the last phase
    };
    const Case cases[] = {
        {"no wrap", {0.8f, 0.95f}, 0.95f},
        {"a wrap", {0.8f, 0.95f, 0.05f}, 1.05f},
        {"a drop of exactly 0.5 is no wrap", {0.75f, 0.25f}, 0.25f},
        {"two wraps", {0.9f, 0.1f, 0.9f, 0.2f}, 2.2f},
    };
    for (const Case& c : cases) {
        kx::FrameClock clock;
        // With 0.9, 0.1, 0.9, 0.2 the falls of 0.8 and 0.7 each count a bar and the rise does not,
        // giving 2 + 0.2 = 2.2.
        for (float p : c.phases) clock.advanceBar(p);
        EXPECT_FLOAT_EQ(clock.lastBeatClock(), c.beat) << c.what;
        EXPECT_FLOAT_EQ(clock.beatClock(c.phases.back()), c.beat) << c.what;
    }
}

}  // namespace
