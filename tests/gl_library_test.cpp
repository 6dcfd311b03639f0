// The common shader library on real GL. A probe program joins the library exactly as an effect
// program does (header, parameter uniforms, defines, globals, guarded maths, rewritten library)
// and shows one GLSL expression per pixel of a small float target; the read-back is compared
// with the CPU models of tests/models or with the values the library promises.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ffgl/qs_plugin.h"
#include "ffgl/render_target.h"
#include "ffgl/scoped_bindings.h"
#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"
#include "framework/shader_assembly.h"
#include "models/library_model.h"
#include "shaders/library.h"
#include "support/gl_fixture.h"

namespace kx::model {
std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
}  // namespace kx::model

namespace {

using kx::model::Rgb;
using kx::model::Rgba;

Rgba all(float v) {
    return {v, v, v, v};
}
Rgba withAlpha(Rgb c, float a) {
    return {c.r, c.g, c.b, a};
}

bool near(const Rgba& got, const Rgba& want, float tolerance) {
    return std::fabs(got.r - want.r) <= tolerance && std::fabs(got.g - want.g) <= tolerance &&
           std::fabs(got.b - want.b) <= tolerance && std::fabs(got.a - want.a) <= tolerance;
}

// A GLSL float literal. GLSL has none for NaN or infinity: those become calls of the probe's
// run-time generators.
std::string glsl(float v) {
    if (std::isnan(v)) return "probeNaN()";
    if (std::isinf(v)) return v > 0 ? "probeInf()" : "-probeInf()";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    std::string literal = text;
    if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
    return literal;
}
std::string glsl(Rgb c) {
    return "vec3( " + glsl(c.r) + ", " + glsl(c.g) + ", " + glsl(c.b) + " )";
}
std::string glsl(Rgba c) {
    return "vec4( " + glsl(c.r) + ", " + glsl(c.g) + ", " + glsl(c.b) + ", " + glsl(c.a) + " )";
}

// Declarations every probe gets after the library. probeZero is 0.0, but only at run time, so
// the compiler cannot fold a guarded call or a NaN away.
constexpr const char* kProbeUtilities = R"(
uniform float probeZero;
uniform vec2 probeSize;
float probeNaN() { return probeZero / probeZero; }
float probeInf() { return 1.0 / probeZero; }
)";

// The parameter uniforms that the library reads.
constexpr const char* kLibraryParameters[] = {"Scope", "Mask_Source", "Luma_Key", "Inertia"};

std::string probeProgram(const std::string& probeBody) {
    std::string text = ffglqs::Plugin::FragmentHeader();
    for (const char* name : kLibraryParameters)
        text += "uniform float " + std::string(name) + ";\n";
    text += kx::defineBlock({});
    text += kx::globalsBlock();
    text += kx::safeMathBlock();
    text += kx::rewriteBuiltins(std::string(kx::commonLibraryText()) + kProbeUtilities + probeBody);
    return text;
}

struct ExpressionCase {
    std::string expression;  // GLSL giving a vec4, or a float shown in all four channels
    Rgba want;
};

class LibraryTest : public kx::test::GlTest {
protected:
    void TearDown() override { releaseAll(); }

    // Every GL object the probe made: program, quad, target and textures.
    void releaseAll() {
        program_.FreeGLResources();
        quad_.Release();
        target_.Release();
        for (const Binding& binding : bindings_) glDeleteTextures(1, &binding.texture);
        bindings_.clear();
    }

    // Pixel k of a one-row target shows cases[k].
    void buildCases(const std::vector<std::string>& cases, const std::string& helpers = "") {
        std::string body = helpers + "\nvec4 probeCase( int k )\n{\n";
        for (size_t k = 0; k < cases.size(); ++k)
            body += "    if( k == " + std::to_string(k) + " ) return vec4( " + cases[k] + " );\n";
        body += "    return vec4( -7.0 );\n}\n";
        body += "void main() { fragColor = probeCase( int( gl_FragCoord.x ) ); }\n";
        build(probeProgram(body));
    }
    void buildCases(const std::vector<ExpressionCase>& cases, const std::string& helpers = "") {
        std::vector<std::string> expressions;
        for (const ExpressionCase& c : cases) expressions.push_back(c.expression);
        buildCases(expressions, helpers);
    }

