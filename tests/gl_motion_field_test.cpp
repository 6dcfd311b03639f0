// The motion pass on real GL against its CPU model: thresholds at both ends of the sensitivity,
// the fading and spreading history of a still picture, and the silent warm-up frames.
//
// Inputs are made twice the field size in each axis and sit inside a larger texture (maxUV
// (0.75, 0.5), the padding a colour the picture never has): each of the four taps of a field
// texel then lands on the centre of one input texel, so the linear filtering is exact in the
// model too, and a pass that ignored maxUV would read the padding. maxUV is kept exact in binary:
// llvmpipe places taps only to roughly a thousandth of a texel, and a tap a hair off centre already
// mixes in a little of the neighbour (here the padding) that the model does not.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ffgl/screen_quad.h"
#include "fields/motion_field.h"
#include "models/motion_model.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"

namespace kx::test {
namespace {

using model::TexelGrid;
using model::motion::MotionInputs;
using model::motion::motionPass;
using model::motion::motionThreshold;

constexpr int kW = 24;  // field
constexpr int kH = 8;
constexpr int kPicW = 2 * kW;  // picture inside the input texture
constexpr int kPicH = 2 * kH;
constexpr int kTexW = kPicW + 16;  // allocated input texture: maxUV exact in binary
constexpr int kTexH = kPicH + 16;
// GL_RGBA16F keeps 11 significant bits; the model computes in float.
constexpr float kTolerance = 1e-3f;

// Grey level of input texel (ix, iy) of the picture.
using Picture = std::function<float(int ix, int iy)>;

class MotionFieldTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(motion_.compile());
        ASSERT_TRUE(motion_.allocate({kW, kH}));
        input_ = makeTexture(kTexW, kTexH, std::vector<float>(kTexW * kTexH * 4, 0.0f));
        frame_.field = {kW, kH};
        frame_.texelX = 1.0f / kW;
        frame_.texelY = 1.0f / kH;
        frame_.maxU = float(kPicW) / kTexW;
        frame_.maxV = float(kPicH) / kTexH;
        frame_.quad = &quad_;
    }
    void TearDown() override {
        glDeleteTextures(1, &input_);
        motion_.releaseTargets();
        motion_.releasePrograms();
        quad_.Release();
    }

    // Opaque grey picture, magenta padding.
    TexelGrid upload(const Picture& grey) {
        TexelGrid image(kTexW, kTexH);
        for (int y = 0; y < kTexH; ++y)
            for (int x = 0; x < kTexW; ++x)
                image.set(x, y,
                          x < kPicW && y < kPicH
                              ? model::Texel{grey(x, y), grey(x, y), grey(x, y), 1.0f}
                              : model::Texel{1.0f, 0.0f, 1.0f, 1.0f});
        uploadTexture(input_, kTexW, kTexH, image.rgba);
        return image;
    }

    TexelGrid field() const { return {kW, kH, readTarget(motion_.field())}; }

    // One frame on the GPU, checked against the model run on the same previous field.
    TexelGrid step(const Picture& grey, float sens, float decay, float warm) {
        const TexelGrid input = upload(grey);
        const TexelGrid before = field();
        motion_.run(frame_, input_, sens, decay);
        const TexelGrid after = field();
        const TexelGrid expected =
            motionPass(input, before, MotionInputs{frame_.maxU, frame_.maxV, sens, decay, warm});
        expectNear(after, expected);
        return after;
    }

    static void expectNear(const TexelGrid& gpu, const TexelGrid& expected) {
        float worst = 0.0f;
        int at = 0;
        for (size_t i = 0; i < gpu.rgba.size(); ++i) {
            const float error = std::fabs(gpu.rgba[i] - expected.rgba[i]);
            if (error > worst) worst = error, at = int(i);
        }
        EXPECT_LE(worst, kTolerance)
            << "texel (" << (at / 4) % kW << ", " << (at / 4) / kW << ") channel " << at % 4
            << ": gpu " << gpu.rgba[at] << ", model " << expected.rgba[at];
    }

    ffglex::ScreenQuad quad_;
    MotionField motion_;
    FieldFrame frame_;
    GLuint input_ = 0;
};

