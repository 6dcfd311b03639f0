// The mask field on real GL against the CPU model: the three mask modes, the two blur kernels
// with their edges, and the temporal smoothing with its warm-up.
//
// Inputs are laid out so that every mask tap lands on an input texel centre: the picture is
// exactly twice the field size in each axis, so each field texel averages one 2 x 2 block of
// input texels and bilinear filtering reduces to reading single texels. Sizes are powers of two
// wherever neighbouring blocks differ, so every tap coordinate is exact in binary: at other sizes
// the GPU's filtering weights (8 bits in llvmpipe) let 1/256 of a neighbour leak into a tap, and
// the luma key amplifies such a leak (a steep ramp, and a sample below the 1e-4 alpha threshold
// that a leak pushes above it).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/program_registry.h"
#include "ffgl/scoped_bindings.h"
#include "fields/mask_field.h"
#include "gpu/pass_draw.h"
#include "models/mask_model.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"

namespace {

using kx::Size;
using kx::test::GlTest;
namespace model = kx::model::mask;
using model::Image;
using model::Rgba;

// RGBA16F keeps about 11 significant bits (<= 5e-4 error on values up to 1 per store); a value
// is stored up to four times (mask, two blurs, smoothing) before it is read back.
constexpr float kFieldTolerance = 2e-3f;

Rgba grey(float straight, float alpha = 1.0f) {
    return {straight * alpha, straight * alpha, straight * alpha, alpha};
}

// The mask, both blurs: what the work target holds after a run.
Image unsmoothedModel(const Image& input, Size field, float maxU, float maxV, float mode,
                      float key) {
    const Image mask = model::maskPass(input, field.width, field.height, maxU, maxV, mode, key);
    return model::blurPass(model::blurPass(mask, false), true);
}

void expectImageNear(const std::vector<float>& gpu, const Image& expected, float tolerance,
                     const std::string& what) {
    ASSERT_EQ(gpu.size(), expected.texels.size() * 4) << what;
    int reported = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const Rgba& e = expected.at(x, y);
            const float* g = &gpu[(size_t(y) * expected.width + x) * 4];
            const float want[4] = {e.r, e.g, e.b, e.a};
            for (int ch = 0; ch < 4; ++ch) {
                if (std::fabs(g[ch] - want[ch]) > tolerance && reported++ < 8) {
                    ADD_FAILURE() << what << ": texel (" << x << ", " << y << ") channel "
                                  << "rgba"[ch] << " is " << g[ch] << ", model " << want[ch];
                }
            }
        }
    }
}

class MaskFieldTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(mask_.compileMaskPrograms());
        ASSERT_TRUE(mask_.compileSmoothingProgram());
    }
    void TearDown() override {
        mask_.releaseTargets();
        mask_.releasePrograms();
        quad_.Release();
        for (GLuint texture : textures_) glDeleteTextures(1, &texture);
    }

    kx::FieldFrame frameFor(Size field, float maxU = 1.0f, float maxV = 1.0f) const {
        kx::FieldFrame frame;
        frame.field = field;
        frame.texelX = 1.0f / field.width;
        frame.texelY = 1.0f / field.height;
        frame.maxU = maxU;
        frame.maxV = maxV;
        frame.quad = &quad_;
        return frame;
    }
    GLuint texture(const Image& image) {
        textures_.push_back(
            kx::test::makeTexture(image.width, image.height, model::toFloats(image)));
        return textures_.back();
    }

    ffglex::ScreenQuad quad_;
    kx::MaskField mask_;
    std::vector<GLuint> textures_;
};

// ---------------------------------------------------------------------------------------------
// Mask modes

// Input samples of the mode table; each fills whole 2 x 2 blocks of the picture. Coverage is
// given for the alpha mode and for luma keys 0.12 and 0 (at key 0 the ramp starts below black, so
// only the alpha test keeps transparent samples out).
struct Sample {
    const char* name;
    Rgba colour;  // premultiplied
    float alphaCoverage, key012Coverage, key0Coverage, lumaTimesAlpha;
};
const Sample kSamples[] = {
    {"opaque grey 0.05", grey(0.05f), 1.0f, 0.0f, 1.0f, 0.05f},
    {"opaque grey 0.07", grey(0.07f), 1.0f, 0.0f, 1.0f, 0.07f},
    {"opaque grey 0.12", grey(0.12f), 1.0f, 0.5f, 1.0f, 0.12f},
    {"opaque grey 0.17", grey(0.17f), 1.0f, 1.0f, 1.0f, 0.17f},
    {"opaque red", {1, 0, 0, 1}, 1.0f, 1.0f, 1.0f, 0.299f},
    {"opaque black", {0, 0, 0, 1}, 1.0f, 0.0f, 0.5f, 0.0f},
    // The key looks at the straight colour: 0.2, not the premultiplied 0.1.
    {"half-transparent grey 0.2", grey(0.2f, 0.5f), 0.5f, 1.0f, 1.0f, 0.1f},
    {"transparent black", {0, 0, 0, 0}, 0.0f, 0.0f, 0.0f, 0.0f},
    {"transparent with colour", {1, 1, 1, 0}, 0.0f, 0.0f, 0.0f, 0.0f},
    {"nearly transparent white", grey(1.0f, 5e-5f), 5e-5f, 0.0f, 0.0f, 0.0f},
};
constexpr int kSampleCount = int(std::size(kSamples));

