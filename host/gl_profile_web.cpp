// The WebGL2 profile (OpenGL ES 3.0 through Emscripten): the entry points are always there; no
// polygon mode, logic op, clip distances, sRGB write switch, sample switches beyond coverage,
// per-buffer colour masks, byte swapping in pixel stores, mapped buffers or shared contexts; stages
// get the GLSL ES 3.00 head; a finished pack buffer is copied out with glGetBufferSubData;
// programs are built on the browser's own threads where it offers KHR_parallel_shader_compile.
// Timer queries are left out: the diagnostics that use them are switched on by environment
// variables and marker files, which a page has not.
#include "gl_profile.h"

#include <emscripten/html5_webgl.h>

#include "host/shader_head.h"

namespace kx {

const GlProfile& glProfile() {
    static constexpr GlProfile kWebGL2{"WebGL2", false, false, false, false, false, false};
    return kWebGL2;
}

bool hasCapabilitySwitch(GLenum capability) {
    switch (capability) {
        case GL_BLEND:
        case GL_CULL_FACE:
        case GL_DEPTH_TEST:
        case GL_DITHER:
        case GL_POLYGON_OFFSET_FILL:
        case GL_RASTERIZER_DISCARD:
        case GL_SAMPLE_ALPHA_TO_COVERAGE:
        case GL_SAMPLE_COVERAGE:
        case GL_SCISSOR_TEST:
        case GL_STENCIL_TEST:
            return true;
        default:
            return false;
    }
}

void getColourMask(GLuint buffer, GLboolean mask[4]) {
    if (buffer == 0) {
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        return;
    }
    for (int i = 0; i < 4; ++i) mask[i] = GL_TRUE;
}

void setColourMask(GLuint buffer, GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {
    if (buffer == 0) glColorMask(red, green, blue, alpha);
}

void getPolygonMode(GLint mode[2]) {
    mode[0] = mode[1] = GL_FILL;
}

void setPolygonMode(GLenum) {}

bool hasPixelStore(GLenum parameter) {
    switch (parameter) {
        case GL_PACK_SWAP_BYTES:
        case GL_PACK_LSB_FIRST:
        case GL_UNPACK_SWAP_BYTES:
        case GL_UNPACK_LSB_FIRST:
            return false;
        default:
            return true;
    }
}

GLint hostPixelStore(GLenum parameter) {
    return parameter == GL_PACK_ALIGNMENT || parameter == GL_UNPACK_ALIGNMENT ? 4 : 0;
}

bool hasParallelShaderCompile() {
    // Enabling an extension the context already has is a lookup in the browser's table.
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_get_current_context();
    return context && emscripten_webgl_enable_extension(context, "KHR_parallel_shader_compile");
}

void finishQueuedWork() {
    // Chromium's glFinish only flushes, and a call that merely needs an answer from the GPU
    // process (glGetError) waits for the commands to be handed to the renderer, not for the
    // renderer to run them: SwiftShader makes a program's machine code when it first runs a draw.
    // A read of pixels waits until every command before it has run. One pixel of the canvas
    // (RGBA8, always readable), with nothing bound that the read would write into.
    GLint readFramebuffer = 0, packBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    unsigned char pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
}

bool loadGlEntryPoints() {
    return true;
}

std::string profileStageText(std::string_view text) {
    return esStageText(text);
}

PackBufferReader::PackBufferReader(size_t bytes) : bytes_(bytes), ready_(true) {}

PackBufferReader::~PackBufferReader() = default;

void PackBufferReader::copyTo(void* target) const {
    glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes_), target);
}

bool PackBufferReader::finish() {
    finished_ = true;
    return ready_;
}

}  // namespace kx
