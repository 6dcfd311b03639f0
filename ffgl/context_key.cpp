// Current-context query per platform. On Linux a host may drive GL through EGL or GLX; EGL is
// asked first, then GLX.
#include "context_key.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <OpenGL/OpenGL.h>
#else
#include <EGL/egl.h>
#include <GL/glx.h>
#endif

namespace kx {

void* currentGlContext() {
#if defined(_WIN32)
    return reinterpret_cast<void*>(wglGetCurrentContext());
#elif defined(__APPLE__)
    return reinterpret_cast<void*>(CGLGetCurrentContext());
#else
    if (EGLContext context = eglGetCurrentContext(); context != EGL_NO_CONTEXT) return context;
    return reinterpret_cast<void*>(glXGetCurrentContext());
#endif
}

}  // namespace kx
