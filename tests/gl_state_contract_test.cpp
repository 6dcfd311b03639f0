// The GL state contract at the host boundary: a host's whole sequence of calls, on one context,
// with the GL state read before and after every single plugMain call. Any difference fails with
// the call, the step of the sequence and a line per changed value; so does a GL error that a
// call leaves in the host's queue. The sequence runs for a host that keeps the contract and for
// one that keeps bindings of its own and a scissor box between calls.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/gl_objects.h"
#include "support/gl_fixture.h"
#include "support/gl_state.h"
#include "support/host_feedback.h"
#include "support/moving_squares.h"
#include "support/picture_diff.h"

namespace {

using kx::FfglHost;
using kx::HostFrame;
using kx::test::captureGlState;
using kx::test::diffGlState;
using kx::test::GlState;

constexpr const char* kPluginPath = KX_PLUGIN_PATH;
using kx::test::movingSquare;
constexpr uint32_t kInputWidth = kx::test::kSquareWidth, kInputHeight = kx::test::kSquareHeight;

enum Param : uint32_t {
    kBlobSource = 0,
    kThreshold = 1,
    kVolume3D = 11,
    kMix = 12,
    kStudio3D = 13,
    kDebris = 14,
    kMaterial = 17,
    kEdgeSmooth = 18,
    kInertia = 19,
    kScope = 20,
    kMaskSource = 21,
    kRenderScale = 23,
};

// A host that keeps its own objects bound between calls, of every kind the plug-in binds too, a
// texture unit other than 0 active, an unpack layout and a clear colour of its own and a scissor
// box around the part of its framebuffer it draws into. A guard that put back 0 instead of the
// host's binding shows as a changed value.
class UntidyHostState {
public:
    void set(int scissorX, int scissorY, int scissorWidth, int scissorHeight) {
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
        glGenBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
        const GLenum targets[] = {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER,
                                  GL_PIXEL_UNPACK_BUFFER, GL_UNIFORM_BUFFER};
        for (size_t i = 0; i < buffers_.size(); ++i) {
            glBindBuffer(targets[i], buffers_[i]);
            // Too small for any picture: a plug-in that read from one would fail.
            glBufferData(targets[i], 16, nullptr, GL_STATIC_DRAW);
        }
        glGenTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        for (size_t i = 0; i < textures_.size(); ++i) {
            glActiveTexture(GL_TEXTURE0 + kUnits[i]);
            glBindTexture(GL_TEXTURE_2D, textures_[i]);
        }
        glActiveTexture(GL_TEXTURE7);
        setClearColour();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 500);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 7);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 3);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 9);
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissorX, scissorY, scissorWidth, scissorHeight);
    }
    // Back to the contract's state, the objects deleted.
    void clear() {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        for (GLenum name : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS,
                            GL_UNPACK_IMAGE_HEIGHT})
            glPixelStorei(name, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        for (size_t i = 0; i < textures_.size(); ++i) {
            glActiveTexture(GL_TEXTURE0 + kUnits[i]);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        glBindVertexArray(0);
        for (GLenum target :
             {GL_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER, GL_UNIFORM_BUFFER})
            glBindBuffer(target, 0);
        glDeleteBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
        glDeleteVertexArrays(1, &vertexArray_);
        vertexArray_ = 0;
    }
    bool active() const { return vertexArray_ != 0; }
    // A clear colour of its own, set again before every frame as a host that clears its output
    // with it does: the plug-in clears its targets with another and must give this one back.
    static void setClearColour() { glClearColor(0.25f, 0.5f, 0.75f, 0.9f); }

private:
    // Units the plug-in's passes use, the first and last among them.
    static constexpr GLuint kUnits[] = {0, 1, 3, 5, 6, 15};
    GLuint vertexArray_ = 0;
    std::array<GLuint, 5> buffers_{};
    std::array<GLuint, std::size(kUnits)> textures_{};
};

