// The physics pass and the inertia pre-filter on real GL. Every physics frame is checked against
// the CPU model run on the same previous targets (read back), and the sequences are checked for
// what the field is for: a translating soft disc gives a body velocity of its speed and
// direction, its start and stop drive the spring within its bounds and it swings back, the
// warm-up frames are all zero, and Inertia 0 leaves the spring alone.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ffgl/screen_quad.h"
#include "fields/physics_field.h"
#include "models/physics_model.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"

namespace kx::test {
namespace {

using model::TexelGrid;
using model::physics::inertiaPrefilter;
using model::physics::PhysicsInputs;
using model::physics::physicsPass;

constexpr int kW = 96;  // field: a 16:9 picture, like 480 x 270
constexpr int kH = 54;
constexpr float kDt = 1.0f / 60.0f;
constexpr float kMaxDisplacement = 0.08f;
// 0.08 as stored in a 16-bit float target.
constexpr float kStoredMaxDisplacement = 0.0800171f;

// The model against the GPU, per channel: the GPU stores 16-bit floats (11 significant bits)
// and filters in its own float arithmetic; the rest is float rounding in a long sum.
constexpr float kAbsTolerance = 1e-3f;
constexpr float kRelTolerance = 2e-3f;

float smoothStep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// A mask field holding a soft disc of a lit subject centred at (cx, cy) texels: r the coverage,
// g its small blur (the soft profile the physics tracks), b a wider blur, a its luma.
std::vector<float> discMaskField(float cx, float cy) {
    constexpr float kRadius = 10.0f;
    constexpr float kSoftness = 7.0f;
    std::vector<float> rgba(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const float r = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            const float soft = 1.0f - smoothStep(kRadius - kSoftness, kRadius + kSoftness, r);
            float* t = &rgba[(size_t(y) * kW + x) * 4];
            t[0] = r < kRadius ? 1.0f : 0.0f;
            t[1] = soft;
            t[2] = 1.0f - smoothStep(kRadius - 2.0f * kSoftness, kRadius + 2.0f * kSoftness, r);
            t[3] = 0.6f * soft;
        }
    }
    return rgba;
}

float maxAbs(const TexelGrid& grid, int channel) {
    float m = 0.0f;
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x) m = std::max(m, std::fabs(grid.at(x, y, channel)));
    return m;
}

void expectMatches(const TexelGrid& gpu, const TexelGrid& model, const char* what) {
    float worstExcess = -1.0f;
    size_t at = 0;
    for (size_t i = 0; i < gpu.rgba.size(); ++i) {
        const float allowed = kAbsTolerance + kRelTolerance * std::fabs(model.rgba[i]);
        const float excess = std::fabs(gpu.rgba[i] - model.rgba[i]) - allowed;
        if (excess > worstExcess) worstExcess = excess, at = i;
    }
    EXPECT_LE(worstExcess, 0.0f) << what << " texel (" << (at / 4) % gpu.width << ", "
                                 << (at / 4) / gpu.width << ") channel " << at % 4 << ": gpu "
                                 << gpu.rgba[at] << ", model " << model.rgba[at];
}

class PhysicsFieldTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(physics_.compilePhysics());
        ASSERT_TRUE(physics_.compileInertia());
        ASSERT_TRUE(physics_.allocate({kW, kH}, true));
        mask_ = makeTexture(kW, kH, std::vector<float>(size_t(kW) * kH * 4, 0.0f), GL_RGBA16F);
        frame_.field = {kW, kH};
        frame_.texelX = 1.0f / kW;
        frame_.texelY = 1.0f / kH;
        frame_.quad = &quad_;
    }
    void TearDown() override {
        glDeleteTextures(1, &mask_);
        physics_.releaseTargets();
        physics_.releasePrograms();
        quad_.Release();
    }

    struct Frame {
        TexelGrid mask;     // as stored
        TexelGrid physics;  // after the run
        TexelGrid spring;
    };

    // One frame with the disc at (cx, cy), checked against the model.
    Frame step(float cx, float cy, float inertia, float warm) {
        uploadTexture(mask_, kW, kH, discMaskField(cx, cy));
        Frame f;
        f.mask = {kW, kH, readTexture(mask_, kW, kH)};
        const TexelGrid physBefore{kW, kH, readTarget(physics_.field())};
        const TexelGrid springBefore{kW, kH, readTarget(physics_.spring())};
        physics_.run(frame_, mask_, kDt, inertia);
        f.physics = {kW, kH, readTarget(physics_.field())};
        f.spring = {kW, kH, readTarget(physics_.spring())};
        const auto expected =
            physicsPass(f.mask, physBefore, springBefore, PhysicsInputs{kDt, warm, inertia});
        expectMatches(f.physics, expected.physics, "physics");
        expectMatches(f.spring, expected.spring, "spring");
        return f;
    }

    // The disc still for the two warm-up frames and one more, then moving by (dx, dy) texels
    // per frame for `moving` frames, then still again until `total` frames have run.
    std::vector<Frame> run(float cx, float cy, float dx, float dy, int moving, int total,
                           float inertia) {
        std::vector<Frame> frames;
        for (int i = 0; i < total; ++i) {
            if (i >= 3 && i < 3 + moving) cx += dx, cy += dy;
            frames.push_back(step(cx, cy, inertia, i < 2 ? 0.0f : 1.0f));
            if (HasFailure()) break;
        }
        return frames;
    }

    ffglex::ScreenQuad quad_;
    PhysicsField physics_;
    FieldFrame frame_;
    GLuint mask_ = 0;
};

