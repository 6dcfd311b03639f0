// The physics pass makes its flow window's gradient and temporal terms once per texel and reads
// them at the window taps; as first written (tests/reference/physics_literal.frag.glsl) every tap
// read the mask field and the spring target itself. The two are equal in exact arithmetic, so
// only float rounding may differ. Over 120 frames of the built-in clip and of a real one (people
// walking, tests/data/), each form runs its own chain, frame after frame:
// - the fields: all but one in 10,000 values of the physics field and the spring target stay
//   within 1e-4 of the chain as first written, and every value within kFieldTolerance. Both chains
//   keep 32-bit targets here, so that the comparison sees the restructuring's rounding and not the
//   16-bit storage's (a value near 1 is stored in steps of 1/1024, and a sum rounded the other way
//   changes it by a whole step). The form as first written puts every tap exactly on a texel centre
//   or halfway between two, where the filtered read's weights turn on the last bits of the tap's
//   position; beside a sharp edge that moves, that alone moves the flow by about 1e-3 (a float
//   model of the same formula lands halfway between the two GPU forms there), and the chains carry
//   it from frame to frame. The new form takes the exact mean. So the bound on every value is 1e-2
//   (the hard-edged squares of the built-in clip reach about 6e-3, the walkers about 4e-4), and the
//   figures line prints the worst difference and how many values lie beyond 1e-4 (about 6 in
//   100,000 for the built-in clip, 2 in 1,000,000 for the walkers);
// - the effect as it runs: the final picture within 1/255 per channel on at least 99.9 % of the
//   pixels, and the same blob list on every frame (the same count, boxes within one field
//   texel).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl/screen_quad.h"
#include "fields/mask_field.h"
#include "fields/physics_field.h"
#include "glsl/tests/reference/physics_literal.frag.glsl.h"
#include "kx_host/media/video_reader.h"
#include "kx_host/synthetic_clip.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"
#include "support/gl_test_host.h"

namespace {

using kx::test::GlTest;

constexpr int kFrames = 120;
constexpr float kFieldTolerance = 1e-2f;
constexpr float kCloseTolerance = 1e-4f;
constexpr double kMostValuesShare = 1e-4;  // the share of values allowed beyond kCloseTolerance

// A clip as premultiplied RGBA floats, row 0 at the bottom (all opaque here).
struct Clip {
    std::string name;
    int width = 0, height = 0;
    double fps = 30.0;
    std::vector<std::vector<float>> frames;
};

std::vector<float> toFloats(kx::Image image) {
    kx::flipRows(image);
    std::vector<float> rgba(image.rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = image.rgba[i] / 255.0f;
    return rgba;
}

Clip builtInClip() {
    Clip clip{
        "built-in", int(kx::kSyntheticWidth), int(kx::kSyntheticHeight), kx::kSyntheticFps, {}};
    for (int i = 0; i < kFrames; ++i)
        clip.frames.push_back(
            toFloats(kx::syntheticFrame(kx::kSyntheticWidth, kx::kSyntheticHeight, i)));
    return clip;
}

// 120 frames of vtest.avi (OpenCV's sample clip, people walking), at 320 x 240.
Clip walkersClip() {
    Clip clip{"walkers", 0, 0, 30.0, {}};
    kx::VideoReader reader;
    if (!reader.open(KX_TEST_DATA_DIR "/walkers_320x240.mp4", 30.0)) {
        ADD_FAILURE() << "cannot open the walkers clip: " << reader.error();
        return clip;
    }
    clip.width = int(reader.width());
    clip.height = int(reader.height());
    clip.fps = reader.frameRate().value() > 0 ? reader.frameRate().value() : 10.0;
    kx::DecodedFrame frame;
    while (int(clip.frames.size()) < kFrames && reader.next(frame))
        clip.frames.push_back(toFloats(frame.image));
    EXPECT_EQ(int(clip.frames.size()), kFrames) << reader.error();
    return clip;
}

const Clip& clipNamed(const std::string& name) {
    static const Clip builtIn = builtInClip();
    static const Clip walkers = walkersClip();
    return name == "built-in" ? builtIn : walkers;
}

float maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        const float d = std::fabs(a[i] - b[i]);
        if (!(d <= worst)) worst = d;  // a NaN on one side counts as the worst
    }
    return worst;
}

