// Starting libobs on a private X display for the tests, the test frames source, rendering and
// read-back.
#include "obs_harness.h"

#include <gtest/gtest.h>

#include <obs-module.h>
#include <obs-nix-platform.h>
#include <util/base.h>
#include <util/platform.h>

#include <X11/Xlib.h>

#include <GL/glew.h>

#include <dirent.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/plug_main.h"
#include "xvfb_server.h"

namespace kx::test {

namespace {

// ---------------------------------------------------------------------------------------------
// The test picture sources: one of each kind a filter meets

struct PictureSource {
    obs_source_t* source = nullptr;
    SourceKind kind = SourceKind::CustomDraw;
    uint32_t width = 0, height = 0;
    gs_texture_t* texture = nullptr;  // the synchronous kinds
    std::mutex mutex;                 // the asynchronous kind: the picture it sends each tick
    std::vector<uint8_t> picture;
};

const char* kindId(SourceKind kind) {
    switch (kind) {
        case SourceKind::CustomDraw:
            return "kx_test_frames";
        case SourceKind::Plain:
            return "kx_test_plain";
        case SourceKind::Async:
            return "kx_test_async";
    }
    return "";
}

const char* pictureName(void*) {
    return "Test pictures";
}

void* pictureCreate(obs_data_t* settings, obs_source_t* source, SourceKind kind) {
    auto* data = new PictureSource;
    data->source = source;
    data->kind = kind;
    data->width = uint32_t(obs_data_get_int(settings, "width"));
    data->height = uint32_t(obs_data_get_int(settings, "height"));
    return data;
}

void pictureDestroy(void* p) {
    auto* data = static_cast<PictureSource*>(p);
    if (data->texture) {
        obs_enter_graphics();
        gs_texture_destroy(data->texture);
        obs_leave_graphics();
    }
    delete data;
}

uint32_t pictureWidth(void* p) {
    return static_cast<PictureSource*>(p)->width;
}

uint32_t pictureHeight(void* p) {
    return static_cast<PictureSource*>(p)->height;
}

// Custom drawn, with OBS's default effect of its own: the straight picture as given, decoded
// from sRGB, with the blending of whoever draws it.
void customDrawRender(void* p, gs_effect_t*) {
    auto* data = static_cast<PictureSource*>(p);
    if (!data->texture) return;
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(true);
    gs_effect_set_texture_srgb(image, data->texture);
    while (gs_effect_loop(effect, "Draw"))
        gs_draw_sprite(data->texture, 0, data->width, data->height);
    gs_enable_framebuffer_srgb(previous);
}

// As OBS's Image source draws its picture: premultiplied, into the effect its caller has begun,
// with blending for premultiplied colour.
void plainRender(void* p, gs_effect_t* effect) {
    auto* data = static_cast<PictureSource*>(p);
    if (!data->texture) return;
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(true);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
    gs_effect_set_texture_srgb(image, data->texture);
    gs_draw_sprite(data->texture, 0, data->width, data->height);
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(previous);
}

// As a camera or a player does, the asynchronous source hands OBS a frame every tick, of the
// picture it was last given: OBS keeps a frame for the tick it picked it in (one no draw showed
// then is dropped), and plays them by their times against its own clock.
void outputAsyncFrame(PictureSource* data, const std::vector<uint8_t>& rgba) {
    obs_source_frame frame = {};
    frame.data[0] = const_cast<uint8_t*>(rgba.data());
    frame.linesize[0] = data->width * 4;
    frame.width = data->width;
    frame.height = data->height;
    frame.format = VIDEO_FORMAT_RGBA;
    frame.full_range = true;
    frame.timestamp = os_gettime_ns();
    obs_source_output_video(data->source, &frame);
}

void asyncTick(void* p, float) {
    auto* data = static_cast<PictureSource*>(p);
    std::lock_guard<std::mutex> lock(data->mutex);
    if (!data->picture.empty()) outputAsyncFrame(data, data->picture);
}

void registerPictureSource(SourceKind kind) {
    obs_source_info info = {};
    info.id = kindId(kind);
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.get_name = pictureName;
    info.destroy = pictureDestroy;
    info.get_width = pictureWidth;
    info.get_height = pictureHeight;
    switch (kind) {
        case SourceKind::CustomDraw:
            info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_SRGB;
            info.create = [](obs_data_t* s, obs_source_t* o) {
                return pictureCreate(s, o, SourceKind::CustomDraw);
            };
            info.video_render = customDrawRender;
            break;
        case SourceKind::Plain:
            info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
            info.create = [](obs_data_t* s, obs_source_t* o) {
                return pictureCreate(s, o, SourceKind::Plain);
            };
            info.video_render = plainRender;
            break;
        case SourceKind::Async:
            // OBS uploads and draws the frames itself; the size is the last frame's.
            info.output_flags = OBS_SOURCE_ASYNC_VIDEO | OBS_SOURCE_SRGB;
            info.create = [](obs_data_t* s, obs_source_t* o) {
                return pictureCreate(s, o, SourceKind::Async);
            };
            info.get_width = nullptr;
            info.get_height = nullptr;
            info.video_tick = asyncTick;
            break;
    }
    obs_register_source(&info);
}

// ---------------------------------------------------------------------------------------------
// The sampler probe filter

struct ProbeData {
    obs_source_t* source = nullptr;
    std::string wrappedId;
    GLuint samplers[2] = {0, 0};
    std::mutex mutex;
    SamplerProbe result;
};

constexpr GLuint kProbeUnits[2] = {0, 7};

void* probeCreate(obs_data_t* settings, obs_source_t* source) {
    auto* data = new ProbeData;
    data->source = source;
    data->wrappedId = obs_data_get_string(settings, "wrapped");
    return data;
}

void probeDestroy(void* p) {
    auto* data = static_cast<ProbeData*>(p);
    if (data->samplers[0]) {
        obs_enter_graphics();
        glDeleteSamplers(2, data->samplers);
        obs_leave_graphics();
    }
    delete data;
}

GLint samplerOnUnit(GLuint unit) {
    GLint active = 0, sampler = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    glActiveTexture(GLenum(active));
    return sampler;
}

void probeRender(void* p, gs_effect_t*) {
    auto* data = static_cast<ProbeData*>(p);
    obs_source_t* target = obs_filter_get_target(data->source);
    if (!target) {
        obs_source_skip_video_filter(data->source);
        return;
    }
    if (!data->samplers[0]) glGenSamplers(2, data->samplers);
    for (int i = 0; i < 2; ++i) glBindSampler(kProbeUnits[i], data->samplers[i]);
    obs_source_video_render(target);
    const GLint after[2] = {samplerOnUnit(kProbeUnits[0]), samplerOnUnit(kProbeUnits[1])};
    for (GLuint unit : kProbeUnits) glBindSampler(unit, 0);
    if (data->wrappedId != obs_source_get_id(target)) return;
    std::lock_guard<std::mutex> lock(data->mutex);
    ++data->result.draws;
    if (after[0] == GLint(data->samplers[0]) && after[1] == GLint(data->samplers[1]))
        ++data->result.kept;
    else if (data->result.found.empty())
        data->result.found = "unit 0 sampler " + std::to_string(after[0]) + ", unit 7 sampler " +
                             std::to_string(after[1]) + " (bound " +
                             std::to_string(data->samplers[0]) + " and " +
                             std::to_string(data->samplers[1]) + ")";
}

void registerSamplerProbe() {
    obs_source_info info = {};
    info.id = "kx_test_sampler_probe";
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
    info.get_name = [](void*) { return "Sampler probe"; };
    info.create = probeCreate;
    info.destroy = probeDestroy;
    info.video_render = probeRender;
    obs_register_source(&info);
}

// ---------------------------------------------------------------------------------------------
// The log

void logHandler(int level, const char* format, va_list args, void* param) {
    char line[4096];
    vsnprintf(line, sizeof line, format, args);
    auto* harness = static_cast<ObsHarness*>(param);
    if (std::strstr(line, "[kelvo-nexara]")) {
        std::lock_guard<std::mutex> lock(harness->logMutex);
        harness->filterLines.emplace_back(line);
    }
    if (level <= LOG_ERROR) {
        std::lock_guard<std::mutex> lock(harness->logMutex);
        harness->errorLines.emplace_back(line);
    }
    if (level <= LOG_WARNING || std::strstr(line, "[kelvo-nexara]") || getenv("KX_OBS_LOG"))
        std::fprintf(stderr, "obs: %s\n", line);
}

// ---------------------------------------------------------------------------------------------
// Start and stop

class ObsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ObsHarness& h = ObsHarness::get();
        threadsBefore_ = threadCount();
        if (!xvfb_.start(1280, 720)) {
            h.error = "no X server: " + xvfb_.error();
            return;
        }
        // libobs opens connections of its own too (its X11 hotkeys), through DISPLAY.
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        // The tests compare every frame the filter draws with the effect's: the effect builds
        // its programs when it starts, as for an offline host. The test of a live start unsets
        // it (setWaitForPrograms).
        setWaitForPrograms(true);
        display_ = XOpenDisplay(xvfb_.display().c_str());
        if (!display_) {
            h.error = "cannot open the X display " + xvfb_.display();
            return;
        }
        base_set_log_handler(logHandler, &h);
        obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
        obs_set_nix_platform_display(display_);
        if (!obs_startup("en-US", nullptr, nullptr)) {
            h.error = "obs_startup failed";
            return;
        }
        started_ = true;
        obs_video_info ovi = {};
        ovi.graphics_module = "libobs-opengl";
        // A slow clock (4 ticks a second), so that a test can draw twice within one tick and
        // llvmpipe's frames stay shorter than a tick.
        ovi.fps_num = 4;
        ovi.fps_den = 1;
        ovi.base_width = ovi.output_width = 1280;
        ovi.base_height = ovi.output_height = 720;
        ovi.output_format = VIDEO_FORMAT_RGBA;
        ovi.adapter = 0;
        ovi.gpu_conversion = true;
        ovi.colorspace = VIDEO_CS_709;
        ovi.range = VIDEO_RANGE_FULL;
        ovi.scale_type = OBS_SCALE_BILINEAR;
        const int reset = obs_reset_video(&ovi);
        if (reset != OBS_VIDEO_SUCCESS) {
            h.error = "obs_reset_video failed (" + std::to_string(reset) + ")";
            return;
        }
        // OBS's graphics thread makes objects of its own (its output's framebuffer) in its first
        // frame, which at 4 ticks a second may come a quarter of a second after the reset: the
        // tests start once that frame is done, so that no count of GL objects straddles it.
        if (!waitForGraphicsFrames(1)) {
            h.error = "OBS's graphics thread drew no frame within 10 s";
            return;
        }
        obs_enter_graphics();
        glewExperimental = GL_TRUE;
        glewInit();  // "no GLX display" on EGL after loading the core entry points
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        h.glVersion = version ? version : "";
        obs_leave_graphics();

