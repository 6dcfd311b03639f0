// Programs and draws of the picture conversion passes.
#include "obs/picture_passes.h"

#include <vector>

#include "glsl/ports/obs/picture.vert.glsl.h"
#include "glsl/ports/obs/premultiply.frag.glsl.h"
#include "glsl/ports/obs/unpremultiply.frag.glsl.h"

#ifndef GL_TEXTURE_SRGB_DECODE_EXT
// Converts pictures between straight and premultiplied alpha by drawing one texture into another.
// create() builds two programs that share a vertex shader, plus the sampler, vertex array and
// framebuffer used by both; premultiply() and unpremultiply() then differ only in the program they
// give to run(). A context must be current for all of it, and create() must have succeeded before
// a pass is drawn. run() leaves the viewport, active unit and draw framebuffer changed, so its
// caller has to save them.
#define GL_TEXTURE_SRGB_DECODE_EXT 0x8A48
#define GL_SKIP_DECODE_EXT 0x8A4A
#endif

namespace kx {

namespace {

GLuint compile(GLenum stage, const char* text, std::string& error) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // At least one zeroed byte, so log.data() is a terminated string even when the driver has
        // no log.
        std::vector<char> log(size_t(length > 1 ? length : 1), '\0');
        glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
        error = std::string("a picture pass does not compile: ") + log.data();
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint link(const char* vertexText, const char* fragmentText, std::string& error) {
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexText, error);
    if (!vertex) return 0;
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentText, error);
    if (!fragment) {
        glDeleteShader(vertex);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // The program keeps attached shaders alive; deleting them here only marks them, and they go
    // when the program does.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        error = "a picture pass does not link";
        glDeleteProgram(program);
        return 0;
    }
    // glUniform1i() acts on the program in use, so this one is made current for a moment and the
    // previous one put back. The sampler reads unit 0, where run() binds the source.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "source"), 0);
    glUseProgram(GLuint(current));
    return program;
}

}  // namespace

bool PicturePasses::create() {
    if (ready()) return true;
    premultiply_ =
        link(glsl::ports_obs_picture_vert_glsl, glsl::ports_obs_premultiply_frag_glsl, error_);
    unpremultiply_ =
        link(glsl::ports_obs_picture_vert_glsl, glsl::ports_obs_unpremultiply_frag_glsl, error_);
    // Both programs are tried before the check; release() then drops whichever one was built. If
    // both fail, error_ holds the second message.
    if (!premultiply_ || !unpremultiply_) {
        release();
        return false;
    }
    // A sampler object overrides the texture's own parameters, so OBS's textures are read this way
    // without being modified.
    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // OBS keeps pictures in sRGB textures; the effect takes the stored values, as any host's.
    glSamplerParameteri(sampler_, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
    glGenVertexArrays(1, &vertexArray_);
    glGenFramebuffers(1, &framebuffer_);
    return true;
}

void PicturePasses::release() {
    if (premultiply_) glDeleteProgram(premultiply_);
    if (unpremultiply_) glDeleteProgram(unpremultiply_);
    if (sampler_) glDeleteSamplers(1, &sampler_);
    if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    // Zeroed names make a second release() do nothing and let create() build afresh.
    premultiply_ = unpremultiply_ = sampler_ = vertexArray_ = framebuffer_ = 0;
}

void PicturePasses::premultiply(GLuint source, GLuint target, int width, int height) {
    run(premultiply_, source, target, width, height);
}

void PicturePasses::unpremultiply(GLuint source, GLuint target, int width, int height) {
    run(unpremultiply_, source, target, width, height);
}

void PicturePasses::run(GLuint program, GLuint source, GLuint target, int width, int height) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
    // The target is attached for this draw only. It must not be the source too, since GL leaves
    // sampling a texture while rendering to it undefined.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, width, height);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glBindSampler(0, sampler_);
    // A core profile refuses to draw without a vertex array bound, even though no vertex buffer is
    // set up here.
    glBindVertexArray(vertexArray_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    // Detached so that the framebuffer does not hold on to a texture its owner may delete.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

}  // namespace kx