// The host's own upload of its input, with its unpack layout put aside for it (the host library
// clears the unpack buffer itself, not the layout).
bool uploadAsHost(HostFrame& frame, const std::vector<uint8_t>& rgba) {
    const GLenum names[] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS,
                            GL_UNPACK_SKIP_ROWS, GL_UNPACK_IMAGE_HEIGHT};
    GLint saved[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        glGetIntegerv(names[i], &saved[i]);
        glPixelStorei(names[i], i == 0 ? 4 : 0);
    }
    const bool ok = frame.uploadInput(rgba);
    for (size_t i = 0; i < std::size(names); ++i) glPixelStorei(names[i], saved[i]);
    return ok;
}

std::string glErrorText(GLenum error) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", error);
    return text;
}

struct UntidyPiece;
struct HostOutput;

class GlStateContractTest : public kx::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        host.setCallHook([this](FfglHost::CallPhase phase, uint32_t code) { onCall(phase, code); });
        ASSERT_TRUE(host.load(kPluginPath)) << host.error();
    }

    void TearDown() override {
        host.setCallHook(nullptr);
        host.unload();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        setHostPackLayout(4, 0, 0, 0);
    }

    // A host's own pack layout, which the plug-in's read-back must neither use nor change.
    static void setHostPackLayout(int alignment, int rowLength, int skipPixels, int skipRows,
                                  bool swapBytes = false, bool lsbFirst = false) {
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
        glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
        glPixelStorei(GL_PACK_SWAP_BYTES, swapBytes ? GL_TRUE : GL_FALSE);
        glPixelStorei(GL_PACK_LSB_FIRST, lsbFirst ? GL_TRUE : GL_FALSE);
    }

    void onCall(FfglHost::CallPhase phase, uint32_t code) {
        if (phase == FfglHost::CallPhase::Before) {
            // What the host itself did between calls must not be blamed on the plug-in.
            for (GLenum error; (error = glGetError()) != GL_NO_ERROR;)
                ADD_FAILURE() << "the test's own host set-up before \"" << step_
                              << "\" left GL error " << glErrorText(error);
            before_ = captureGlState();
            return;
        }
        seen_.insert(code);
        for (GLenum error; (error = glGetError()) != GL_NO_ERROR;)
            ADD_FAILURE() << kx::functionCodeName(code) << " (code " << code << ") during \""
                          << step_ << "\" left GL error " << glErrorText(error);
        const std::string diff = diffGlState(before_, captureGlState());
        if (!diff.empty())
            ADD_FAILURE() << kx::functionCodeName(code) << " (code " << code << ") during \""
                          << step_ << "\" changed the GL state:\n"
                          << diff;
    }

    // The host's output target as a host sets it before a frame.
    void bindHostTarget(const HostFrame& frame, GLuint readFramebuffer) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.outputFramebuffer());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
        glViewport(0, 0, static_cast<GLsizei>(frame.outputWidth()),
                   static_cast<GLsizei>(frame.outputHeight()));
    }

    bool process(void* instance, const HostFrame& frame) {
        const ffgl::FFGLTextureStruct input{kInputWidth, kInputHeight, kInputWidth, kInputHeight,
                                            frame.inputTexture()};
        return host.processOpenGL(instance, &input, frame.outputFramebuffer());
    }

    void setStep(std::string step) { step_ = std::move(step); }

    // The untidy-piece cases: each piece's pictures against a tidy host's (below).
    std::vector<std::vector<uint8_t>> drawWith(const std::string& name, HostFrame& frame,
                                               const HostOutput& output,
                                               const std::function<std::vector<uint8_t>(int)>& clip,
                                               const std::function<void()>& set,
                                               const std::function<void()>& unset);
    void expectTidyPictures(const std::vector<UntidyPiece>& pieces, HostFrame& frame,
                            const HostOutput& output,
                            const std::function<std::vector<uint8_t>(int)>& clip);

    // The whole sequence: library queries, an instance, frames with parameter changes (render
    // scale, debris, studio lighting, the person scope), an input that is not a texture,
    // resizes, value texts and the release. With `untidy`, the host keeps its own bindings and
    // a scissor box throughout.
    void runHostSequence(bool untidy);

    void expectCodesSeen(const std::set<uint32_t>& codes) {
        for (uint32_t code : codes)
            EXPECT_TRUE(seen_.count(code))
                << "the sequence never called " << kx::functionCodeName(code);
    }

    FfglHost host;

private:
    GlState before_;
    std::string step_ = "load";
    std::set<uint32_t> seen_;
};

