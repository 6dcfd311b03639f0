// Saving and putting back OBS's GL state around the filter's frame.
#include "obs/gl_state_guard.h"

#include <algorithm>
#include <sstream>

namespace kx {

namespace {

// Brackets a stretch of GL work in a context shared with OBS. The constructor reads the current
// state into s_ and then sets a plain one; the destructor writes s_ back, so the guard's scope is
// the span in which GL may be changed freely within the saved set. Both ends must run with the
// same context current. A piece of state newly touched inside that span needs a field in s_, a
// query in the constructor and a call in the destructor. foundText() describes the saved copy
// without calling GL.
void setEnabled(GLenum cap, GLboolean on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

}  // namespace

GlStateGuard::GlStateGuard() {
    // Stays 0 if the query writes nothing, and then no unit is touched. A context with 192 units
    // gives units_ 32, one with 16 gives 16, so the loops stay inside both the arrays and the
    // context's limit.
    GLint maxUnits = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxUnits);
    units_ = std::min(kUnits, maxUnits);

    glGetIntegerv(GL_CURRENT_PROGRAM, &s_.program);
    // Has to be read before the loop, which changes the active unit to reach each unit's bindings.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s_.activeTexture);
    for (int i = 0; i < units_; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        // Both queries answer for the active unit only, hence the switch before them.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s_.textures[i]);
        glGetIntegerv(GL_SAMPLER_BINDING, &s_.samplers[i]);
    }
    glActiveTexture(GLenum(s_.activeTexture));
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s_.arrayBuffer);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s_.packBuffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s_.unpackBuffer);
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &s_.uniformBuffer);
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &s_.copyRead);
    glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &s_.copyWrite);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s_.vertexArray);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s_.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s_.readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, s_.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s_.scissorBox);
    // Each switch is saved apart from its parameters, because GL keeps functions, boxes and masks
    // even while the test they belong to is off.
    s_.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    s_.blend = glIsEnabled(GL_BLEND);
    s_.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s_.stencilTest = glIsEnabled(GL_STENCIL_TEST);
    s_.cullFace = glIsEnabled(GL_CULL_FACE);
    s_.framebufferSrgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    s_.rasterizerDiscard = glIsEnabled(GL_RASTERIZER_DISCARD);
    s_.multisample = glIsEnabled(GL_MULTISAMPLE);
    s_.alphaToCoverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
    s_.primitiveRestart = glIsEnabled(GL_PRIMITIVE_RESTART);
    s_.dither = glIsEnabled(GL_DITHER);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s_.blendSrcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &s_.blendDstRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s_.blendSrcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s_.blendDstAlpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &s_.blendEqRgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s_.blendEqAlpha);
    glGetFloatv(GL_BLEND_COLOR, s_.blendColor);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s_.clearColor);
    glGetBooleanv(GL_COLOR_WRITEMASK, s_.colorMask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s_.depthMask);
    // Front and back stencil masks are separate state in GL, so one query would miss a difference
    // between them.
    glGetIntegerv(GL_STENCIL_WRITEMASK, &s_.stencilMaskFront);
    glGetIntegerv(GL_STENCIL_BACK_WRITEMASK, &s_.stencilMaskBack);
    glGetIntegerv(GL_DEPTH_FUNC, &s_.depthFunc);
    glGetIntegerv(GL_CULL_FACE_MODE, &s_.cullFaceMode);
    glGetIntegerv(GL_FRONT_FACE, &s_.frontFace);
    // Takes an array of two because GL may report a front and a back mode.
    glGetIntegerv(GL_POLYGON_MODE, s_.polygonMode);
    glGetIntegerv(GL_PACK_ALIGNMENT, &s_.packAlignment);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s_.unpackAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &s_.packRowLength);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s_.unpackRowLength);

    // The state an FFGL host hands a plug-in.
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    // A bound sampler object overrides the filtering and wrapping set on a texture, so one left by
    // OBS would change how the plug-in's textures are read. Texture bindings stay as they are.
    for (int i = 0; i < units_; ++i)
        if (s_.samplers[i]) glBindSampler(GLuint(i), 0);
    // With a pixel buffer bound, GL takes the pointer given to a read or an upload as an offset
    // into that buffer, not as client memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindVertexArray(0);
    // The scissor box clips glClear() as well as draws.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Blending is off here, but its parameters are set too, so code that only enables it starts
    // from a known function: source times one plus destination times zero.
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // While this is on, primitives are dropped before rasterization and clears are ignored.
    glDisable(GL_RASTERIZER_DISCARD);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_PRIMITIVE_RESTART);
    // The mask also limits glClear(), so a closed channel would keep its old contents.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A row length of 0 means rows are as long as the image being transferred is wide.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

