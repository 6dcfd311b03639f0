// Headless EGL context creation. Mesa offers EGL_MESA_platform_surfaceless, on a GPU or on
// llvmpipe; drivers without it (NVIDIA's own among them) offer EGL_EXT_platform_device, so a
// device display is the second choice. Neither needs a window system.
#include "ffgl_host/egl_context.h"

#include <atomic>

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace kx {

namespace {

// Folds two outcomes into one value: a display the driver lacks and a display that will not start
// both come back as EGL_NO_DISPLAY. Initialising a display that is already initialised is allowed
// by EGL, so repeated create() calls may reach the same one.
EGLDisplay initialised(EGLDisplay display) {
    EGLint major = 0, minor = 0;
    if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) return display;
    return EGL_NO_DISPLAY;
}

EGLDisplay surfacelessDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay) {
    return initialised(
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
}

// The first device whose display initialises.
EGLDisplay deviceDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay) {
    auto queryDevices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (!queryDevices) return EGL_NO_DISPLAY;
    // At most 16 devices are asked for, and `count` receives the number stored, so the loop below
    // stays inside the array.
    constexpr EGLint kMaxDevices = 16;
    EGLDeviceEXT devices[kMaxDevices];
    EGLint count = 0;
    if (!queryDevices(kMaxDevices, devices, &count)) return EGL_NO_DISPLAY;
    // Devices are tried in the driver's order. One that fails to initialise is passed over, so a
    // later usable device can still be found.
    for (EGLint i = 0; i < count; ++i) {
        const EGLDisplay display =
            initialised(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr));
        if (display != EGL_NO_DISPLAY) return display;
    }
    return EGL_NO_DISPLAY;
}

// Shared by the whole process, not held per context; atomic because one thread may set it while
// another opens a display.
std::atomic<bool> surfacelessHidden{false};

// Writes `error` only when it returns EGL_NO_DISPLAY; on success the string keeps what it held.
EGLDisplay openDisplay(EglPlatform platform, std::string& error) {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error = "EGL: no eglGetPlatformDisplayEXT (EGL_EXT_platform_base missing)";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = EGL_NO_DISPLAY;
    // Any passes this test and the next one, so it falls through to the devices when surfaceless
    // gives nothing. Surfaceless and Device each pass only their own test, and so never end up on
    // the other platform.
    if (platform != EglPlatform::Device && !surfacelessHidden.load())
        display = surfacelessDisplay(getPlatformDisplay);
    if (display == EGL_NO_DISPLAY && platform != EglPlatform::Surfaceless)
        display = deviceDisplay(getPlatformDisplay);
    if (display == EGL_NO_DISPLAY) {
        switch (platform) {
            case EglPlatform::Surfaceless:
                error = "EGL: no surfaceless display (EGL_MESA_platform_surfaceless)";
                break;
            case EglPlatform::Device:
                error = "EGL: no device display (EGL_EXT_platform_device)";
                break;
            case EglPlatform::Any:
                error =
                    "EGL: neither a surfaceless display (EGL_MESA_platform_surfaceless) nor a "
                    "device display (EGL_EXT_platform_device) could be opened";
                break;
        }
    }
    return display;
}

}  // namespace

// Read only when a display is opened: existing contexts keep theirs, and createSharing() ignores
// it because it takes the display of `share`.
void hideSurfacelessPlatform(bool hidden) {
    surfacelessHidden = hidden;
}

EglContext::~EglContext() {
    destroy();
}

// Any context held before is gone even if this call fails. Success does not clear error_, so
// error() has a meaning only after a call that returned false.
bool EglContext::create(int major, int minor, EglPlatform platform) {
    destroy();
    EGLDisplay display = openDisplay(platform, error_);
    if (display == EGL_NO_DISPLAY) return false;
    return createOn(display, EGL_NO_CONTEXT, major, minor);
}

// destroy() runs before `share` is looked at, so passing the object itself fails: its context no
// longer exists by then.
bool EglContext::createSharing(const EglContext& share, int major, int minor) {
    destroy();
    if (!share.valid()) {
        error_ = "EGL: the context to share with does not exist";
        return false;
    }
    return createOn(share.display_, share.context_, major, minor);
}

bool EglContext::createOn(void* displayHandle, void* shareContext, int major, int minor) {
    const EGLDisplay display = static_cast<EGLDisplay>(displayHandle);
    // Stored before the steps that can fail. If binding the API or creating the context fails,
    // valid() stays false, yet shutdown() still knows which display to terminate.
    display_ = display;
    // The bound API is state of the calling thread and starts as OpenGL ES, so without this call
    // eglCreateContext would not make a desktop GL context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "EGL: desktop OpenGL API not available";
        return false;
    }
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The outcome is judged by `count` alone: it stays 0 when the call fails, so failure and no
    // match take the same path.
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
    EGLContext context =
        eglCreateContext(display, config, static_cast<EGLContext>(shareContext), contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        error_ = "EGL: cannot create an OpenGL " + std::to_string(major) + "." +
                 std::to_string(minor) + " core context";
        return false;
    }
    // Must be set before makeCurrent(), which reads the member. From here on destroy() is what
    // releases the context.
    context_ = context;
    if (!makeCurrent()) return false;

    // GLEW looks entry points up through the current context, so this has to follow makeCurrent().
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

// Applies to the calling thread only. With no surface bound there is no default framebuffer to
// draw into. Without a context it returns false and leaves error_ as it was.
bool EglContext::makeCurrent() {
    if (!context_) return false;
    if (!eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(context_))) {
        error_ = "EGL: eglMakeCurrent failed";
        return false;
    }
    return true;
}

// Unbinds whichever context is current on this thread, without checking that it is this one;
// destroy() makes that check itself.
void EglContext::releaseCurrent() {
    if (display_)
        eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                       EGL_NO_CONTEXT);
}

void EglContext::destroy() {
    if (context_) {
        // EGL keeps a context alive while it is current, so it is unbound first. Another context
        // current on this thread is left bound.
        if (eglGetCurrentContext() == static_cast<EGLContext>(context_)) releaseCurrent();
        eglDestroyContext(static_cast<EGLDisplay>(display_), static_cast<EGLContext>(context_));
        context_ = nullptr;
    }
    // The display is left initialised: EGL displays are process-wide and other contexts may use it.
    display_ = nullptr;
}

void EglContext::shutdown() {
    // Copied because destroy() clears the member that eglTerminate needs.
    void* display = display_;
    destroy();
    if (display) eglTerminate(static_cast<EGLDisplay>(display));
    eglReleaseThread();
}

void EglContext::endThread() {
    destroy();
    eglReleaseThread();
}

}  // namespace kx