void GlStateContractTest::runHostSequence(bool untidy) {
    HostFrame frame, smallFrame;
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, 320, 180));
    ASSERT_TRUE(smallFrame.create(kInputWidth, kInputHeight, 160, 90));
    bindHostTarget(frame, frame.outputFramebuffer());
    // The host's pack layout is its own business: left set here, it must stay as it is.
    setHostPackLayout(2, 500, 7, 3, true, true);
    UntidyHostState hostState;
    if (untidy) {
        hostState.set(40, 20, 200, 120);
    } else {
        // The host's state meets the contract to begin with, so "as found" is the contract.
        ASSERT_EQ(kx::test::contractViolations(captureGlState()), "");
    }

    setStep("library set-up and queries");
    ASSERT_TRUE(host.getInfo().has_value());
    ASSERT_TRUE(host.initialise());
    ASSERT_TRUE(host.getExtendedInfo().has_value());
    host.getCaps();
    const auto parameters = host.describeParameters();
    ASSERT_EQ(parameters.size(), 24u);
    for (uint32_t i = 0; i < parameters.size(); ++i) host.getParameterUsage(i);

    setStep("instantiate");
    void* instance = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(instance, nullptr);
    setStep("instance queries");
    host.describeParameters(instance);
    EXPECT_TRUE(host.setHostInfo(instance, "kx_host_tests", "1.0"));
    EXPECT_TRUE(host.getInputStatus(instance, 0).has_value());

    // Parameter changes by frame: internal scale 50%, debris with a material, studio lighting,
    // the person scope with a luma key, then back to full scale.
    struct Change {
        uint32_t index;
        float value;
    };
    const std::vector<std::vector<Change>> changes = {
        {},
        {{kRenderScale, 3.0f}},
        {{kMaterial, 2.0f}, {kDebris, 0.8f}, {kStudio3D, 0.7f}, {kVolume3D, 0.5f}},
        {{kScope, 1.0f}, {kMaskSource, 1.0f}, {kEdgeSmooth, 0.9f}, {kBlobSource, 2.0f}},
        {{kRenderScale, 2.0f}, {kInertia, 2.0f}, {kThreshold, 0.1f}},
        {{kRenderScale, 1.0f}, {kMix, 0.5f}, {kMaterial, 1.0f}},
    };
    double hostTime = 58000.0;  // milliseconds since the host started, as VJ hosts send it
    auto runFrames = [&](HostFrame& target, int first, int count) {
        for (int f = first; f < first + count; ++f) {
            ASSERT_TRUE(uploadAsHost(target, movingSquare(f)));
            bindHostTarget(target, target.outputFramebuffer());
            if (hostState.active()) hostState.setClearColour();
            setStep("frame " + std::to_string(f));
            if (f > 0) {  // the first frame comes before any host time, as a thumbnail does
                EXPECT_TRUE(host.setTime(instance, hostTime));
                EXPECT_TRUE(host.setBeatInfo(instance, 128.0f, 0.1f * float(f)));
            }
            hostTime += 16.7;
            for (const auto& c : changes[size_t(f) % changes.size()])
                EXPECT_TRUE(host.setParameter(instance, c.index, c.value));
            EXPECT_TRUE(process(instance, target)) << "frame " << f;
            EXPECT_TRUE(host.getParameterDisplay(instance, kRenderScale).has_value());
        }
    };
    runFrames(frame, 0, 6);

    // An input whose handle names no texture (one the host has deleted): refused, and nothing,
    // not even a GL error, left behind.
    setStep("an input that is not a texture");
    GLuint deleted = 0;
    glGenTextures(1, &deleted);
    glDeleteTextures(1, &deleted);
    const ffgl::FFGLTextureStruct gone{kInputWidth, kInputHeight, kInputWidth, kInputHeight,
                                       deleted};
    EXPECT_FALSE(host.processOpenGL(instance, &gone, frame.outputFramebuffer()));

    setStep("resize to 160x90");
    EXPECT_TRUE(host.resize(instance, smallFrame.outputViewport()));
    runFrames(smallFrame, 6, 4);
    bindHostTarget(frame, frame.outputFramebuffer());
    setStep("resize back to 320x180");
    EXPECT_TRUE(host.resize(instance, frame.outputViewport()));
    runFrames(frame, 10, 2);

    setStep("value texts");
    for (uint32_t i = 0; i < parameters.size(); ++i) {
        host.getParameterDisplay(instance, i);
        host.getParameter(instance, i);
    }
    setStep("release");
    EXPECT_TRUE(host.deinstantiateGL(instance));
    EXPECT_TRUE(host.deinitialise());

    expectCodesSeen({ffgl::kGetInfo,
                     ffgl::kInitialiseV2,
                     ffgl::kGetExtendedInfo,
                     ffgl::kGetPluginCaps,
                     ffgl::kGetNumParameters,
                     ffgl::kGetParameterName,
                     ffgl::kGetParameterDefault,
                     ffgl::kGetParameterType,
                     ffgl::kGetNumParameterElements,
                     ffgl::kGetParameterElementName,
                     ffgl::kGetParameterElementValue,
                     ffgl::kGetRange,
                     ffgl::kGetParameterVisibility,
                     ffgl::kGetParamGroup,
                     ffgl::kInstantiateGL,
                     ffgl::kGetParamDisplayName,
                     ffgl::kSetHostInfo,
                     ffgl::kSetTime,
                     ffgl::kSetBeatInfo,
                     ffgl::kSetParameter,
                     ffgl::kProcessOpenGL,
                     ffgl::kResize,
                     ffgl::kGetParameterDisplay,
                     ffgl::kGetParameter,
                     ffgl::kDeinstantiateGL,
                     ffgl::kDeinitialise});
    if (hostState.active()) hostState.clear();
    frame.release();
    smallFrame.release();
}

