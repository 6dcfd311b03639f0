// The link-network effect end to end on real GL: the picture against a CPU model of the body with
// blobs handed straight to the program, then through the whole plug-in with tracked squares.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "effect/pixo_nexara.h"
#include "models/effect_model.h"
#include "models/wrapper_model.h"
#include "support/blob_uniforms.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"
#include "support/gl_test_host.h"

namespace {

using kx::model::effect::Blob;
using kx::test::GlTest;
using kx::test::TestHost;

enum Param : uint32_t {
    kBlobSource = 0,
    kLinkDist = 4,
    kGlow = 6,
    kDim = 7,
    kMix = 12,
    kInertia = 19,
    kRenderScale = 23,
};

using FieldValue = std::function<std::array<float, 4>(float u, float v)>;

// Writes a field target texel by texel from its texel centres' uv.
void paint(const ffglex::RenderTarget& target, const FieldValue& value) {
    const int w = target.GetWidth(), h = target.GetHeight();
    std::vector<float> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto t = value((x + 0.5f) / w, (y + 0.5f) / h);
            std::copy(t.begin(), t.end(), &rgba[(static_cast<size_t>(y) * w + x) * 4]);
        }
    kx::test::uploadTexture(target.GetTextureID(), w, h, rgba);
}

// The same values as a 16-bit float field holds them, for the models.
kx::model::TexelGrid grid(kx::Size size, const FieldValue& value) {
    kx::model::TexelGrid g(size.width, size.height);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            g.set(x, y, value((x + 0.5f) / size.width, (y + 0.5f) / size.height));
    return kx::model::roundedToHalf(g);
}

FieldValue constant(std::array<float, 4> value) {
    return [value](float, float) { return value; };
}

// The effect, with the option of handing the program fixed blobs instead of the tracked ones,
// and known field contents instead of the analysed ones: written over the fields after the
// analysis, they are what the main pass reads.
class EffectProbe : public PIXO_Nexara {
public:
    std::optional<std::vector<Blob>> blobs;
    FieldValue physics;           // rg body velocity, ba spring displacement
    FieldValue inertia;           // rg pre-filtered displacement
    std::optional<float> motion;  // the motion history, r
    const std::vector<kx::BlobTrack>& tracks() const { return Tracker().tracks(); }
    kx::Size physicsSize() const {
        return {Physics().field().GetWidth(), Physics().field().GetHeight()};
    }

protected:
    void analyseFrame() override {
        PIXO_Nexara::analyseFrame();
        if (physics) paint(Physics().field(), physics);
        if (inertia && Physics().hasInertiaTarget()) paint(Physics().inertia(), inertia);
        if (motion) paint(Motion().field(), constant({*motion, 0.0f, 0.0f, 1.0f}));
    }

    void setEffectUniforms() override {
        if (!blobs) return PIXO_Nexara::setEffectUniforms();
        kx::test::setBlobUniforms(EffectShader(), *blobs, static_cast<int>(blobs->size()));
    }
    int DrawnBlobCount() const override {
        return blobs ? static_cast<int>(blobs->size()) : PIXO_Nexara::DrawnBlobCount();
    }
};

constexpr int kW = 96, kH = 54;

