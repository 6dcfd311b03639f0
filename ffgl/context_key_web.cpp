// The current-context key in the browser: the handle of the WebGL context that Emscripten has
// made current (0, read as null, when none is).
#include "context_key.h"

#include <cstdint>

#include <emscripten/html5_webgl.h>

namespace kx {

void* currentGlContext() {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(emscripten_webgl_get_current_context()));
}

}  // namespace kx
