// EGL surfaceless context creation. Mesa's llvmpipe provides the GL here; any EGL driver that
// offers EGL_MESA_platform_surfaceless and a desktop core profile works the same way.
#include "ffgl_host/egl_context.h"

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace kx {

namespace {

EGLDisplay openDisplay(std::string& error) {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = EGL_NO_DISPLAY;
    if (getPlatformDisplay)
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = "EGL: no surfaceless display (EGL_MESA_platform_surfaceless missing)";
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        error = "EGL: eglInitialize failed";
        return EGL_NO_DISPLAY;
    }
    return display;
}

}  // namespace

EglContext::~EglContext() {
    destroy();
}

bool EglContext::create(int major, int minor) {
    destroy();
    EGLDisplay display = openDisplay(error_);
    if (display == EGL_NO_DISPLAY) return false;
    display_ = display;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "EGL: desktop OpenGL API not available";
        return false;
    }
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(display, configAttribs, &config, 1, &count);
    // Surfaceless drivers may offer no config at all; EGL_KHR_no_config_context covers that.
    if (count < 1) config = static_cast<EGLConfig>(nullptr);

    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     major,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        error_ = "EGL: cannot create an OpenGL " + std::to_string(major) + "." +
                 std::to_string(minor) + " core context";
        return false;
    }
    context_ = context;
    if (!makeCurrent()) return false;

    glewExperimental = GL_TRUE;
    const GLenum glewResult = glewInit();
    // GLEW built for GLX reports "no GLX display" on an EGL context after it has loaded the core
    // entry points; what matters is that those are present.
    if (glewResult != GLEW_OK && (!glCreateShader || !glGenFramebuffers || !glFenceSync)) {
        error_ =
            std::string("GLEW: ") + reinterpret_cast<const char*>(glewGetErrorString(glewResult));
        destroy();
        return false;
    }
    return true;
}

// Binds the context without any surface, so there is no default framebuffer and drawing has to go
// to framebuffer objects. A context can be current on only one thread at a time.
bool EglContext::makeCurrent() {
    if (!context_) return false;
    if (!eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(context_))) {
        error_ = "EGL: eglMakeCurrent failed";
        return false;
    }
    return true;
}

void EglContext::releaseCurrent() {
    if (display_)
        eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                       EGL_NO_CONTEXT);
}

void EglContext::destroy() {
    if (context_) {
        // EGL puts off destroying a context that is still current, so it is released first.
        // Another context that is current on this thread stays so.
        if (eglGetCurrentContext() == static_cast<EGLContext>(context_)) releaseCurrent();
        eglDestroyContext(static_cast<EGLDisplay>(display_), static_cast<EGLContext>(context_));
        context_ = nullptr;
    }
    // The display is left initialised: EGL displays are process-wide and other contexts may use it.
    display_ = nullptr;
}

// Terminating the display invalidates every context on it, including those of other EglContext
// objects, so this belongs after their last use. The handle is copied first because destroy clears
// display_.
void EglContext::shutdown() {
    void* display = display_;
    destroy();
    if (display) eglTerminate(static_cast<EGLDisplay>(display));
    eglReleaseThread();
}

// Drops the calling thread's EGL state but leaves the display initialised for other threads. It
// has to run on the thread that is ending.
void EglContext::endThread() {
    destroy();
    eglReleaseThread();
}

}  // namespace kx