    // Every pixel shows `expression`, which may read probeUV, the pixel's centre in 0..1.
    void buildGrid(const std::string& expression, const std::string& helpers = "") {
        build(probeProgram(helpers +
                           "\nvec2 probeUV;\nvoid main()\n{\n"
                           "    probeUV = gl_FragCoord.xy / probeSize;\n"
                           "    fragColor = vec4( " +
                           expression + " );\n}\n"));
    }

    // Compiles a complete fragment program with the effect's vertex stage. Defaults: a picture
    // that fills its texture, a 64 x 64 resolution.
    void build(const std::string& fragment) {
        ASSERT_TRUE(program_.Compile(ffglqs::Plugin::MainVertexText(), fragment));
        ASSERT_TRUE(quad_.IsReady() || quad_.Initialise());
        set("probeZero", 0.0f);
        set("maxUV", 1.0f, 1.0f);
        set("resolution", 64.0f, 64.0f);
    }

    void set(const char* name, float v) {
        ffglex::ScopedShaderBinding bound(program_.GetGLID());
        program_.Set(name, v);
    }
    void set(const char* name, float x, float y) {
        ffglex::ScopedShaderBinding bound(program_.GetGLID());
        program_.Set(name, x, y);
    }
    void set(const char* name, float x, float y, float z, float w) {
        ffglex::ScopedShaderBinding bound(program_.GetGLID());
        program_.Set(name, x, y, z, w);
    }
    void set(const char* name, int v) {
        ffglex::ScopedShaderBinding bound(program_.GetGLID());
        program_.Set(name, v);
    }
    // A width x height RGBA32F texture (rows from the bottom), bound on `unit` for every draw
    // and sampled through `sampler`.
    void bindTexture(const char* sampler, GLuint unit, int width, int height,
                     const std::vector<Rgba>& texels, GLint filter = GL_NEAREST) {
        ASSERT_EQ(texels.size(), static_cast<size_t>(width * height));
        GLuint texture = 0;
        glGenTextures(1, &texture);
        {
            ffglex::ScopedTextureBinding bound(unit, texture);
            ffglex::ScopedActiveTexture active(GL_TEXTURE0 + unit);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT,
                         texels.data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        }
        bindings_.push_back({unit, texture});
        set(sampler, static_cast<int>(unit));
    }

    // Draws the probe into a width x height float target and reads every pixel back, rows from
    // the bottom.
    std::vector<Rgba> draw(int width, int height = 1) {
        std::vector<Rgba> pixels(static_cast<size_t>(width * height), all(-9.0f));
        if (!target_.Create(width, height, GL_RGBA32F)) {
            ADD_FAILURE() << "no " << width << " x " << height << " float target";
            return pixels;
        }
        set("probeSize", static_cast<float>(width), static_cast<float>(height));
        {
            std::vector<std::unique_ptr<ffglex::ScopedTextureBinding>> textures;
            for (const Binding& binding : bindings_)
                textures.push_back(
                    std::make_unique<ffglex::ScopedTextureBinding>(binding.unit, binding.texture));
            ffglex::ScopedFBOBinding framebuffer(target_.GetFBO());
            ffglex::ScopedViewport viewport(0, 0, width, height);
            ffglex::ScopedShaderBinding bound(program_.GetGLID());
            quad_.Draw();
            ffglex::ScopedPackAlignment alignment(4);
            glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
        }
        return pixels;
    }

    // Builds, draws and compares a table of cases.
    void expectCases(const std::vector<ExpressionCase>& cases, float tolerance,
                     const std::string& helpers = "") {
        buildCases(cases, helpers);
        if (HasFatalFailure()) return;
        const std::vector<Rgba> got = draw(static_cast<int>(cases.size()));
        for (size_t k = 0; k < cases.size(); ++k)
            EXPECT_TRUE(near(got[k], cases[k].want, tolerance))
                << cases[k].expression << "\n  got " << got[k] << "\n want " << cases[k].want;
    }

private:
    struct Binding {
        GLuint unit;
        GLuint texture;
    };
    ffglex::Shader program_;
    ffglex::ScreenQuad quad_;
    ffglex::RenderTarget target_;
    std::vector<Binding> bindings_;
};

