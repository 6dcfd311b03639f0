// A snapshot of the GL state a host expects a plug-in to leave as it found it, and a readable
// difference of two snapshots. Taking a snapshot changes nothing: every binding it has to switch
// to read per-unit or per-VAO state is put back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

struct GlState {
    int program = 0;
    int activeTexture = 0;  // GL_TEXTUREi
    // Per texture unit: one binding per texture target (see textureTargetNames()), then the
    // sampler object.
    std::vector<std::vector<int>> unitBindings;

    int arrayBuffer = 0;
    int elementArrayBuffer = 0;  // of the vertex array bound, the host's
    int pixelPackBuffer = 0;
    int pixelUnpackBuffer = 0;
    int uniformBuffer = 0;
    int drawIndirectBuffer = 0;
    int transformFeedbackBuffer = 0;
    int copyReadBuffer = 0, copyWriteBuffer = 0;
    int vertexArray = 0;
    // The transform feedback object bound, and whether it is capturing (active, not paused).
    int transformFeedback = 0;
    bool transformFeedbackActive = false, transformFeedbackPaused = false;

    int polygonMode = 0;
    bool cullFace = false;
    int frontFace = 0;
    bool blend = false;
    int blendEquationRgb = 0, blendEquationAlpha = 0;
    int blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
    bool depthTest = false;
    int depthFunc = 0;
    bool depthWriteMask = false;
    bool colorWriteMask[4] = {};
    bool colorWriteMask1[4] = {};  // of draw buffer 1
    // Capabilities a pass's draw depends on, in the order of switchNames().
    std::vector<bool> switches;
    bool scissorTest = false;
    int scissorBox[4] = {};
    bool stencilTest = false;
    // What the multisample switches use when on.
    int sampleMaskValue = 0;
    float sampleCoverageValue = 0.0f;
    bool sampleCoverageInvert = false;
    float minSampleShading = 0.0f;
    float clearColor[4] = {};

    int drawFramebuffer = 0;
    int readFramebuffer = 0;
    int viewport[4] = {};
    int packAlignment = 0;
    int packRowLength = 0, packSkipPixels = 0, packSkipRows = 0;
    bool packSwapBytes = false, packLsbFirst = false;
    int unpackAlignment = 0;
    int unpackRowLength = 0, unpackSkipPixels = 0, unpackSkipRows = 0;
    int unpackImageHeight = 0, unpackSkipImages = 0;
    bool unpackSwapBytes = false, unpackLsbFirst = false;
};

// Names of the per-unit entries of GlState::unitBindings, in order.
const std::vector<std::string>& unitBindingNames();
// Names of the entries of GlState::switches, in order.
const std::vector<std::string>& switchNames();

GlState captureGlState();

// One line per difference ("GL_VIEWPORT: 0 0 320 180 -> 0 0 160 90"); empty when equal.
std::string diffGlState(const GlState& before, const GlState& after);

// The values the host-boundary contract fixes (everything except the host's framebuffers and
// viewport): one line per value that is not as the contract wants it.
std::string contractViolations(const GlState& state);

}  // namespace kx::test
