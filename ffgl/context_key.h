// The key of process-wide GL resources: the rendering context current on this thread, asked of
// the window system (WGL, CGL, EGL or GLX; in the browser, Emscripten's WebGL context handle).
// Null when no context is current.
#pragma once

namespace kx {

void* currentGlContext();

}  // namespace kx
