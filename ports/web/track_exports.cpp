// What the page's track module calls: a take of the tracks per effect, started, stopped and
// read back as the files kx_host writes. Texts are UTF-8 and stay valid until the next call.
#include <emscripten/emscripten.h>

#include <string>

#include "web/track_files.h"
#include "web/web_host.h"

namespace {

std::string& trackText() {
    static std::string text;
    return text;
}

kx::WebInstance* effect(int id) {
    kx::WebInstance* instance = kx::WebHost::instance().find(id);
    if (!instance) trackText() = "no such effect (it was destroyed)";
    return instance;
}

}  // namespace

extern "C" {

// Starts a take (an earlier take's files are dropped): 1, or 0 with kx_web_tracks_message().
EMSCRIPTEN_KEEPALIVE int kx_web_tracks_start(int id) {
    kx::WebInstance* instance = effect(id);
    if (!instance) return 0;
    kx::TrackTake& take = kx::TrackTakes::instance().of(*instance, id);
    const bool ok = take.start();
    trackText() = take.log();
    return ok ? 1 : 0;
}

// Stops the take and puts its files in place: 1, or 0 with kx_web_tracks_message().
EMSCRIPTEN_KEEPALIVE int kx_web_tracks_stop(int id) {
    kx::WebInstance* instance = effect(id);
    if (!instance) return 0;
    kx::TrackTake* take = kx::TrackTakes::instance().find(*instance);
    if (!take) return 1;
    const bool ok = take->stop();
    trackText() = take->log();
    return ok ? 1 : 0;
}

// The frames the current or last take holds; -1 for an unknown effect.
EMSCRIPTEN_KEEPALIVE double kx_web_tracks_frames(int id) {
    kx::WebInstance* instance = effect(id);
    if (!instance) return -1;
    const kx::TrackTake* take = kx::TrackTakes::instance().find(*instance);
    return take ? static_cast<double>(take->frames()) : 0.0;
}

// 1 while a take runs.
EMSCRIPTEN_KEEPALIVE int kx_web_tracks_running(int id) {
    kx::WebInstance* instance = effect(id);
    const kx::TrackTake* take = instance ? kx::TrackTakes::instance().find(*instance) : nullptr;
    return take && take->running() ? 1 : 0;
}

// The last finished take's file of `kind` ("jsonl", "csv", "aftereffects", "blender") into
// kx_web_tracks_message(): 1, or 0 when there is none (a take running, none taken, an unknown
// kind), the message then saying why.
EMSCRIPTEN_KEEPALIVE int kx_web_tracks_read(int id, const char* kind) {
    kx::WebInstance* instance = effect(id);
    if (!instance) return 0;
    const std::string wanted = kind ? kind : "";
    bool known = false;
    for (const char* k : kx::kTrackKinds) known = known || wanted == k;
    if (!known) {
        trackText() = "no track file of kind '" + wanted + "' (jsonl, csv, aftereffects, blender)";
        return 0;
    }
    const kx::TrackTake* take = kx::TrackTakes::instance().find(*instance);
    std::string text;
    if (!take || take->running() || !take->read(wanted, text)) {
        trackText() = take && take->running() ? "the take is still running: stop it first"
                                              : "no finished take of the tracks";
        return 0;
    }
    trackText() = std::move(text);
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* kx_web_tracks_message() {
    return trackText().c_str();
}

}  // extern "C"