// ---------------------------------------------------------------------------------------------
// Guarded maths, reached through the rewriting of plain built-in calls.

TEST_F(LibraryTest, GuardedBuiltinsGiveFiniteValuesAtTheirEdges) {
    const float quarterPi = 0.785398163f;
    expectCases(
        {
            // Equal edges: a step at the edge.
            {"smoothstep( 0.5, 0.5, 0.4 + probeZero )", all(0.0f)},
            {"smoothstep( 0.5, 0.5, 0.5 + probeZero )", all(1.0f)},
            {"smoothstep( 0.5, 0.5, 0.6 + probeZero )", all(1.0f)},
            {"vec4( smoothstep( vec3( 0.5 ), vec3( 0.5 ), vec3( 0.4, 0.5, 0.6 ) + probeZero ), 0.0 "
             ")",
             {0.0f, 1.0f, 1.0f, 0.0f}},
            {"smoothstep( 0.2, 0.6, 0.3 + probeZero )",
             all(kx::model::smoothstepGuarded(0.2f, 0.6f, 0.3f))},
            // A zero vector has no direction: vec3 faces the viewer, vec2 stays zero.
            {"vec4( normalize( vec3( probeZero ) ), 0.0 )", {0.0f, 0.0f, 1.0f, 0.0f}},
            {"vec4( normalize( vec2( probeZero ) ), 0.5, 0.5 )", {0.0f, 0.0f, 0.5f, 0.5f}},
            {"vec4( normalize( vec3( 3.0, 0.0, 4.0 ) + probeZero ), 0.0 )",
             {0.6f, 0.0f, 0.8f, 0.0f}},
            {"atan( probeZero, probeZero )", all(0.0f)},
            {"atan( 1.0 + probeZero, 1.0 )", all(quarterPi)},
            {"sqrt( probeZero - 1.0 )", all(0.0f)},
            {"pow( probeZero - 1.0, 2.0 )", all(0.0f)},
        },
        1e-5f);  // the driver's atan is an approximation good to a few 1e-6
}

// ---------------------------------------------------------------------------------------------
// Output functions.

TEST_F(LibraryTest, SafePMRemovesNonFiniteValuesAndKeepsRgbAtOrBelowAlpha) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const std::vector<Rgba> inputs = {
        {nan, 0.5f, 0.5f, 1.0f},  {0.2f, 0.2f, 0.2f, inf},   {0.2f, -inf, 0.2f, 0.5f},
        {0.8f, 0.2f, 0.5f, 0.4f}, {1.5f, -0.2f, 0.3f, 2.0f}, {0.5f, 0.5f, 0.5f, -1.0f},
        {0.1f, 0.2f, 0.3f, 0.6f},
    };
    // Case 0 shows the generators themselves: the driver must really produce NaN and infinity
    // for the guard cases to mean anything.
    std::vector<ExpressionCase> cases = {{"vec4( probeNaN(), probeInf(), -probeInf(), 0.0 )", {}}};
    for (const Rgba& in : inputs)
        cases.push_back({"safePM( " + glsl(in) + " )", kx::model::safePM(in)});

    buildCases(cases);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Rgba> got = draw(static_cast<int>(cases.size()));
    ASSERT_TRUE(std::isnan(got[0].r) && std::isinf(got[0].g) && got[0].g > 0 &&
                std::isinf(got[0].b) && got[0].b < 0)
        << "the driver folded the NaN or infinity generators away: " << got[0];
    for (size_t k = 1; k < cases.size(); ++k)
        EXPECT_TRUE(near(got[k], cases[k].want, 1e-6f))
            << cases[k].expression << "\n  got " << got[k] << "\n want " << cases[k].want;
}

TEST_F(LibraryTest, OutPMClampsCoverageAndColourBeforeMultiplying) {
    struct Input {
        Rgb colour;
        float alpha;
    };
    const Input inputs[] = {
        {{0.5f, 0.25f, 1.0f}, 1.5f},
        {{0.5f, 0.5f, 0.5f}, -0.5f},
        {{2.0f, -1.0f, 0.5f}, 0.5f},
        {{0.2f, 0.4f, 0.6f}, 0.75f},
    };
    std::vector<ExpressionCase> cases;
    for (const Input& in : inputs)
        cases.push_back({"outPM( " + glsl(in.colour) + ", " + glsl(in.alpha) + " )",
                         kx::model::outPM(in.colour, in.alpha)});
    expectCases(cases, 1e-6f);
}

