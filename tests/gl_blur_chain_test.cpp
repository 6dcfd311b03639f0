// The mask blurs read each tap's texel directly (texelFetch, the index clamped to the edge); as
// first written (tests/reference/blur_literal.frag.glsl) every tap was a filtered read at the
// texel's centre. The two are equal in exact arithmetic: a filtered read at a texel centre is
// that texel, and beyond the edge the clamped one. Only the filtered read's own rounding may
// differ: its position is uv + dir * i in float, and llvmpipe turns the fraction of a texel into
// an 8-bit weight, so where the position lands a hair off the centre a filtered read may take
// 1/256 of a neighbour. Over 120 frames of the built-in clip and of a real one (people walking,
// tests/data/), each form runs its own mask field, frame after frame:
// - the fields, in 32-bit targets so that the comparison sees the reads and not the 16-bit
//   storage: every value of the unsmoothed blurs and of the smoothed field within kFieldTolerance
//   of the literal form's (a leak of 1/256 of a step of 1 is 4e-3 before the kernel's weight,
//   under 2e-3 after it; the smoothing carries it over a few frames);
// - the effect as it runs (16-bit fields, the defaults): the final picture within 1/255 per
//   channel on at least 99.9 % of the pixels, and the same blob list on every frame.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "fields/mask_field.h"
#include "glsl/tests/reference/blur_literal.frag.glsl.h"
#include "host/screen_quad.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"
#include "support/gl_test_host.h"
#include "support/test_clips.h"

namespace {

using kx::test::Clip;
using kx::test::clipNamed;
using kx::test::GlTest;

constexpr int kFrames = kx::test::kClipFrames;
constexpr float kFieldTolerance = 5e-4f;
constexpr float kCloseTolerance = 1e-5f;

struct Difference {
    float worst = 0.0f;
    size_t beyond = 0;  // values beyond kCloseTolerance
    size_t values = 0;
    float largest = 0.0f;  // of the literal values
    void add(const std::vector<float>& a, const std::vector<float>& b) {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const float d = std::fabs(a[i] - b[i]);
            if (!(d <= worst)) worst = d;  // a NaN on one side counts as the worst
            beyond += d > kCloseTolerance;
            largest = std::max(largest, std::fabs(a[i]));
        }
        values += a.size();
    }
};

std::string clipTestName(const ::testing::TestParamInfo<const char*>& test) {
    return std::string(test.param) == "built-in" ? "BuiltIn" : "Walkers";
}

class BlurChain : public GlTest, public ::testing::WithParamInterface<const char*> {};

// The effect's defaults ("Full Frame", "Edge_Smooth" 0.8) and the luma key ("Person" with
// "Luma Key"), each through a mask field of each form.
TEST_P(BlurChain, FieldsStayCloseToTheLiteralBlur) {
    const Clip& clip = clipNamed(GetParam());
    ASSERT_EQ(int(clip.frames.size()), kFrames);
    const kx::Size field = kx::fieldResolution(clip.width, clip.height);
    const float amin = 1.0f - std::pow(0.9f * 0.8f, float(60.0 / clip.fps));

    ffglex::ScreenQuad quad;
    ASSERT_TRUE(quad.Initialise());
    const GLuint input = kx::test::makeTexture(clip.width, clip.height, clip.frames[0], GL_RGBA8);
    kx::FieldFrame frame;
    frame.field = field;
    frame.texelX = 1.0f / float(field.width);
    frame.texelY = 1.0f / float(field.height);
    frame.quad = &quad;

    for (const float maskMode : {2.0f, 1.0f}) {
        kx::MaskField literal, direct;
        literal.setReferenceBlur(glsl::tests_reference_blur_literal_frag_glsl);
        for (kx::MaskField* m : {&literal, &direct}) {
            ASSERT_TRUE(m->compileMaskPrograms() && m->compileSmoothingProgram());
            ASSERT_TRUE(m->allocate(field, GL_RGBA32F));
        }
        Difference blurs, smoothed;
        for (int i = 0; i < kFrames; ++i) {
            kx::test::uploadTexture(input, clip.width, clip.height, clip.frames[size_t(i)]);
            literal.run(frame, input, maskMode, 0.12f, amin);
            direct.run(frame, input, maskMode, 0.12f, amin);
            blurs.add(kx::test::readTarget(literal.unsmoothed()),
                      kx::test::readTarget(direct.unsmoothed()));
            smoothed.add(kx::test::readTarget(literal.field()),
                         kx::test::readTarget(direct.field()));
            ASSERT_LE(std::max(blurs.worst, smoothed.worst), kFieldTolerance)
                << clip.name << " mask mode " << maskMode << " frame " << i;
        }
        std::printf(
            "[ figures  ] %s, mask mode %.0f: blurs worst difference %.3g (%zu of %zu values "
            "beyond 1e-5), smoothed field worst %.3g (%zu beyond 1e-5)\n",
            clip.name.c_str(), maskMode, blurs.worst, blurs.beyond, blurs.values, smoothed.worst,
            smoothed.beyond);
        EXPECT_GT(blurs.largest, 0.5f) << "the clip fills the mask: the comparison is not of zeros";
        for (kx::MaskField* m : {&literal, &direct}) {
            m->releaseTargets();
            m->releasePrograms();
        }
    }
    glDeleteTextures(1, &input);
    quad.Release();
}

