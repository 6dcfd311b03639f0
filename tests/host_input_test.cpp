// The host's input texture as hosts really make it: with GL's default wrap mode (repeat), with a
// minification filter that asks for mipmaps the texture does not have, larger than the picture
// (maxUV below 1) with its padding filled, and sRGB (the same bytes, which GL would decode on
// reading). Each gives the picture that the exact-size, clamp-to-edge RGBA8 texture gives, on a
// moving clip with something at every edge; the plug-in never changes the host's texture object.
// A host that is sRGB throughout (sRGB input and target, sRGB writes on) gets that picture too.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "support/gl_fixture.h"
#include "support/picture_diff.h"

namespace {

using kx::FfglHost;
using kx::HostFrame;

constexpr const char* kPluginPath = KX_PLUGIN_PATH;
constexpr int kW = 48, kH = 30;        // the picture
constexpr int kPadW = 61, kPadH = 37;  // the padded texture's allocated size
constexpr uint32_t kOutW = 192, kOutH = 120;
constexpr int kFrames = 8;

// Premultiplied RGBA, rows bottom first. A dim gradient, half transparent inside; an opaque band
// of its own colour along each edge, brighter at some frames than others; a bright square that
// walks from the left edge out over the right one and back in at the bottom and top.
std::vector<uint8_t> edgeClip(int frame) {
    std::vector<uint8_t> rgba(size_t{kW} * kH * 4);
    const int sx = -6 + 9 * frame, sy = -4 + 5 * frame;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            int r = 30 + x, g = 20 + y * 2, b = 60, a = 140;
            const int pulse = (frame % 3) * 40;
            if (x < 2) r = 250 - pulse, g = 40, b = 40, a = 255;                 // left: red
            if (x >= kW - 2) r = 40, g = 250 - pulse, b = 40, a = 255;           // right: green
            if (y < 2) r = 40, g = 40, b = 250 - pulse, a = 255;                 // bottom: blue
            if (y >= kH - 2) r = 230 - pulse, g = 230 - pulse, b = 40, a = 255;  // top: yellow
            if (x >= sx && x < sx + 10 && y >= sy && y < sy + 10) r = g = b = a = 255;
            uint8_t* p = &rgba[(size_t(y) * kW + x) * 4];
            p[0] = uint8_t(r * a / 255);
            p[1] = uint8_t(g * a / 255);
            p[2] = uint8_t(b * a / 255);
            p[3] = uint8_t(a);
        }
    }
    return rgba;
}

struct InputKind {
    const char* name;
    int width, height;  // allocated
    GLint wrap;
    GLint minFilter;
    GLint format;  // internal format
    // In a padded texture a read's coordinate is p x W / HW, which is not exactly the exact
    // texture's p: a linear read's weights may move by a step of the filter's fixed-point
    // precision, 1/255 at most seen on llvmpipe. Anything of the white padding would be far more.
    int tolerance;
};

const InputKind kExact{
    "exact size, clamp to edge", kW, kH, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_RGBA8, 0};
const InputKind kSrgb{"sRGB (GL_SRGB8_ALPHA8), the same bytes",
                      kW,
                      kH,
                      GL_CLAMP_TO_EDGE,
                      GL_LINEAR,
                      GL_SRGB8_ALPHA8,
                      0};
const InputKind kKinds[] = {
    {"exact size, repeat (GL's default wrap)", kW, kH, GL_REPEAT, GL_LINEAR, GL_RGBA8, 0},
    {"exact size, mipmapped minification filter without mipmaps", kW, kH, GL_CLAMP_TO_EDGE,
     GL_LINEAR_MIPMAP_LINEAR, GL_RGBA8, 0},
    {"padded with white beyond the picture", kPadW, kPadH, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_RGBA8,
     2},
    {"padded with white beyond the picture, repeat", kPadW, kPadH, GL_REPEAT, GL_LINEAR, GL_RGBA8,
     2},
    kSrgb,
};

// The host's output target: a plain one, or an sRGB one written with sRGB writes on.
struct OutputKind {
    const char* name;
    GLint format;
    bool srgbWrites;
};
const OutputKind kPlainOutput{"an RGBA8 target", GL_RGBA8, false};
const OutputKind kSrgbOutput{"an sRGB target with sRGB writes on", GL_SRGB8_ALPHA8, true};

GLint textureParameter(GLuint texture, GLenum name) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

