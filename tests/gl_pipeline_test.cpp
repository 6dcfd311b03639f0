// The frame of the framework on real GL: failure paths, the frame clock and beat clock, render
// scale with the shared internal target and the blit, the target pool, and GL object lifetimes.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl/scoped_bindings.h"
#include "ffgl_host/gl_objects.h"
#include "gpu/render_target_pool.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"
#include "support/gl_test_host.h"

namespace {

using kx::test::GlTest;

constexpr uint32_t kMix = 12;
constexpr uint32_t kInertia = 19;
constexpr uint32_t kRenderScale = 23;
constexpr float kScaleFull = 1.0f, kScaleHalf = 3.0f;

class Probe : public PIXO_Nexara {
public:
    // The program of the last main pass (the host's main program before the first frame).
    GLuint program() { return EffectShader().GetGLID(); }
    // Every field target a frame samples.
    bool fieldTargetsReady() const {
        return Mask().targetsReady() && Motion().targetsReady() && Physics().targetsReady(true);
    }
    bool restMapReady() const { return InertiaRest().ready(); }
    kx::Size maskFieldSize() const {
        return {Mask().field().GetWidth(), Mask().field().GetHeight()};
    }
    kx::FieldReadback& readback() { return Readback(); }
    const kx::MaskField& mask() const { return Mask(); }
    const kx::MotionField& motion() const { return Motion(); }
};

// Fails chosen texture creations, as a driver out of memory would; removed when it goes.
class FailingCreations {
public:
    explicit FailingCreations(std::function<bool(int call)> fails) {
        ffglex::RenderTarget::SetCreateHook(
            [this, fails](int, int, GLenum) { return !fails(++calls_); });
    }
    ~FailingCreations() { ffglex::RenderTarget::SetCreateHook(nullptr); }
    int calls() const { return calls_; }

private:
    int calls_ = 0;
};

// The host's side: a 16 x 16 input picture of one colour and an output of its own size.
class Host : public kx::test::TestHost {
public:
    Host(int width, int height, std::array<float, 4> colour = {0.2f, 0.4f, 0.6f, 1.0f})
        : TestHost(width, height, 16, 16) {
        show(solid(colour[0], colour[1], colour[2], colour[3]));
    }
};

class Pipeline : public GlTest {
protected:
    std::unique_ptr<Probe> make(ffgl::FFGLViewportStruct viewport = {0, 0, 64, 36}) {
        auto effect = std::make_unique<Probe>();
        effect->ApplyDefaults();
        EXPECT_EQ(effect->InitGL(viewport), ffgl::kSuccess);
        return effect;
    }
};

TEST_F(Pipeline, MissingInputFailsAndLeavesTheHostFramebufferUntouched) {
    auto effect = make();
    Host host(64, 36);
    // A name the host has deleted: not a texture any more.
    GLuint deleted = 0;
    glGenTextures(1, &deleted);
    glDeleteTextures(1, &deleted);
    struct Case {
        const char* name;
        Host::Record record;
    };
    const Case cases[] = {{"no inputs", {0, false, false}},
                          {"null first pointer", {1, true, false}},
                          {"zero allocated size", {1, false, true}},
                          {"a handle that names no texture", {1, false, false, deleted}}};
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (const Case& c : cases) {
        host.fill(0.25f, 0.5f, 0.75f, 1.0f);
        EXPECT_EQ(host.frame(*effect, c.record), ffgl::kFail) << c.name;
        // Refused before any GL call that could leave an error in the host's queue.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
        for (float v : {host.pixels()[0], host.pixels()[4 * 64 * 20 + 4 * 30]})
            EXPECT_NEAR(v, 0.25f, 1.0f / 255) << c.name;
    }
    EXPECT_EQ(host.frame(*effect), ffgl::kSuccess);
    effect->DeInitGL();
}

TEST_F(Pipeline, TallOutputsGetACappedFieldAndRender) {
    struct Case {
        ffgl::FFGLViewportStruct stored;
        int fh;
    };
    const Case cases[] = {
        {{0, 0, 32, 1100}, 1920},   // an LED pillar: 16,500 rows uncapped
        {{0, 0, 16, 16384}, 1920},  // 491,520 rows uncapped
        {{0, 0, 192, 1920}, 1920},  // 4,800 rows uncapped: 18 MB a texture
        {{0, 0, 1920, 1080}, 270},  // a normal 16:9 output is unchanged
    };
    Host host(64, 36);  // the field follows the stored viewport only
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.width << "x" << c.stored.height);
        auto effect = make(c.stored);
        for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        EXPECT_EQ(effect->LastFrame().field, (kx::Size{480, c.fh}));
        EXPECT_EQ(effect->maskFieldSize(), (kx::Size{480, c.fh}));
        // The blob read-back is as large as the field, no larger.
        EXPECT_EQ(effect->readback().bufferSize(), int64_t{480} * c.fh * 16);
        effect->DeInitGL();
    }
}