class Effect : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        host_ = std::make_unique<TestHost>(kW, kH);
        effect_ = std::make_unique<EffectProbe>();
        effect_->ApplyDefaults();
        ASSERT_EQ(effect_->InitGL({0, 0, kW, kH}), ffgl::kSuccess);
    }
    void TearDown() override {
        if (effect_) effect_->DeInitGL();
        host_.reset();
    }
    // The picture centre of output pixel (x, y).
    static float u(int x) { return (static_cast<float>(x) + 0.5f) / kW; }
    static float v(int y) { return (static_cast<float>(y) + 0.5f) / kH; }

    // Renders a still input and compares every output pixel with the model.
    void expectMatchesModel(const std::array<float, 4>& input, const kx::model::effect::Params& p,
                            float tolerance, float motion = 0.0f) {
        host_->show(host_->solid(input[0], input[1], input[2], input[3]));
        ASSERT_EQ(host_->frame(*effect_), ffgl::kSuccess);
        const std::vector<float> out = host_->pixels();
        int mismatches = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const float ln =
                    kx::model::effect::networkStrength(u(x), v(y), kW, kH, *effect_->blobs, p);
                const auto want = kx::model::effect::stillPixel(input, ln, p, motion);
                const float* got = TestHost::at(out, kW, x, y);
                for (int c = 0; c < 4; ++c) {
                    if (std::abs(got[c] - want[c]) > tolerance && mismatches++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": "
                                      << got[c] << " want " << want[c] << " (ln " << ln << ")";
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }

    std::unique_ptr<TestHost> host_;
    std::unique_ptr<EffectProbe> effect_;
};

// 8-bit output, and llvmpipe's smoothstep and length differ slightly from the CPU's.
constexpr float kTolerance = 3.0f / 255.0f;

TEST_F(Effect, DotsBoxesAndLinksMatchTheModel) {
    // Two blobs close together (linked), a faint one near them, one far away (not linked).
    effect_->blobs = std::vector<Blob>{{0.20f, 0.30f, 0.30f, 0.50f, 1.0f},
                                       {0.45f, 0.35f, 0.55f, 0.55f, 1.0f},
                                       {0.30f, 0.70f, 0.36f, 0.80f, 0.4f},
                                       {0.90f, 0.05f, 0.98f, 0.15f, 1.0f}};
    expectMatchesModel({0.5f, 0.5f, 0.5f, 1.0f}, {}, kTolerance);
}

TEST_F(Effect, LinkIsBrightAlongTheSegmentAndNotBesideIt) {
    // Both centres on the centre line of pixel row 27.
    const float cy = 27.5f / kH;
    const Blob a{0.20f, cy - 0.05f, 0.24f, cy + 0.05f, 1.0f},
        b{0.60f, cy - 0.05f, 0.64f, cy + 0.05f, 1.0f};
    effect_->blobs = std::vector<Blob>{a, b};
    host_->show(host_->solid(0, 0, 0, 1));
    ASSERT_EQ(host_->frame(*effect_), ffgl::kSuccess);
    const std::vector<float> out = host_->pixels();
    // The centres are 0.4 x 96/54 = 0.711 apart in P: too far at the default 0.45.
    EXPECT_LT(TestHost::at(out, kW, 41, 27)[0], 0.02f);

    effect_->SetFloatParameter(kLinkDist, 1.5f);
    ASSERT_EQ(host_->frame(*effect_), ffgl::kSuccess);
    const std::vector<float> linked = host_->pixels();
    const float fade = 1.0f - 0.4f * 96.0f / 54.0f / 1.5f;
    // On the segment: the link's full strength for its length.
    EXPECT_NEAR(TestHost::at(linked, kW, 41, 27)[0], fade, 3.0f / 255.0f);
    // Three pixels beside it: dark.
    EXPECT_LT(TestHost::at(linked, kW, 41, 30)[0], 0.02f);
    EXPECT_LT(TestHost::at(linked, kW, 41, 24)[0], 0.02f);
}

TEST_F(Effect, TransparentInputOnALinkTakesTheLinkStrengthAsAlpha) {
    effect_->blobs =
        std::vector<Blob>{{0.20f, 0.30f, 0.30f, 0.50f, 1.0f}, {0.40f, 0.35f, 0.50f, 0.55f, 0.7f}};
    expectMatchesModel({0.0f, 0.0f, 0.0f, 0.0f}, {}, kTolerance);
}

TEST_F(Effect, MixZeroReturnsTheInputAndDimOneGivesBlackAtTheInputAlpha) {
    effect_->blobs = std::vector<Blob>{};                      // blobCount 0
    const std::array<float, 4> input{0.3f, 0.2f, 0.1f, 0.6f};  // premultiplied
    effect_->SetFloatParameter(kMix, 0.0f);
    kx::model::effect::Params p;
    p.mix = 0.0f;
    expectMatchesModel(input, p, 2.0f / 255.0f);

    effect_->SetFloatParameter(kMix, 1.0f);
    effect_->SetFloatParameter(kDim, 1.0f);
    p.mix = 1.0f;
    p.dim = 1.0f;
    expectMatchesModel(input, p, 2.0f / 255.0f);
    const std::vector<float> out = host_->pixels();
    const float* pixel = TestHost::at(out, kW, 10, 10);
    EXPECT_LT(pixel[0] + pixel[1] + pixel[2], 0.01f);
    EXPECT_NEAR(pixel[3], 0.6f, 2.0f / 255.0f);
}

TEST_F(Effect, MotionGlowsWithoutBlobs) {
    effect_->blobs = std::vector<Blob>{};
    // A grey square moving right over a dark grey background.
    auto picture = [&](int left) {
        std::vector<float> rgba = host_->solid(0.2f, 0.2f, 0.2f, 1.0f);
        for (int y = 20; y < 34; ++y)
            for (int x = left; x < left + 14; ++x)
                for (int c = 0; c < 3; ++c) rgba[(static_cast<size_t>(y) * kW + x) * 4 + c] = 0.8f;
        return rgba;
    };
    for (int frame = 0; frame < 5; ++frame) {
        host_->show(picture(20 + 4 * frame));
        ASSERT_EQ(host_->frame(*effect_), ffgl::kSuccess);
    }
    const std::vector<float> out = host_->pixels();
    const float dimmed = 0.2f * (1.0f - 0.88f);
    // Far from the motion: the dimmed picture only.
    EXPECT_NEAR(TestHost::at(out, kW, 85, 5)[0], dimmed, 2.0f / 255.0f);
    // Where the square's leading edge arrived in the last frame: a strong glow.
    EXPECT_GT(TestHost::at(out, kW, 47, 27)[0], dimmed + 0.3f);
}

TEST_F(Effect, TrackedSquaresGetDotsAndALink) {
    // Two bright squares on black, found as "Bright" blobs; the link spans their centres.
    effect_->SetFloatParameter(kBlobSource, 1.0f);
    effect_->SetFloatParameter(kLinkDist, 1.0f);
    std::vector<float> rgba = host_->solid(0, 0, 0, 1);
    auto square = [&](int x0, int y0) {
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = x0; x < x0 + 8; ++x)
                for (int c = 0; c < 3; ++c) rgba[(static_cast<size_t>(y) * kW + x) * 4 + c] = 1.0f;
    };
    square(20, 23);
    square(60, 23);
    host_->show(rgba);
    for (int frame = 0; frame < 8; ++frame) ASSERT_EQ(host_->frame(*effect_), ffgl::kSuccess);

    ASSERT_EQ(effect_->tracks().size(), 2u);
    const std::vector<float> out = host_->pixels();
    for (const kx::BlobTrack& t : effect_->tracks()) {
        const float cx = (t.box.x0 + t.box.x1) * 0.5f * kW, cy = (t.box.y0 + t.box.y1) * 0.5f * kH;
        // Within a pixel or two of the square's centre (the cells are 4 field texels).
        const bool left = cx < kW / 2;
        EXPECT_NEAR(cx, left ? 24.0f : 64.0f, 1.5f);
        EXPECT_NEAR(cy, 27.0f, 1.5f);
    }
    // The link between the squares, halfway: brighter than the dimmed black around it.
    float linkPeak = 0.0f;
    for (int y = 24; y < 31; ++y) linkPeak = std::max(linkPeak, TestHost::at(out, kW, 44, y)[0]);
    EXPECT_GT(linkPeak, 0.2f);
    EXPECT_LT(TestHost::at(out, kW, 44, 40)[0], 0.02f);
}