class HostInputTest : public kx::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host.load(kPluginPath)) << host.error();
        ASSERT_TRUE(host.getInfo().has_value());
        ASSERT_TRUE(host.initialise());
        ASSERT_TRUE(output.create(1, 1, kOutW, kOutH));
    }
    void TearDown() override {
        output.release();
        host.deinitialise();
        host.unload();
    }

    // The clip through a fresh instance with the input in a texture of this kind, drawn into a
    // target of `out`'s kind; the pictures, as the bytes the target holds.
    std::vector<std::vector<uint8_t>> render(const InputKind& kind,
                                             const OutputKind& out = kPlainOutput) {
        std::vector<std::vector<uint8_t>> pictures;
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The padding is opaque white: anything of it in the picture shows.
        const std::vector<uint8_t> white(size_t(kind.width) * kind.height * 4, 255);
        glTexImage2D(GL_TEXTURE_2D, 0, kind.format, kind.width, kind.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, white.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, kind.minFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kind.wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kind.wrap);
        glBindTexture(GL_TEXTURE_2D, 0);

        GLuint target = 0, framebuffer = 0;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, out.format, kOutW, kOutH, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        void* instance = host.instantiateGL(output.outputViewport());
        EXPECT_NE(instance, nullptr) << kind.name;
        double hostTime = 1000.0;
        for (int f = 0; instance && f < kFrames; ++f, hostTime += 33.3) {
            const std::vector<uint8_t> picture = edgeClip(f);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE,
                            picture.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            // Half scale for two frames: the internal target and its blit read the input too.
            if (f == 4 || f == 6) {
                EXPECT_TRUE(host.setParameter(instance, kRenderScale, f == 4 ? 3.0f : 1.0f));
            }
            EXPECT_TRUE(host.setTime(instance, hostTime));
            const ffgl::FFGLTextureStruct input{kW, kH, uint32_t(kind.width), uint32_t(kind.height),
                                                texture};
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            glViewport(0, 0, kOutW, kOutH);
            if (out.srgbWrites) glEnable(GL_FRAMEBUFFER_SRGB);
            EXPECT_TRUE(host.processOpenGL(instance, &input, framebuffer))
                << kind.name << ", frame " << f;
            glDisable(GL_FRAMEBUFFER_SRGB);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // The bytes as stored: a texture read gives them back undecoded.
            std::vector<uint8_t> drawn(size_t{kOutW} * kOutH * 4);
            glBindTexture(GL_TEXTURE_2D, target);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            pictures.push_back(std::move(drawn));
        }
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
        if (instance) {
            EXPECT_TRUE(host.deinstantiateGL(instance));
        }

        // The host's texture object is as the host made it.
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_S), kind.wrap) << kind.name;
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_T), kind.wrap) << kind.name;
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MIN_FILTER), kind.minFilter) << kind.name;
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR) << kind.name;
        glDeleteTextures(1, &texture);
        return pictures;
    }

    static constexpr uint32_t kRenderScale = 23;
    FfglHost host;
    HostFrame output;
};

TEST_F(HostInputTest, EveryKindOfInputTextureGivesThePictureOfAnExactClampedOne) {
    // An instance that lives through every kind keeps the shared programs linked.
    void* keeper = host.instantiateGL(output.outputViewport());
    ASSERT_NE(keeper, nullptr);
    const auto exact = render(kExact);
    ASSERT_EQ(exact.size(), size_t{kFrames});
    // The effect drew a picture, with the clip's edges in it.
    const std::vector<uint8_t> black(exact[0].size(), 0);
    for (size_t f = 0; f < exact.size(); ++f) {
        ASSERT_GT(kx::test::diffPictures(exact[f], black, 8).pixels, exact[f].size() / 16)
            << "frame " << f << " is (nearly) black";
    }
    for (const InputKind& kind : kKinds) {
        const auto pictures = render(kind);
        ASSERT_EQ(pictures.size(), exact.size()) << kind.name;
        for (size_t f = 0; f < exact.size(); ++f) {
            const kx::test::PictureDiff d =
                kx::test::diffPictures(pictures[f], exact[f], kind.tolerance);
            EXPECT_EQ(d.pixels, 0u) << kind.name << ", frame " << f << ": " << d.text()
                                    << " differ from the exact texture's picture by more than "
                                    << kind.tolerance << "/255";
        }
    }
    EXPECT_TRUE(host.deinstantiateGL(keeper));
}

TEST_F(HostInputTest, AHostThatIsSrgbThroughoutGetsThePictureOfAPlainOne) {
    void* keeper = host.instantiateGL(output.outputViewport());
    ASSERT_NE(keeper, nullptr);
    const auto plain = render(kExact, kPlainOutput);
    const auto srgb = render(kSrgb, kSrgbOutput);
    ASSERT_EQ(srgb.size(), plain.size());
    for (size_t f = 0; f < plain.size(); ++f) {
        const kx::test::PictureDiff d = kx::test::diffPictures(srgb[f], plain[f]);
        EXPECT_EQ(d.pixels, 0u) << kSrgb.name << " into " << kSrgbOutput.name << ", frame " << f
                                << ": " << d.text() << " differ from the plain host's picture";
    }
    EXPECT_TRUE(host.deinstantiateGL(keeper));
}

}  // namespace
