// Texture-backed framebuffers.
#include "render_target.h"

#include "gl_call.h"
#include "scoped_bindings.h"

namespace ffglex {

namespace {
// Makes a texture and wraps framebuffers around it as contexts need them. Create makes the first
// one, and GetFBO calls makeFramebuffer again where current() has none. Release empties every
// field, so a non-zero texture_ marks a target that holds something.
RenderTarget::CreateHook& createHook() {
    static RenderTarget::CreateHook hook;
    return hook;
}
}  // namespace

void RenderTarget::SetCreateHook(CreateHook hook) {
    createHook() = std::move(hook);
}

bool RenderTarget::Create(int width, int height, GLenum internalFormat) {
    Release();
    // The old target is already gone here, so a refused size or hook leaves nothing to draw into.
    if (width <= 0 || height <= 0) return false;
    if (createHook() && !createHook()(width, height, internalFormat)) return false;
    // The format and type that go with the internal format. Desktop GL takes any pair when no
    // data is given; OpenGL ES (WebGL2) checks the pair all the same: one channel for GL_R32F.
    const GLenum pixelFormat = internalFormat == GL_R32F ? GL_RED : GL_RGBA;
    const GLenum componentType = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    glGenTextures(1, &texture_);
    {
        ScopedTextureBinding textureBinding(0, texture_);
        // The guard above puts the active unit back after binding, so unit 0 must be made active
        // for the calls below to reach this texture.
        ScopedActiveTexture unit0(GL_TEXTURE0);
        // No initial data: nothing may be read from a buffer or layout the host left set.
        ScopedUnpackState unpack(4);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0,
                     pixelFormat, componentType, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    if (makeFramebuffer() == 0) {
        Release();
        return false;
    }
    // The size and format are stored only once the framebuffer is complete.
    width_ = width;
    height_ = height;
    format_ = internalFormat;
    return true;
}

GLuint RenderTarget::makeFramebuffer() const {
    if (!texture_) return 0;
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    GLenum status = 0;
    {
        ScopedFBOBinding fboBinding(framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    // An incomplete framebuffer is never recorded, so a later GetFBO() tries again.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &framebuffer);
        return 0;
    }
    framebuffers_.add(framebuffer);
    return framebuffer;
}

void RenderTarget::Release() {
    framebuffers_.release();
    if (texture_ && kx::callReachesObjects()) glDeleteTextures(1, &texture_);
    // The name is forgotten even when the delete was skipped, so a second Release() does not use
    // it.
    texture_ = 0;
    width_ = 0;
    height_ = 0;
    format_ = 0;
}

void RenderTarget::Clear() const {
    if (!texture_) return;
    ScopedFBOBinding fboBinding(GetFBO());
    ScopedViewport viewport(0, 0, width_, height_);
    GLfloat previous[4];
    // No guard covers the clear colour, so it is saved and put back by hand.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previous[0], previous[1], previous[2], previous[3]);
}

}  // namespace ffglex