TEST_F(PhysicsFieldTest, TranslatingDiscGivesItsVelocityInsideTheBody) {
    // The flow's regularisation is isotropic in uv while a 16:9 field's texels are not (1/96
    // wide, 1/54 high): gradients along y weigh less in uv, so flow along y is damped more. The
    // model gives 0.96 to 1.0 of the true x velocity and 0.79 to 0.82 of the true y velocity in
    // these cases (a 480 x 270 field does the same), so the accepted share is set per axis.
    constexpr float kShareLow[2] = {0.88f, 0.72f};
    constexpr float kShareHigh[2] = {1.08f, 1.00f};
    constexpr float kStrayShare = 0.05f;  // of the speed, along an axis the disc does not move on
    struct Case {
        const char* name;
        float cx, cy, dx, dy;  // start (texels), motion (texels per frame)
    };
    const Case cases[] = {
        {"right", 24.5f, 27.5f, 2.0f, 0.0f},
        {"down", 48.5f, 36.5f, 0.0f, -2.0f},
        {"up-left", 64.5f, 16.5f, -1.5f, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(physics_.allocate({kW, kH}, true));
        const int moving = 8;
        const auto frames = run(c.cx, c.cy, c.dx, c.dy, moving, 3 + moving, 1.0f);
        ASSERT_FALSE(HasFailure());
        const Frame& last = frames.back();
        // True velocity in uv per second.
        const float truth[2] = {c.dx / kW / kDt, c.dy / kH / kDt};
        const float speed = std::hypot(truth[0], truth[1]);
        // Mean over the disc's interior.
        double sum[2] = {0.0, 0.0};
        int n = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (last.mask.at(x, y, 1) > 0.9f) {
                    sum[0] += last.physics.at(x, y, 0);
                    sum[1] += last.physics.at(x, y, 1);
                    ++n;
                }
        ASSERT_GT(n, 50);
        const float mean[2] = {float(sum[0] / n), float(sum[1] / n)};
        std::printf("[ velocity ] %-8s true (%.3f, %.3f) uv/s, interior mean (%.3f, %.3f)\n",
                    c.name, truth[0], truth[1], mean[0], mean[1]);
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(axis == 0 ? "x" : "y");
            if (truth[axis] == 0.0f) {
                EXPECT_LE(std::fabs(mean[axis]), kStrayShare * speed);
            } else {
                EXPECT_GE(mean[axis] / truth[axis], kShareLow[axis]);
                EXPECT_LE(mean[axis] / truth[axis], kShareHigh[axis]);
            }
        }
    }
}

TEST_F(PhysicsFieldTest, SpringLagsTheStartSwingsBackAndSettlesWithinBounds) {
    // The disc moves right by a texel a frame for 8 frames and stops; the texel watched is inside
    // it throughout.
    const int wx = 44, wy = 27;
    const auto frames = run(40.5f, 27.5f, 1.0f, 0.0f, 8, 62, 1.0f);
    ASSERT_FALSE(HasFailure());

    float largest = 0.0f;
    std::vector<float> d;
    for (const Frame& f : frames) {
        largest = std::max({largest, maxAbs(f.physics, 2), maxAbs(f.physics, 3)});
        d.push_back(f.physics.at(wx, wy, 2));
    }
    EXPECT_LE(largest, kStoredMaxDisplacement) << "no component beyond 0.08 uv";
    EXPECT_GE(largest, kMaxDisplacement - 1e-4f) << "the drive reaches the bound somewhere";

    // Lag: displaced against the motion while the body speeds up.
    const auto lowest = std::min_element(d.begin(), d.begin() + 12);
    EXPECT_LT(*lowest, -0.03f);
    // Overshoot: swings back past 0 ...
    const auto highest = std::max_element(lowest, d.end());
    EXPECT_GT(*highest, 0.01f);
    // ... rings back once more, and settles.
    const auto rebound = std::min_element(highest, d.end());
    EXPECT_LT(*rebound, 0.0f);
    EXPECT_GT(*rebound, -*highest);
    float tail = 0.0f;
    for (auto it = d.end() - 10; it != d.end(); ++it) tail = std::max(tail, std::fabs(*it));
    EXPECT_LT(tail, 0.5f * *highest);
}

