// The frei0r module kelvo_nexara.so: Kelvo Nexara, linked in whole (kx_core and its plug-in
// entry), behind the frei0r 1.2 interface, driven through its own plugMain by the host library.
// Only the f0r_* functions are exported (exports.map), so nothing of the effect, GLEW or the host
// library meets a host process that also loads KelvoNexara.so.
//
// Process exit: hosts may exit without f0r_destruct or f0r_deinit, with the GL thread alive. A
// handler then ends that thread before the GL driver's own exit handlers tear its display down
// and before this module's statics are destroyed: atexit handlers run last registered first, the
// driver registers its own while the first context is made, and this one is registered after the
// GL thread has started and again after the first frame, whose work makes the effect's last
// statics. In a module, atexit handlers also run when the module is unloaded.
#include "frei0r/frei0r_api.h"

#include <cstdlib>
#include <mutex>

#include "frei0r/frei0r_filter.h"
#include "frei0r/parameter_texts.h"
#include "host/ffgl_abi.h"

extern "C" ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                            void* instanceID);
extern "C" void FFGL_CALL SetLogCallback(FFGLLogCallback callback);

#define KX_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

kx::Frei0rFilter& filter() {
    static kx::Frei0rFilter instance(kx::Frei0rIdentity{
        "kelvo_nexara", "Kelvo",
        "Finds moving, bright or masked regions (blobs), tracks them, and draws over a dimmed "
        "picture a glow where there is motion, a dot on every blob and glowing links between "
        "blobs that are close enough. Runs on OpenGL 4.1 (EGL).",
        kx::parameterTexts()});
    static std::once_flag attached;
    // The effect's lines reach the host library's log: printed on standard error as before, and
    // kept for the messages of a call that fails.
    std::call_once(attached,
                   [] { instance.plugin().attach(&plugMain, "Kelvo Nexara", &SetLogCallback); });
    return instance;
}

void closeAtExit() {
    filter().closeForExit();
}

std::once_flag afterStart, afterFirstFrame;

void holdExitOrder(std::once_flag& flag) {
    if (filter().glThreadRunning()) std::call_once(flag, [] { std::atexit(closeAtExit); });
}

}  // namespace

KX_FREI0R_EXPORT int f0r_init() {
    return filter().init() ? 1 : 0;
}

KX_FREI0R_EXPORT void f0r_deinit() {
    filter().deinit();
}

KX_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    filter().pluginInfo(info);
}

KX_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    filter().paramInfo(info, index);
}

KX_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    f0r_instance_t instance = filter().construct(width, height);
    holdExitOrder(afterStart);
    return instance;
}

KX_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
    filter().destruct(instance);
}

KX_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    filter().setParam(instance, param, index);
}

KX_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    filter().getParam(instance, param, index);
}

KX_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                 uint32_t* outframe) {
    filter().update(instance, time, inframe, outframe);
    holdExitOrder(afterFirstFrame);
}

// Hosts that prefer the newer call reach the same filter; a filter reads only the first input.
// Its callers (GStreamer) send frei0r's seconds, as the interface says; FFmpeg, which sends
// milliseconds, calls only f0r_update.
KX_FREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                  const uint32_t* inframe2, const uint32_t* inframe3,
                                  uint32_t* outframe) {
    filter().update(instance, time, inframe1, outframe, kx::Frei0rFilter::TimeUnit::Seconds);
    holdExitOrder(afterFirstFrame);
}
