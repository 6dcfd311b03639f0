// The headless GL context of this platform, for the tools and tests: EGL on Linux (surfaceless,
// else an EGL device), a hidden window's WGL context on Windows. Both offer create(major, minor),
// createSharing(other, major, minor), makeCurrent(), releaseCurrent(), destroy(), shutdown(),
// valid(), handle() and error().
#pragma once

#if defined(_WIN32)
#include "ffgl_host/wgl_context.h"
namespace kx {
using HeadlessContext = WglContext;
}
#else
#include "ffgl_host/egl_context.h"
namespace kx {
using HeadlessContext = EglContext;
}
#endif
