// Motion reveal on real GL: the reveal field against the CPU model frame by frame, the tap
// count, the threshold, the fade of a still picture, the warm-up after a restart, and the main
// wrapper showing the effect only where the picture moves. The test effect declares no
// "Motion_Sens", so it gets the framework's motion parameters and reveal.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ffgl/screen_quad.h"
#include "framework/reveal_pass.h"
#include "models/reveal_model.h"
#include "support/family_frames.h"
#include "support/gl_readback.h"

namespace {

using kx::model::TexelGrid;
using kx::test::FamilyOptions;
using kx::test::Rect;
using kx::test::rects;
using kx::test::Show;

constexpr int kW = 20, kH = 14;
constexpr float kGround = 51;  // 0.2
constexpr float kTol = 1.5f / 255;

class Reveal : public kx::test::FamilyFrames {
protected:
    void SetUp() override {
        FamilyFrames::SetUp();
        if (HasFatalFailure()) return;
        FamilyOptions options;
        options.reveal = true;
        start(options, kW, kH);
        effect->setParam("Motion_Mode", 1.0f);
        effect->setParam("Motion", 1.0f);
        effect->setParam("Motion_Sens", 0.6f);
        effect->setParam("Motion_Decay", 0.92f);
    }

    TexelGrid field() const {
        return TexelGrid(kW, kH, kx::test::readTexture(effect->Reveal().field(), kW, kH));
    }
    static TexelGrid grid(const std::vector<float>& picture) { return TexelGrid(kW, kH, picture); }
    static float maxOf(const TexelGrid& g, int channel) {
        float m = 0.0f;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) m = std::max(m, g.at(x, y, channel));
        return m;
    }
    // Every texel of the GPU field within kTol of the model.
    static void expectNear(const TexelGrid& gpu, const TexelGrid& model, const std::string& what) {
        int bad = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 4; ++c)
                    if (std::fabs(gpu.at(x, y, c) - model.at(x, y, c)) > kTol && bad++ < 4)
                        ADD_FAILURE()
                            << what << ": texel " << x << "," << y << " channel " << c << ": gpu "
                            << gpu.at(x, y, c) << ", model " << model.at(x, y, c);
    }
};

TEST_F(Reveal, FieldFollowsTheModelFrameByFrame) {
    // A block moves, stops, and a thin bar appears: motion, a trail and single-tap edges.
    const std::vector<std::vector<float>> pictures = {
        rects(kW, kH, kGround, {{3, 3, 7, 7, 255}}),
        rects(kW, kH, kGround, {{3, 3, 7, 7, 255}}),
        rects(kW, kH, kGround, {{6, 4, 10, 8, 255}}),
        rects(kW, kH, kGround, {{9, 4, 13, 8, 255}}),
        rects(kW, kH, kGround, {{9, 4, 13, 8, 255}}),
        rects(kW, kH, kGround, {{9, 4, 13, 8, 255}, {15, 0, 16, 14, 200}}),
        rects(kW, kH, kGround, {{9, 4, 13, 8, 255}, {15, 0, 16, 14, 200}}),
    };
    TexelGrid last(kW, kH);      // a new pair holds no motion
    TexelGrid previous(kW, kH);  // the new stabilisation pair: transparent black
    for (size_t k = 0; k < pictures.size(); ++k) {
        frame(pictures[k]);
        ASSERT_TRUE(effect->LastFrame().revealed) << "frame " << k;
        kx::model::reveal::Settings s;
        s.thr = 0.14f - 0.11f * 0.6f;
        s.decay = 0.92f;               // 0.92^(60 x 1/60)
        s.warm = k < 2 ? 0.0f : 1.0f;  // the first two frames after the start use no history
        const TexelGrid gpu = field();
        expectNear(gpu, kx::model::reveal::revealPass(grid(pictures[k]), previous, last, s),
                   "frame " + std::to_string(k));
        if (k < 2) {
            EXPECT_EQ(maxOf(gpu, 1), 0.0f) << "raw motion during the warm-up";
        }
        previous = grid(pictures[k]);
        last = gpu;
    }
    // The moving block left a trail that fades while it stands.
    EXPECT_GT(field().at(7, 5, 0), 0.3f);
}

