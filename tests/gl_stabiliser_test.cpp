// The input stabilisation on real GL against the CPU model: alpha steadied over frames, large
// steps passed at once, the previous colour kept where the alpha nearly vanishes, and the
// warm-up after the pair is made or remade.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ffgl/scoped_bindings.h"
#include "fields/stabiliser.h"
#include "models/mask_model.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"

namespace {

using kx::Size;
using kx::test::GlTest;
namespace model = kx::model::mask;
using model::Rgba;

// The pair is RGBA8: the GPU and the model each round to 1/255, and may land on neighbouring
// steps where the exact value sits near a half step.
constexpr float kStabTolerance = 1.5f / 255.0f;

Rgba premultiplied(float r, float g, float b, float alpha) {
    return {r * alpha, g * alpha, b * alpha, alpha};
}

class StabiliserTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(stab_.compile());
    }
    void TearDown() override {
        stab_.releaseTargets();
        stab_.releasePrograms();
        quad_.Release();
        if (input_) glDeleteTextures(1, &input_);
    }

    // One frame with every input texel set to `colour`; returns texel 0 of the result after
    // checking that all texels agree.
    Rgba frame(Size size, const Rgba& colour, float amin) {
        std::vector<float> rgba;
        for (int i = 0; i < size.width * size.height; ++i)
            rgba.insert(rgba.end(), {colour.r, colour.g, colour.b, colour.a});
        if (!input_ || inputSize_ != size) {
            if (input_) glDeleteTextures(1, &input_);
            input_ = kx::test::makeTexture(size.width, size.height, rgba);
            inputSize_ = size;
        } else {
            kx::test::uploadTexture(input_, size.width, size.height, rgba);
        }
        stab_.run(quad_, input_, amin);
        const std::vector<float> out = kx::test::readTarget(stab_.current());
        for (size_t i = 4; i < out.size(); ++i)
            EXPECT_EQ(out[i], out[i % 4]) << "texel " << i / 4 << " differs from texel 0";
        return {out[0], out[1], out[2], out[3]};
    }

    ffglex::ScreenQuad quad_;
    kx::Stabiliser stab_;
    GLuint input_ = 0;
    Size inputSize_;
};

void expectRgbaNear(const Rgba& gpu, const Rgba& want, float tolerance, const std::string& what) {
    EXPECT_NEAR(gpu.r, want.r, tolerance) << what << " r";
    EXPECT_NEAR(gpu.g, want.g, tolerance) << what << " g";
    EXPECT_NEAR(gpu.b, want.b, tolerance) << what << " b";
    EXPECT_NEAR(gpu.a, want.a, tolerance) << what << " a";
}

struct StabCase {
    const char* name;
    float amin;
    std::vector<Rgba> frames;  // premultiplied input, one per frame
    Rgba expectedLast;         // hand-computed output of the last frame
};

TEST_F(StabiliserTest, FramesFollowTheModel) {
    const Rgba orange = premultiplied(0.8f, 0.4f, 0.2f, 0.5f);
    const Rgba orangeMore = premultiplied(0.8f, 0.4f, 0.2f, 0.55f);
    const Rgba red = premultiplied(1.0f, 0.0f, 0.0f, 1.0f);
    const StabCase cases[] = {
        // After the warm-up the alpha moves by amin x 0.05 = 0.014 per frame, not 0.05; the
        // colour stays the input's straight colour.
        {"alternating alpha 0.5 / 0.55 is steadied",
         0.28f,
         {orange, orangeMore, orange, orangeMore, orange, orangeMore, orange, orangeMore},
         premultiplied(0.8f, 0.4f, 0.2f, 0.533f)},
        {"a step from 0 to 1 passes in the same frame",
         0.28f,
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, red},
         red},
        // The input turns blue as it fades: the output keeps the red of the previous frame.
        {"alpha falling from 1 to 0.01 keeps the previous straight colour",
         0.28f,
         {red, red, red, premultiplied(0.0f, 0.0f, 1.0f, 0.01f)},
         premultiplied(1.0f, 0.0f, 0.0f, 0.01f)},
        {"amin 1 follows the alpha exactly",
         1.0f,
         {orange, orangeMore, orange, orangeMore, orange},
         orange},
        // The fresh pair holds transparent black: nothing to take a colour from.
        {"near-transparent first frame is black",
         0.28f,
         {premultiplied(1.0f, 1.0f, 1.0f, 0.01f)},
         {0.0f, 0.0f, 0.0f, 0.01f}},
    };
    const Size size{4, 2};
    for (const StabCase& c : cases) {
        SCOPED_TRACE(c.name);
        stab_.releaseTargets();
        ASSERT_TRUE(stab_.ensure(size));
        Rgba previous;  // the model's pair starts transparent black, as the GPU's
        int warmUp = 2;
        Rgba out;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            out = frame(size, c.frames[i], c.amin);
            Rgba want = model::stabiliseTexel(c.frames[i], previous, c.amin, warmUp < 1);
            want = {model::quantise8(want.r), model::quantise8(want.g), model::quantise8(want.b),
                    model::quantise8(want.a)};
            if (warmUp > 0) --warmUp;
            expectRgbaNear(out, want, kStabTolerance, "frame " + std::to_string(i));
            previous = want;
        }
        expectRgbaNear(out, c.expectedLast, 2.5f / 255.0f, "last frame");
    }
}

