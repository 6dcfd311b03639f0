// The browser host: the effect linked into the module and driven through plugMain by one host
// session, as every program here drives it (its record checked, INITIALISE_V2, parameters by
// name, INSTANTIATE_GL, SET_TIME in milliseconds, PROCESS_OPENGL, DEINSTANTIATE_GL). One
// WebInstance per canvas: the WebGL context the page's module made for it, the input texture the
// page uploads its pictures into, and one plug-in instance that draws into the canvas. Every
// call comes from the page's thread, with nothing else on the module's contexts.
//
// The page's thread must never wait seconds for the effect's programs, so the instance starts as
// in a live host: INSTANTIATE_GL does a first part of the build, and build() one more part (about
// 10 ms of the thread, a compile or first draw under way excepted), which the ES module calls
// between the page's tasks. The plug-in is asked for a frame only once it draws: its frame 0 is
// the first frame the page sees the effect in, with the time counted from there.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ffgl_host/host_session.h"
#include "host/plugin.h"

namespace kx {

class WebInstance {
public:
    // How much of the page's thread one part of the build takes, the step under way excepted (a
    // compile, or a program's first draw: the steps that ask WebGL for an answer wait for the
    // GPU's work before them), as in a live host's frames.
    static constexpr std::chrono::milliseconds kBuildBudget{10};
    static constexpr const char* kBuildFailed =
        "the effect's programs did not build (their log is in the console)";

    WebInstance(PluginSession& session, int context) : plugin_(session), context_(context) {}

    // The input texture and INSTANTIATE_GL at width x height, which begins the build; the
    // parameter values set so far sent again (after a lost context). On failure nothing is left
    // on the context.
    HostStatus start(uint32_t width, uint32_t height);
    // One more part of the build, the steps that fit in `budget` (at least one); where it stands
    // (Failed also without a running instance).
    CFFGLPlugin::ProgramBuild build(std::chrono::nanoseconds budget);
    // Whether the effect draws: its programs are built.
    bool drawing() const;
    // DEINSTANTIATE_GL and the input texture deleted (a no-op for a context that is lost).
    void stop();
    bool running() const { return plugin_.active(); }

    // The parameter by name, display name or option label, as the session resolves it, then
    // SET_PARAMETER; kept for a restart.
    HostStatus setParameter(const ResolvedParameter& parameter);
    // One frame into the canvas: the page has put the picture (inputWidth x inputHeight, GL's
    // row order, premultiplied) into inputTexture(). The canvas is cleared to transparent
    // black, as a host hands an effect its target, then SET_TIME (the page's milliseconds since
    // the effect's first frame) and PROCESS_OPENGL. While the effect is still being built (after
    // a restored context) the frame runs one more part of the build and shows the picture as it
    // came.
    HostStatus process(uint32_t inputWidth, uint32_t inputHeight, double timeMs);
    bool resize(uint32_t width, uint32_t height);

    int context() const { return context_; }
    uint32_t inputTexture() const { return inputTexture_; }
    void* handle() const { return plugin_.handle(); }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // The blob record of the last processed frame: one JSON object, the blob outputs' JSON line.
    std::string& record() { return record_; }

private:
    // The input as it came, scaled over the canvas.
    void showInput(uint32_t inputWidth, uint32_t inputHeight);

    PluginInstance plugin_;
    int context_;
    uint32_t inputTexture_ = 0;
    uint32_t width_ = 0, height_ = 0;
    std::map<uint32_t, ResolvedParameter> values_;  // by index: what the page set
    std::optional<double> firstTimeMs_;             // the page's time of the effect's first frame
    std::string record_;
};

class WebHost {
public:
    static WebHost& instance();

    // Attaches the linked-in plugMain, reads and checks its record, INITIALISE_V2. Once.
    HostStatus start();
    PluginSession& session() { return session_; }

    // A new instance on `context` (a WebGL2 context made current by the caller) drawing into
    // its canvas at width x height. Returns its id (above 0), or 0 with `status` saying why.
    int create(int context, uint32_t width, uint32_t height, HostStatus& status);
    WebInstance* find(int id);
    // Releases the instance and forgets it; false for an unknown id.
    bool destroy(int id);

    // The parameter table as JSON, with display names asked of `instance`: an array of
    // {index, name, displayName, group, type, min, max, default, labels, help}.
    std::string parametersJson(const WebInstance& instance);

    // The instance whose frame is being processed: the blob records of that frame go to it.
    void setProcessing(WebInstance* instance) { processing_ = instance; }

private:
    WebHost() = default;

    PluginSession session_;
    bool started_ = false;
    HostStatus startStatus_;
    std::map<int, std::unique_ptr<WebInstance>> instances_;
    int nextId_ = 1;
    WebInstance* processing_ = nullptr;
};

}  // namespace kx
