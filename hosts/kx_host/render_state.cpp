// The render's state in the environment, set the way the plug-in reads it on each platform.
#include "kx_host/render_state.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kx {

namespace {

constexpr const char* kVariable = "KELVO_NEXARA_RENDER";

void setVariable(const char* value) {
#if defined(_WIN32)
    // The plug-in reads the process's environment block (GetEnvironmentVariableW).
    SetEnvironmentVariableA(kVariable, value);
#else
    setenv(kVariable, value, 1);
#endif
}

}  // namespace

void markRenderRunning() {
    setVariable("running");
}

void markRenderDone() {
    setVariable("done");
}

}  // namespace kx