        for (SourceKind kind : {SourceKind::CustomDraw, SourceKind::Plain, SourceKind::Async})
            registerPictureSource(kind);
        registerSamplerProbe();
        const int opened = obs_open_module(&h.module, obsModulePath().c_str(), nullptr);
        if (opened != MODULE_SUCCESS) {
            h.error =
                "obs_open_module failed (" + std::to_string(opened) + ") for " + obsModulePath();
            return;
        }
        if (!obs_init_module(h.module)) {
            h.error = "obs_init_module failed";
            return;
        }
        h.valid = true;
    }

    void TearDown() override {
        // The order matters: libobs draws through the display connection, and the connection needs
        // the server. Each step copes with a SetUp that stopped early.
        if (started_) obs_shutdown();
        if (display_) XCloseDisplay(display_);
        xvfb_.stop();
        // Nothing of the filter (nor of libobs and its GL driver) runs on after shutdown.
        const int threadsAfter = threadCount();
        if (threadsAfter != threadsBefore_)
            ADD_FAILURE() << threadsAfter << " threads after libobs shut down, " << threadsBefore_
                          << " before it started";
    }

private:
    XvfbServer xvfb_;
    Display* display_ = nullptr;
    bool started_ = false;
    int threadsBefore_ = 0;
};

// Initialised before main runs, which registers the environment in time for the first test.
// GoogleTest takes ownership of the object.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ObsEnvironment);