TEST_F(Reveal, AResponseNeedsThreeChangedTapsAndFiveForFull) {
    const auto still = rects(kW, kH, kGround, {});
    for (int i = 0; i < 3; ++i) frame(still);
    struct Case {
        const char* name;
        std::vector<Rect> change;
        int x, y;   // a texel to look at
        float raw;  // its raw response
    };
    const Case cases[] = {
        // One texel: its neighbours see one changed tap, itself one.
        {"one texel", {{10, 7, 11, 8, 255}}, 10, 7, 0.0f},
        // A bar one texel wide: three taps on it and next to it.
        {"bar 1 wide", {{10, 0, 11, 14, 255}}, 10, 7, kx::model::reveal::rawResponse(3)},
        {"bar 1 wide, beside", {{10, 0, 11, 14, 255}}, 11, 7, kx::model::reveal::rawResponse(3)},
        // Two wide: six taps.
        {"bar 2 wide", {{10, 0, 12, 14, 255}}, 10, 7, 1.0f},
    };
    for (const Case& c : cases) {
        frame(rects(kW, kH, kGround, c.change));
        const TexelGrid f = field();
        EXPECT_NEAR(f.at(c.x, c.y, 1), c.raw, kTol) << c.name;
        if (c.raw == 0.0f) {
            EXPECT_EQ(maxOf(f, 1), 0.0f) << c.name << ": anywhere";
        }
        frame(still);  // raw motion depends on the last two frames only
    }
}

TEST_F(Reveal, MotionSensSetsTheThreshold) {
    // The whole picture changes by 26/255 = 0.102 in luma: above thr 0.074 (Motion_Sens 0.6)
    // and 0.03 (1), below 0.14 (0).
    for (int i = 0; i < 2; ++i) frame(rects(kW, kH, kGround, {}));  // the warm-up
    struct Case {
        float sens;
        float raw;
    };
    for (const Case& c : {Case{0.6f, 1.0f}, Case{0.0f, 0.0f}, Case{1.0f, 1.0f}}) {
        effect->setParam("Motion_Sens", c.sens);
        frame(rects(kW, kH, kGround, {}));
        frame(rects(kW, kH, kGround + 26, {}));
        EXPECT_NEAR(field().at(10, 7, 1), c.raw, kTol) << "Motion_Sens " << c.sens;
    }
}

TEST_F(Reveal, AStillPictureFadesTheTrailByDecayEachFrame) {
    const auto a = rects(kW, kH, kGround, {});
    const auto b = rects(kW, kH, 255, {});
    for (int i = 0; i < 3; ++i) frame(a);
    frame(b);  // every tap changed: the trail is 1 everywhere
    float h = field().at(10, 7, 0);
    EXPECT_NEAR(h, 1.0f, kTol);
    for (int k = 0; k < 6; ++k) {
        frame(b);
        const float next = field().at(10, 7, 0);
        EXPECT_NEAR(next, h * 0.92f, kTol) << "still frame " << k;
        EXPECT_EQ(field().at(10, 7, 1), 0.0f);
        h = next;
    }
    // Frames 1/30 s apart fade by 0.92^2.
    frame(b, 1.0 / 30);
    frame(b, 1.0 / 30);
    const float before = field().at(10, 7, 0);
    frame(b, 1.0 / 30);
    EXPECT_NEAR(field().at(10, 7, 0), before * 0.92f * 0.92f, kTol);
}

TEST_F(Reveal, ARestartUsesNoHistoryForTwoFramesAndKeepsTheOldTrail) {
    const auto a = rects(kW, kH, kGround, {});
    const auto b = rects(kW, kH, 255, {});
    for (int i = 0; i < 3; ++i) frame(a);
    frame(b);
    ASSERT_NEAR(field().at(10, 7, 0), 1.0f, kTol);
    // Reveal off for a frame ("Scope" is "Full Frame": the stage does not run at all) ...
    effect->setParam("Motion_Mode", 0.0f);
    frame(b);
    EXPECT_FALSE(effect->LastFrame().stabilised);
    effect->setParam("Motion_Mode", 1.0f);
    // ... then on again while the picture changes every frame: no raw motion for two frames,
    // only the old trail fading; raw motion from the third.
    float trail = field().at(10, 7, 0);
    const std::vector<float>* pictures[] = {&a, &b, &a};
    for (int k = 0; k < 3; ++k) {
        frame(*pictures[k]);
        const TexelGrid f = field();
        if (k < 2) {
            EXPECT_EQ(maxOf(f, 1), 0.0f) << "restart frame " << k;
            EXPECT_NEAR(f.at(10, 7, 0), trail * 0.92f, kTol) << "restart frame " << k;
            trail = f.at(10, 7, 0);
        } else {
            EXPECT_NEAR(f.at(10, 7, 1), 1.0f, kTol) << "restart frame " << k;
        }
    }
}

