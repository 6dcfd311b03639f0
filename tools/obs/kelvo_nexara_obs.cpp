// The OBS Studio module kelvo-nexara.so: Kelvo Nexara, linked in whole (kx_core and its plug-in
// entry), as the video filter "kelvo_nexara_filter", driven through its own plugMain by the host
// library. Only OBS's module functions are exported (exports.map), so nothing of the effect,
// GLEW or the host library meets other modules in the OBS process.
#include <obs-module.h>

#include <new>
#include <string>
#include <vector>

#include "ffgl_host/host_session.h"
#include "host/ffgl_abi.h"
#include "obs/filter_settings.h"
#include "obs/nexara_filter.h"

extern "C" ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                            void* instanceID);
extern "C" void FFGL_CALL SetLogCallback(FFGLLogCallback callback);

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

// The effect, through the plugMain linked into this module.
kx::PluginSession& plugin() {
    static kx::PluginSession session;
    return session;
}

// Why the effect cannot be driven; empty while it can.
std::string& notDriven() {
    static std::string reason;
    return reason;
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
    auto* filter = new (std::nothrow) kx::NexaraFilter(plugin(), notDriven(), params(), source);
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

// The effect's own lines ("Kelvo Nexara: ..."), into OBS's log with the module's prefix in place
// of the effect's name. OBS's log takes lines from any thread.
void FFGL_CALL effectLog(char* text) {
    if (!text) return;
    std::string line(text);
    const std::string name = "Kelvo Nexara: ";
    if (line.compare(0, name.size(), name) == 0) line.erase(0, name.size());
    blog(LOG_WARNING, "[kelvo-nexara] %s", line.c_str());
}

// The effect's record (it must be an effect) and version, INITIALISE_V2 and the parameter table;
// no GL. Empty, or why the effect cannot be driven.
std::string startEffect(kx::PluginSession& effect, uint32_t& versionMajor, uint32_t& versionMinor) {
    effect.attach(&plugMain, "Kelvo Nexara", &SetLogCallback);
    effect.listen(&effectLog);
    const kx::HostStatus record = effect.readRecord();
    if (!effect.hasRecord()) return "GET_INFO failed";
    if (!record.ok()) return record.error;
    if (!effect.requireEffect().ok()) return "the plug-in is not an effect";
    if (const auto extended = effect.host().getExtendedInfo()) {
        versionMajor = extended->versionMajor;
        versionMinor = extended->versionMinor;
    }
    if (!effect.initialise().ok()) return "INITIALISE_V2 failed";
    effect.parameters();
    effect.caps();  // asked here, so that frames on the graphics thread only read them
    return {};
}

}  // namespace

bool obs_module_load(void) {
    kx::PluginSession& effect = plugin();
    uint32_t versionMajor = 1, versionMinor = 0;
    notDriven() = startEffect(effect, versionMajor, versionMinor);
    if (notDriven().empty()) {
        params() = kx::filterParams(effect.parameters());
        blog(LOG_INFO, "[kelvo-nexara] %s %u.%u loaded: the filter \"%s\" with %zu parameters",
             effect.record().name.c_str(), versionMajor, versionMinor, kFilterId, params().size());
    } else {
        blog(LOG_WARNING,
             "[kelvo-nexara] the effect cannot be driven (%s): the filter passes "
             "the picture through",
             notDriven().c_str());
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
    // The effect's lines go back to standard error: OBS's log may end before this module does.
    plugin().release();
}