std::vector<uint8_t> readBack(gs_texrender_t* render, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels;
    // A render target cannot be read by the CPU directly, so it is copied to a staging surface
    // that can be mapped.
    gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
    gs_stage_texture(stage, gs_texrender_get_texture(render));
    uint8_t* data = nullptr;
    uint32_t linesize = 0;
    // If mapping fails the result stays empty, which maxDifference reports as 256 against any
    // picture.
    if (gs_stagesurface_map(stage, &data, &linesize)) {
        pixels.resize(size_t(width) * height * 4);
        // Copied row by row because a mapped row may be padded: at width 64 a row has 256 bytes of
        // pixels, but linesize can be larger.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(pixels.data() + size_t(y) * width * 4, data + size_t(y) * linesize,
                        size_t(width) * 4);
        gs_stagesurface_unmap(stage);
    }
    gs_stagesurface_destroy(stage);
    return pixels;
}

// Draws first and then, unless it is null, second into the same target. The result is empty if the
// target cannot be started.
std::vector<uint8_t> render(obs_source_t* first, obs_source_t* second, uint32_t width,
                            uint32_t height) {
    obs_enter_graphics();
    gs_texrender_t* target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    std::vector<uint8_t> pixels;
    if (gs_texrender_begin(target, width, height)) {
        struct vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        // One unit is one pixel and y = 0 is the top, so a source appears at its own size and rows
        // come back top first.
        gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
        gs_blend_state_push();
        // Replaces instead of blending, so straight alpha reaches the target unchanged and the
        // second source overwrites the first where it draws.
        gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
        obs_source_video_render(first);
        if (second) obs_source_video_render(second);
        gs_blend_state_pop();
        gs_texrender_end(target);
        // Read only after the target has been ended, when drawing into it is complete.
        pixels = readBack(target, width, height);
    }
    gs_texrender_destroy(target);
    obs_leave_graphics();
    return pixels;
}

}  // namespace

