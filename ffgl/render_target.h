// ffglex::RenderTarget: a 2D colour texture attached to a framebuffer object of its own, with
// linear filtering, clamp-to-edge wrapping and no mipmaps. The texture is shared by the contexts
// that share objects; the framebuffer is made in each context that draws into it.
#pragma once

#include "ffgl/gl_api.h"

#include <functional>

#include "context_objects.h"

namespace ffglex {

class RenderTarget {
public:
    RenderTarget() = default;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Releases what it held, then makes a width x height texture of `internalFormat`
    // (GL_RGBA8, GL_RGBA16F or GL_RGBA32F). False, holding nothing, when the framebuffer is
    // not complete.
    bool Create(int width, int height, GLenum internalFormat);
    void Release();

    bool IsReady() const { return texture_ != 0; }
    GLuint GetTextureID() const { return texture_; }
    // The framebuffer in the context of the call (made there on first use).
    GLuint GetFBO() const {
        const GLuint framebuffer = framebuffers_.current();
        return framebuffer ? framebuffer : makeFramebuffer();
    }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    GLenum GetInternalFormat() const { return format_; }

    // Clears the whole target to transparent black, restoring the bindings and viewport.
    void Clear() const;

    // Tests stand in for a driver that refuses an allocation: when a hook is set, every Create
    // asks it first, and a false answer fails the creation as an incomplete framebuffer does.
    using CreateHook = std::function<bool(int width, int height, GLenum internalFormat)>;
    static void SetCreateHook(CreateHook hook);

private:
    // A framebuffer with the texture attached, in the call's context; 0 when not complete.
    GLuint makeFramebuffer() const;

    GLuint texture_ = 0;
    mutable kx::ContextObjects framebuffers_{kx::ContainerKind::Framebuffer};
    int width_ = 0;
    int height_ = 0;
    GLenum format_ = 0;
};

}  // namespace ffglex