enum class Rule { Alpha, Key012, Key0, Whole };
struct ModeCase {
    const char* name;
    float maskMode;
    float lumaKey;
    Rule rule;
};

TEST_F(MaskFieldTest, MaskModesFollowTheModelAndTheirRules) {
    // The picture fills half of a larger texture whose margin is opaque white, which would show
    // as coverage if maxUV were ignored.
    const Size field{64, 16};
    const int pictureW = 2 * field.width, pictureH = 2 * field.height;
    const int allocW = 2 * pictureW, allocH = 2 * pictureH;
    const float maxU = float(pictureW) / allocW, maxV = float(pictureH) / allocH;
    auto sampleAt = [](int fx, int fy) { return (fx + 3 * fy) % kSampleCount; };
    Image input(allocW, allocH, grey(1.0f));
    for (int y = 0; y < pictureH; ++y)
        for (int x = 0; x < pictureW; ++x) input.at(x, y) = kSamples[sampleAt(x / 2, y / 2)].colour;
    const GLuint inputTexture = texture(input);

    const ModeCase cases[] = {
        {"alpha", 0.0f, 0.12f, Rule::Alpha},
        {"luma key 0.12", 1.0f, 0.12f, Rule::Key012},
        {"luma key, mode 0.6 rounds to 1", 0.6f, 0.12f, Rule::Key012},
        {"luma key 0", 1.0f, 0.0f, Rule::Key0},
        {"full frame", 2.0f, 0.12f, Rule::Whole},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mask_.allocate(field));
        mask_.run(frameFor(field, maxU, maxV), inputTexture, c.maskMode, c.lumaKey, 0.28f);
        const std::vector<float> gpu = kx::test::readTarget(mask_.unsmoothed());

        // The rule of each sample, read from the table above.
        int reported = 0;
        for (int fy = 0; fy < field.height; ++fy) {
            for (int fx = 0; fx < field.width; ++fx) {
                const Sample& s = kSamples[sampleAt(fx, fy)];
                const float want = c.rule == Rule::Alpha    ? s.alphaCoverage
                                   : c.rule == Rule::Key012 ? s.key012Coverage
                                   : c.rule == Rule::Key0   ? s.key0Coverage
                                                            : 1.0f;
                const float* g = &gpu[(size_t(fy) * field.width + fx) * 4];
                if ((std::fabs(g[0] - want) > kFieldTolerance ||
                     std::fabs(g[3] - s.lumaTimesAlpha) > kFieldTolerance) &&
                    reported++ < 8) {
                    ADD_FAILURE() << s.name << " at (" << fx << ", " << fy << "): mask " << g[0]
                                  << " (want " << want << "), luma " << g[3] << " (want "
                                  << s.lumaTimesAlpha << ")";
                }
                // Whole frame: the blurs of a mask of 1 are 1 too, edges included.
                if (c.rule == Rule::Whole) {
                    EXPECT_NEAR(g[1], 1.0f, kFieldTolerance) << "(" << fx << ", " << fy << ")";
                    EXPECT_NEAR(g[2], 1.0f, kFieldTolerance) << "(" << fx << ", " << fy << ")";
                }
            }
        }
        // Blurs included, against the model.
        expectImageNear(gpu, unsmoothedModel(input, field, maxU, maxV, c.maskMode, c.lumaKey),
                        kFieldTolerance, "work target");
        // The first frame after allocation is not smoothed: the field is the work target.
        expectImageNear(kx::test::readTarget(mask_.field()),
                        unsmoothedModel(input, field, maxU, maxV, c.maskMode, c.lumaKey),
                        kFieldTolerance, "field");
    }
}