ObsHarness& ObsHarness::get() {
    static ObsHarness harness;
    return harness;
}

std::vector<std::string> ObsHarness::filterLog() const {
    // The copy is made under the lock, so callers can walk through it while libobs goes on
    // logging.
    std::lock_guard<std::mutex> lock(logMutex);
    return filterLines;
}

void ObsHarness::clearFilterLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    filterLines.clear();
}

std::vector<std::string> ObsHarness::errorLog() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return errorLines;
}

void ObsHarness::clearErrorLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    errorLines.clear();
}

obs_source_t* createSource(SourceKind kind, const std::string& name, uint32_t width,
                           uint32_t height) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_int(settings, "width", width);
    obs_data_set_int(settings, "height", height);
    obs_source_t* source = obs_source_create_private(kindId(kind), name.c_str(), settings);
    obs_data_release(settings);
    return source;
}

obs_source_t* createFramesSource(const std::string& name, uint32_t width, uint32_t height) {
    return createSource(SourceKind::CustomDraw, name, width, height);
}

namespace {

// The picture premultiplied as OBS's image loader does it: on the stored (sRGB-encoded) values.
std::vector<uint8_t> premultipliedAsStored(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out(rgba.size());
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) out[i + c] = uint8_t((rgba[i + c] * rgba[i + 3] + 127) / 255);
        out[i + 3] = rgba[i + 3];
    }
    return out;
}

}  // namespace

void setFrame(obs_source_t* source, const std::vector<uint8_t>& rgba) {
    auto* data = static_cast<PictureSource*>(obs_obj_get_data(source));
    if (!data || rgba.size() != size_t(data->width) * data->height * 4) return;
    if (data->kind == SourceKind::Async) {
        // Sent from the next tick on (asyncTick), and shown a tick or more later, by OBS's clock
        // (waitUntilShown). (A source that is not buffered drops its frames here: they never
        // reach its texture.)
        std::lock_guard<std::mutex> lock(data->mutex);
        data->picture = rgba;
        return;
    }
    const std::vector<uint8_t> stored =
        data->kind == SourceKind::Plain ? premultipliedAsStored(rgba) : rgba;
    obs_enter_graphics();
    if (data->texture && (gs_texture_get_width(data->texture) != data->width ||
                          gs_texture_get_height(data->texture) != data->height)) {
        gs_texture_destroy(data->texture);
        data->texture = nullptr;
    }
    if (!data->texture) {
        const uint8_t* planes[1] = {stored.data()};
        data->texture =
            gs_texture_create(data->width, data->height, GS_RGBA, 1, planes, GS_DYNAMIC);
    } else {
        gs_texture_set_image(data->texture, stored.data(), data->width * 4, false);
    }
    obs_leave_graphics();
}