class PhysicsChain : public GlTest, public ::testing::WithParamInterface<const char*> {};

// The mask field of the effect's defaults ("Full Frame", "Edge_Smooth" 0.8) feeds two physics
// chains, the literal one and the one of fields/, which never exchange values.
TEST_P(PhysicsChain, FieldsStayCloseToTheLiteralChain) {
    const Clip& clip = clipNamed(GetParam());
    ASSERT_EQ(int(clip.frames.size()), kFrames);
    const kx::Size field = kx::fieldResolution(clip.width, clip.height);
    const float dt = float(1.0 / clip.fps);
    const float amin = 1.0f - std::pow(0.9f * 0.8f, 60.0f * dt);

    ffglex::ScreenQuad quad;
    kx::MaskField mask;
    kx::PhysicsField literal, restructured;
    literal.setReferenceProgram(glsl::tests_reference_physics_literal_frag_glsl);
    ASSERT_TRUE(quad.Initialise());
    ASSERT_TRUE(mask.compileMaskPrograms() && mask.compileSmoothingProgram());
    ASSERT_TRUE(literal.compilePhysics() && restructured.compilePhysics());
    ASSERT_TRUE(mask.allocate(field));
    ASSERT_TRUE(literal.allocate(field, false, GL_RGBA32F));
    ASSERT_TRUE(restructured.allocate(field, false, GL_RGBA32F));
    const GLuint input = kx::test::makeTexture(clip.width, clip.height, clip.frames[0], GL_RGBA8);

    kx::FieldFrame frame;
    frame.field = field;
    frame.texelX = 1.0f / float(field.width);
    frame.texelY = 1.0f / float(field.height);
    frame.quad = &quad;
    float worst = 0.0f, largest = 0.0f;
    int worstFrame = -1;
    size_t beyond = 0, values = 0;
    for (int i = 0; i < kFrames; ++i) {
        kx::test::uploadTexture(input, clip.width, clip.height, clip.frames[size_t(i)]);
        mask.run(frame, input, 2.0f, 0.12f, amin);
        literal.run(frame, mask.field().GetTextureID(), dt, 1.0f);
        restructured.run(frame, mask.field().GetTextureID(), dt, 1.0f);
        for (auto pick : {&kx::PhysicsField::field, &kx::PhysicsField::spring}) {
            const auto a = kx::test::readTarget((literal.*pick)());
            const auto b = kx::test::readTarget((restructured.*pick)());
            const float d = maxAbsDifference(a, b);
            for (size_t q = 0; q < a.size(); ++q)
                beyond += std::fabs(a[q] - b[q]) > kCloseTolerance;
            values += a.size();
            for (float v : a) largest = std::max(largest, std::fabs(v));
            if (!(d <= worst)) worst = d, worstFrame = i;
        }
        ASSERT_LE(worst, kFieldTolerance) << clip.name << " frame " << i;
    }
    std::printf(
        "[ figures  ] %s: physics and spring fields, worst difference %.3g (frame %d), "
        "largest value %.3g; %zu of %zu values beyond 1e-4\n",
        clip.name.c_str(), worst, worstFrame, largest, beyond, values);
    EXPECT_GT(largest, 0.1f) << "the clip moves the field: the comparison is not of zeros";
    EXPECT_LE(double(beyond), kMostValuesShare * double(values))
        << clip.name << ": values beyond " << kCloseTolerance;

    glDeleteTextures(1, &input);
    mask.releaseTargets();
    mask.releasePrograms();
    literal.releaseTargets();
    literal.releasePrograms();
    restructured.releaseTargets();
    restructured.releasePrograms();
    quad.Release();
}

INSTANTIATE_TEST_SUITE_P(Clips, PhysicsChain, ::testing::Values("built-in", "walkers"),
                         [](const auto& test) {
                             return std::string(test.param) == "built-in" ? std::string("BuiltIn")
                                                                          : std::string("Walkers");
                         });

