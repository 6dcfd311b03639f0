// Echo history on real GL: the capture rhythm, the slots newest first with their ages and
// count as the main pass sees them, the resets after a pause or a clock running back, and the
// slot size.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <vector>

#include "support/family_frames.h"
#include "support/gl_readback.h"

namespace {

using kx::test::FamilyOptions;
using kx::test::rects;
using kx::test::Show;

constexpr int kW = 32, kH = 18;
constexpr float kTol = 1.5f / 255;

// Frame k's picture: one grey level of its own.
float levelOf(int k) {
    return static_cast<float>(10 + 3 * k);
}

class Echoes : public kx::test::FamilyFrames {
protected:
    void SetUp() override {
        FamilyFrames::SetUp();
        if (HasFatalFailure()) return;
        FamilyOptions options;
        options.echoSlots = 3;
        options.echoDelay = captureDelay();
        start(options, kW, kH);
    }
    virtual float captureDelay() const { return 0.1f; }
    // Renders frame k at the current host time.
    void frameOf(int k) { frame(rects(kW, kH, levelOf(k), {})); }
    // What the main pass shows for `what`, rendered at the same host time as the last frame
    // (no capture: the gap is 0).
    std::array<float, 4> shown(Show what) {
        effect->show(what);
        now -= 1.0 / 60;
        frame(rects(kW, kH, 0, {}));
        effect->show(Show::Effect);
        return pixel(kW / 2, kH / 2);
    }
};

TEST_F(Echoes, ThreeSlotsCaptureEverySixthOrSeventhFrameAndShowNewestFirst) {
    std::vector<int> captured;  // frames that captured
    std::vector<double> times;
    double last = -1.0;
    for (int k = 0; k < 40; ++k) {
        const double t = now;
        frameOf(k);
        if (effect->Echoes().lastCapture() != last) {
            last = effect->Echoes().lastCapture();
            captured.push_back(k);
            times.push_back(t);
            EXPECT_DOUBLE_EQ(last, t);
        }
    }
    ASSERT_GE(captured.size(), 6u);
    EXPECT_EQ(captured[0], 0);
    for (size_t i = 1; i < captured.size(); ++i) {
        const int spacing = captured[i] - captured[i - 1];
        EXPECT_TRUE(spacing == 6 || spacing == 7)
            << "captures at frames " << captured[i - 1] << " and " << captured[i];
    }
    EXPECT_EQ(effect->Echoes().size(), (kx::Size{16, 9}));

    // The three latest captures, newest first; the fourth unit repeats the oldest.
    const size_t n = captured.size();
    const int expected[4] = {captured[n - 1], captured[n - 2], captured[n - 3], captured[n - 3]};
    const double frameTime = now - 1.0 / 60;
    for (int i = 0; i < 4; ++i) {
        const auto p = shown(static_cast<Show>(static_cast<int>(Show::Echo0) + i));
        EXPECT_NEAR(p[0], levelOf(expected[i]) / 255, kTol) << "echoTex" << i;
        EXPECT_NEAR(p[3], 1.0f, kTol);
    }
    const auto info = shown(Show::EchoCount);
    EXPECT_NEAR(info[0], 3.0f / 4, kTol);  // echoCount
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(info[1 + i], frameTime - times[n - 1 - i], kTol) << "echoAge " << i;
}

TEST_F(Echoes, APauseOrAClockRunningBackRefillsEverySlot) {
    for (int k = 0; k < 30; ++k) frameOf(k);
    struct Case {
        const char* name;
        double jump;
    };
    int k = 30;
    for (const Case& c : {Case{"a 2 s pause", 2.0}, Case{"the clock running back", -5.0}}) {
        now += c.jump;
        const double t = now;
        frameOf(k);
        EXPECT_DOUBLE_EQ(effect->Echoes().lastCapture(), t) << c.name;
        EXPECT_EQ(effect->Echoes().writePosition(), 0) << c.name;
        for (int i = 0; i < 4; ++i) {
            const auto p = shown(static_cast<Show>(static_cast<int>(Show::Echo0) + i));
            EXPECT_NEAR(p[0], levelOf(k) / 255, kTol) << c.name << ": echoTex" << i;
        }
        const auto info = shown(Show::EchoCount);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(info[i], 0.0f) << c.name << ": age " << i - 1;
        ++k;
        for (int j = 0; j < 10; ++j) frameOf(k++);
    }
}

// An interval above the 1.5 s pause rule: the regular captures fill the slots in turn (they
// are no pause), and only a gap beyond two intervals refills them all.
class SlowEchoes : public Echoes {
protected:
    float captureDelay() const override { return 2.0f; }
};

TEST_F(SlowEchoes, CapturesTwoSecondsApartFillTheSlotsInTurn) {
    // Frames 0.5 s apart: captures at frames 0 (the first fills every slot), 4 and 8.
    for (int k = 0; k <= 8; ++k) frame(rects(kW, kH, levelOf(k), {}), 0.5);
    EXPECT_EQ(effect->Echoes().writePosition(), 2);
    const int expected[3] = {8, 4, 0};
    for (int i = 0; i < 3; ++i) {
        const auto p = shown(static_cast<Show>(static_cast<int>(Show::Echo0) + i));
        EXPECT_NEAR(p[0], levelOf(expected[i]) / 255, kTol) << "echoTex" << i;
    }
    // A pause longer than two intervals still refills every slot.
    now += 4.5;
    frameOf(9);
    EXPECT_EQ(effect->Echoes().writePosition(), 0);
    for (int i = 0; i < 3; ++i) {
        const auto p = shown(static_cast<Show>(static_cast<int>(Show::Echo0) + i));
        EXPECT_NEAR(p[0], levelOf(9) / 255, kTol) << "after the pause: echoTex" << i;
    }
}

TEST_F(Echoes, ANewHostSizeMakesTheSlotsAgainAndRestarts) {
    for (int k = 0; k < 10; ++k) frameOf(k);
    EXPECT_EQ(effect->Echoes().size(), (kx::Size{16, 9}));
    host = std::make_unique<kx::test::TestHost>(20, 10, kW, kH);
    width_ = 20;
    height_ = 10;
    const double t = now;
    frameOf(10);
    EXPECT_EQ(effect->Echoes().size(), (kx::Size{10, 8}));  // 10 x 5, at least 8 a side
    EXPECT_DOUBLE_EQ(effect->Echoes().lastCapture(), t);
    EXPECT_EQ(effect->Echoes().writePosition(), 0);
}

}  // namespace
