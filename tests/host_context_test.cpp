// Linked programs and shared render targets as a host sees them, through plugMain only: two
// instances on one context share the programs (the second compiles nothing), and an instance on
// a second context gets its own and draws the same picture, even when the host has made GL
// objects of its own there whose names match those of the first context. What is shared is
// keyed by the current context (EGL here, WGL on Windows), never by a name that happens to be
// valid on another context.
//
// Contexts that change or die under an instance: drawn in a second context that shares its
// objects, it draws the same picture there and, released there, deletes none of that context's
// own objects; drawn in one that shares nothing, the frame fails drawing nothing; released after
// its context was destroyed, with an unrelated context current or none, it deletes nothing.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/gl_objects.h"
#include "ffgl_host/headless_context.h"
#include "support/gl_fixture.h"
#include "support/gl_state.h"
#include "support/loaded_plugin.h"
#include "support/moving_squares.h"

namespace {

using kx::FfglHost;
using kx::HostFrame;

using kx::test::movingSquare;
constexpr uint32_t kInputWidth = kx::test::kSquareWidth, kInputHeight = kx::test::kSquareHeight;
constexpr uint32_t kRenderScale = 23;
constexpr float kHalfScale = 3.0f;  // "50%"
constexpr uint32_t kDebris = 14, kMaterial = 17;

// Program objects alive on the current context over the low name range.
int liveProgramCount() {
    int count = 0;
    for (GLuint name = 1; name < 4096; ++name) count += glIsProgram(name) == GL_TRUE;
    return count;
}

class HostContextTest : public kx::test::LoadedPluginTest {
protected:
    // `frames` frames of the moving square at 60 frames a second of host time in milliseconds,
    // from frame `first`; returns the last output.
    std::vector<uint8_t> render(void* instance, HostFrame& frame, int frames, int first = 0) {
        std::vector<uint8_t> out;
        for (int f = first; f < first + frames; ++f) {
            EXPECT_TRUE(frame.uploadInput(movingSquare(f)));
            EXPECT_TRUE(host.setTime(instance, 1000.0 + f * 1000.0 / 60.0));
            EXPECT_TRUE(host.setBeatInfo(instance, 120.0f, 0.1f * float(f)));
            EXPECT_TRUE(host.processFrame(instance, frame)) << "frame " << f;
            out = frame.readOutput();
        }
        return out;
    }

