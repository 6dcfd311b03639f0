// The main program's variants leave out code that the frame's parameter values switch off
// ("Studio_3D" and "Volume_3D" at or below 0.001, "Inertia" at 0, the inertia source the frame
// does not use) and what the frame's state switches off (the blob network with no track). They must
// draw exactly the picture of the full program: two instances, one with variants and one drawing
// every frame with the full program, render the same moving clip into 32-bit float targets,
// compared bit for bit, for a table of settings. And no frame compiles: every variant, the debris
// programs and the copy program are built at GL initialisation, so switching debris, the lighting,
// the inertia or the render scale on and off links no program.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl/program_registry.h"
#include "support/gl_fixture.h"
#include "support/gl_test_host.h"
#include "support/moving_squares.h"
#include "support/picture_diff.h"
#include "support/render_each.h"

namespace {

using kx::test::diffBits;
using kx::test::GlTest;
using kx::test::initEach;
using kx::test::renderEach;
using kx::test::TestHost;
using kx::test::twoSquares;

enum Param : uint32_t {
    kVolume3D = 11,
    kStudio3D = 13,
    kDebris = 14,
    kMaterial = 17,
    kInertia = 19,
    kScope = 20,
    kMaskSource = 21,
    kRenderScale = 23,
};

class Probe : public PIXO_Nexara {
public:
    using FXBase::UseProgramVariants;
    GLuint drawnWith() { return EffectShader().GetGLID(); }
    GLuint fullProgram() { return MainShader().GetGLID(); }
    size_t tracked() const { return Tracker().tracks().size(); }
};

struct Setting {
    const char* what;
    std::vector<std::pair<Param, float>> values;
    int width = 96, height = 54;
};

// Names the case in the test run and in ctest's list, instead of a dump of its bytes.
void PrintTo(const Setting& s, std::ostream* os) {
    *os << s.what << " at " << s.width << "x" << s.height;
}

class MainVariants : public GlTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(MainVariants, DrawTheFullProgramsPictureBitForBit) {
    const Setting& s = GetParam();
    Probe variants, full;
    full.UseProgramVariants(false);
    ASSERT_TRUE(initEach({&variants, &full}, s.values, s.width, s.height));
    TestHost host(s.width, s.height, 0, 0, GL_RGBA32F);
    // A few frames: the fields and the tracker get going; two at the largest size (slow here).
    const int frames = s.width * s.height > 1000000 ? 2 : 6;
    int withBlobs = 0;
    std::set<GLuint> programs;
    for (int i = 0; i < frames; ++i) {
        host.show(twoSquares(s.width, s.height, i));
        const auto out = renderEach(host, {&variants, &full}, i / 30.0);
        ASSERT_EQ(out.size(), 2u) << s.what << ", frame " << i;
        EXPECT_NE(variants.drawnWith(), variants.fullProgram()) << "a variant drew";
        EXPECT_EQ(variants.tracked(), full.tracked()) << s.what << ", frame " << i;
        withBlobs += variants.tracked() > 0 ? 1 : 0;
        programs.insert(variants.drawnWith());
        EXPECT_EQ(full.drawnWith(), full.fullProgram());
        ASSERT_EQ(out[0].size(), out[1].size());
        const auto diff = diffBits(out[0], out[1], s.width, "variants", "full");
        EXPECT_EQ(diff.values, 0u) << s.what << ", frame " << i << ": " << diff.first;
    }
    // The first frames have no track yet (the read-back is a frame behind), later ones have
    // the squares: both the variant without the blob network and the one with it drew.
    if (frames >= 6) {
        EXPECT_GT(withBlobs, 0) << s.what;
        EXPECT_LT(withBlobs, frames) << s.what;
        EXPECT_EQ(programs.size(), 2u) << s.what << ": one variant without blobs, one with";
    }
    variants.DeInitGL();
    full.DeInitGL();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MainVariants,
    ::testing::Values(
        Setting{"defaults", {}},
        Setting{"lighting at the switch-off edge", {{kStudio3D, 0.001f}, {kVolume3D, 0.001f}}},
        Setting{"Inertia 0", {{kInertia, 0.0f}}},
        Setting{"lighting on", {{kStudio3D, 0.6f}, {kVolume3D, 0.8f}}},
        Setting{"Studio_3D alone, person scope",
                {{kStudio3D, 1.0f}, {kScope, 1.0f}, {kMaskSource, 1.0f}}},
        Setting{"Volume_3D alone, half scale", {{kVolume3D, 1.0f}, {kRenderScale, 3.0f}}},
        Setting{"debris on",
                {{kMaterial, 9.0f}, {kDebris, 1.0f}, {kScope, 1.0f}, {kMaskSource, 1.0f}}},
        // Above 4,000,000 pixels the frame reads the once-per-frame inertia field.
        Setting{"inertia field", {{kRenderScale, 1.0f}}, 2050, 1952}),
    [](const auto& test) {
        std::string name;
        for (char c : std::string(test.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

class NoCompile : public GlTest {};

TEST_F(NoCompile, WhenAParameterChanges) {
    Probe effect;
    effect.ApplyDefaults();
    ASSERT_EQ(effect.InitGL({0, 0, 64, 36}), ffgl::kSuccess);
    TestHost host(64, 36);
    auto& registry = kx::ProgramRegistry::instance();
    const uint64_t before = registry.linkCount();
    const std::vector<std::pair<Param, float>> changes = {
        {kMaterial, 9.0f}, {kScope, 1.0f},    {kMaskSource, 1.0f},  {kStudio3D, 0.7f},
        {kVolume3D, 0.5f}, {kInertia, 0.0f},  {kRenderScale, 3.0f}, {kMaterial, 2.0f},
        {kInertia, 1.5f},  {kStudio3D, 0.0f}, {kDebris, 0.0f},      {kRenderScale, 1.0f},
        {kMaterial, 0.0f}, {kVolume3D, 0.0f},
    };
    int frame = 0, debrisFrames = 0, variantFrames = 0;
    for (const auto& [param, value] : changes) {
        effect.SetFloatParameter(param, value);
        host.show(twoSquares(64, 36, frame));
        effect.SetTime(frame++ / 30.0);
        ASSERT_EQ(host.frame(effect), ffgl::kSuccess);
        EXPECT_EQ(registry.linkCount(), before)
            << "after setting parameter " << param << " to " << value;
        debrisFrames += effect.LastFrame().debris ? 1 : 0;
        variantFrames += effect.drawnWith() != effect.fullProgram() ? 1 : 0;
    }
    EXPECT_GT(debrisFrames, 0);
    EXPECT_EQ(variantFrames, int(changes.size()));
    effect.DeInitGL();
}

// What picks a software renderer's machine code for a draw, besides the program: for every
// sampler the program reads, the bound texture's format, whether each side is a power of two,
// whether it has more than one level, and the sampler state it is read with (a sampler object's
// when one is bound, else the texture's own); and the format of the target drawn into.
std::string drawSignature(GLuint program) {
    std::string sig;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (GLint u = 0; u < count; ++u) {
        char name[128];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(u), sizeof name, nullptr, &size, &type, name);
        if (type != GL_SAMPLER_2D && type != GL_UNSIGNED_INT_SAMPLER_2D) continue;
        GLint unit = 0, texture = 0, sampler = 0;
        glGetUniformiv(program, glGetUniformLocation(program, name), &unit);
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        GLint format = 0, w = 0, h = 0, level1 = 0;
        GLint p[6] = {};
        const GLenum names[6] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S,
                                 GL_TEXTURE_WRAP_T,     GL_TEXTURE_WRAP_R,     GL_TEXTURE_COMPARE_MODE};
        if (texture != 0) {
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
            for (int k = 0; k < 6; ++k)
                if (sampler != 0)
                    glGetSamplerParameteriv(GLuint(sampler), names[k], &p[k]);
                else
                    glGetTexParameteriv(GL_TEXTURE_2D, names[k], &p[k]);
        }
        auto pot = [](GLint n) { return n > 0 && (n & (n - 1)) == 0; };
        sig += std::string(name) + " format " + std::to_string(format) + " pot " +
               std::to_string(pot(w)) + std::to_string(pot(h)) + " levels " +
               (level1 > 0 ? "many" : "one") + " state";
        for (GLint v : p) sig += " " + std::to_string(v);
        sig += "; ";
    }
    glActiveTexture(GLenum(active));
    GLint target = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &target);
    GLint red = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &red);
    return sig + "target " + std::to_string(target) + "/" + std::to_string(red);
}

// Every quad the plug-in draws binds its vertex array just before the draw: the signature of
// each draw is taken there, by program.
std::map<GLuint, std::set<std::string>>* signatures = nullptr;
PFNGLBINDVERTEXARRAYPROC realBindVertexArray = nullptr;
void GLAPIENTRY bindVertexArrayAndNote(GLuint array) {
    realBindVertexArray(array);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (signatures && array != 0 && program != 0)
        (*signatures)[GLuint(program)].insert(drawSignature(GLuint(program)));
}

class WarmUp : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        realBindVertexArray = glBindVertexArray;
        glBindVertexArray = bindVertexArrayAndNote;
    }
    void TearDown() override {
        glBindVertexArray = realBindVertexArray;
        signatures = nullptr;
    }
};