TEST_F(PhysicsFieldTest, InertiaZeroLeavesTheSpringUndriven) {
    const auto frames = run(40.5f, 27.5f, 1.0f, 0.0f, 8, 20, 0.0f);
    ASSERT_FALSE(HasFailure());
    float speed = 0.0f;
    for (const Frame& f : frames) {
        speed = std::max(speed, maxAbs(f.physics, 0));
        EXPECT_EQ(maxAbs(f.physics, 2), 0.0f);
        EXPECT_EQ(maxAbs(f.physics, 3), 0.0f);
        EXPECT_EQ(maxAbs(f.spring, 0), 0.0f);
        EXPECT_EQ(maxAbs(f.spring, 1), 0.0f);
    }
    EXPECT_GT(speed, 0.3f) << "the body did move";
}

TEST_F(PhysicsFieldTest, WarmUpFramesAreAllZeroButKeepTheSignal) {
    // The disc moves from the very first frame; twice: after the first allocation and after a
    // remake, when the targets held motion and the warm-up had run out.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "allocation " << round + 1);
        ASSERT_TRUE(physics_.allocate({kW, kH}, true));
        float cx = 30.5f;
        for (int i = 0; i < 4; ++i, cx += 2.0f) {
            const Frame f = step(cx, 27.5f, 1.0f, i < 2 ? 0.0f : 1.0f);
            ASSERT_FALSE(HasFailure());
            if (i < 2) {
                for (int c = 0; c < 4; ++c) EXPECT_EQ(maxAbs(f.physics, c), 0.0f) << c;
                EXPECT_EQ(maxAbs(f.spring, 0), 0.0f);
                EXPECT_EQ(maxAbs(f.spring, 1), 0.0f);
                // The signal for the first real temporal derivative is recorded all the same
                // (within two 16-bit steps: the rasteriser's texel centres are not exact).
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) {
                        EXPECT_NEAR(f.spring.at(x, y, 2), f.mask.at(x, y, 1), 1e-3f);
                        EXPECT_NEAR(f.spring.at(x, y, 3), f.mask.at(x, y, 3), 1e-3f);
                    }
            } else {
                EXPECT_GT(maxAbs(f.physics, 0), 0.5f) << "frame " << i + 1 << " moves";
            }
        }
    }
}

TEST_F(PhysicsFieldTest, InertiaPrefilterMatchesItsNineTapModel) {
    // A displacement pattern with fine detail and values up to the bound at the edges, written
    // straight into the physics field.
    std::vector<float> pattern(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float* t = &pattern[(size_t(y) * kW + x) * 4];
            t[0] = 0.5f;
            t[1] = -0.25f;
            t[2] = 0.08f * std::sin(0.37f * x + 0.11f * y * y);
            t[3] = (x < 3 || y > kH - 4) ? -0.08f : 0.06f * std::cos(0.23f * x * y);
        }
    uploadTexture(physics_.field().GetTextureID(), kW, kH, pattern);
    const TexelGrid stored{kW, kH, readTarget(physics_.field())};
    ASSERT_TRUE(physics_.hasInertiaTarget());
    for (float aspYX : {float(kH) / kW, 1.0f, 1920.0f / 1080.0f}) {
        SCOPED_TRACE(testing::Message() << "aspYX " << aspYX);
        physics_.runInertiaPrefilter(frame_, aspYX);
        const TexelGrid out{kW, kH, readTarget(physics_.inertia())};
        const TexelGrid expected = inertiaPrefilter(stored, aspYX);
        float worst = 0.0f;
        for (size_t i = 0; i < out.rgba.size(); ++i)
            worst = std::max(worst, std::fabs(out.rgba[i] - expected.rgba[i]));
        // Outputs up to 0.08 in a 16-bit float (steps of 6e-5) from taps between texels.
        EXPECT_LE(worst, 2e-4f);
    }
}

TEST_F(PhysicsFieldTest, WithoutInertiaTheresNoInertiaTargetToFilterInto) {
    ASSERT_TRUE(physics_.allocate({kW, kH}, false));
    EXPECT_FALSE(physics_.hasInertiaTarget());
    physics_.runInertiaPrefilter(frame_, 1.0f);  // nothing to write: does nothing
    EXPECT_TRUE(physics_.field().IsReady());
    EXPECT_TRUE(physics_.spring().IsReady());
}

}  // namespace
}  // namespace kx::test
