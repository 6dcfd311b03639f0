// The module's two exported symbols. Everything else in the library is hidden.
#include "ffgl_abi.h"
#include "plug_main.h"

#if defined(_WIN32)
#define KX_EXPORT
#else
#define KX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

KX_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                           void* instanceID) {
    // Nothing may unwind into the host.
    try {
        return kx::plugMainDispatch(functionCode, inputValue, instanceID);
    } catch (...) {
        ffgl::FFMixed failure;
        failure.PointerValue = nullptr;
        failure.UIntValue = ffgl::kFail;
        return failure;
    }
}

KX_EXPORT void FFGL_CALL SetLogCallback(FFGLLogCallback callback) {
    kx::setLogCallback(callback);
}

}  // extern "C"