void setFrameSize(obs_source_t* source, uint32_t width, uint32_t height) {
    auto* data = static_cast<PictureSource*>(obs_obj_get_data(source));
    if (!data) return;
    // Inside the graphics context, so that no frame of OBS's sees the new size with the old
    // texture.
    obs_enter_graphics();
    data->width = width;
    data->height = height;
    obs_leave_graphics();
}

std::vector<uint8_t> renderSource(obs_source_t* source, uint32_t width, uint32_t height) {
    return render(source, nullptr, width, height);
}

std::vector<uint8_t> renderTwo(obs_source_t* first, obs_source_t* second, uint32_t width,
                               uint32_t height) {
    return render(first, second, width, height);
}

std::vector<uint8_t> renderInScene(obs_source_t* source, uint32_t width, uint32_t height) {
    obs_scene_t* scene = obs_scene_create_private("kx test scene");
    obs_scene_add(scene, source);
    auto pixels = render(obs_scene_get_source(scene), nullptr, width, height);
    obs_scene_release(scene);
    return pixels;
}

obs_source_t* createSamplerProbe(const std::string& wrappedId) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "wrapped", wrappedId.c_str());
    obs_source_t* probe =
        obs_source_create_private("kx_test_sampler_probe", "Sampler probe", settings);
    obs_data_release(settings);
    return probe;
}

SamplerProbe samplerProbeResult(obs_source_t* probe) {
    auto* data = static_cast<ProbeData*>(obs_obj_get_data(probe));
    if (!data) return {};
    std::lock_guard<std::mutex> lock(data->mutex);
    return data->result;
}

bool waitUntilShown(obs_source_t* source, uint32_t width, uint32_t height,
                    const std::vector<uint8_t>& rgba) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::vector<uint8_t> shown = renderSource(source, width, height);
        bool same = shown.size() == rgba.size();
        // The alpha everywhere; the colour where the picture is opaque (a source may draw the
        // rest premultiplied).
        for (size_t i = 0; same && i < rgba.size(); ++i)
            same = (i % 4 != 3 && rgba[i - i % 4 + 3] != 255) ||
                   std::abs(int(shown[i]) - int(rgba[i])) <= 2;
        if (same) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        waitForGraphicsFrames(obs_get_total_frames() + 1);
    }
}

bool frameClock(obs_source_t* filter, FrameClock& out) {
    // Must start zeroed and is freed whether or not the call succeeds. When it does not, out keeps
    // its old values.
    calldata_t call = {};
    const bool ok =
        proc_handler_call(obs_source_get_proc_handler(filter), "get_frame_clock", &call);
    if (ok) {
        out.seconds = calldata_float(&call, "seconds");
        out.frames = calldata_int(&call, "frames");
        out.clock = calldata_float(&call, "clock");
    }
    calldata_free(&call);
    return ok;
}

bool waitForTick(obs_source_t* filter) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    FrameClock c;
    // Waits while the last effect frame already carries the current tick's time. Before the first
    // effect frame there is nothing to wait for, so it returns at once. The 5 s limit is 20 ticks
    // at 250 ms each.
    while (frameClock(filter, c) && (c.frames > 0 && c.clock <= c.seconds)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool waitForGraphicsFrames(uint32_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (obs_get_total_frames() < frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void setWaitForPrograms(bool wait) {
    if (wait)
        setenv(kx::kWaitForProgramsVariable, "1", 1);
    else
        unsetenv(kx::kWaitForProgramsVariable);
}

int threadCount() {
    int count = 0;
    // Linux lists one directory entry for each thread of the process here. The entries "." and
    // ".." are skipped, and the result is 0 if the directory cannot be opened.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

std::string obsModulePath() {
    // A test may load another build of the filter (over a stand-in effect).
    if (const char* path = std::getenv("KX_OBS_MODULE_PATH")) return path;
    // The path fixed at build time, used when the environment names no other.
    return KX_OBS_MODULE;
}

std::string effectModulePath() {
    // A benchmark may measure another build of the effect.
    if (const char* path = std::getenv("KX_EFFECT_MODULE_PATH")) return path;
    return KX_EFFECT_MODULE;
}

}  // namespace kx::test