// A field target that cannot be made fails its frame; the next frame makes it, whichever of the
// mask, motion, physics, spring and inertia targets it was. The inertia spiral's rest map is
// optional: without it the frame runs the spiral's taps everywhere, and the next frame makes it.
// Before, a motion or physics target that failed after the mask had succeeded was never tried
// again: the main pass sampled texture 0 (a picture shifted by 0.02 x Inertia) and the blob
// read-back had no field to read.
TEST_F(Pipeline, AFieldTargetThatFailsOnceIsMadeOnTheNextFrame) {
    kx::test::TestHost host(64, 36);
    std::vector<float> ramp = host.solid(0.5f, 0.0f, 0.5f, 1.0f);  // g rises bottom to top
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
            ramp[(static_cast<size_t>(y) * 64 + x) * 4 + 1] = (y + 0.5f) / 36;
    host.show(ramp);
    // A first frame makes 12 field targets: mask work A and B and the smoothing pair, the motion
    // pair, the physics and spring pairs, the physics pass's terms target and the inertia target;
    // then the rest map's two.
    {
        auto effect = make();
        FailingCreations none([](int) { return false; });
        ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        ASSERT_EQ(none.calls(), 14);
        EXPECT_TRUE(effect->restMapReady());
        effect->DeInitGL();
    }
    for (int failing = 13; failing <= 14; ++failing) {
        SCOPED_TRACE(testing::Message() << "rest map creation " << failing << " fails");
        auto effect = make();
        FailingCreations once([failing](int call) { return call == failing; });
        EXPECT_EQ(host.frame(*effect), ffgl::kSuccess);
        EXPECT_TRUE(effect->fieldTargetsReady());
        EXPECT_FALSE(effect->restMapReady());
        ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        EXPECT_TRUE(effect->restMapReady());
        effect->DeInitGL();
    }
    for (int failing = 1; failing <= 12; ++failing) {
        SCOPED_TRACE(testing::Message() << "creation " << failing << " fails");
        auto effect = make();
        effect->SetFloatParameter(kMix, 0.0f);  // the output is the (displaced) input picture
        FailingCreations once([failing](int call) { return call == failing; });
        EXPECT_EQ(host.frame(*effect), ffgl::kFail);
        EXPECT_FALSE(effect->fieldTargetsReady());
        ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        EXPECT_TRUE(effect->fieldTargetsReady());
        EXPECT_EQ(effect->readback().readsIssued(), 1u);
        // Not displaced: every row shows its own part of the ramp.
        const std::vector<float> out = host.pixels();
        float worst = 0.0f;
        for (int y = 2; y < 34; ++y)
            worst = std::max(worst,
                             std::abs(kx::test::TestHost::at(out, 64, 32, y)[1] - (y + 0.5f) / 36));
        EXPECT_LT(worst, 1.5f / 255);
        effect->DeInitGL();
    }
}