TEST_F(LibraryTest, Grad4HoldsItsEndStopsAndBlendsBetweenStops) {
    const Rgb a{1.0f, 0.0f, 0.0f}, b{0.0f, 1.0f, 0.0f}, c{0.0f, 0.0f, 1.0f}, d{1.0f, 1.0f, 1.0f};
    const std::string stops = glsl(a) + ", " + glsl(b) + ", " + glsl(c) + ", " + glsl(d);
    std::vector<ExpressionCase> cases;
    for (float t : {-0.5f, 0.0f, 1.0f / 6.0f, 1.0f / 3.0f, 0.5f, 5.0f / 6.0f, 1.0f, 1.5f})
        cases.push_back({"vec4( grad4( " + glsl(t) + ", " + stops + " ), 1.0 )",
                         withAlpha(kx::model::grad4(t, a, b, c, d), 1.0f)});
    // The ends, independently of the model: a below 0, d above 1.
    cases.push_back({"vec4( grad4( -3.0, " + stops + " ), 1.0 )", withAlpha(a, 1.0f)});
    cases.push_back({"vec4( grad4( 4.0, " + stops + " ), 1.0 )", withAlpha(d, 1.0f)});
    expectCases(cases, 1e-6f);
}

TEST_F(LibraryTest, HudOverLaysAPremultipliedOverlayOntoStraightColour) {
    struct Input {
        Rgb colour;
        float alpha;
        Rgba hud;
    };
    const Input inputs[] = {
        {{0.2f, 0.4f, 0.6f}, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},    // nothing anywhere: unchanged
        {{0.2f, 0.4f, 0.6f}, 0.5f, {0.3f, 0.1f, 0.0f, 0.4f}},    // soft overlay on soft colour
        {{0.2f, 0.4f, 0.6f}, 0.0f, {0.25f, 0.1f, 0.05f, 0.5f}},  // overlay on transparency
        {{0.2f, 0.4f, 0.6f}, 1.0f, {0.5f, 0.5f, 0.5f, 1.0f}},    // opaque overlay
    };
    std::vector<ExpressionCase> cases;
    for (const Input& in : inputs) {
        Rgb colour = in.colour;
        float alpha = in.alpha;
        kx::model::hudOver(colour, alpha, in.hud);
        cases.push_back(
            {"hudProbe( " + glsl(in.colour) + ", " + glsl(in.alpha) + ", " + glsl(in.hud) + " )",
             withAlpha(colour, alpha)});
    }
    // The case with both alphas 0, stated directly as well.
    EXPECT_TRUE(near(cases[0].want, {0.2f, 0.4f, 0.6f, 0.0f}, 0.0f));
    expectCases(cases, 1e-6f,
                "vec4 hudProbe( vec3 col, float alpha, vec4 hud )\n"
                "{\n    hudOver( col, alpha, hud );\n    return vec4( col, alpha );\n}\n");
}

// ---------------------------------------------------------------------------------------------
// Hashes.

// The inputs lie in 0..1, where the hash is well conditioned: fract(p * 0.1031) stays below
// 0.11, the sum added to p3 below 8 and the final product (p3.x + p3.y) * p3.z below 100, whose
// float ulp is under 1e-5. A tolerance of 1e-4 leaves room for GPU and CPU rounding while a wrong
// constant or swizzle moves the result by far more. Negative or larger inputs bring p3 close to 1
// and the product into the thousands, where the last fract keeps only three decimals and two
// correct float implementations already disagree beyond 1e-4.
TEST_F(LibraryTest, Hash21MatchesTheModel) {
    const float points[][2] = {{0.25f, 0.5f}, {0.5f, 0.125f}, {0.8f, 0.3f},
                               {0.1f, 0.7f},  {0.6f, 0.6f},   {0.05f, 0.9f}};
    std::vector<ExpressionCase> cases;
    for (const auto& p : points)
        cases.push_back({"hash21( vec2( " + glsl(p[0]) + ", " + glsl(p[1]) + " ) )",
                         all(kx::model::hash21(p[0], p[1]))});
    expectCases(cases, 1e-4f);
}