TEST_F(GlStateContractTest, EveryCallOfAHostSequenceLeavesTheContextAsFound) {
    runHostSequence(/*untidy=*/false);
}

// Hosts do not all keep the contract's "nothing bound" between calls, and a host that draws into
// one region of a larger framebuffer boxes it with the scissor test: every binding is put back
// as the host had it, not as 0.
TEST_F(GlStateContractTest, AHostsOwnBindingsAndScissorBoxAreLeftAsFound) {
    runHostSequence(/*untidy=*/true);
}

// Two instances of different sizes on one context, frames interleaved, the host reading from a
// framebuffer other than the one it draws to; then one instance goes while the other renders on.
TEST_F(GlStateContractTest, TwoInstancesOnOneContextLeaveItAsFound) {
    HostFrame layer, preview, hostRead;
    ASSERT_TRUE(layer.create(kInputWidth, kInputHeight, 320, 180));
    ASSERT_TRUE(preview.create(kInputWidth, kInputHeight, 160, 90));
    ASSERT_TRUE(hostRead.create(kInputWidth, kInputHeight, 32, 32));
    bindHostTarget(layer, hostRead.outputFramebuffer());
    ASSERT_EQ(kx::test::contractViolations(captureGlState()), "");

    setStep("library set-up");
    ASSERT_TRUE(host.getInfo().has_value());
    ASSERT_TRUE(host.initialise());
    setStep("instantiate the layer");
    void* layerInstance = host.instantiateGL(layer.outputViewport());
    ASSERT_NE(layerInstance, nullptr);
    bindHostTarget(preview, hostRead.outputFramebuffer());
    setStep("instantiate the preview");
    void* previewInstance = host.instantiateGL(preview.outputViewport());
    ASSERT_NE(previewInstance, nullptr);
    ASSERT_NE(layerInstance, previewInstance);

    double hostTime = 1000.0;
    auto frameOf = [&](void* instance, HostFrame& target, int f, const char* name) {
        ASSERT_TRUE(target.uploadInput(movingSquare(f)));
        bindHostTarget(target, hostRead.outputFramebuffer());
        setStep(std::string(name) + " frame " + std::to_string(f));
        EXPECT_TRUE(host.setTime(instance, hostTime));
        EXPECT_TRUE(host.setBeatInfo(instance, 120.0f, 0.125f * float(f % 8)));
        EXPECT_TRUE(host.setParameter(instance, kRenderScale, float(f % 4)));
        EXPECT_TRUE(host.setParameter(instance, kMaterial, f >= 2 ? 3.0f : 0.0f));
        EXPECT_TRUE(process(instance, target)) << name << " frame " << f;
    };
    for (int f = 0; f < 5; ++f, hostTime += 16.7) {
        frameOf(layerInstance, layer, f, "layer");
        frameOf(previewInstance, preview, f, "preview");
    }

    bindHostTarget(layer, hostRead.outputFramebuffer());
    setStep("release the layer");
    EXPECT_TRUE(host.deinstantiateGL(layerInstance));
    // What the two shared (programs, targets) must survive the first release.
    for (int f = 5; f < 8; ++f, hostTime += 16.7) frameOf(previewInstance, preview, f, "preview");

    setStep("release the preview");
    EXPECT_TRUE(host.deinstantiateGL(previewInstance));
    EXPECT_TRUE(host.deinitialise());
    layer.release();
    preview.release();
    hostRead.release();
}