    // The frames the context tests compare, each picture read back: full scale, 50 % (the
    // shared internal target), debris with a material (the debris target), and full scale.
    std::vector<std::vector<uint8_t>> renderSequence(void* instance, HostFrame& frame) {
        struct Change {
            uint32_t index;
            float value;
        };
        const std::vector<std::vector<Change>> changes = {
            {},
            {{kRenderScale, kHalfScale}},
            {{kRenderScale, 1.0f}, {kMaterial, 2.0f}, {kDebris, 0.8f}},
            {},
            {{kMaterial, 0.0f}},
        };
        std::vector<std::vector<uint8_t>> pictures;
        for (size_t f = 0; f < changes.size(); ++f) {
            for (const Change& c : changes[f])
                EXPECT_TRUE(host.setParameter(instance, c.index, c.value));
            pictures.push_back(render(instance, frame, 1, static_cast<int>(f)));
        }
        return pictures;
    }
};

// GL objects a host keeps on its own context, of every kind an instance makes: taken first, they
// hold the low names, which the instance's objects on another context hold too.
class HostObjects {
public:
    explicit HostObjects(int each) {
        textures_.resize(size_t(each));
        framebuffers_.resize(size_t(each));
        buffers_.resize(size_t(each));
        vertexArrays_.resize(size_t(each));
        glGenTextures(each, textures_.data());
        glGenFramebuffers(each, framebuffers_.data());
        glGenBuffers(each, buffers_.data());
        glGenVertexArrays(each, vertexArrays_.data());
        // An object exists once it is first bound.
        for (int i = 0; i < each; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures_[size_t(i)]);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[size_t(i)]);
            glBindBuffer(GL_ARRAY_BUFFER, buffers_[size_t(i)]);
            glBindVertexArray(vertexArrays_[size_t(i)]);
            programs_.push_back(glCreateProgram());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
    }
    // One line per kind of object of the host's of which some are gone: how many, and the
    // first name.
    std::string missing() const {
        std::string out;
        auto check = [&out](const char* kind, const std::vector<GLuint>& names,
                            GLboolean (*alive)(GLuint)) {
            int gone = 0;
            GLuint first = 0;
            for (GLuint name : names) {
                if (alive(name) == GL_TRUE) continue;
                if (gone++ == 0) first = name;
            }
            if (gone > 0)
                out += std::to_string(gone) + " of " + std::to_string(names.size()) + " " + kind +
                       "s (the first " + std::to_string(first) + ")\n";
        };
        check("texture", textures_, [](GLuint n) { return glIsTexture(n); });
        check("framebuffer", framebuffers_, [](GLuint n) { return glIsFramebuffer(n); });
        check("buffer", buffers_, [](GLuint n) { return glIsBuffer(n); });
        check("vertex array", vertexArrays_, [](GLuint n) { return glIsVertexArray(n); });
        check("program", programs_, [](GLuint n) { return glIsProgram(n); });
        return out;
    }
    void destroy() {
        glDeleteTextures(GLsizei(textures_.size()), textures_.data());
        glDeleteFramebuffers(GLsizei(framebuffers_.size()), framebuffers_.data());
        glDeleteBuffers(GLsizei(buffers_.size()), buffers_.data());
        glDeleteVertexArrays(GLsizei(vertexArrays_.size()), vertexArrays_.data());
        for (GLuint program : programs_) glDeleteProgram(program);
        textures_.clear(), framebuffers_.clear(), buffers_.clear(), vertexArrays_.clear();
        programs_.clear();
    }

private:
    std::vector<GLuint> textures_, framebuffers_, buffers_, vertexArrays_, programs_;
};

// The GL errors the current context holds, as text; empty when none.
std::string glErrors() {
    std::string out;
    for (GLenum error; (error = glGetError()) != GL_NO_ERROR;) out += std::to_string(error) + " ";
    return out;
}

// How often `line` occurs in `text`.
int occurrences(const std::string& text, const std::string& line) {
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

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

// A context destroyed and a new one made may get the same handle from the window system (EGL
// and WGL hand out pointers and handles that are reused). An instance made on the new context
// must not take the programs and targets of one that lived on the old context for its own (the
// names mean the host's objects now), and releasing the old instance there deletes nothing.
TEST_F(HostContextTest, AContextMadeWithAGoneContextsHandleSharesNothingWithIt) {
    kx::HeadlessContext first;
    ASSERT_TRUE(first.create(4, 1)) << first.error();
    void* const handle = first.handle();
    HostFrame frame;
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, 160, 90));
    void* old = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(old, nullptr);
    const auto expected = renderSequence(old, frame);
    frame.release();
    first.destroy();

    // The allocator hands the freed block out again sooner or later: a few tries.
    kx::HeadlessContext again;
    for (int attempt = 0; attempt < 16; ++attempt) {
        ASSERT_TRUE(again.create(4, 1)) << again.error();
        if (again.handle() == handle) break;
        again.destroy();
    }
    if (again.handle() != handle) {
        again.destroy();
        ASSERT_TRUE(kx::test::glContext().makeCurrent());
        EXPECT_TRUE(host.deinstantiateGL(old));
        GTEST_SKIP() << "this window system gave the new context another handle";
    }
    HostObjects hostsOwn(64);
    HostFrame againFrame;
    ASSERT_TRUE(againFrame.create(kInputWidth, kInputHeight, 160, 90));
    void* instance = host.instantiateGL(againFrame.outputViewport());
    ASSERT_NE(instance, nullptr);
    const auto drawn = renderSequence(instance, againFrame);
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t f = 0; f < drawn.size(); ++f)
        EXPECT_EQ(maxDifference(drawn[f], expected[f]), 0) << "frame " << f;
    EXPECT_EQ(glErrors(), "");
    EXPECT_TRUE(host.deinstantiateGL(old));
    EXPECT_EQ(hostsOwn.missing(), "") << "the old instance's release deleted the host's objects";
    EXPECT_EQ(render(instance, againFrame, 1, 5).size(), expected.back().size());
    EXPECT_EQ(glErrors(), "");
    EXPECT_TRUE(host.deinstantiateGL(instance));
    EXPECT_EQ(hostsOwn.missing(), "");
    hostsOwn.destroy();
    againFrame.release();
    again.destroy();
    ASSERT_TRUE(kx::test::glContext().makeCurrent());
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

