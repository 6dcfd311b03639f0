// Scoped GL bindings. Each guard saves what was bound when it was made, binds what the caller
// asks for, and puts the saved binding back when it goes out of scope: never a hard-coded 0.
// Every pass binds through these, so a plug-in call leaves the host's state as it found it.
//
// State a guard here saves and restores:
//   - the active texture unit, and the GL_TEXTURE_2D binding of one unit
//   - the current program
//   - the draw and read framebuffer bindings
//   - the viewport
//   - the binding of one buffer target
//   - GL_PACK_ALIGNMENT, or all of the pack layout (alignment, row length, skipped pixels, rows)
//   - the vertex array binding
#pragma once

#include <GL/glew.h>

namespace ffglex {

class ScopedBindingBase {
public:
    ScopedBindingBase() = default;
    ScopedBindingBase(const ScopedBindingBase&) = delete;
    ScopedBindingBase& operator=(const ScopedBindingBase&) = delete;
};

class ScopedActiveTexture : ScopedBindingBase {
public:
    explicit ScopedActiveTexture(GLenum unit) {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &previous_);
        glActiveTexture(unit);
    }
    ~ScopedActiveTexture() { glActiveTexture(static_cast<GLenum>(previous_)); }

private:
    GLint previous_ = GL_TEXTURE0;
};

// Binds a GL_TEXTURE_2D on texture unit GL_TEXTURE0 + unit and leaves the active unit as it was.
class ScopedTextureBinding : ScopedBindingBase {
public:
    ScopedTextureBinding(GLuint unit, GLuint texture) : unit_(GL_TEXTURE0 + unit) {
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(unit_);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_);
        glBindTexture(GL_TEXTURE_2D, texture);
        glActiveTexture(static_cast<GLenum>(active));
    }
    ~ScopedTextureBinding() {
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(unit_);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_));
        glActiveTexture(static_cast<GLenum>(active));
    }

private:
    GLenum unit_;
    GLint previous_ = 0;
};

class ScopedShaderBinding : ScopedBindingBase {
public:
    explicit ScopedShaderBinding(GLuint program) {
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous_);
        glUseProgram(program);
    }
    ~ScopedShaderBinding() { glUseProgram(static_cast<GLuint>(previous_)); }

private:
    GLint previous_ = 0;
};

// Binds one framebuffer for drawing and reading; restores both previous bindings.
class ScopedFBOBinding : ScopedBindingBase {
public:
    explicit ScopedFBOBinding(GLuint framebuffer) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    ~ScopedFBOBinding() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead_));
    }

private:
    GLint previousDraw_ = 0;
    GLint previousRead_ = 0;
};

class ScopedViewport : ScopedBindingBase {
public:
    ScopedViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
        glGetIntegerv(GL_VIEWPORT, previous_);
        glViewport(x, y, width, height);
    }
    ~ScopedViewport() { glViewport(previous_[0], previous_[1], previous_[2], previous_[3]); }

private:
    GLint previous_[4] = {0, 0, 0, 0};
};

class ScopedBufferBinding : ScopedBindingBase {
public:
    ScopedBufferBinding(GLenum target, GLuint buffer) : target_(target) {
        glGetIntegerv(bindingQuery(target), &previous_);
        glBindBuffer(target, buffer);
    }
    ~ScopedBufferBinding() { glBindBuffer(target_, static_cast<GLuint>(previous_)); }

    static GLenum bindingQuery(GLenum target) {
        switch (target) {
            case GL_ARRAY_BUFFER:
                return GL_ARRAY_BUFFER_BINDING;
            case GL_ELEMENT_ARRAY_BUFFER:
                return GL_ELEMENT_ARRAY_BUFFER_BINDING;
            case GL_PIXEL_PACK_BUFFER:
                return GL_PIXEL_PACK_BUFFER_BINDING;
            case GL_PIXEL_UNPACK_BUFFER:
                return GL_PIXEL_UNPACK_BUFFER_BINDING;
            case GL_UNIFORM_BUFFER:
                return GL_UNIFORM_BUFFER_BINDING;
            case GL_DRAW_INDIRECT_BUFFER:
                return GL_DRAW_INDIRECT_BUFFER_BINDING;
            case GL_TRANSFORM_FEEDBACK_BUFFER:
                return GL_TRANSFORM_FEEDBACK_BUFFER_BINDING;
            default:
                return GL_ARRAY_BUFFER_BINDING;
        }
    }

private:
    GLenum target_;
    GLint previous_ = 0;
};

class ScopedPackAlignment : ScopedBindingBase {
public:
    explicit ScopedPackAlignment(GLint alignment) {
        glGetIntegerv(GL_PACK_ALIGNMENT, &previous_);
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    }
    ~ScopedPackAlignment() { glPixelStorei(GL_PACK_ALIGNMENT, previous_); }

private:
    GLint previous_ = 4;
};

// The whole pack layout for a tightly packed read: the host's alignment, row length and skipped
// pixels and rows would otherwise shape where glReadPixels writes, past the end of the buffer.
class ScopedPackState : ScopedBindingBase {
public:
    explicit ScopedPackState(GLint alignment) {
        for (int i = 0; i < kCount; ++i) glGetIntegerv(kNames[i], &previous_[i]);
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    }
    ~ScopedPackState() {
        for (int i = 0; i < kCount; ++i) glPixelStorei(kNames[i], previous_[i]);
    }

private:
    static constexpr int kCount = 4;
    static constexpr GLenum kNames[kCount] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH,
                                              GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS};
    GLint previous_[kCount] = {4, 0, 0, 0};
};

class ScopedVAOBinding : ScopedBindingBase {
public:
    explicit ScopedVAOBinding(GLuint vertexArray) {
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previous_);
        glBindVertexArray(vertexArray);
    }
    ~ScopedVAOBinding() { glBindVertexArray(static_cast<GLuint>(previous_)); }

private:
    GLint previous_ = 0;
};

}  // namespace ffglex