TEST_F(MotionFieldTest, RawMotionStartsAboveThresholdAndIsFullAtTheUpperEdge) {
    struct Case {
        float change;    // of the luma of one field column
        float expected;  // raw motion
    };
    for (float sens : {0.0f, 1.0f}) {
        const float thr = motionThreshold(sens);
        const float full = thr * 2.5f + 0.02f;
        const std::vector<Case> cases = {
            {thr * 0.5f, 0.0f}, {thr, 0.0f},   {-thr, 0.0f},         {(thr + full) * 0.5f, 0.5f},
            {full, 1.0f},       {-full, 1.0f}, {full + 0.05f, 1.0f},
        };
        SCOPED_TRACE(testing::Message() << "sens " << sens << ", thr " << thr);
        ASSERT_TRUE(motion_.allocate({kW, kH}));
        // Field column x carries case x % n; the base luma 0.5 is exact in a 16-bit float.
        const auto base = [](int, int) { return 0.5f; };
        const auto changed = [&](int ix, int) {
            return 0.5f + cases[size_t(ix / 2) % cases.size()].change;
        };
        step(base, sens, 0.9f, 0.0f);
        step(base, sens, 0.9f, 0.0f);
        const TexelGrid out = step(changed, sens, 0.9f, 1.0f);
        for (int x = 0; x < kW; ++x) {
            const Case& c = cases[size_t(x) % cases.size()];
            for (int y = 0; y < kH; ++y) {
                EXPECT_NEAR(out.at(x, y, 1), c.expected, kTolerance)
                    << "change " << c.change << " at (" << x << ", " << y << ")";
                // Nothing earlier to remember: the history is the raw motion.
                EXPECT_NEAR(out.at(x, y, 0), c.expected, kTolerance);
            }
        }
    }
}

TEST_F(MotionFieldTest, StillPictureHistoryFadesAndSpreads) {
    // A textured still picture (so the four-tap mean matters) in which two field texels, one in
    // the corner, brighten once and then stay: raw motion at that frame only, then a trail.
    const auto still = [](int ix, int iy) { return 0.2f + 0.1f * float((ix + 2 * iy) % 3); };
    const auto flashed = [&](int ix, int iy) {
        const int fx = ix / 2, fy = iy / 2;
        const bool lit = (fx == 9 && fy == 4) || (fx == 0 && fy == 0);
        return still(ix, iy) + (lit ? 0.5f : 0.0f);
    };
    for (float decay : {0.9f, 0.5f, 0.0f}) {
        SCOPED_TRACE(testing::Message() << "decay " << decay);
        ASSERT_TRUE(motion_.allocate({kW, kH}));
        step(still, 0.5f, decay, 0.0f);
        step(still, 0.5f, decay, 0.0f);
        TexelGrid previous = step(flashed, 0.5f, decay, 1.0f);
        EXPECT_NEAR(previous.at(9, 4, 0), 1.0f, kTolerance);
        EXPECT_NEAR(previous.at(0, 0, 0), 1.0f, kTolerance);
        float lastSum = 1e9f;
        for (int frame = 0; frame < 6; ++frame) {
            const TexelGrid out = step(flashed, 0.5f, decay, 1.0f);
            float sum = 0.0f;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    EXPECT_NEAR(out.at(x, y, 1), 0.0f, kTolerance) << "raw on a still picture";
                    sum += out.at(x, y, 0);
                }
            // The brightest texel can only lose: at most decay times what it had.
            EXPECT_LE(out.at(9, 4, 0), decay * previous.at(9, 4, 0) + kTolerance);
            if (decay > 0.0f) {
                EXPECT_GT(out.at(10, 4, 0), 0.0f) << "the trail spreads to the neighbours";
                EXPECT_GT(out.at(9, 5, 0), 0.0f);
                EXPECT_LT(sum, lastSum) << "and fades as a whole";
            } else {
                EXPECT_EQ(sum, 0.0f) << "no trail without decay";
            }
            lastSum = sum;
            previous = out;
        }
    }
}

TEST_F(MotionFieldTest, NoMotionInTheTwoWarmUpFrames) {
    const auto black = [](int, int) { return 0.0f; };
    const auto white = [](int, int) { return 1.0f; };
    // Twice: after the first allocation, and after a remake when the pair already held motion.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "allocation " << round + 1);
        ASSERT_TRUE(motion_.allocate({kW, kH}));
        for (const Picture& picture : {Picture(white), Picture(black)}) {
            const TexelGrid out = step(picture, 1.0f, 0.9f, 0.0f);
            const float luma = picture(0, 0);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    EXPECT_EQ(out.at(x, y, 0), 0.0f);
                    EXPECT_EQ(out.at(x, y, 1), 0.0f);
                    EXPECT_NEAR(out.at(x, y, 2), luma, kTolerance) << "the luma is still kept";
                }
        }
        const TexelGrid out = step(white, 1.0f, 0.9f, 1.0f);
        EXPECT_NEAR(out.at(5, 3, 1), 1.0f, kTolerance) << "the third frame sees motion";
    }
}

}  // namespace
}  // namespace kx::test