// A host with several outputs draws an instance in a context that shares objects with the one
// it was made in: the same picture there, frame for frame, as an instance drawn where it was
// made; released there, it deletes none of that context's own objects (vertex arrays and
// framebuffers are that context's, whatever their names), and the framebuffers and vertex array
// it had in its own context go at the plug-in's next call there.
TEST_F(HostContextTest,
       AnInstanceDrawnInASharingContextDrawsTheSamePictureAndDeletesNoneOfItsObjects) {
    HostFrame frame;
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, 160, 90));
    void* reference = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(reference, nullptr);
    const auto expected = renderSequence(reference, frame);
    const kx::GlObjectCounts withReference = kx::countGlObjects();

    void* instance = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(instance, nullptr);

    kx::HeadlessContext second;
    ASSERT_TRUE(second.createSharing(kx::test::glContext())) << second.error();
    HostObjects secondsOwn(24);
    HostFrame secondFrame;
    ASSERT_TRUE(secondFrame.create(kInputWidth, kInputHeight, 160, 90));
    const auto drawn = renderSequence(instance, secondFrame);
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t f = 0; f < drawn.size(); ++f)
        EXPECT_EQ(maxDifference(drawn[f], expected[f]), 0)
            << "frame " << f << " in the sharing context differs from the picture of its own";
    EXPECT_EQ(glErrors(), "");
    EXPECT_TRUE(host.deinstantiateGL(instance));
    EXPECT_EQ(secondsOwn.missing(), "") << "the release deleted objects of the sharing context's";
    EXPECT_EQ(glErrors(), "");
    secondsOwn.destroy();
    secondFrame.release();
    second.destroy();

    // Back where it was made: the next call there deletes what the instance left in it.
    ASSERT_TRUE(kx::test::glContext().makeCurrent());
    EXPECT_EQ(render(reference, frame, 1, 5).size(), expected.back().size());
    EXPECT_EQ(kx::countGlObjects(), withReference)
        << "the instance's framebuffers and vertex array in its own context were left there";
    EXPECT_TRUE(host.deinstantiateGL(reference));
    frame.release();
}