INSTANTIATE_TEST_SUITE_P(Clips, BlurChain, ::testing::Values("built-in", "walkers"), clipTestName);

// The effect with one or the other blur, as a host drives it.
class Probe : public PIXO_Nexara {
public:
    explicit Probe(bool literalBlur) {
        if (literalBlur) Mask().setReferenceBlur(glsl::tests_reference_blur_literal_frag_glsl);
    }
    using BlobFX::Tracker;
};

class BlurPicture : public GlTest, public ::testing::WithParamInterface<const char*> {};

// The defaults, and "Blob_Source" Bright with 16 blobs linked across the frame.
TEST_P(BlurPicture, PictureAndBlobListsMatchTheLiteralBlur) {
    enum Param : uint32_t { kBlobSource = 0, kMaxBlobs = 2, kLinkDist = 4 };
    const Clip& clip = clipNamed(GetParam());
    ASSERT_EQ(int(clip.frames.size()), kFrames);
    const auto w = uint32_t(clip.width), h = uint32_t(clip.height);
    for (const bool bright : {false, true}) {
        Probe literal(true), direct(false);
        for (Probe* effect : {&literal, &direct}) {
            effect->ApplyDefaults();
            if (bright) {
                effect->SetFloatParameter(kBlobSource, 1.0f);
                effect->SetFloatParameter(kMaxBlobs, 16.0f);
                effect->SetFloatParameter(kLinkDist, 1.5f);
            }
            ASSERT_EQ(effect->InitGL({0, 0, w, h}), ffgl::kSuccess);
        }
        kx::test::TestHost host(clip.width, clip.height);
        double worstShare = 0.0;  // of pixels off by more than 1/255 in some channel
        float worstChannel = 0.0f;
        size_t mostBlobs = 0;
        for (int i = 0; i < kFrames; ++i) {
            host.show(clip.frames[size_t(i)]);
            std::vector<float> pictures[2];
            Probe* effects[] = {&literal, &direct};
            for (int k = 0; k < 2; ++k) {
                effects[k]->SetTime(i / clip.fps);
                ASSERT_EQ(host.frame(*effects[k]), ffgl::kSuccess);
                glFinish();  // the blob read-back is ready for the next frame in both
                pictures[k] = host.pixels();
            }
            size_t off = 0;
            for (size_t p = 0; p < pictures[0].size(); p += 4) {
                float d = 0.0f;
                for (int c = 0; c < 4; ++c)
                    d = std::max(d, std::fabs(pictures[0][p + c] - pictures[1][p + c]));
                worstChannel = std::max(worstChannel, d);
                if (d > 1.0f / 255.0f + 1e-6f) ++off;
            }
            const double share = double(off) / double(pictures[0].size() / 4);
            worstShare = std::max(worstShare, share);
            EXPECT_LE(share, 0.001) << clip.name << " frame " << i;

            const auto& a = literal.Tracker().tracks();
            const auto& b = direct.Tracker().tracks();
            ASSERT_EQ(a.size(), b.size()) << clip.name << " frame " << i;
            mostBlobs = std::max(mostBlobs, a.size());
            for (size_t t = 0; t < a.size(); ++t) {
                EXPECT_EQ(a[t].id, b[t].id) << clip.name << " frame " << i << " blob " << t;
                EXPECT_NEAR(a[t].box.x0, b[t].box.x0, 1e-6f) << clip.name << " frame " << i;
                EXPECT_NEAR(a[t].box.y1, b[t].box.y1, 1e-6f) << clip.name << " frame " << i;
            }
        }
        std::printf(
            "[ figures  ] %s%s: worst channel difference %.4g (x255: %.2f), pixels off by more "
            "than 1/255, worst frame %.4f %%; up to %zu blobs\n",
            clip.name.c_str(), bright ? ", bright 16" : ", defaults", worstChannel,
            worstChannel * 255.0f, worstShare * 100.0, mostBlobs);
        EXPECT_GT(mostBlobs, 0u) << "the clip gives blobs to compare";
        literal.DeInitGL();
        direct.DeInitGL();
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, BlurPicture, ::testing::Values("built-in", "walkers"),
                         clipTestName);

}  // namespace