// The warm-up draws at GL initialisation are there so that no frame makes machine code: a frame
// that draws with a program drawn at initialisation must bind what one of its warm-up draws
// bound. Outputs whose table of network tiles would have a side that is a power of two (6 x 4
// tiles at 96 x 54, 16 x 8 at 256 x 128) and the frame's own input sampler once picked other
// code. The input's size is the host's: inputs here are not powers of two, as video's are not.
TEST_F(WarmUp, EveryFrameBindsWhatAWarmUpDrawBound) {
    const struct {
        int width, height, inputWidth, inputHeight;
        std::vector<std::pair<Param, float>> values;
    } settings[] = {
        {96, 54, 96, 54, {}},
        {256, 128, 240, 135, {{kStudio3D, 0.7f}, {kVolume3D, 0.5f}}},
        {160, 90, 160, 90, {{kInertia, 0.0f}, {kRenderScale, 3.0f}}},
        {160, 90, 160, 90,
         {{kMaterial, 9.0f}, {kDebris, 1.0f}, {kScope, 1.0f}, {kMaskSource, 1.0f}}},
    };
    for (const auto& s : settings) {
        std::map<GLuint, std::set<std::string>> atInit, inFrames;
        Probe effect;
        effect.ApplyDefaults();
        for (const auto& [param, value] : s.values) effect.SetFloatParameter(param, value);
        signatures = &atInit;
        ASSERT_EQ(effect.InitGL({0, 0, uint32_t(s.width), uint32_t(s.height)}), ffgl::kSuccess);
        signatures = &inFrames;
        TestHost host(s.width, s.height, s.inputWidth, s.inputHeight);
        int withBlobs = 0;
        for (int i = 0; i < 6; ++i) {
            host.show(twoSquares(s.inputWidth, s.inputHeight, i));
            effect.SetTime(i / 30.0);
            ASSERT_EQ(host.frame(effect), ffgl::kSuccess);
            glFinish();
            withBlobs += effect.tracked() > 0 ? 1 : 0;
        }
        signatures = nullptr;
        EXPECT_GT(withBlobs, 0) << s.width << " x " << s.height;
        int checked = 0;
        for (const auto& [program, drawn] : inFrames) {
            const auto warm = atInit.find(program);
            if (warm == atInit.end()) continue;  // not drawn at initialisation
            ++checked;
            for (const std::string& sig : drawn)
                EXPECT_EQ(warm->second.count(sig), 1u)
                    << s.width << " x " << s.height << ": a frame drew program " << program
                    << " with\n  " << sig << "\nits warm-up draws bound:\n  "
                    << [&] {
                           std::string all;
                           for (const std::string& w : warm->second) all += w + "\n  ";
                           return all;
                       }();
        }
        EXPECT_GT(checked, 0) << "no frame drew a program drawn at initialisation";
        effect.DeInitGL();
    }
}

}  // namespace