TEST_F(Pipeline, FrameDtFollowsTheHostClock) {
    struct Case {
        const char* name;
        std::vector<double> times;  // seconds; empty: no SET_TIME at all
        float dt;                   // after the last frame
    };
    const Case cases[] = {
        {"no host time", {}, 1.0f / 60},
        {"first frame", {5.0}, 1.0f / 60},
        {"regular 30 Hz", {5.0, 5.0 + 1.0 / 30}, 1.0f / 30},
        {"standing still", {5.0, 5.0}, 1.0f / 60},
        {"running back", {5.0, 4.0}, 1.0f / 60},
        {"jump of one second", {5.0, 6.0}, 1.0f / 15},
        {"1 ms apart", {5.0, 5.001}, 1.0f / 240},
    };
    Host host(64, 36);
    for (const Case& c : cases) {
        auto effect = make();
        for (double t : c.times) {
            effect->SetTime(t);
            ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        }
        if (c.times.empty()) {
            ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        }
        EXPECT_NEAR(effect->FrameDt(), c.dt, 1e-6) << c.name;
        effect->DeInitGL();
    }
}

TEST_F(Pipeline, BeatClockCountsBarsFromPhaseWraps) {
    struct Case {
        std::vector<float> phases;
        std::vector<float> clock;
    };
    const Case cases[] = {
        {{0.8f, 0.95f, 0.05f}, {0.8f, 0.95f, 1.05f}},
        {{0.75f, 0.25f}, {0.75f, 0.25f}},  // a drop of exactly 0.5 is no wrap
        {{0.9f, 0.1f, 0.5f, 0.9f, 0.2f}, {0.9f, 1.1f, 1.5f, 1.9f, 2.2f}},
    };
    Host host(64, 36);
    for (const Case& c : cases) {
        auto effect = make();
        for (size_t i = 0; i < c.phases.size(); ++i) {
            effect->SetBeatInfo(120.0f, c.phases[i]);
            ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
            EXPECT_NEAR(effect->BeatClock(), c.clock[i], 1e-6) << i;
        }
        effect->DeInitGL();
    }
}

TEST_F(Pipeline, HalfScaleRendersIntoTheSharedTargetAndBlitsToTheHostViewport) {
    auto effect = make({0, 0, 64, 36});
    Host host(64, 36, {0.2f, 0.4f, 0.6f, 1.0f});
    effect->SetFloatParameter(kMix, 0.0f);  // the output is the input picture
    effect->SetFloatParameter(kRenderScale, kScaleHalf);
    host.fill(1, 0, 1, 1);
    ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
    EXPECT_TRUE(effect->LastFrame().usedInternalTarget);
    EXPECT_EQ(effect->LastFrame().internal, (kx::Size{32, 18}));
    float resolution[2] = {};
    glGetUniformfv(effect->program(), glGetUniformLocation(effect->program(), "resolution"),
                   resolution);
    EXPECT_FLOAT_EQ(resolution[0], 32.0f);
    EXPECT_FLOAT_EQ(resolution[1], 18.0f);
    // The blit covers the whole host viewport with the picture.
    const std::vector<float> out = host.pixels();
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_NEAR(out[i + 0], 0.2f, 2.0f / 255) << i / 4;
        ASSERT_NEAR(out[i + 2], 0.6f, 2.0f / 255) << i / 4;
    }

    effect->SetFloatParameter(kRenderScale, kScaleFull);
    ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
    EXPECT_FALSE(effect->LastFrame().usedInternalTarget);
    glGetUniformfv(effect->program(), glGetUniformLocation(effect->program(), "resolution"),
                   resolution);
    EXPECT_FLOAT_EQ(resolution[0], 64.0f);
    effect->DeInitGL();
}

TEST_F(Pipeline, InstancesShareTheInternalTargetOfTheirContext) {
    auto& pool = kx::RenderTargetPool::instance();
    const size_t before = pool.entryCount();
    auto first = make();
    auto second = make();
    for (auto* e : {first.get(), second.get()}) e->SetFloatParameter(kRenderScale, kScaleHalf);
    Host small(64, 36), large(128, 72);
    ASSERT_EQ(small.frame(*first), ffgl::kSuccess);
    ASSERT_EQ(small.frame(*second), ffgl::kSuccess);
    EXPECT_EQ(pool.entryCount(), before + 1);

    // The second one's output grows: it takes another entry; the first keeps its own.
    ASSERT_EQ(large.frame(*second), ffgl::kSuccess);
    EXPECT_EQ(pool.entryCount(), before + 2);
    ASSERT_EQ(small.frame(*first), ffgl::kSuccess);
    EXPECT_EQ(pool.entryCount(), before + 2);

    first->DeInitGL();
    EXPECT_EQ(pool.entryCount(), before + 1);
    second->DeInitGL();
    EXPECT_EQ(pool.entryCount(), before);
}

