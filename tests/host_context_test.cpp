// Linked programs and shared render targets as a host sees them, through plugMain only: two
// instances on one context share the programs (the second compiles nothing), and an instance on
// a second context gets its own and draws the same picture, even when the host has made GL
// objects of its own there whose names match those of the first context. What is shared is
// keyed by the current context (EGL here, WGL on Windows), never by a name that happens to be
// valid on another context.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/headless_context.h"
#include "support/gl_fixture.h"
#include "support/loaded_plugin.h"
#include "support/moving_squares.h"

namespace {

using kx::FfglHost;
using kx::HostFrame;

using kx::test::movingSquare;
constexpr uint32_t kInputWidth = kx::test::kSquareWidth, kInputHeight = kx::test::kSquareHeight;
constexpr uint32_t kRenderScale = 23;
constexpr float kHalfScale = 3.0f;  // "50%"

// Program objects alive on the current context over the low name range.
int liveProgramCount() {
    int count = 0;
    for (GLuint name = 1; name < 4096; ++name) count += glIsProgram(name) == GL_TRUE;
    return count;
}

class HostContextTest : public kx::test::LoadedPluginTest {
protected:
    // `frames` frames of the moving square at 60 frames a second of host time in milliseconds;
    // returns the last output.
    std::vector<uint8_t> render(void* instance, HostFrame& frame, int frames) {
        std::vector<uint8_t> out;
        for (int f = 0; f < frames; ++f) {
            EXPECT_TRUE(frame.uploadInput(movingSquare(f)));
            EXPECT_TRUE(host.setTime(instance, 1000.0 + f * 1000.0 / 60.0));
            EXPECT_TRUE(host.setBeatInfo(instance, 120.0f, 0.1f * float(f)));
            EXPECT_TRUE(host.processFrame(instance, frame)) << "frame " << f;
            out = frame.readOutput();
        }
        return out;
    }
};

// The largest difference of two equally sized RGBA8 pictures, per channel.
int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

TEST_F(HostContextTest, TwoInstancesOnOneContextShareTheLinkedPrograms) {
    HostFrame layer, preview;
    ASSERT_TRUE(layer.create(kInputWidth, kInputHeight, 320, 180));
    ASSERT_TRUE(preview.create(kInputWidth, kInputHeight, 160, 90));
    const int before = liveProgramCount();

    void* first = host.instantiateGL(layer.outputViewport());
    ASSERT_NE(first, nullptr);
    const int withOne = liveProgramCount();
    EXPECT_GT(withOne, before) << "the first instance linked no program";

    void* second = host.instantiateGL(preview.outputViewport());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(liveProgramCount(), withOne) << "the second instance linked programs of its own";
    const std::vector<uint8_t> both = render(second, preview, 3);

    // The programs outlive the first instance's release while the second still uses them.
    EXPECT_TRUE(host.deinstantiateGL(first));
    EXPECT_EQ(liveProgramCount(), withOne);
    EXPECT_EQ(render(second, preview, 1).size(), both.size());
    EXPECT_TRUE(host.deinstantiateGL(second));
    EXPECT_EQ(liveProgramCount(), before) << "the last release left programs behind";
    layer.release();
    preview.release();
}

TEST_F(HostContextTest, AnInstanceOnASecondContextLinksItsOwnAndDrawsTheSamePicture) {
    constexpr int kFrames = 6;
    // The first context: one instance at half internal scale (a shared internal target).
    HostFrame frame;
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, 160, 90));
    const int before = liveProgramCount();
    void* first = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(host.setParameter(first, kRenderScale, kHalfScale));
    const std::vector<uint8_t> expected = render(first, frame, kFrames);
    const int linkedHere = liveProgramCount() - before;
    ASSERT_GT(linkedHere, 0);

    // The second context: the host makes programs and a framebuffer of its own first, so names
    // the first context's programs and targets have are taken by other objects here.
    kx::HeadlessContext other;
    ASSERT_TRUE(other.create(4, 1)) << other.error();
    std::vector<GLuint> hostPrograms;
    for (int i = 0; i < linkedHere + 4; ++i) hostPrograms.push_back(glCreateProgram());
    HostFrame otherFrame, spare;
    ASSERT_TRUE(spare.create(8, 8, 8, 8));
    ASSERT_TRUE(otherFrame.create(kInputWidth, kInputHeight, 160, 90));
    const int hostOwned = liveProgramCount();

    void* second = host.instantiateGL(otherFrame.outputViewport());
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(host.setParameter(second, kRenderScale, kHalfScale));
    const std::vector<uint8_t> drawn = render(second, otherFrame, kFrames);
    // Some programs are linked on first use: counted after the same frames on both contexts.
    EXPECT_EQ(liveProgramCount() - hostOwned, linkedHere)
        << "an instance on a second context must link its own programs";
    EXPECT_LE(maxDifference(drawn, expected), 1)
        << "the instance on the second context drew another picture";
    EXPECT_TRUE(host.deinstantiateGL(second));
    EXPECT_EQ(liveProgramCount(), hostOwned);
    for (GLuint program : hostPrograms) EXPECT_EQ(glIsProgram(program), GL_TRUE);
    for (GLuint program : hostPrograms) glDeleteProgram(program);
    otherFrame.release();
    spare.release();
    other.destroy();

    // The first context goes on as before.
    ASSERT_TRUE(kx::test::glContext().makeCurrent());
    EXPECT_EQ(liveProgramCount() - before, linkedHere);
    EXPECT_EQ(render(first, frame, 1).size(), expected.size());
    EXPECT_TRUE(host.deinstantiateGL(first));
    EXPECT_EQ(liveProgramCount(), before);
    frame.release();
}

#ifndef _WIN32
// Drivers without the surfaceless platform (NVIDIA's own) are reached through an EGL device; Mesa
// offers both, so here the surfaceless platform is hidden, the default path has to find the
// device display, and its picture is compared with the surfaceless one.
TEST_F(HostContextTest, AContextOnAnEglDeviceDrawsTheSamePictureAsASurfacelessOne) {
    constexpr int kFrames = 4;
    HostFrame frame;
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, 160, 90));
    void* first = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(first, nullptr);
    const std::vector<uint8_t> expected = render(first, frame, kFrames);
    EXPECT_TRUE(host.deinstantiateGL(first));
    frame.release();

    {
        kx::EglContext probe;
        if (!probe.create(4, 1, kx::EglPlatform::Device))
            GTEST_SKIP() << "no EGL device here: " << probe.error();
    }
    kx::hideSurfacelessPlatform(true);
    kx::EglContext device;
    const bool made = device.create();
    kx::hideSurfacelessPlatform(false);
    ASSERT_TRUE(made) << device.error();
    HostFrame deviceFrame;
    ASSERT_TRUE(deviceFrame.create(kInputWidth, kInputHeight, 160, 90));
    void* second = host.instantiateGL(deviceFrame.outputViewport());
    ASSERT_NE(second, nullptr);
    const std::vector<uint8_t> drawn = render(second, deviceFrame, kFrames);
    EXPECT_TRUE(host.deinstantiateGL(second));
    deviceFrame.release();
    device.destroy();
    ASSERT_TRUE(kx::test::glContext().makeCurrent());
    EXPECT_LE(maxDifference(drawn, expected), 1);
}
#endif

}  // namespace
