// The OBS Studio module kelvo-nexara.so: Kelvo Nexara, linked in whole (kx_core and its plug-in
// entry), as the video filter "kelvo_nexara_filter", driven through its own plugMain by the host
// library. Only OBS's module functions are exported (exports.map), so nothing of the effect,
// GLEW or the host library meets other modules in the OBS process.
#include <obs-module.h>

#include <new>
#include <string>
#include <vector>

#include "host/ffgl_abi.h"
#include "obs/effect_session.h"
#include "obs/filter_settings.h"
#include "obs/nexara_filter.h"

extern "C" ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                            void* instanceID);

OBS_DECLARE_MODULE()

MODULE_EXPORT const char* obs_module_name(void) {
    return "Kelvo Nexara";
}

MODULE_EXPORT const char* obs_module_description(void) {
    return "Kelvo Nexara: blobs found in the picture, tracked, and linked by a glowing network "
           "over a dimmed copy of it (OpenGL 4.1).";
}

namespace {

constexpr const char* kFilterId = "kelvo_nexara_filter";

kx::EffectSession& session() {
    static kx::EffectSession instance;
    return instance;
}

std::vector<kx::FilterParam>& params() {
    static std::vector<kx::FilterParam> table;
    return table;
}

kx::NexaraFilter* asFilter(void* data) {
    return static_cast<kx::NexaraFilter*>(data);
}

const char* filterName(void*) {
    return "Kelvo Nexara";
}

// The host time of the effect's last frame, how many frames it drew and the filter's clock now:
// for tests and scripts that check what the filter did.
constexpr const char* kFrameClockDecl =
    "void get_frame_clock(out float seconds, out int frames, out float clock)";

void frameClock(void* data, calldata_t* call) {
    const kx::NexaraFilter* filter = asFilter(data);
    calldata_set_float(call, "seconds", filter->lastFrameTime());
    calldata_set_int(call, "frames", filter->framesDrawn());
    calldata_set_float(call, "clock", filter->clock());
}

void* filterCreate(obs_data_t* settings, obs_source_t* source) {
    auto* filter = new (std::nothrow) kx::NexaraFilter(session(), params(), source);
    if (!filter) return nullptr;
    filter->update(settings);
    proc_handler_add(obs_source_get_proc_handler(source), kFrameClockDecl, frameClock, filter);
    return filter;
}

void filterDestroy(void* data) {
    delete asFilter(data);
}

void filterUpdate(void* data, obs_data_t* settings) {
    asFilter(data)->update(settings);
}

void filterDefaults(obs_data_t* settings) {
    kx::setDefaults(settings, params());
}

obs_properties_t* filterProperties(void*) {
    obs_properties_t* props = obs_properties_create();
    kx::addProperties(props, params());
    return props;
}

void filterTick(void* data, float seconds) {
    asFilter(data)->tick(seconds);
}

void filterRender(void* data, gs_effect_t*) {
    asFilter(data)->render();
}

}  // namespace

bool obs_module_load(void) {
    kx::EffectSession& effect = session();
    if (effect.open(&plugMain, "Kelvo Nexara")) {
        params() = kx::filterParams(effect.parameters());
        blog(LOG_INFO, "[kelvo-nexara] %s %u.%u loaded: the filter \"%s\" with %zu parameters",
             effect.effectName().c_str(), effect.versionMajor(), effect.versionMinor(), kFilterId,
             params().size());
    } else {
        blog(LOG_WARNING,
             "[kelvo-nexara] the effect cannot be driven (%s): the filter passes "
             "the picture through",
             effect.error().c_str());
    }

    obs_source_info info = {};
    info.id = kFilterId;
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
    info.get_name = filterName;
    info.create = filterCreate;
    info.destroy = filterDestroy;
    info.update = filterUpdate;
    info.get_defaults = filterDefaults;
    info.get_properties = filterProperties;
    info.video_tick = filterTick;
    info.video_render = filterRender;
    obs_register_source(&info);
    return true;
}

void obs_module_unload(void) {
    session().close();
}