TEST_F(Pipeline, PoolEntriesAreCountedAndKeyedByContext) {
    auto& pool = kx::RenderTargetPool::instance();
    const size_t before = pool.entryCount();
    kx::RenderTargetPool::Handle a = nullptr, b = nullptr, c = nullptr;
    ASSERT_TRUE(pool.acquire(a, 40, 20));
    ASSERT_TRUE(pool.acquire(b, 40, 20));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->references, 2);

    // Another context never shares, even at the same size.
    kx::EglContext other;
    ASSERT_TRUE(other.create(4, 1)) << other.error();
    ASSERT_TRUE(pool.acquire(c, 40, 20));
    EXPECT_NE(c, a);
    pool.release(c);
    EXPECT_EQ(c, nullptr);
    other.destroy();
    ASSERT_TRUE(kx::test::glContext().makeCurrent());

    ASSERT_TRUE(pool.acquire(b, 41, 20));  // b moves on; a's entry keeps one reference
    EXPECT_NE(a, b);
    EXPECT_EQ(a->references, 1);
    pool.release(a);
    pool.release(b);
    EXPECT_EQ(pool.entryCount(), before);
}

// The host's side as some hosts have it: the picture in the lower-left 48 x 36 of a 64 x 48
// input texture (maxUV 0.75), magenta beyond it, and the host viewport at (20, 10) inside a
// 96 x 64 framebuffer. The picture is a ramp, red = picture u and green = picture v, with blue
// 0.2, so any pixel read from the wrong place shows.
class PaddedHost : public kx::test::TestHost {
public:
    static constexpr int kPicW = 48, kPicH = 36, kVx = 20, kVy = 10, kVw = 64, kVh = 36;
    PaddedHost() : TestHost(96, 64, 64, 48) {
        setPicture(kPicW, kPicH);
        setViewport(kVx, kVy, kVw, kVh);
    }
    // The ramp at one alpha, premultiplied.
    void showRamp(float alpha) {
        std::vector<float> rgba = solid(1.0f, 0.0f, 1.0f, 1.0f);
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) {
                float* p = &rgba[(static_cast<size_t>(y) * 64 + x) * 4];
                const float straight[3] = {(x + 0.5f) / kPicW, (y + 0.5f) / kPicH, 0.2f};
                for (int c = 0; c < 3; ++c) p[c] = straight[c] * alpha;
                p[3] = alpha;
            }
        show(rgba);
    }
    // Luma of the ramp's straight colour at picture position (u, v).
    static float luma(float u, float v) { return 0.299f * u + 0.587f * v + 0.114f * 0.2f; }
};