// Drawn in a context that shares nothing with its own, an instance has none of its objects
// there: the frame fails with one line in the log (not one a frame), draws nothing, changes no
// state and creates or deletes nothing; back in its own context it draws on.
TEST_F(HostContextTest, AFrameInAContextThatSharesNothingFailsDrawingNothing) {
    HostFrame frame;
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, 160, 90));
    void* instance = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(instance, nullptr);
    const auto expected = renderSequence(instance, frame);

    kx::HeadlessContext other;
    ASSERT_TRUE(other.create(4, 1)) << other.error();
    HostObjects othersOwn(24);
    HostFrame otherFrame;
    ASSERT_TRUE(otherFrame.create(kInputWidth, kInputHeight, 160, 90));
    ASSERT_TRUE(otherFrame.uploadInput(movingSquare(5)));
    const std::vector<uint8_t> cleared = otherFrame.readOutput();
    const kx::GlObjectCounts before = kx::countGlObjects();
    const kx::test::GlState state = kx::test::captureGlState();
    testing::internal::CaptureStderr();
    for (int f = 0; f < 3; ++f)
        EXPECT_FALSE(host.processFrame(instance, otherFrame)) << "frame " << f;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(log, "does not share objects"), 1) << log;
    EXPECT_EQ(otherFrame.readOutput(), cleared) << "the failed frames drew into the host's target";
    EXPECT_EQ(kx::test::diffGlState(state, kx::test::captureGlState()), "");
    EXPECT_EQ(glErrors(), "");
    EXPECT_EQ(kx::countGlObjects(), before);
    EXPECT_EQ(othersOwn.missing(), "");
    othersOwn.destroy();
    otherFrame.release();
    other.destroy();

    ASSERT_TRUE(kx::test::glContext().makeCurrent());
    EXPECT_GT(render(instance, frame, 1, 5).size(), 0u);
    EXPECT_EQ(glErrors(), "");
    EXPECT_TRUE(host.deinstantiateGL(instance));
    frame.release();
}

// Hosts destroy their context before they release the plug-in's instances (at shutdown, on a
// lost device). The objects went with the context: released (or sent a frame) with an unrelated
// context current, the instance deletes nothing there and leaves no error in its queue; with no
// context current at all, it makes no GL call. Each says so once.
TEST_F(HostContextTest, AnInstanceWhoseContextWasDestroyedTouchesNothingOfTheContextCurrent) {
    struct Case {
        const char* name;
        bool unrelatedCurrent;  // else no context is current
    };
    for (const Case& c :
         {Case{"an unrelated context current", true}, Case{"no context current", false}}) {
        SCOPED_TRACE(c.name);
        void* instance = nullptr;
        {
            kx::HeadlessContext own;
            ASSERT_TRUE(own.create(4, 1)) << own.error();
            HostFrame frame;
            ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, 160, 90));
            instance = host.instantiateGL(frame.outputViewport());
            ASSERT_NE(instance, nullptr);
            // Its targets, shared ones and the debris target among them, all made.
            renderSequence(instance, frame);
            frame.release();
            own.destroy();
        }

        ASSERT_TRUE(kx::test::glContext().makeCurrent());
        HostObjects hostsOwn(64);
        HostFrame hostFrame;
        ASSERT_TRUE(hostFrame.create(kInputWidth, kInputHeight, 160, 90));
        const kx::GlObjectCounts before = kx::countGlObjects();
        const std::vector<uint8_t> cleared = hostFrame.readOutput();
        const ffgl::FFGLTextureStruct input{kInputWidth, kInputHeight, kInputWidth, kInputHeight,
                                            hostFrame.inputTexture()};
        if (!c.unrelatedCurrent) kx::test::glContext().releaseCurrent();
        testing::internal::CaptureStderr();
        for (int f = 0; f < 2; ++f)
            EXPECT_FALSE(c.unrelatedCurrent ? host.processFrame(instance, hostFrame)
                                            : host.processOpenGL(instance, &input, 0));
        EXPECT_TRUE(host.deinstantiateGL(instance));
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(kx::test::glContext().makeCurrent());
        EXPECT_EQ(occurrences(log, "PROCESS_OPENGL"), 1) << log;
        EXPECT_EQ(occurrences(log, "DEINSTANTIATE_GL"), 1) << log;
        EXPECT_EQ(glErrors(), "");
        EXPECT_EQ(hostsOwn.missing(), "") << "the release deleted objects of the host's";
        EXPECT_EQ(kx::countGlObjects(), before);
        EXPECT_EQ(hostFrame.readOutput(), cleared);
        hostsOwn.destroy();
        hostFrame.release();
    }
}

}  // namespace
