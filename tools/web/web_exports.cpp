// What the ES module calls: plain C functions over the browser host, numbers and UTF-8 texts in
// and out. Each call makes the instance's WebGL context current first. A returned text stays
// valid until the next call.
#include <emscripten/emscripten.h>
#include <emscripten/html5_webgl.h>

#include <string>

#include "web/web_host.h"

namespace {

std::string& lastText() {
    static std::string text;
    return text;
}

const char* keep(std::string text) {
    lastText() = std::move(text);
    return lastText().c_str();
}

// The instance with its context current, or null (the message kept) for an unknown id.
kx::WebInstance* current(int id) {
    kx::WebInstance* instance = kx::WebHost::instance().find(id);
    if (!instance) {
        keep("no such effect (it was destroyed)");
        return nullptr;
    }
    emscripten_webgl_make_context_current(instance->context());
    return instance;
}

uint32_t side(int value) {
    return value > 0 ? static_cast<uint32_t>(value) : 0u;
}

}  // namespace

extern "C" {

// "" when the plug-in answered as an effect and initialised, else why not.
EMSCRIPTEN_KEEPALIVE const char* kx_web_start() {
    return keep(kx::WebHost::instance().start().error);
}

// A new effect on `context` (made by the page's module, WebGL2 with its extensions enabled),
// drawing into its canvas at width x height, its build begun (kx_web_build): its id, or 0 with
// kx_web_error() saying why.
EMSCRIPTEN_KEEPALIVE int kx_web_create(int context, int width, int height) {
    if (width < 1 || height < 1) {
        keep("the canvas is " + std::to_string(width) + "x" + std::to_string(height) +
             ": it needs at least one pixel");
        return 0;
    }
    emscripten_webgl_make_context_current(context);
    kx::HostStatus status;
    const int id = kx::WebHost::instance().create(context, side(width), side(height), status);
    keep(status.error);
    return id;
}

// One more part of the effect's start (about 10 ms of the page's thread), for the page to call
// between its tasks: 1 the effect draws, 0 call again, -1 it cannot start (kx_web_error()).
EMSCRIPTEN_KEEPALIVE int kx_web_build(int id) {
    kx::WebInstance* instance = current(id);
    if (!instance) return -1;
    switch (instance->build(kx::WebInstance::kBuildBudget)) {
        case CFFGLPlugin::ProgramBuild::Built:
            return 1;
        case CFFGLPlugin::ProgramBuild::Building:
            return 0;
        case CFFGLPlugin::ProgramBuild::Failed:
            break;
    }
    keep(instance->running() ? kx::WebInstance::kBuildFailed : "the effect is not running");
    return -1;
}

// 1 when process() draws the effect, 0 while it is being built or not running.
EMSCRIPTEN_KEEPALIVE int kx_web_drawing(int id) {
    kx::WebInstance* instance = current(id);
    return instance && instance->drawing() ? 1 : 0;
}

// The message of the last call that failed or refused.
EMSCRIPTEN_KEEPALIVE const char* kx_web_error() {
    return lastText().c_str();
}

// The parameter table as JSON (WebHost::parametersJson), or "" for an unknown id.
EMSCRIPTEN_KEEPALIVE const char* kx_web_parameters(int id) {
    kx::WebInstance* instance = current(id);
    if (!instance) return "";
    return keep(kx::WebHost::instance().parametersJson(*instance));
}

// 1 set; 0 refused (an unknown name, a value out of range or not one of the labels), -1 the
// plug-in failed the call; kx_web_error() says which and why.
EMSCRIPTEN_KEEPALIVE int kx_web_set_param(int id, const char* name, const char* value) {
    kx::WebInstance* instance = current(id);
    if (!instance) return 0;
    kx::ResolvedParameter parameter;
    kx::PluginSession& session = kx::WebHost::instance().session();
    if (kx::HostStatus s = session.resolve(name ? name : "", value ? value : "", parameter);
        !s.ok()) {
        keep(s.error);
        return 0;
    }
    if (kx::HostStatus s = instance->setParameter(parameter); !s.ok()) {
        keep(s.error);
        return -1;
    }
    return 1;
}

// The GL name of the texture the page uploads its picture into.
EMSCRIPTEN_KEEPALIVE unsigned kx_web_input_texture(int id) {
    kx::WebInstance* instance = current(id);
    return instance ? instance->inputTexture() : 0u;
}

// One frame (the picture uploaded, inputWidth x inputHeight) at the page's time in ms: 1 drawn,
// 0 failed (kx_web_error()).
EMSCRIPTEN_KEEPALIVE int kx_web_process(int id, int inputWidth, int inputHeight, double timeMs) {
    kx::WebInstance* instance = current(id);
    if (!instance) return 0;
    kx::WebHost& host = kx::WebHost::instance();
    instance->record().clear();
    host.setProcessing(instance);
    const kx::HostStatus status = instance->process(side(inputWidth), side(inputHeight), timeMs);
    host.setProcessing(nullptr);
    keep(status.error);
    return status.ok() ? 1 : 0;
}

// The blob record of the instance's last frame: one JSON object ("" before the first).
EMSCRIPTEN_KEEPALIVE const char* kx_web_record(int id) {
    kx::WebInstance* instance = current(id);
    return instance ? instance->record().c_str() : "";
}

// 1 resized, 0 refused (too large for the context, or the plug-in refused).
EMSCRIPTEN_KEEPALIVE int kx_web_resize(int id, int width, int height) {
    kx::WebInstance* instance = current(id);
    if (!instance) return 0;
    if (width < 1 || height < 1 || !instance->resize(side(width), side(height))) {
        keep("the effect cannot draw at " + std::to_string(width) + "x" + std::to_string(height));
        return 0;
    }
    return 1;
}

// Releases every GL object of the instance; 0 for an unknown id.
EMSCRIPTEN_KEEPALIVE int kx_web_destroy(int id) {
    if (!current(id)) return 0;
    return kx::WebHost::instance().destroy(id) ? 1 : 0;
}

// The context is lost: the instance lets go of its objects (the calls on a lost context do
// nothing), keeping the parameter values for the restore.
EMSCRIPTEN_KEEPALIVE void kx_web_context_lost(int id) {
    if (kx::WebInstance* instance = current(id)) instance->stop();
}

// The context is back (its extensions enabled again): the instance is made again at its size,
// with the values the page set, its build begun again. 1 running, 0 not (kx_web_error()).
EMSCRIPTEN_KEEPALIVE int kx_web_context_restored(int id) {
    kx::WebInstance* instance = current(id);
    if (!instance) return 0;
    if (instance->running()) return 1;
    const kx::HostStatus status = instance->start(instance->width(), instance->height());
    keep(status.error);
    return status.ok() ? 1 : 0;
}

}  // extern "C"