// The effect with one or the other physics pass, as a host drives it.
class Probe : public PIXO_Nexara {
public:
    explicit Probe(bool literalPhysics) {
        if (literalPhysics)
            Physics().setReferenceProgram(glsl::tests_reference_physics_literal_frag_glsl);
    }
    using BlobFX::Tracker;
    using FXBase::Physics;
};

class PhysicsPicture : public GlTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PhysicsPicture, PictureAndBlobListsMatchTheLiteralPass) {
    const Clip& clip = clipNamed(GetParam());
    ASSERT_EQ(int(clip.frames.size()), kFrames);
    const auto w = uint32_t(clip.width), h = uint32_t(clip.height);
    Probe literal(true), restructured(false);
    for (Probe* effect : {&literal, &restructured}) {
        effect->ApplyDefaults();
        ASSERT_EQ(effect->InitGL({0, 0, w, h}), ffgl::kSuccess);
    }
    kx::test::TestHost host(clip.width, clip.height);
    const kx::Size field = kx::fieldResolution(clip.width, clip.height);
    const float texelX = 1.0f / float(field.width), texelY = 1.0f / float(field.height);

    double worstShare = 0.0;  // of pixels off by more than 1/255 in some channel
    float worstBox = 0.0f;    // in field texels
    size_t mostBlobs = 0;
    for (int i = 0; i < kFrames; ++i) {
        host.show(clip.frames[size_t(i)]);
        std::vector<float> pictures[2];
        Probe* effects[] = {&literal, &restructured};
        for (int k = 0; k < 2; ++k) {
            effects[k]->SetTime(i / clip.fps);
            ASSERT_EQ(host.frame(*effects[k]), ffgl::kSuccess);
            // The blob read-back of this frame is finished before the next frame looks for it,
            // whatever the two instances' timing.
            glFinish();
            pictures[k] = host.pixels();
        }
        size_t off = 0;
        for (size_t p = 0; p < pictures[0].size(); p += 4) {
            float d = 0.0f;
            for (int c = 0; c < 4; ++c)
                d = std::max(d, std::fabs(pictures[0][p + c] - pictures[1][p + c]));
            if (d > 1.0f / 255.0f + 1e-6f) ++off;
        }
        const double share = double(off) / double(pictures[0].size() / 4);
        worstShare = std::max(worstShare, share);
        EXPECT_LE(share, 0.001) << clip.name << " frame " << i;

        const auto& a = literal.Tracker().tracks();
        const auto& b = restructured.Tracker().tracks();
        ASSERT_EQ(a.size(), b.size()) << clip.name << " frame " << i;
        mostBlobs = std::max(mostBlobs, a.size());
        for (size_t t = 0; t < a.size(); ++t) {
            const float dx = std::max(std::fabs(a[t].box.x0 - b[t].box.x0),
                                      std::fabs(a[t].box.x1 - b[t].box.x1)) /
                             texelX;
            const float dy = std::max(std::fabs(a[t].box.y0 - b[t].box.y0),
                                      std::fabs(a[t].box.y1 - b[t].box.y1)) /
                             texelY;
            worstBox = std::max({worstBox, dx, dy});
            EXPECT_LE(std::max(dx, dy), 1.0f + 1e-4f)
                << clip.name << " frame " << i << " blob " << t;
        }
    }
    std::printf(
        "[ figures  ] %s: pixels off by more than 1/255, worst frame %.4f %%; blob boxes "
        "worst %.3g field texels; up to %zu blobs\n",
        clip.name.c_str(), worstShare * 100.0, worstBox, mostBlobs);
    EXPECT_GT(mostBlobs, 0u) << "the clip gives blobs to compare";
    literal.DeInitGL();
    restructured.DeInitGL();
}

INSTANTIATE_TEST_SUITE_P(Clips, PhysicsPicture, ::testing::Values("built-in", "walkers"),
                         [](const auto& test) {
                             return std::string(test.param) == "built-in" ? std::string("BuiltIn")
                                                                          : std::string("Walkers");
                         });

}  // namespace
