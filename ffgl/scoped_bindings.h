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
//   - GL_PACK_ALIGNMENT, or all of the pack state (alignment, row length, skipped pixels and
//     rows, swap bytes, LSB first)
//   - the pixel-unpack buffer binding with all of the unpack state (alignment, row length,
//     skipped pixels, rows and images, image height, swap bytes, LSB first)
//   - the vertex array binding
//   - the sampler object bound on one texture unit
//   - whether one capability (glEnable / glDisable) is on, such as GL_SCISSOR_TEST
#pragma once

#include "ffgl/gl_api.h"
#include "ffgl/gl_profile.h"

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
            case GL_COPY_READ_BUFFER:
                return GL_COPY_READ_BUFFER_BINDING;
            case GL_COPY_WRITE_BUFFER:
                return GL_COPY_WRITE_BUFFER_BINDING;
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
        previous_ = kx::hostPixelStore(GL_PACK_ALIGNMENT);
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    }
    ~ScopedPackAlignment() { glPixelStorei(GL_PACK_ALIGNMENT, previous_); }

private:
    GLint previous_ = 4;
};

// The whole pack state for a tightly packed read in the machine's byte order: the host's
// alignment, row length and skipped pixels and rows would otherwise shape where glReadPixels
// writes, past the end of the buffer, and its swap bytes would turn every float read into
// another number. (The pack buffer is bound by the reader, with its own guard.)
class ScopedPackState : ScopedBindingBase {
public:
    explicit ScopedPackState(GLint alignment) {
        for (int i = 0; i < kCount; ++i) {
            if (!kx::hasPixelStore(kNames[i])) continue;  // at its default there
            previous_[i] = kx::hostPixelStore(kNames[i]);
            const GLint wanted = i == 0 ? alignment : 0;
            if (previous_[i] != wanted) glPixelStorei(kNames[i], wanted);
        }
    }
    ~ScopedPackState() {
        for (int i = 0; i < kCount; ++i)
            if (kx::hasPixelStore(kNames[i])) glPixelStorei(kNames[i], previous_[i]);
    }

private:
    static constexpr int kCount = 6;
    static constexpr GLenum kNames[kCount] = {GL_PACK_ALIGNMENT,   GL_PACK_ROW_LENGTH,
                                              GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS,
                                              GL_PACK_SWAP_BYTES,  GL_PACK_LSB_FIRST};
    GLint previous_[kCount] = {4, 0, 0, 0, 0, 0};
};

// What a texture allocation or upload reads from: no pixel-unpack buffer and a tightly packed
// layout in the machine's byte order. A buffer the host left on GL_PIXEL_UNPACK_BUFFER would
// otherwise turn the data pointer into an offset into that buffer (and a null pointer into
// offset 0, which fails when the buffer is too small), the host's row length and skips would
// reshape the upload, and its swap bytes would turn every word of the tile table into another.
class ScopedUnpackState : ScopedBindingBase {
public:
    explicit ScopedUnpackState(GLint alignment) : buffer_(GL_PIXEL_UNPACK_BUFFER, 0) {
        for (int i = 0; i < kCount; ++i)
            if (kx::hasPixelStore(kNames[i])) previous_[i] = kx::hostPixelStore(kNames[i]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        for (int i = 1; i < kCount; ++i)
            if (kx::hasPixelStore(kNames[i])) glPixelStorei(kNames[i], 0);
    }
    ~ScopedUnpackState() {
        for (int i = 0; i < kCount; ++i)
            if (kx::hasPixelStore(kNames[i])) glPixelStorei(kNames[i], previous_[i]);
    }

private:
    static constexpr int kCount = 8;
    static constexpr GLenum kNames[kCount] = {
        GL_UNPACK_ALIGNMENT,    GL_UNPACK_ROW_LENGTH,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS,
        GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES,  GL_UNPACK_LSB_FIRST};
    ScopedBufferBinding buffer_;
    GLint previous_[kCount] = {4, 0, 0, 0, 0, 0, 0, 0};
};

// Switches one capability on or off and puts back whether it was on. Only the switch: what
// goes with it (the scissor box, say) is not touched, so it is the caller's as before.
class ScopedCapability : ScopedBindingBase {
public:
    ScopedCapability(GLenum capability, bool on)
        : capability_(capability), previous_(glIsEnabled(capability) == GL_TRUE) {
        set(on);
    }
    ~ScopedCapability() { set(previous_); }

    // Whether it was on before this guard.
    bool previous() const { return previous_; }

private:
    void set(bool on) const {
        if (on)
            glEnable(capability_);
        else
            glDisable(capability_);
    }

    GLenum capability_;
    bool previous_;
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

// Binds a sampler object on texture unit GL_TEXTURE0 + unit (0: none, the texture's own
// parameters apply) and leaves the active unit as it was.
class ScopedSamplerBinding : ScopedBindingBase {
public:
    ScopedSamplerBinding(GLuint unit, GLuint sampler) : unit_(unit) {
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_SAMPLER_BINDING, &previous_);
        glActiveTexture(static_cast<GLenum>(active));
        glBindSampler(unit, sampler);
    }
    ~ScopedSamplerBinding() { glBindSampler(unit_, static_cast<GLuint>(previous_)); }

private:
    GLuint unit_;
    GLint previous_ = 0;
};

}  // namespace ffglex