// ---------------------------------------------------------------------------------------------
// Input access. The input texture is 4 x 4 with the picture in its lower-left 2 x 2 texels, as
// a host hands over a picture inside a larger texture; texels outside the picture are magenta,
// so any read there shows.

class LibraryInputTest : public LibraryTest {
protected:
    // Premultiplied picture texels, (0,0) (1,0) (0,1) (1,1).
    const std::vector<Rgba> picture_ = {
        {0.25f, 0.1f, 0.05f, 0.5f},          // ordinary
        {0.3f, 0.3f, 0.3f, 0.0f},            // colour without coverage
        {0.5e-4f, 0.5e-4f, 0.5e-4f, 1e-4f},  // coverage at the threshold
        {1e-4f, 0.5e-4f, 0.25e-4f, 2e-4f},   // just above it
    };
    static std::string texelCentre(int i) {
        return "vec2( " + glsl((i % 2 + 0.5f) / 2.0f) + ", " + glsl((i / 2 + 0.5f) / 2.0f) + " )";
    }
    void bindInput() {
        const Rgba outside{1.0f, 0.0f, 1.0f, 1.0f};
        std::vector<Rgba> texels(16, outside);
        texels[0] = picture_[0];
        texels[1] = picture_[1];
        texels[4] = picture_[2];
        texels[5] = picture_[3];
        bindTexture("inputTexture", 0, 4, 4, texels);
        set("maxUV", 0.5f, 0.5f);
    }
};

TEST_F(LibraryInputTest, SrcRGBIsBlackWhereCoverageIsAtOrBelowTheThreshold) {
    std::vector<ExpressionCase> cases = {
        {"vec4( srcRGB( " + texelCentre(0) + " ), 1.0 )", {0.5f, 0.2f, 0.1f, 1.0f}},
        {"vec4( srcRGB( " + texelCentre(1) + " ), 1.0 )", {0.0f, 0.0f, 0.0f, 1.0f}},
        {"vec4( srcRGB( " + texelCentre(2) + " ), 1.0 )", {0.0f, 0.0f, 0.0f, 1.0f}},
        {"vec4( srcRGB( " + texelCentre(3) + " ), 1.0 )", {0.5f, 0.25f, 0.125f, 1.0f}},
        // srcPM reads the picture at uv * maxUV; outside 0..1 it repeats the picture's edge.
        {"srcPM( " + texelCentre(3) + " )", picture_[3]},
        {"vec4( srcRGB( vec2( -0.5, 0.25 ) ), 1.0 )", {0.5f, 0.2f, 0.1f, 1.0f}},
    };
    buildCases(cases);
    ASSERT_FALSE(HasFatalFailure());
    bindInput();
    const std::vector<Rgba> got = draw(static_cast<int>(cases.size()));
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_TRUE(near(got[k], cases[k].want, 1e-6f))
            << cases[k].expression << "\n  got " << got[k] << "\n want " << cases[k].want;
}