TEST_F(Effect, TheMotionGlowMatchesTheModel) {
    effect_->blobs = std::vector<Blob>{};
    const std::array<float, 4> grey{0.5f, 0.5f, 0.5f, 1.0f};
    struct Case {
        float motion, glow;
    };
    // Below, inside and above both glow ramps (0.05 .. 0.4 and 0.12 .. 0.6), at two strengths.
    for (const Case& c :
         {Case{0.0f, 1.0f}, Case{0.05f, 1.0f}, Case{0.1f, 1.0f}, Case{0.2f, 1.0f}, Case{0.4f, 1.0f},
          Case{0.6f, 1.0f}, Case{0.9f, 1.0f}, Case{0.3f, 0.5f}, Case{0.5f, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << "motion " << c.motion << " glow " << c.glow);
        effect_->motion = c.motion;
        effect_->SetFloatParameter(kGlow, c.glow);
        kx::model::effect::Params p;
        p.glow = c.glow;
        expectMatchesModel(grey, p, kTolerance, kx::model::roundToHalf(c.motion));
    }
}

// The link network's guards: what would divide by zero stays finite (a NaN would reach safePM and
// show as transparent black), and a pair exactly "Link_Dist" apart draws nothing.
TEST_F(Effect, LinkGuardsKeepTheNetworkFiniteAndTheFadeEndsAtLinkDist) {
    // Centres on one column, 0.5 apart in P (dyadic boxes: every centre is exact in float).
    const Blob low{0.25f, 0.125f, 0.375f, 0.375f, 1.0f}, high{0.25f, 0.625f, 0.375f, 0.875f, 1.0f};
    struct Case {
        const char* what;
        std::vector<Blob> blobs;
        float linkDist;
    };
    const Case cases[] = {
        {"two blobs with one centre", {low, low}, 0.45f},
        {"two blobs with one centre, Link_Dist 0", {low, low}, 0.0f},
        {"Link_Dist 0", {low, high}, 0.0f},
        {"exactly Link_Dist apart", {low, high}, 0.5f},
        {"just inside Link_Dist", {low, high}, 0.55f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        effect_->blobs = c.blobs;
        effect_->SetFloatParameter(kLinkDist, c.linkDist);
        kx::model::effect::Params p;
        p.linkDist = c.linkDist;
        expectMatchesModel({0.5f, 0.5f, 0.5f, 1.0f}, p, kTolerance);
    }
    // Halfway between the centres: the dimmed picture when the pair is exactly Link_Dist apart, a
    // faint link when it is a little closer than that.
    const int x = static_cast<int>(0.3125f * kW), y = kH / 2;
    const float dimmed = 0.5f * (1.0f - 0.88f);
    effect_->blobs = std::vector<Blob>{low, high};
    effect_->SetFloatParameter(kLinkDist, 0.5f);
    ASSERT_EQ(host_->frame(*effect_), ffgl::kSuccess);
    EXPECT_NEAR(TestHost::at(host_->pixels(), kW, x, y)[0], dimmed, 1.5f / 255);
    effect_->SetFloatParameter(kLinkDist, 0.55f);
    ASSERT_EQ(host_->frame(*effect_), ffgl::kSuccess);
    EXPECT_GT(TestHost::at(host_->pixels(), kW, x, y)[0], dimmed + 0.02f);
}

// ---------------------------------------------------------------------------------------------
// The framework's generic inertia displacement, through the main wrapper, with the physics field
// held at known values. The picture is a ramp (red = picture u, green = picture v) in the lower
// left 48 x 36 of a 64 x 48 texture (maxUV 0.75), with magenta beyond: with "Dim" and "Glow" at 0
// (and "Mix" 1) the output is the picture where the body read it, so each output pixel gives the
// displacement itself. ("Mix" 0 gives the input back where it stands.)
class Inertia : public GlTest {
protected:
    static constexpr int kOutW = 64, kOutH = 36, kPicW = 48, kPicH = 36;

    // The fixture keeps the instance and releases its GL objects after the test, so that no
    // program outlives it in the shared context.
    EffectProbe* make(ffgl::FFGLViewportStruct stored) {
        effects_.push_back(std::make_unique<EffectProbe>());
        EffectProbe* effect = effects_.back().get();
        effect->ApplyDefaults();
        effect->blobs = std::vector<Blob>{};
        effect->SetFloatParameter(kDim, 0.0f);
        effect->SetFloatParameter(kGlow, 0.0f);
        effect->SetFloatParameter(kRenderScale, 1.0f);  // "Full": the host's framebuffer
        EXPECT_EQ(effect->InitGL(stored), ffgl::kSuccess);
        return effect;
    }
    void TearDown() override {
        for (auto& effect : effects_) effect->DeInitGL();
    }
    std::vector<std::unique_ptr<EffectProbe>> effects_;
    static std::unique_ptr<TestHost> makeHost(int width, int height, GLenum format) {
        auto host = std::make_unique<TestHost>(width, height, 64, 48, format);
        host->setPicture(kPicW, kPicH);
        std::vector<float> rgba = host->solid(1.0f, 0.0f, 1.0f, 1.0f);
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) {
                float* p = &rgba[(static_cast<size_t>(y) * 64 + x) * 4];
                p[0] = (x + 0.5f) / kPicW;
                p[1] = (y + 0.5f) / kPicH;
                p[2] = 0.0f;
            }
        host->show(rgba);
        return host;
    }
    // The largest difference, over the inner output pixels, between the shift the output shows
    // and the shift `expected` gives for a pixel's picture position.
    static float worstShiftError(const std::vector<float>& out, int width, int height,
                                 const std::function<std::array<float, 2>(float, float)>& expected,
                                 int step = 1) {
        float worst = 0.0f;
        for (int y = height / 8; y < height - height / 8; y += step)
            for (int x = width / 8; x < width - width / 8; x += step) {
                const float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
                const auto shift = expected(u, v);
                const float* p = TestHost::at(out, width, x, y);
                worst = std::max(worst, std::abs((u - p[0]) - shift[0]));
                worst = std::max(worst, std::abs((v - p[1]) - shift[1]));
            }
        return worst;
    }
};

TEST_F(Inertia, TheDisplacementFollowsThePhysicsFieldWithItsLimitDeadZoneAndStrength) {
    auto effect = make({0, 0, kOutW, kOutH});
    auto host = makeHost(kOutW, kOutH, GL_RGBA32F);
    struct Case {
        const char* what;
        float dx, dy;  // the spring displacement in the physics field (ba)
        float inertia;
    };
    const Case cases[] = {
        {"sign and size", 0.01f, -0.006f, 1.0f},    {"scaled by Inertia", 0.01f, -0.006f, 2.0f},
        {"limited to 0.02", 0.03f, 0.04f, 1.0f},    {"limited, then scaled", -0.03f, 0.04f, 2.0f},
        {"inside the fade-in", 0.0f, 0.004f, 1.0f}, {"below the dead zone", 0.001f, -0.0008f, 2.0f},
        {"Inertia 0", 0.01f, 0.01f, 0.0f},
    };
    std::vector<float> still;  // no displacement at all: the body reads exactly i_uv
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        effect->physics = constant({0.0f, 0.0f, c.dx, c.dy});
        effect->SetFloatParameter(kInertia, c.inertia);
        ASSERT_EQ(host->frame(*effect), ffgl::kSuccess);
        EXPECT_FALSE(effect->LastFrame().inertiaPrefilter);
        const std::vector<float> out = host->pixels();
        const kx::model::TexelGrid phys = grid(effect->physicsSize(), effect->physics);
        EXPECT_LT(worstShiftError(out, kOutW, kOutH,
                                  [&](float u, float v) {
                                      return kx::model::wrapper::inertiaShift(phys, u, v, kOutW,
                                                                              kOutH, c.inertia);
                                  }),
                  2e-4f);
        if (c.inertia == 0.0f) {
            effect->physics = constant({0.0f, 0.0f, 0.0f, 0.0f});
            ASSERT_EQ(host->frame(*effect), ffgl::kSuccess);
            EXPECT_EQ(out, host->pixels()) << "Inertia 0 reads the picture where no shift does";
        }
    }
}

// With the stored viewport 0 x 0 the wrapper sees a zero-size target: the taps of its low-pass
// keep to the pixel's column (the width counts as 1) instead of going to NaN.
TEST_F(Inertia, AZeroSizeTargetKeepsTheLowPassFinite) {
    auto effect = make({0, 0, 0, 0});
    auto host = makeHost(kOutW, kOutH, GL_RGBA32F);
    // Displaced to the right in the right half of the field only.
    effect->physics = [](float u, float) {
        return std::array<float, 4>{0.0f, 0.0f, u > 0.5f ? 0.012f : 0.0f, 0.0f};
    };
    ASSERT_EQ(host->frame(*effect), ffgl::kSuccess);
    const kx::model::TexelGrid phys = grid(effect->physicsSize(), effect->physics);
    const std::vector<float> out = host->pixels();
    EXPECT_LT(worstShiftError(out, kOutW, kOutH,
                              [&](float u, float v) {
                                  return kx::model::wrapper::inertiaShift(phys, u, v, 0, 0, 1.0f);
                              }),
              2e-4f);
    // Well inside the right half the picture is read 0.012 to the left.
    const float* p = TestHost::at(out, kOutW, 48, 18);
    EXPECT_NEAR(48.5f / kOutW - p[0], 0.012f, 2e-4f);
}

// Above 4,000,000 internal pixels the wrapper reads the pre-filtered inertia field instead of
// low-passing the physics field itself; the two are given different values to tell them apart.
TEST_F(Inertia, AboveFourMillionPixelsThePreFilteredFieldIsRead) {
    constexpr int kBigW = 2050, kBigH = 1952;  // 4,001,600 pixels
    auto effect = make({0, 0, kBigW, kBigH});
    auto host = makeHost(kBigW, kBigH, GL_RGBA8);
    effect->physics = constant({0.0f, 0.0f, 0.015f, 0.0f});
    effect->inertia = constant({-0.015f, 0.008f, 0.0f, 1.0f});
    ASSERT_EQ(host->frame(*effect), ffgl::kSuccess);
    EXPECT_TRUE(effect->LastFrame().inertiaPrefilter);
    const kx::model::TexelGrid inertiaField = grid(effect->physicsSize(), effect->inertia);
    EXPECT_LT(worstShiftError(
                  host->pixels(), kBigW, kBigH,
                  [&](float u, float v) {
                      return kx::model::wrapper::inertiaShiftPrefiltered(inertiaField, u, v, 1.0f);
                  },
                  37),
              2.5f / 255);
}

}  // namespace