TEST_F(Pipeline, APaddedInputAndAnOffsetViewportLandWhereTheyShould) {
    PaddedHost host;
    host.showRamp(1.0f);
    auto effect = make({PaddedHost::kVx, PaddedHost::kVy, PaddedHost::kVw, PaddedHost::kVh});
    effect->SetFloatParameter(kMix, 0.0f);  // the output is the picture
    effect->SetFloatParameter(kInertia, 0.0f);
    struct Case {
        float scale;
        float tolerance;  // 8-bit output; at 50% also an 8-bit internal target, scaled up
    };
    for (const Case& c : {Case{kScaleFull, 2.0f / 255}, Case{kScaleHalf, 3.0f / 255}}) {
        SCOPED_TRACE(testing::Message() << "Render_Scale " << c.scale);
        effect->SetFloatParameter(kRenderScale, c.scale);
        host.fill(0.1f, 0.9f, 0.1f, 1.0f);
        ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        EXPECT_EQ(effect->LastFrame().usedInternalTarget, c.scale == kScaleHalf);
        const std::vector<float> out = host.pixels();
        int outside = 0, wrong = 0;
        for (int y = 0; y < host.height(); ++y)
            for (int x = 0; x < host.width(); ++x) {
                const float* p = kx::test::TestHost::at(out, host.width(), x, y);
                const int vx = x - PaddedHost::kVx, vy = y - PaddedHost::kVy;
                if (vx < 0 || vy < 0 || vx >= PaddedHost::kVw || vy >= PaddedHost::kVh) {
                    // The host's pixels beyond its viewport stay as they were.
                    outside +=
                        std::abs(p[0] - 0.1f) > 1.0f / 255 || std::abs(p[1] - 0.9f) > 1.0f / 255;
                } else if (vx >= 2 && vy >= 2 && vx < PaddedHost::kVw - 2 &&
                           vy < PaddedHost::kVh - 2) {
                    const float u = (vx + 0.5f) / PaddedHost::kVw,
                                v = (vy + 0.5f) / PaddedHost::kVh;
                    wrong += std::abs(p[0] - u) > c.tolerance || std::abs(p[1] - v) > c.tolerance ||
                             std::abs(p[2] - 0.2f) > c.tolerance;
                }
            }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(wrong, 0);

        // The fields cover the picture, not the texture: the mask field's luma and the motion
        // field's luma follow the ramp up to the picture's edges.
        const kx::Size field = effect->LastFrame().field;
        const std::vector<float> mask = kx::test::readTarget(effect->mask().unsmoothed());
        const std::vector<float> motion = kx::test::readTarget(effect->motion().field());
        for (const auto& uv :
             {std::array<float, 2>{0.5f, 0.5f}, {0.05f, 0.9f}, {0.95f, 0.1f}, {0.95f, 0.95f}}) {
            const int x = static_cast<int>(uv[0] * field.width);
            const int y = static_cast<int>(uv[1] * field.height);
            const float u = (x + 0.5f) / field.width, v = (y + 0.5f) / field.height;
            const size_t at = (static_cast<size_t>(y) * field.width + x) * 4;
            EXPECT_NEAR(mask[at + 3], PaddedHost::luma(u, v), 2.0f / 255) << u << "," << v;
            EXPECT_NEAR(motion[at + 2], PaddedHost::luma(u, v), 2.0f / 255) << u << "," << v;
        }
    }
    effect->DeInitGL();
}