TEST_F(Reveal, TheWrapperShowsTheEffectOnlyWhereThePictureMoves) {
    const auto still = rects(kW, kH, kGround, {});
    const auto moved = rects(kW, kH, kGround, {{0, 0, 8, kH, 255}});
    for (int i = 0; i < 3; ++i) frame(still);
    effect->show(Show::Effect);  // opaque red
    frame(moved);
    const auto moving = pixel(3, 7), steady = pixel(16, 7);
    EXPECT_NEAR(moving[0], 1.0f, kTol);
    EXPECT_NEAR(moving[1], 0.0f, kTol);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(steady[c], kGround / 255, kTol) << "channel " << c;

    // "Motion" 0 shows the effect everywhere; "Motion_Mode" "No Motion" too.
    effect->setParam("Motion", 0.0f);
    frame(moved);
    EXPECT_NEAR(pixel(16, 7)[0], 1.0f, kTol);
}

TEST_F(Reveal, TheFieldIsBoundAlsoWithoutRevealAndReadsNothingBeforeTheFirstPass) {
    // Reveal off from the start: no reveal pass has run, and the main pass's revealField reads
    // no motion, not the (white) input.
    effect->setParam("Motion_Mode", 0.0f);
    effect->show(Show::Reveal);
    const auto white = rects(kW, kH, 255, {});
    frame(white);
    EXPECT_EQ(effect->Reveal().field(), 0u);
    EXPECT_NEAR(pixel(10, 7)[0], 0.0f, kTol);

    // After reveal ran, the field stays bound in frames without reveal.
    effect->setParam("Motion_Mode", 1.0f);
    const auto grey = rects(kW, kH, kGround, {});
    for (int i = 0; i < 3; ++i) frame(grey);
    frame(white);
    effect->setParam("Motion_Mode", 0.0f);
    frame(white);
    EXPECT_NEAR(pixel(10, 7)[0], field().at(10, 7, 0), kTol);
    EXPECT_GT(pixel(10, 7)[0], 0.5f);
}

// The reveal pass alone, for runs longer than the effect's frames allow.
class RevealPassTest : public kx::test::GlTest {};

// At "Motion_Decay" 0.99 a stored 8-bit value below 50/255 falls by less than half a step a
// frame, and used to stay: a faint trail wherever anything ever moved. The trail fades by the
// decay while that is at least a step a frame, then by a step a frame, to exactly 0.
TEST_F(RevealPassTest, ALongStillRunAtDecay099FadesTheTrailToExactlyZero) {
    constexpr int kSide = 16;
    ffglex::ScreenQuad quad;
    ASSERT_TRUE(quad.Initialise());
    auto picture = [](float level) {
        std::vector<float> rgba(kSide * kSide * 4, level);
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 1.0f;
        return kx::test::makeTexture(kSide, kSide, rgba, GL_RGBA8);
    };
    const GLuint dark = picture(0.2f), bright = picture(1.0f);
    kx::RevealPass pass;
    const kx::Size size{kSide, kSide};
    const float thr = kx::RevealPass::threshold(0.6f);
    const float decay = kx::RevealPass::decay(0.99f, 1.0f / 60);
    auto trail = [&] {
        const TexelGrid field(kSide, kSide, kx::test::readTexture(pass.field(), kSide, kSide));
        float lowest = 1.0f, highest = 0.0f;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                lowest = std::min(lowest, field.at(x, y, 0));
                highest = std::max(highest, field.at(x, y, 0));
            }
        EXPECT_EQ(lowest, highest) << "a still, even picture keeps an even trail";
        return highest;
    };
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pass.run(quad, dark, dark, size, 1.0f, thr, decay));
    ASSERT_TRUE(pass.run(quad, bright, dark, size, 1.0f, thr, decay));  // every tap changed
    float last = trail();
    ASSERT_NEAR(last, 1.0f, kTol);
    int still = 0;
    for (; still < 300 && last > 0.0f; ++still) {
        ASSERT_TRUE(pass.run(quad, bright, bright, size, 1.0f, thr, decay));
        const float h = trail();
        if (still == 0) {
            EXPECT_NEAR(h, 0.99f, kTol);
        }
        ASSERT_LT(h, last) << "still frame " << still << ": the trail stopped falling";
        last = h;
    }
    EXPECT_EQ(last, 0.0f);
    EXPECT_LE(still, 256);
    pass.release();
    glDeleteTextures(1, &dark);
    glDeleteTextures(1, &bright);
    quad.Release();
}

}  // namespace