TEST_F(StabiliserTest, AlternatingAlphaSwingsLessThanTheInput) {
    const Size size{2, 2};
    ASSERT_TRUE(stab_.ensure(size));
    float low = 1.0f, high = 0.0f;
    for (int i = 0; i < 20; ++i) {
        const float alpha = frame(size, premultiplied(1, 1, 1, i % 2 ? 0.55f : 0.5f), 0.28f).a;
        if (i >= 10) {
            low = std::min(low, alpha);
            high = std::max(high, alpha);
        }
    }
    // The input swings by 0.05; steadied it swings by about amin / (2 - amin) x 0.05 = 0.008.
    EXPECT_LT(high - low, 0.015f);
    EXPECT_GT(low, 0.5f);
    EXPECT_LT(high, 0.55f);
}

TEST_F(StabiliserTest, MakingOrRemakingThePairRestartsTheWarmUp) {
    const Rgba half = premultiplied(1, 1, 1, 0.5f);
    const Rgba more = premultiplied(1, 1, 1, 0.55f);
    bool remade = false;
    ASSERT_TRUE(stab_.ensure({4, 2}, &remade));
    EXPECT_TRUE(remade);
    EXPECT_EQ(stab_.size(), (Size{4, 2}));
    frame({4, 2}, half, 0.28f);
    EXPECT_NEAR(frame({4, 2}, more, 0.28f).a, 0.55f, kStabTolerance);   // second frame: unsmoothed
    EXPECT_NEAR(frame({4, 2}, half, 0.28f).a, 0.536f, kStabTolerance);  // smoothed from now on

    // The same size keeps the pair and its history.
    ASSERT_TRUE(stab_.ensure({4, 2}, &remade));
    EXPECT_FALSE(remade);
    EXPECT_NEAR(frame({4, 2}, more, 0.28f).a, 0.54f, kStabTolerance);

    // A new size remakes it: two frames pass the alpha through again.
    ASSERT_TRUE(stab_.ensure({3, 5}, &remade));
    EXPECT_TRUE(remade);
    EXPECT_EQ(stab_.size(), (Size{3, 5}));
    EXPECT_NEAR(frame({3, 5}, half, 0.28f).a, 0.5f, kStabTolerance);
    EXPECT_NEAR(frame({3, 5}, more, 0.28f).a, 0.55f, kStabTolerance);
    EXPECT_NEAR(frame({3, 5}, half, 0.28f).a, 0.536f, kStabTolerance);

    // A restart of the stage (the frame asks for it) does the same without a remake.
    stab_.restartWarmUp();
    EXPECT_NEAR(frame({3, 5}, more, 0.28f).a, 0.55f, kStabTolerance);
    EXPECT_NEAR(frame({3, 5}, half, 0.28f).a, 0.5f, kStabTolerance);
    EXPECT_NEAR(frame({3, 5}, more, 0.28f).a, 0.514f, kStabTolerance);
}

TEST_F(StabiliserTest, ThePreviousTargetIsTheFrameBefore) {
    const Size size{2, 2};
    ASSERT_TRUE(stab_.ensure(size));
    frame(size, premultiplied(1, 1, 1, 0.2f), 1.0f);
    frame(size, premultiplied(1, 1, 1, 0.6f), 1.0f);
    EXPECT_NEAR(kx::test::readTarget(stab_.previous())[3], 0.2f, kStabTolerance);
    EXPECT_NEAR(kx::test::readTarget(stab_.current())[3], 0.6f, kStabTolerance);
}

TEST_F(StabiliserTest, RunLeavesTheCallersBindingsAsTheyWere) {
    const Size size{2, 2};
    ASSERT_TRUE(stab_.ensure(size));
    input_ = kx::test::makeTexture(2, 2, std::vector<float>(16, 0.5f));
    inputSize_ = size;
    GLuint unit1 = kx::test::makeTexture(1, 1, std::vector<float>(4, 0.0f));
    ffglex::RenderTarget host;
    ASSERT_TRUE(host.Create(4, 4, GL_RGBA8));
    {
        ffglex::ScopedFBOBinding framebuffer(host.GetFBO());
        ffglex::ScopedViewport viewport(1, 1, 2, 3);
        ffglex::ScopedTextureBinding t1(1, unit1);
        ffglex::ScopedActiveTexture active(GL_TEXTURE2);
        stab_.run(quad_, input_, 0.5f);

        GLint value = 0, viewportNow[4] = {};
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(GLuint(value), host.GetFBO());
        glGetIntegerv(GL_VIEWPORT, viewportNow);
        EXPECT_EQ(viewportNow[3], 3);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
        EXPECT_EQ(value, GL_TEXTURE2);
        ffglex::ScopedActiveTexture look(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(GLuint(value), unit1);
    }
    host.Release();
    glDeleteTextures(1, &unit1);
}

}  // namespace