// One piece of state a careless host leaves set while the plug-in draws, and how it goes back.
struct UntidyPiece {
    const char* name;
    std::function<void()> set;
    std::function<void()> unset;
};

// What the pieces make for themselves, released at the end.
struct PieceObjects {
    std::vector<GLuint> samplers;
    kx::test::HostFeedback feedback;
};

std::vector<UntidyPiece> untidyPieces(PieceObjects& objects) {
    auto capability = [](const char* name, GLenum cap, std::function<void()> extra = {},
                         std::function<void()> undo = {}) {
        return UntidyPiece{name,
                           [=] {
                               glEnable(cap);
                               if (extra) extra();
                           },
                           [=] {
                               glDisable(cap);
                               if (undo) undo();
                           }};
    };
    auto pixelStore = [](const char* name, std::vector<GLenum> names) {
        return UntidyPiece{name,
                           [=] {
                               for (GLenum n : names) glPixelStorei(n, GL_TRUE);
                           },
                           [=] {
                               for (GLenum n : names) glPixelStorei(n, GL_FALSE);
                           }};
    };
    std::vector<GLuint>& samplers = objects.samplers;
    kx::test::HostFeedback& feedback = objects.feedback;
    std::vector<UntidyPiece> pieces = {
        capability(
            "blending on, factors (1, 1)", GL_BLEND, [] { glBlendFunc(GL_ONE, GL_ONE); },
            [] { glBlendFunc(GL_ONE, GL_ZERO); }),
        capability(
            "blending on, equation reverse subtract, factors (src alpha, 1 - src alpha)", GL_BLEND,
            [] {
                glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            },
            [] {
                glBlendEquation(GL_FUNC_ADD);
                glBlendFunc(GL_ONE, GL_ZERO);
            }),
        capability(
            "culling on, front face clockwise", GL_CULL_FACE, [] { glFrontFace(GL_CW); },
            [] { glFrontFace(GL_CCW); }),
        capability(
            "depth test on (function never, writes off)", GL_DEPTH_TEST,
            [] {
                glDepthFunc(GL_NEVER);
                glDepthMask(GL_FALSE);
            },
            [] {
                glDepthFunc(GL_LESS);
                glDepthMask(GL_TRUE);
            }),
        {"depth writes off", [] { glDepthMask(GL_FALSE); }, [] { glDepthMask(GL_TRUE); }},
        capability(
            "stencil test on (function never)", GL_STENCIL_TEST,
            [] { glStencilFunc(GL_NEVER, 1, 0xff); }, [] { glStencilFunc(GL_ALWAYS, 0, 0xff); }),
        {"alpha write mask off", [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); },
         [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }},
        {"every write mask off on draw buffers 0 and 1",
         [] { glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); },
         [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }},
        {"polygon mode line", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
         [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
        capability("rasterizer discard on", GL_RASTERIZER_DISCARD),
        capability("sRGB framebuffer writes on", GL_FRAMEBUFFER_SRGB),
        {"dithering off", [] { glDisable(GL_DITHER); }, [] { glEnable(GL_DITHER); }},
        capability(
            "logic op on (set: every bit 1)", GL_COLOR_LOGIC_OP, [] { glLogicOp(GL_SET); },
            [] { glLogicOp(GL_COPY); }),
        capability(
            "primitive restart on (index 0)", GL_PRIMITIVE_RESTART,
            [] { glPrimitiveRestartIndex(0); }, [] { glPrimitiveRestartIndex(0); }),
        {"clip distances 0 to 7 on",
         [] {
             for (GLenum i = 0; i < 8; ++i) glEnable(GL_CLIP_DISTANCE0 + i);
         },
         [] {
             for (GLenum i = 0; i < 8; ++i) glDisable(GL_CLIP_DISTANCE0 + i);
         }},
        {"a sampler (nearest, repeat) on units 0 to 15",
         [&samplers] {
             samplers.assign(16, 0);
             glGenSamplers(16, samplers.data());
             for (GLuint u = 0; u < 16; ++u) {
                 glSamplerParameteri(samplers[u], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                 glSamplerParameteri(samplers[u], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                 glSamplerParameteri(samplers[u], GL_TEXTURE_WRAP_S, GL_REPEAT);
                 glSamplerParameteri(samplers[u], GL_TEXTURE_WRAP_T, GL_REPEAT);
                 glBindSampler(u, samplers[u]);
             }
         },
         [&samplers] {
             for (GLuint u = 0; u < 16; ++u) glBindSampler(u, 0);
             glDeleteSamplers(16, samplers.data());
             samplers.clear();
         }},
        // The blob read-back reads floats: swapped bytes make every value another number.
        pixelStore("pack swap bytes and LSB first on", {GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST}),
        pixelStore("unpack swap bytes and LSB first on",
                   {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST}),
        {"a transform feedback of the host's active (begun, not paused)",
         [&feedback] { feedback.begin(); }, [&feedback] { feedback.end(); }},
    };
    return pieces;
}

// What a multisampled host leaves on: each switch changes which samples a draw writes (or
// where it shades them). On a single-sampled target none of them does anything.
std::vector<UntidyPiece> multisamplePieces() {
    return {
        {"a sample mask of one sample (glSampleMaski(0, 1))",
         [] {
             glEnable(GL_SAMPLE_MASK);
             glSampleMaski(0, 1u);
         },
         [] {
             glDisable(GL_SAMPLE_MASK);
             glSampleMaski(0, ~0u);
         }},
        {"sample coverage 0.25",
         [] {
             glEnable(GL_SAMPLE_COVERAGE);
             glSampleCoverage(0.25f, GL_FALSE);
         },
         [] {
             glDisable(GL_SAMPLE_COVERAGE);
             glSampleCoverage(1.0f, GL_FALSE);
         }},
        {"sample alpha to coverage", [] { glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE); },
         [] { glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE); }},
        {"sample alpha to one", [] { glEnable(GL_SAMPLE_ALPHA_TO_ONE); },
         [] { glDisable(GL_SAMPLE_ALPHA_TO_ONE); }},
        {"sample shading, every sample",
         [] {
             glEnable(GL_SAMPLE_SHADING);
             glMinSampleShading(1.0f);
         },
         [] {
             glDisable(GL_SAMPLE_SHADING);
             glMinSampleShading(0.0f);
         }},
        {"multisampling off", [] { glDisable(GL_MULTISAMPLE); }, [] { glEnable(GL_MULTISAMPLE); }},
    };
}

