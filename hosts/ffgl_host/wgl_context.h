// A headless OpenGL core context on Windows, made the way a Windows host makes its own: a hidden
// window, a pixel format on its device context, a legacy context only to reach
// wglCreateContextAttribsARB, then the core context. Everything renders into framebuffer
// objects; the window is never shown.
#pragma once

#include <string>

namespace kx {

class WglContext {
public:
    WglContext() = default;
    ~WglContext();
    WglContext(const WglContext&) = delete;
    WglContext& operator=(const WglContext&) = delete;

    // Creates the context (sharing nothing with other contexts) and makes it current on this
    // thread. Loads the GL entry points through GLEW. On failure returns false and error() says
    // why.
    bool create(int major = 4, int minor = 1);
    // The same, sharing the objects of `share` (textures, buffers, programs; never framebuffers
    // or vertex arrays), as a host with several output windows makes them.
    bool createSharing(const WglContext& share, int major = 4, int minor = 1);
    bool makeCurrent();
    void releaseCurrent();
    void destroy();
    // The end of a program's GL use: on Windows nothing outlives the context, so this destroys it.
    void shutdown() { destroy(); }

    bool valid() const { return context_ != nullptr; }
    void* handle() const { return context_; }  // the HGLRC
    const std::string& error() const { return error_; }

private:
    bool createWith(void* shareContext, int major, int minor);

    void* window_ = nullptr;  // HWND
    void* dc_ = nullptr;      // HDC, owned by the window (CS_OWNDC)
    void* context_ = nullptr;
    std::string error_;
};

}  // namespace kx