TEST_F(LibraryInputTest, MaskAtFollowsScopeAndMaskSource) {
    struct Setting {
        const char* name;
        float scope, maskSource;
    };
    const float level = 0.3f;
    const Setting settings[] = {
        {"Full Frame: everything, transparent pixels included", 0.0f, 0.0f},
        {"Person, alpha", 1.0f, 0.0f},
        {"Person, luma key", 1.0f, 1.0f},
    };
    std::vector<std::string> cases;
    for (int i = 0; i < 4; ++i) cases.push_back("maskAt( " + texelCentre(i) + " )");
    buildCases(cases);
    ASSERT_FALSE(HasFatalFailure());
    bindInput();
    set("Luma_Key", level);
    for (const Setting& setting : settings) {
        set("Scope", setting.scope);
        set("Mask_Source", setting.maskSource);
        const std::vector<Rgba> got = draw(4);
        for (int i = 0; i < 4; ++i) {
            const Rgba& pm = picture_[static_cast<size_t>(i)];
            const float want = setting.scope < 0.5f        ? 1.0f
                               : setting.maskSource < 0.5f ? pm.a
                                                           : kx::model::lumaKeyMask(pm, level);
            EXPECT_NEAR(got[static_cast<size_t>(i)].r, want, 1e-5f)
                << setting.name << ", picture texel " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Memory accessors.

TEST_F(LibraryTest, StateCellAndPreCellFetchTheTexelUnderTheirPoint) {
    // 3 x 2 texels, each distinct; linear filtering would blend them if the fetch filtered.
    const int width = 3, height = 2;
    std::vector<Rgba> texels;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            texels.push_back({float(i), float(j), float(10 + i + width * j), 1.0f});
    auto texel = [&](int i, int j) { return texels[static_cast<size_t>(i + width * j)]; };

    const std::vector<ExpressionCase> cases = {
        {"stateCell( vec2( 1.0 ) )", texel(2, 1)},  // the last texel, not one beyond
        {"stateCell( vec2( 0.0 ) )", texel(0, 0)},
        {"stateCell( vec2( 0.5, 0.25 ) )", texel(1, 0)},
        {"stateCell( vec2( 0.99, 0.51 ) )", texel(2, 1)},
        {"stateCell( vec2( 1.7, -0.3 ) )", texel(2, 0)},  // outside: the edge texel
        {"preCell( vec2( 1.0 ) )", texel(2, 1)},
    };
    buildCases(cases);
    ASSERT_FALSE(HasFatalFailure());
    bindTexture("stateTex", 8, width, height, texels, GL_LINEAR);
    bindTexture("preTex", 4, width, height, texels, GL_LINEAR);
    const std::vector<Rgba> got = draw(static_cast<int>(cases.size()));
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_TRUE(near(got[k], cases[k].want, 0.0f))
            << cases[k].expression << "\n  got " << got[k] << "\n want " << cases[k].want;
}

// ---------------------------------------------------------------------------------------------
// Coordinates.

TEST_F(LibraryTest, AspectAndPixelSizeStayFiniteForAZeroHeightTarget) {
    buildCases(std::vector<std::string>{"vec4( ASPECT(), PX(), toP( vec2( 0.5, 0.25 ) ) )"});
    ASSERT_FALSE(HasFatalFailure());
    struct Size {
        float width, height;
        Rgba want;
    };
    const Size sizes[] = {
        {320.0f, 180.0f, {320.0f / 180.0f, 1.0f / 180.0f, 0.5f * 320.0f / 180.0f, 0.25f}},
        {0.0f, 0.0f, {0.0f, 1.0f, 0.0f, 0.25f}},
        {64.0f, 0.0f, {64.0f, 1.0f, 32.0f, 0.25f}},
    };
    for (const Size& size : sizes) {
        set("resolution", size.width, size.height);
        const Rgba got = draw(1)[0];
        EXPECT_TRUE(near(got, size.want, 1e-5f))
            << size.width << " x " << size.height << ": got " << got << ", want " << size.want;
    }
}

// ---------------------------------------------------------------------------------------------
// Studio lighting.

// A 4 x 4 mask field: flat (subject everywhere, even luma) or sloped (mask and blurs rising to
// the right, luma rising upwards).
std::vector<Rgba> flatField() {
    return std::vector<Rgba>(16, {1.0f, 1.0f, 1.0f, 0.5f});
}
std::vector<Rgba> slopedField() {
    std::vector<Rgba> texels;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) texels.push_back({i / 3.0f, i / 3.0f, i / 3.0f, j / 3.0f});
    return texels;
}

TEST_F(LibraryTest, Vol3DLeavesColourAloneAtNoAmountAndOverAFlatField) {
    const Rgb colour{0.3f, 0.6f, 0.9f};
    const std::string c = glsl(colour);
    const Rgba unchanged = withAlpha(colour, 1.0f);

    // No amount: bit for bit, even where the field has relief.
    buildCases(std::vector<std::string>{
        "vec4( vol3D( " + c + ", vec2( 0.5 ), 0.001 ), 1.0 )",
        "vec4( vol3D( " + c + ", vec2( 0.5 ), 0.0 ), 1.0 )",
        "vec4( vol3D( " + c + ", vec2( 0.5 ), -1.0 ), 1.0 )",
        // The same field does light the colour at full amount, so the cases above are not
        // unchanged merely because the field is ignored.
        "vec4( vol3D( " + c + ", vec2( 0.5 ), 1.0 ), 1.0 )",
    });
    ASSERT_FALSE(HasFatalFailure());
    set("fieldTexel", 0.25f, 0.25f);
    bindTexture("maskField", 1, 4, 4, slopedField(), GL_LINEAR);
    std::vector<Rgba> got = draw(4);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(near(got[k], unchanged, 0.0f)) << "case " << k << ": " << got[k];
    EXPECT_FALSE(near(got[3], unchanged, 0.01f)) << "sloped field at full amount: " << got[3];
    releaseAll();

    // Flat field: dif 1, rim 0, specular 0, occlusion 1 at any amount.
    const std::vector<ExpressionCase> flat = {
        {"field( vec2( 0.5 ) )", {1.0f, 1.0f, 1.0f, 0.5f}},  // the field really is bound
        {"vec4( vol3D( " + c + ", vec2( 0.5 ), 1.0 ), 1.0 )", unchanged},
        {"vec4( vol3D( " + c + ", vec2( 0.3, 0.7 ), 0.5 ), 1.0 )", unchanged},
        {"vol3DPM( vec4( 0.15, 0.3, 0.45, 0.5 ), vec2( 0.5 ), 1.0 )", {0.15f, 0.3f, 0.45f, 0.5f}},
        {"vol3DPM( vec4( 0.0 ), vec2( 0.5 ), 1.0 )", all(0.0f)},  // transparent stays so
    };
    buildCases(flat);
    ASSERT_FALSE(HasFatalFailure());
    set("fieldTexel", 0.25f, 0.25f);
    bindTexture("maskField", 1, 4, 4, flatField(), GL_LINEAR);
    got = draw(static_cast<int>(flat.size()));
    for (size_t k = 0; k < flat.size(); ++k)
        EXPECT_TRUE(near(got[k], flat[k].want, 1e-5f))
            << flat[k].expression << "\n  got " << got[k] << "\n want " << flat[k].want;
}

// make3DPM's vivid extrapolation and the outline tube's highlights reach past 0..1 and past
// alpha; what it returns must still be a valid premultiplied colour, since it is the last
// colour of the effect program.
TEST_F(LibraryTest, Make3DPMReturnsValidPremultipliedColourAroundASubject) {
    // A round subject in a 32 x 32 field: a crisp mask, a small and a wide blur.
    const int n = 32;
    std::vector<Rgba> field;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float d = std::hypot((i + 0.5f) / n - 0.5f, (j + 0.5f) / n - 0.5f);
            auto fall = [d](float from, float to) {
                return 1.0f - kx::model::smoothstepGuarded(from, to, d);
            };
            field.push_back({fall(0.28f, 0.3f), fall(0.22f, 0.36f), fall(0.1f, 0.45f), 0.3f + d});
        }
    buildGrid("make3DPM( probeFx, probeUV, 0.9, 0.6, 0.7 )", "uniform vec4 probeFx;\n");
    ASSERT_FALSE(HasFatalFailure());
    set("resolution", float(n), float(n));
    set("fieldTexel", 1.0f / n, 1.0f / n);
    bindTexture("maskField", 1, n, n, field, GL_LINEAR);
    bindTexture("physField", 5, 1, 1, {all(0.0f)});
    bindTexture("inputTexture", 0, 1, 1, {{0.5f, 0.5f, 0.5f, 1.0f}});

    const Rgba effectColours[] = {
        {1.0f, 1.0f, 1.0f, 1.0f},  {0.95f, 0.05f, 0.0f, 1.0f}, {0.0f, 0.1f, 0.9f, 1.0f},
        {0.3f, 0.2f, 0.05f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Rgba& fx : effectColours) {
        set("probeFx", fx.r, fx.g, fx.b, fx.a);
        const std::vector<Rgba> got = draw(n, n);
        int invalid = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            const Rgba& p = got[k];
            const bool valid = std::isfinite(p.r + p.g + p.b + p.a) && p.a >= 0.0f && p.a <= 1.0f &&
                               p.r >= 0.0f && p.g >= 0.0f && p.b >= 0.0f && p.r <= p.a &&
                               p.g <= p.a && p.b <= p.a;
            if (!valid && invalid++ < 3)
                ADD_FAILURE() << "effect colour " << fx << ", pixel (" << k % n << ", " << k / n
                              << "): " << p;
        }
        EXPECT_EQ(invalid, 0) << "effect colour " << fx;
    }
}

}  // namespace