GlStateGuard::~GlStateGuard() {
    glUseProgram(GLuint(s_.program));
    for (int i = 0; i < units_; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        // The 2D binding belongs to the active unit, while glBindSampler() takes the unit's plain
        // index: i, not GL_TEXTURE0 + i.
        glBindTexture(GL_TEXTURE_2D, GLuint(s_.textures[i]));
        glBindSampler(GLuint(i), GLuint(s_.samplers[i]));
    }
    // Comes after the loop, which leaves the last unit active.
    glActiveTexture(GLenum(s_.activeTexture));
    glBindVertexArray(GLuint(s_.vertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(s_.arrayBuffer));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(s_.packBuffer));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(s_.unpackBuffer));
    glBindBuffer(GL_UNIFORM_BUFFER, GLuint(s_.uniformBuffer));
    glBindBuffer(GL_COPY_READ_BUFFER, GLuint(s_.copyRead));
    glBindBuffer(GL_COPY_WRITE_BUFFER, GLuint(s_.copyWrite));
    // Draw and read targets are bound one by one because OBS may have different framebuffers on
    // them; GL_FRAMEBUFFER would set both.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(s_.drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(s_.readFramebuffer));
    glViewport(s_.viewport[0], s_.viewport[1], s_.viewport[2], s_.viewport[3]);
    glScissor(s_.scissorBox[0], s_.scissorBox[1], s_.scissorBox[2], s_.scissorBox[3]);
    setEnabled(GL_SCISSOR_TEST, s_.scissorTest);
    setEnabled(GL_BLEND, s_.blend);
    setEnabled(GL_DEPTH_TEST, s_.depthTest);
    setEnabled(GL_STENCIL_TEST, s_.stencilTest);
    setEnabled(GL_CULL_FACE, s_.cullFace);
    setEnabled(GL_FRAMEBUFFER_SRGB, s_.framebufferSrgb);
    setEnabled(GL_RASTERIZER_DISCARD, s_.rasterizerDiscard);
    setEnabled(GL_MULTISAMPLE, s_.multisample);
    setEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE, s_.alphaToCoverage);
    setEnabled(GL_PRIMITIVE_RESTART, s_.primitiveRestart);
    setEnabled(GL_DITHER, s_.dither);
    glBlendFuncSeparate(GLenum(s_.blendSrcRgb), GLenum(s_.blendDstRgb), GLenum(s_.blendSrcAlpha),
                        GLenum(s_.blendDstAlpha));
    glBlendEquationSeparate(GLenum(s_.blendEqRgb), GLenum(s_.blendEqAlpha));
    glBlendColor(s_.blendColor[0], s_.blendColor[1], s_.blendColor[2], s_.blendColor[3]);
    glClearColor(s_.clearColor[0], s_.clearColor[1], s_.clearColor[2], s_.clearColor[3]);
    glColorMask(s_.colorMask[0], s_.colorMask[1], s_.colorMask[2], s_.colorMask[3]);
    glDepthMask(s_.depthMask);
    glStencilMaskSeparate(GL_FRONT, GLuint(s_.stencilMaskFront));
    glStencilMaskSeparate(GL_BACK, GLuint(s_.stencilMaskBack));
    glDepthFunc(GLenum(s_.depthFunc));
    glCullFace(GLenum(s_.cullFaceMode));
    glFrontFace(GLenum(s_.frontFace));
    // A core profile accepts only GL_FRONT_AND_BACK here, so a single mode is put back for both
    // faces.
    glPolygonMode(GL_FRONT_AND_BACK, GLenum(s_.polygonMode[0]));
    glPixelStorei(GL_PACK_ALIGNMENT, s_.packAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, s_.unpackAlignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, s_.packRowLength);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, s_.unpackRowLength);
}

std::string GlStateGuard::foundText() const {
    std::ostringstream out;
    // Blend factors print in hex to match the GL headers: GL_ONE_MINUS_SRC_ALPHA shows as 0x303.
    // std::hex stays in force on the stream, so std::dec has to follow before the object names.
    // The mask goes through int because a GLboolean would print as a character; all channels open
    // reads 1111.
    out << "blend " << (s_.blend ? "on" : "off") << std::hex << " (0x" << s_.blendSrcRgb << ", 0x"
        << s_.blendDstRgb << ", 0x" << s_.blendSrcAlpha << ", 0x" << s_.blendDstAlpha << ")"
        << std::dec << ", sRGB writes " << (s_.framebufferSrgb ? "on" : "off") << ", culling "
        << (s_.cullFace ? "on" : "off") << ", depth test " << (s_.depthTest ? "on" : "off")
        << ", scissor " << (s_.scissorTest ? "on" : "off") << ", colour mask "
        << int(s_.colorMask[0]) << int(s_.colorMask[1]) << int(s_.colorMask[2])
        << int(s_.colorMask[3]) << ", program " << s_.program << ", vertex array " << s_.vertexArray
        << ", draw framebuffer " << s_.drawFramebuffer << ", unit 0 texture "
        << (units_ > 0 ? s_.textures[0] : 0) << ", unit 0 sampler "
        << (units_ > 0 ? s_.samplers[0] : 0);
    return out.str();
}

}  // namespace kx