// The frames each piece is drawn with, with the parameter changes before each: full scale,
// 50 % (the internal target and its blit), then debris with studio lighting, then more frames
// at full scale, by which time the tracked blobs (read back one frame late) draw.
struct PieceChange {
    uint32_t index;
    float value;
};
const std::vector<std::vector<PieceChange>> kPieceFrames = {
    {},
    {{kRenderScale, 3.0f}},
    {{kRenderScale, 1.0f}, {kMaterial, 2.0f}, {kDebris, 0.8f}, {kStudio3D, 0.7f}},
    {{kMaterial, 0.0f}, {kStudio3D, 0.0f}},
    {},
};

// Where the host has the plug-in draw, and how it reads the picture back.
struct HostOutput {
    GLuint framebuffer;
    std::function<void()> clear;
    std::function<std::vector<uint8_t>()> read;
};

// The pictures of one instance over kPieceFrames, with `set` and `unset` around each frame
// call.
std::vector<std::vector<uint8_t>> GlStateContractTest::drawWith(
    const std::string& name, HostFrame& frame, const HostOutput& output,
    const std::function<std::vector<uint8_t>(int)>& clip, const std::function<void()>& set,
    const std::function<void()>& unset) {
    std::vector<std::vector<uint8_t>> pictures;
    setStep(name + ": instantiate");
    void* instance = host.instantiateGL(frame.outputViewport());
    EXPECT_NE(instance, nullptr) << name;
    if (!instance) return pictures;
    double hostTime = 58000.0;
    for (size_t f = 0; f < kPieceFrames.size(); ++f, hostTime += 16.7) {
        EXPECT_TRUE(uploadAsHost(frame, clip(static_cast<int>(f))));
        output.clear();
        glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer);
        glViewport(0, 0, static_cast<GLsizei>(frame.outputWidth()),
                   static_cast<GLsizei>(frame.outputHeight()));
        setStep(name + ": frame " + std::to_string(f));
        EXPECT_TRUE(host.setTime(instance, hostTime));
        for (const auto& c : kPieceFrames[f])
            EXPECT_TRUE(host.setParameter(instance, c.index, c.value));
        if (set) set();
        const ffgl::FFGLTextureStruct input{kInputWidth, kInputHeight, kInputWidth, kInputHeight,
                                            frame.inputTexture()};
        EXPECT_TRUE(host.processOpenGL(instance, &input, output.framebuffer))
            << name << ", frame " << f;
        if (unset) unset();
        pictures.push_back(output.read());
    }
    setStep(name + ": release");
    EXPECT_TRUE(host.deinstantiateGL(instance));
    return pictures;
}

void GlStateContractTest::expectTidyPictures(const std::vector<UntidyPiece>& pieces,
                                             HostFrame& frame, const HostOutput& output,
                                             const std::function<std::vector<uint8_t>(int)>& clip) {
    setStep("library set-up");
    ASSERT_TRUE(host.getInfo().has_value());
    ASSERT_TRUE(host.initialise());
    // An instance that lives through every case keeps the shared programs linked, so that
    // each case's instance does not build them again.
    setStep("keeper: instantiate");
    void* keeper = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(keeper, nullptr);

    const auto tidy = drawWith("tidy host", frame, output, clip, {}, {});
    ASSERT_EQ(tidy.size(), kPieceFrames.size());
    for (const UntidyPiece& piece : pieces) {
        const auto pictures = drawWith(piece.name, frame, output, clip, piece.set, piece.unset);
        ASSERT_EQ(pictures.size(), tidy.size()) << piece.name;
        for (size_t f = 0; f < tidy.size(); ++f) {
            const kx::test::PictureDiff d = kx::test::diffPictures(pictures[f], tidy[f]);
            EXPECT_EQ(d.pixels, 0u) << piece.name << ", frame " << f << ": " << d.text()
                                    << " differ from the tidy host's picture";
        }
    }
    setStep("keeper: release");
    EXPECT_TRUE(host.deinstantiateGL(keeper));
    EXPECT_TRUE(host.deinitialise());
}

// A host that leaves drawing state of its own set while the plug-in draws: blending, culling,
// depth and stencil tests (its framebuffer has depth and stencil), write masks, polygon mode,
// rasterizer discard, sRGB writes, dithering, a logic op, primitive restart, clip distances,
// sampler objects, swapped bytes in its pixel layouts, a transform feedback capturing. One case
// per piece: the pictures of a short sequence (full scale, 50 %, debris with studio lighting,
// tracked blobs) are bit-identical with a tidy host's, and every call gives every piece back (the
// call hook compares the whole state before and after each call).
TEST_F(GlStateContractTest, AHostsDrawingStateChangesNeitherThePictureNorSurvivesTheCall) {
    constexpr uint32_t kOutW = 160, kOutH = 90;
    HostFrame frame;
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, kOutW, kOutH));
    GLuint depthStencil = 0;
    glGenRenderbuffers(1, &depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kOutW, kOutH);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depthStencil);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    bindHostTarget(frame, frame.outputFramebuffer());
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glClearDepth(1.0);
    ASSERT_EQ(kx::test::contractViolations(captureGlState()), "");

    const HostOutput output{frame.outputFramebuffer(), [&frame] { frame.clearOutput(); },
                            [&frame] { return frame.readOutput(); }};
    PieceObjects objects;
    expectTidyPictures(untidyPieces(objects), frame, output, movingSquare);
    objects.feedback.release();

    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &depthStencil);
    frame.release();
}

// The moving square over a half-transparent ground: a picture with alpha, which alpha to
// coverage turns into coverage.
std::vector<uint8_t> translucentSquare(int frame) {
    std::vector<uint8_t> rgba = movingSquare(frame);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i] > 100) continue;  // the square stays opaque
        for (size_t c = 0; c < 4; ++c) rgba[i + c] = static_cast<uint8_t>(rgba[i + c] * 128 / 255);
    }
    return rgba;
}

// A host whose output is 4x multisampled, with each multisample switch left on in turn: the
// picture, resolved, is the one the same host gets with every switch at GL's defaults.
TEST_F(GlStateContractTest, AMultisampledHostTargetWithEachSampleSwitchLeftOnGetsTheTidyPicture) {
    constexpr uint32_t kOutW = 160, kOutH = 90;
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (maxSamples < 4) GTEST_SKIP() << "no 4x multisampling here";
    HostFrame frame;  // the input, and the single-sampled picture the host resolves into
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, kOutW, kOutH));
    GLuint colour = 0, multisampled = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kOutW, kOutH);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &multisampled);
    glBindFramebuffer(GL_FRAMEBUFFER, multisampled);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const HostOutput output{
        multisampled,
        [multisampled] {
            glBindFramebuffer(GL_FRAMEBUFFER, multisampled);
            glClear(GL_COLOR_BUFFER_BIT);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        },
        [&frame, multisampled] {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampled);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.outputFramebuffer());
            const auto w = GLint(frame.outputWidth()), h = GLint(frame.outputHeight());
            glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return frame.readOutput();
        }};
    expectTidyPictures(multisamplePieces(), frame, output, translucentSquare);

    glDeleteFramebuffers(1, &multisampled);
    glDeleteRenderbuffers(1, &colour);
    frame.release();
}

TEST_F(GlStateContractTest, InitReleaseCyclesKeepTheContractAndLeaveNoObjects) {
    HostFrame frame;
    ASSERT_TRUE(frame.create(kInputWidth, kInputHeight, 160, 90));
    bindHostTarget(frame, frame.outputFramebuffer());
    setStep("library set-up");
    ASSERT_TRUE(host.getInfo().has_value());
    ASSERT_TRUE(host.initialise());
    const kx::GlObjectCounts before = kx::countGlObjects();

    double hostTime = 5000.0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        setStep("cycle " + std::to_string(cycle) + " instantiate");
        void* instance = host.instantiateGL(frame.outputViewport());
        ASSERT_NE(instance, nullptr);
        // Debris on in every other cycle, with a keyed person scope so pieces can be born.
        if (cycle % 2 == 0) {
            for (auto [index, value] :
                 {std::pair{kMaterial, 9.0f}, {kDebris, 1.0f}, {kScope, 1.0f}, {kMaskSource, 1.0f}})
                EXPECT_TRUE(host.setParameter(instance, index, value));
        }
        for (int f = 0; f < 4; ++f, hostTime += 16.7) {
            setStep("cycle " + std::to_string(cycle) + " frame " + std::to_string(f));
            ASSERT_TRUE(frame.uploadInput(movingSquare(f)));
            EXPECT_TRUE(host.setTime(instance, hostTime));
            EXPECT_TRUE(host.setParameter(instance, kRenderScale, f % 2 ? 3.0f : 1.0f));
            if (f == 2) {
                ASSERT_TRUE(frame.resizeOutput(200, 120));
                bindHostTarget(frame, frame.outputFramebuffer());
                EXPECT_TRUE(host.resize(instance, frame.outputViewport()));
            }
            EXPECT_TRUE(process(instance, frame));
        }
        setStep("cycle " + std::to_string(cycle) + " release");
        EXPECT_TRUE(host.deinstantiateGL(instance));
        ASSERT_TRUE(frame.resizeOutput(160, 90));
        bindHostTarget(frame, frame.outputFramebuffer());
        EXPECT_EQ(kx::countGlObjects(), before) << "cycle " << cycle;
    }
    EXPECT_TRUE(host.deinitialise());
    frame.release();
}

}  // namespace