TEST_F(MaskFieldTest, TapsBetweenTexelsAverageAsLinearFiltering) {
    // A picture the same size as the field: each tap sits a quarter texel from a texel centre,
    // so linear filtering mixes neighbours 3:1, and repeats the edge texel at the picture's edge.
    const Size field{16, 8};
    Image input(field.width, field.height);
    for (int y = 0; y < field.height; ++y)
        for (int x = 0; x < field.width; ++x)
            input.at(x, y) =
                grey(float((x * 7 + y * 3) % 11) / 10.0f, float((x + 2 * y) % 5) / 4.0f);
    const GLuint inputTexture = texture(input);
    ASSERT_TRUE(mask_.allocate(field));
    mask_.run(frameFor(field), inputTexture, 0.0f, 0.12f, 1.0f);
    // Weights of 3/4 and 1/4 are exact in any filtering precision.
    expectImageNear(kx::test::readTarget(mask_.unsmoothed()),
                    unsmoothedModel(input, field, 1.0f, 1.0f, 0.0f, 0.12f), kFieldTolerance,
                    "work target");
}

struct UniformCase {
    const char* name;
    Rgba colour;  // the whole picture
    float maskMode, lumaKey;
    float coverage, lumaTimesAlpha;
};

TEST_F(MaskFieldTest, UniformPicturesAtTheRealFieldWidth) {
    // 480 x 16, the smallest real field. A uniform picture leaves nothing to leak between taps;
    // the blurs of a uniform mask equal the mask, edges included.
    const Size field{kx::kFieldWidth, 16};
    const UniformCase cases[] = {
        {"opaque, alpha", grey(0.6f), 0.0f, 0.12f, 1.0f, 0.6f},
        {"transparent with colour, alpha", {1, 1, 1, 0}, 0.0f, 0.12f, 0.0f, 0.0f},
        {"transparent with colour, luma key 0.12", {1, 1, 1, 0}, 1.0f, 0.12f, 0.0f, 0.0f},
        {"transparent with colour, luma key 0", {1, 1, 1, 0}, 1.0f, 0.0f, 0.0f, 0.0f},
        {"nearly transparent white, luma key 0", grey(1.0f, 5e-5f), 1.0f, 0.0f, 0.0f, 0.0f},
        {"opaque black, luma key 0", grey(0.0f), 1.0f, 0.0f, 0.5f, 0.0f},
        {"transparent black, full frame", {0, 0, 0, 0}, 2.0f, 0.12f, 1.0f, 0.0f},
        {"transparent with colour, full frame", {1, 1, 1, 0}, 2.0f, 0.12f, 1.0f, 0.0f},
    };
    for (const UniformCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GLuint inputTexture = texture(Image(2 * field.width, 2 * field.height, c.colour));
        ASSERT_TRUE(mask_.allocate(field));
        mask_.run(frameFor(field), inputTexture, c.maskMode, c.lumaKey, 0.28f);
        // The first frame after allocation is not smoothed: the field holds the same.
        for (const ffglex::RenderTarget* target : {&mask_.unsmoothed(), &mask_.field()}) {
            const Image expected(field.width, field.height,
                                 {c.coverage, c.coverage, c.coverage, c.lumaTimesAlpha});
            expectImageNear(kx::test::readTarget(*target), expected, kFieldTolerance,
                            target == &mask_.field() ? "field" : "work target");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Blur kernels

struct BlurCase {
    const char* name;
    Size field;
    int column;          // -1: none
    int texelX, texelY;  // -1: none
};

TEST_F(MaskFieldTest, BlurKernelsSpreadAMarkAsTheGaussianProfiles) {
    const BlurCase cases[] = {
        {"column in the middle", {64, 4}, 30, -1, -1},
        {"column at the left edge", {64, 4}, 0, -1, -1},
        {"single texel", {48, 48}, -1, 24, 20},
        {"texel in the top right corner", {48, 48}, -1, 47, 47},
    };
    for (const BlurCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Size field = c.field;
        // Opaque white on the marked field texels' 2 x 2 blocks, transparent elsewhere.
        Image input(2 * field.width, 2 * field.height);
        for (int y = 0; y < input.height; ++y)
            for (int x = 0; x < input.width; ++x)
                if (x / 2 == c.column || (x / 2 == c.texelX && y / 2 == c.texelY))
                    input.at(x, y) = grey(1.0f);
        const GLuint inputTexture = texture(input);
        ASSERT_TRUE(mask_.allocate(field));
        mask_.run(frameFor(field), inputTexture, 0.0f, 0.12f, 1.0f);
        const std::vector<float> gpu = kx::test::readTarget(mask_.unsmoothed());
        expectImageNear(gpu, unsmoothedModel(input, field, 1, 1, 0.0f, 0.12f), kFieldTolerance,
                        "work target");

        if (c.column == 30) {
            // Hand-computed profile along one row: small sigma 2 over 9 taps, large sigma 12
            // with taps 3 texels apart, reaching 21 texels and no further.
            auto at = [&](int x, int ch) { return gpu[(size_t(1) * field.width + x) * 4 + ch]; };
            EXPECT_NEAR(at(30, 1), 1.0f / 4.8980f, kFieldTolerance);
            EXPECT_NEAR(at(34, 1), 0.13534f / 4.8980f, kFieldTolerance);
            EXPECT_NEAR(at(35, 1), 0.0f, kFieldTolerance);
            EXPECT_NEAR(at(30, 2), 1.0f / 9.4237f, kFieldTolerance);
            EXPECT_NEAR(at(9, 2), 0.21627f / 9.4237f, kFieldTolerance);
            EXPECT_NEAR(at(51, 2), 0.21627f / 9.4237f, kFieldTolerance);
            EXPECT_NEAR(at(54, 2), 0.0f, kFieldTolerance);
            EXPECT_NEAR(at(30, 0), 1.0f, kFieldTolerance);
            EXPECT_NEAR(at(31, 0), 0.0f, kFieldTolerance);
        }
        if (c.column == 0) {
            // The edge repeats: the taps left of column 0 read column 0 again.
            EXPECT_NEAR(gpu[1], 2.9490f / 4.8980f, kFieldTolerance);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Temporal smoothing

struct SmoothingCase {
    const char* name;
    float amin;
    std::vector<float> alphas;  // one uniform input alpha per frame, straight white
    float expectedLast;         // hand-computed field value after the last frame
};

TEST_F(MaskFieldTest, SmoothingFollowsTheModelFrameByFrame) {
    // A uniform white input of alpha a gives a = r = g = b = luma in every channel.
    const SmoothingCase cases[] = {
        {"warm-up frames are not smoothed", 0.28f, {0.5f, 0.55f}, 0.55f},
        {"a small change moves by amin", 0.28f, {0.5f, 0.5f, 0.55f}, 0.514f},
        {"small changes accumulate from the newest frame",
         0.28f,
         {0.5f, 0.5f, 0.55f, 0.55f, 0.55f},
         0.53134f},
        {"a rise of 0.35 passes at once", 0.1f, {0.2f, 0.2f, 0.55f}, 0.55f},
        {"a fall of 0.35 passes at once", 0.1f, {0.9f, 0.9f, 0.55f}, 0.55f},
        {"a change of 0.2 passes partly", 0.1f, {0.2f, 0.2f, 0.4f}, 0.31483f},
        {"amin 1 (no smoothing) follows exactly", 1.0f, {0.5f, 0.5f, 0.52f, 0.51f, 0.53f}, 0.53f},
    };
    const Size field{8, 4};
    for (const SmoothingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mask_.allocate(field));
        Image input(2 * field.width, 2 * field.height);
        const GLuint inputTexture = texture(input);
        Image previous(field.width, field.height);
        int warmUp = 2;
        float last = -1.0f;
        for (size_t frame = 0; frame < c.alphas.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            for (Rgba& t : input.texels) t = grey(1.0f, c.alphas[frame]);
            kx::test::uploadTexture(inputTexture, input.width, input.height,
                                    model::toFloats(input));
            mask_.run(frameFor(field), inputTexture, 0.0f, 0.12f, c.amin);

            Image expected = unsmoothedModel(input, field, 1, 1, 0.0f, 0.12f);
            for (size_t i = 0; i < expected.texels.size(); ++i)
                expected.texels[i] =
                    model::smoothTexel(expected.texels[i], previous.texels[i], c.amin, warmUp < 1);
            if (warmUp > 0) --warmUp;
            const std::vector<float> gpu = kx::test::readTarget(mask_.field());
            expectImageNear(gpu, expected, kFieldTolerance, "field");
            previous = expected;
            last = gpu[0];
        }
        EXPECT_NEAR(last, c.expectedLast, kFieldTolerance);
    }
}

TEST_F(MaskFieldTest, ReallocationRestartsTheWarmUp) {
    ASSERT_TRUE(mask_.allocate({8, 4}));
    Image input(32, 8);
    const GLuint inputTexture = texture(input);
    auto frameWithAlpha = [&](Size field, float alpha) {
        for (Rgba& t : input.texels) t = grey(1.0f, alpha);
        kx::test::uploadTexture(inputTexture, input.width, input.height, model::toFloats(input));
        mask_.run(frameFor(field), inputTexture, 0.0f, 0.12f, 0.28f);
        return kx::test::readTarget(mask_.field())[0];
    };
    for (int i = 0; i < 3; ++i) frameWithAlpha({8, 4}, 0.5f);
    EXPECT_NEAR(frameWithAlpha({8, 4}, 0.55f), 0.514f, kFieldTolerance);

    ASSERT_TRUE(mask_.allocate({16, 4}));
    EXPECT_NEAR(frameWithAlpha({16, 4}, 0.5f), 0.5f, kFieldTolerance);
    EXPECT_NEAR(frameWithAlpha({16, 4}, 0.55f), 0.55f, kFieldTolerance);  // still warming up
    EXPECT_NEAR(frameWithAlpha({16, 4}, 0.5f), 0.536f, kFieldTolerance);  // smoothed again
}

// ---------------------------------------------------------------------------------------------
// GL state and lifetime

TEST_F(MaskFieldTest, RunLeavesTheCallersBindingsAsTheyWere) {
    const Size field{8, 4};
    ASSERT_TRUE(mask_.allocate(field));
    const GLuint inputTexture = texture(Image(16, 8, grey(0.5f)));
    const GLuint unit0 = texture(Image(1, 1)), unit1 = texture(Image(1, 1));
    ffglex::RenderTarget host;
    ASSERT_TRUE(host.Create(4, 4, GL_RGBA8));
    ffglex::Shader hostProgram;
    ASSERT_TRUE(hostProgram.Compile(kx::passVertexText(),
                                    "#version 410 core\nout vec4 fragColor;\n"
                                    "void main() { fragColor = vec4(1.0); }\n"));
    {
        ffglex::ScopedShaderBinding program(hostProgram.GetGLID());
        ffglex::ScopedFBOBinding framebuffer(host.GetFBO());
        ffglex::ScopedViewport viewport(1, 2, 3, 2);
        ffglex::ScopedTextureBinding t0(0, unit0), t1(1, unit1);
        ffglex::ScopedActiveTexture active(GL_TEXTURE3);
        mask_.run(frameFor(field), inputTexture, 0.0f, 0.12f, 0.5f);

        GLint value = 0, viewportNow[4] = {};
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(GLuint(value), host.GetFBO());
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(GLuint(value), host.GetFBO());
        glGetIntegerv(GL_VIEWPORT, viewportNow);
        EXPECT_EQ(viewportNow[0], 1);
        EXPECT_EQ(viewportNow[2], 3);
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        EXPECT_EQ(GLuint(value), hostProgram.GetGLID());
        glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
        EXPECT_EQ(value, GL_TEXTURE3);
        for (auto [unit, texture] : {std::pair{0u, unit0}, std::pair{1u, unit1}}) {
            ffglex::ScopedActiveTexture look(GL_TEXTURE0 + unit);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
            EXPECT_EQ(GLuint(value), texture) << "unit " << unit;
        }
    }
    hostProgram.FreeGLResources();
    host.Release();
}

TEST_F(MaskFieldTest, ReleaseLeavesNoTargetOrProgram) {
    ASSERT_TRUE(mask_.allocate({8, 4}));
    const GLuint field = mask_.field().GetTextureID();
    const GLuint work = mask_.unsmoothed().GetTextureID();
    ASSERT_TRUE(mask_.targetsReady());
    mask_.releaseTargets();
    EXPECT_FALSE(mask_.targetsReady());
    EXPECT_EQ(glIsTexture(field), GL_FALSE);
    EXPECT_EQ(glIsTexture(work), GL_FALSE);

    // The three programs are this test's only users, so releasing drops their three records.
    auto& registry = kx::ProgramRegistry::instance();
    const size_t records = registry.recordCount();
    mask_.releasePrograms();
    EXPECT_EQ(registry.recordCount(), records - 3);
}

// A texture too large for GL cannot be made: allocate reports it and leaves nothing behind.
TEST_F(MaskFieldTest, FailedAllocationLeavesNoTargets) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    EXPECT_FALSE(mask_.allocate({maxSize + 1, 4}));
    EXPECT_FALSE(mask_.targetsReady());
    EXPECT_FALSE(mask_.allocate({0, 0}));
    EXPECT_FALSE(mask_.targetsReady());
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace
