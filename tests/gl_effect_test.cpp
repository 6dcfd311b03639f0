// The link-network effect end to end on real GL: the picture against a CPU model of the body with
// blobs handed straight to the program, then through the whole plug-in with tracked squares.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "effect/pixo_nexara.h"
#include "gl_fixture.h"
#include "gl_test_host.h"
#include "models/effect_model.h"

namespace {

using kx::model::effect::Blob;
using kx::test::GlTest;
using kx::test::TestHost;

enum Param : uint32_t {
    kBlobSource = 0,
    kLinkDist = 4,
    kDim = 7,
    kMix = 12,
};

// The effect, with the option of handing the program fixed blobs instead of the tracked ones.
class EffectProbe : public PIXO_Nexara {
public:
    std::optional<std::vector<Blob>> blobs;
    const std::vector<kx::BlobTrack>& tracks() const { return Tracker().tracks(); }

protected:
    void setEffectUniforms() override {
        if (!blobs) return PIXO_Nexara::setEffectUniforms();
        float box[16 * 4] = {}, info[16 * 4] = {};
        for (size_t i = 0; i < blobs->size(); ++i) {
            const Blob& b = (*blobs)[i];
            box[i * 4 + 0] = b.x0;
            box[i * 4 + 1] = b.y0;
            box[i * 4 + 2] = b.x1;
            box[i * 4 + 3] = b.y1;
            info[i * 4 + 0] = b.alpha;
            info[i * 4 + 1] = static_cast<float>(i + 1);
        }
        MainShader().SetFloat4Array("blobBox", box, 16);
        MainShader().SetFloat4Array("blobInfo", info, 16);
        MainShader().Set("blobCount", static_cast<int>(blobs->size()));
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
                            float tolerance) {
        host_->show(host_->solid(input[0], input[1], input[2], input[3]));
        ASSERT_EQ(host_->frame(*effect_), ffgl::kSuccess);
        const std::vector<float> out = host_->pixels();
        int mismatches = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const float ln =
                    kx::model::effect::networkStrength(u(x), v(y), kW, kH, *effect_->blobs, p);
                const auto want = kx::model::effect::stillPixel(input, ln, p);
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

}  // namespace