// "Scope" "Person" with "Edge_Smooth" on runs the stabilisation, and the fields read the
// stabilised picture: an alpha that alternates between 0.5 and 0.55 reaches the mask steadied.
// "Full Frame" skips it: the fields see each frame's alpha as it comes.
TEST_F(Pipeline, PersonScopeStabilisesTheInputTheFieldsReadAndFullFrameDoesNot) {
    constexpr uint32_t kEdgeSmooth = 18, kScope = 20, kMaskSource = 21;
    PaddedHost host;
    struct Case {
        const char* what;
        float scope, scale;
        bool stabilised;
    };
    const Case cases[] = {{"Person", 1.0f, kScaleFull, true},
                          {"Person at 50%", 1.0f, kScaleHalf, true},
                          {"Full Frame", 0.0f, kScaleFull, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto effect = make({PaddedHost::kVx, PaddedHost::kVy, PaddedHost::kVw, PaddedHost::kVh});
        effect->SetFloatParameter(kScope, c.scope);
        effect->SetFloatParameter(kMaskSource, 0.0f);  // "Alpha": the mask is the alpha
        effect->SetFloatParameter(kEdgeSmooth, 1.0f);  // amin 0.1 at the first-frame dt
        effect->SetFloatParameter(kRenderScale, c.scale);
        // The stabilised alpha: two warm-up frames pass it through, then small changes move 0.1
        // of the way; the 8-bit copy rounds it.
        float steadied = 0.0f;
        float alpha = 0.0f;
        for (int frame = 1; frame <= 8; ++frame) {
            alpha = frame % 2 ? 0.5f : 0.55f;
            const float stored = std::round(alpha * 255.0f) / 255.0f;  // the 8-bit input
            steadied = frame <= 2
                           ? stored
                           : std::round((steadied + (stored - steadied) * 0.1f) * 255.0f) / 255.0f;
            host.showRamp(alpha);
            ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        }
        EXPECT_EQ(effect->LastFrame().stabilised, c.stabilised);
        const kx::Size field = effect->LastFrame().field;
        const std::vector<float> mask = kx::test::readTarget(effect->mask().unsmoothed());
        for (const auto& uv : {std::array<float, 2>{0.5f, 0.5f}, {0.1f, 0.9f}, {0.9f, 0.1f}}) {
            const int x = static_cast<int>(uv[0] * field.width);
            const int y = static_cast<int>(uv[1] * field.height);
            const float u = (x + 0.5f) / field.width, v = (y + 0.5f) / field.height;
            const size_t at = (static_cast<size_t>(y) * field.width + x) * 4;
            const float seen = c.stabilised ? steadied : alpha;
            // Person: coverage is the alpha the fields were given; Full Frame: all of it.
            EXPECT_NEAR(mask[at + 0], c.stabilised ? seen : 1.0f, 1.5f / 255) << u << "," << v;
            EXPECT_NEAR(mask[at + 3], PaddedHost::luma(u, v) * seen, 2.5f / 255) << u << "," << v;
        }
        effect->DeInitGL();
    }
}

// A host whose input shows a bright square on a dark ground, where the square can move from
// frame to frame or flash.
class SquareHost : public kx::test::TestHost {
public:
    SquareHost() : TestHost(64, 36) {}
    // The square's lower-left corner at (x, y) input texels, 12 texels a side; off the picture
    // when x is negative.
    void showSquare(int x, int y, float level = 0.95f) {
        std::vector<float> rgba = solid(0.08f, 0.1f, 0.12f, 1.0f);
        for (int j = y; x >= 0 && j < y + 12 && j < 36; ++j)
            for (int i = x; i < x + 12 && i < 64; ++i)
                for (int c = 0; c < 3; ++c) rgba[(static_cast<size_t>(j) * 64 + i) * 4 + c] = level;
        show(rgba);
    }
};

// Two host states that the GL state contract does not rule out used to break the picture: a
// buffer left on GL_PIXEL_UNPACK_BUFFER (every texture allocation read from it, so no target was
// made and every frame failed), and a scissor box around the host's viewport (it clipped the
// passes into the framework's own targets, so the fields came out wrong). With either, every
// frame renders the pixels a tidy host gets, inside the box; outside it the host's framebuffer
// keeps what the host put there. At full scale (the main pass draws into the host's
// framebuffer), at 50% (the blit does) and with debris (the debris draw does).
TEST_F(Pipeline, AnUnpackBufferOrAScissorBoxLeftByTheHostChangesNoPixelInside) {
    constexpr uint32_t kDebris = 14, kMaterial = 17, kScope = 20, kMaskSource = 21;
    constexpr int kBox[4] = {9, 5, 40, 22};
    struct Setting {
        const char* name;
        std::vector<std::pair<uint32_t, float>> params;
    };
    const Setting settings[] = {
        {"full scale", {{kRenderScale, kScaleFull}}},
        {"50%", {{kRenderScale, kScaleHalf}}},
        {"debris", {{kMaterial, 9.0f}, {kDebris, 1.0f}, {kScope, 1.0f}, {kMaskSource, 1.0f}}},
    };
    enum class HostState { Tidy, UnpackBuffer, ScissorBox };
    GLuint unpackBuffer = 0;
    glGenBuffers(1, &unpackBuffer);
    {
        ffglex::ScopedBufferBinding binding(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    }
    // Six frames of a moving square; the host's state set around each frame call only (its own
    // uploads and read-backs go without it). Returns the last output.
    auto run = [&](const Setting& setting, HostState state) {
        auto effect = make();
        for (const auto& [index, value] : setting.params) effect->SetFloatParameter(index, value);
        SquareHost host;
        std::vector<float> out;
        for (int f = 0; f < 6; ++f) {
            host.showSquare(6 + 6 * f, 8 + 2 * f);
            host.fill(0.3f, 0.6f, 0.9f, 1.0f);
            effect->SetTime(10.0 + f / 60.0);
            if (state == HostState::UnpackBuffer) {
                glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
                glPixelStorei(GL_UNPACK_ROW_LENGTH, 500);
                glPixelStorei(GL_UNPACK_SKIP_ROWS, 3);
            } else if (state == HostState::ScissorBox) {
                glEnable(GL_SCISSOR_TEST);
                glScissor(kBox[0], kBox[1], kBox[2], kBox[3]);
            }
            EXPECT_EQ(host.frame(*effect), ffgl::kSuccess) << "frame " << f;
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
            glDisable(GL_SCISSOR_TEST);
            // Read every frame, so the blob read-back is ready at the same frames in every run.
            out = host.pixels();
        }
        effect->DeInitGL();
        return out;
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        const std::vector<float> tidy = run(setting, HostState::Tidy);
        EXPECT_EQ(run(setting, HostState::UnpackBuffer), tidy) << "with an unpack buffer";
        const std::vector<float> boxed = run(setting, HostState::ScissorBox);
        ASSERT_EQ(boxed.size(), tidy.size());
        int inside = 0, outside = 0;
        for (int y = 0; y < 36; ++y) {
            for (int x = 0; x < 64; ++x) {
                const bool in =
                    x >= kBox[0] && x < kBox[0] + kBox[2] && y >= kBox[1] && y < kBox[1] + kBox[3];
                const float* b = kx::test::TestHost::at(boxed, 64, x, y);
                const float* t = kx::test::TestHost::at(tidy, 64, x, y);
                const float host[4] = {0.3f, 0.6f, 0.9f, 1.0f};
                for (int c = 0; c < 4; ++c) {
                    if (in ? b[c] != t[c] : std::fabs(b[c] - host[c]) > 1.0f / 255) {
                        (in ? inside : outside) += 1;
                        break;
                    }
                }
            }
        }
        EXPECT_EQ(inside, 0) << "pixels inside the scissor box that differ from a tidy host's";
        EXPECT_EQ(outside, 0) << "pixels outside the scissor box that the frame drew over";
    }
    glDeleteBuffers(1, &unpackBuffer);
}

// The motion history fades by "Motion_Decay" raised to 60 x dt: the same fade per second at
// every frame rate. A square flashes once on a still picture; from then on the history only
// spreads (which keeps its total) and fades, so the field's total falls by 0.9 a frame at 60
// frames a second and by 0.81 at 30.
TEST_F(Pipeline, TheMotionHistoryFadesByTheSameAmountPerSecondAtEveryFrameRate) {
    constexpr uint32_t kMotionDecay = 10;
    auto total = [](const std::vector<float>& field) {
        double sum = 0.0;
        for (size_t i = 0; i < field.size(); i += 4) sum += field[i];
        return sum;
    };
    for (int rate : {60, 30}) {
        SCOPED_TRACE(testing::Message() << rate << " frames a second");
        auto effect = make();
        effect->SetFloatParameter(kMotionDecay, 0.9f);
        SquareHost host;
        double now = 50.0;
        auto frame = [&](int x) {
            host.showSquare(x, 12);
            effect->SetTime(now);
            now += 1.0 / rate;
            ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        };
        for (int f = 0; f < 3; ++f) frame(-1);  // past the warm-up
        frame(26);                              // the flash
        frame(-1);                              // and gone: motion again
        double before = total(kx::test::readTarget(effect->motion().field()));
        ASSERT_GT(before, 1000.0);
        const double expected = std::pow(0.9, 60.0 / rate);
        for (int still = 0; still < 4; ++still) {
            frame(-1);
            const double after = total(kx::test::readTarget(effect->motion().field()));
            EXPECT_NEAR(after / before, expected, 2e-3) << "still frame " << still;
            before = after;
        }
        effect->DeInitGL();
    }
}

TEST_F(Pipeline, ReleaseLeavesNoGlObjectBehind) {
    Host host(64, 36), large(96, 54);
    const kx::GlObjectCounts before = kx::countGlObjects();
    for (int cycle = 0; cycle < 2; ++cycle) {
        auto effect = make();
        for (float scale : {kScaleHalf, kScaleFull, 2.0f}) {
            effect->SetFloatParameter(kRenderScale, scale);
            ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
            effect->Resize({0, 0, 96, 54});
            ASSERT_EQ(large.frame(*effect), ffgl::kSuccess);
        }
        effect->DeInitGL();
        EXPECT_EQ(kx::countGlObjects(), before) << "cycle " << cycle;
    }
}

}  // namespace
