// One plug-in driven as a host drives it: loaded by path, or attached to a plugMain linked into
// this program; its record read and checked; INITIALISE_V2; parameters by name; instances made,
// rendered frame by frame and released; DEINITIALISE last. Errors come back as values holding
// the one line a tool prints, with the plug-in's last log lines where it failed a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/parameter_values.h"

namespace kx {

struct HostStatus {
    std::string error;         // one line; empty: done
    bool badArgument = false;  // the caller's values are at fault (a parameter name or value)

    bool ok() const { return error.empty(); }
    static HostStatus failure(std::string message) { return {std::move(message), false}; }
    static HostStatus refusal(std::string message) { return {std::move(message), true}; }
};

// Where a frame stands on the host's clock.
struct FrameTime {
    double hostTime = 0;       // what SET_TIME carries, in the host's unit
    bool timeRequired = true;  // a refused SET_TIME fails the frame; false: the effect's clock
                               // stays where it was
    bool beat = false;         // SET_BEATINFO is sent
    float bpm = 0, barPhase = 0;
};

// Asks the plug-ins of this family (through their environment: FFGL leaves a host no other
// way) to build every program in INSTANTIATE_GL, so that every frame a host writes is the
// effect's. For the hosts that render offline: a live host's frame would wait for the build.
void askForProgramsBeforeFirstFrame();

class PluginSession {
public:
    PluginSession() = default;
    // Unloads the module and sends nothing: release() is the host's goodbye.
    ~PluginSession() = default;
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    // Loads the module. With `keepLog` its log lines are kept (PluginLog) for the messages
    // below and printed on standard error; without, the plug-in is handed no log callback (and
    // writes its lines there itself).
    HostStatus load(const std::string& path, bool keepLog = true);
    // Drives a plugMain linked into this program; `name` stands for the path in messages. With
    // its SetLogCallback, the plug-in's lines are kept and printed as for load().
    void attach(FFGLPlugMain plugMain, const std::string& name,
                FFGLSetLogCallback setLog = nullptr);
    // Hands the plug-in another log callback (a host's own log) instead of PluginLog's; false
    // when it takes none.
    bool listen(FFGLLogCallback callback);

    // GET_INFO, and an FFGL 2 record: "'<path>': GET_INFO failed", "'<path>' is not an FFGL 2
    // plug-in (API 1.5)".
    HostStatus readRecord();
    // The record read is an effect's: "'<path>' is a source plug-in; only effects take a clip".
    HostStatus requireEffect() const;
    // INITIALISE_V2, also again after deinitialise().
    HostStatus initialise();
    // DEINITIALISE when initialised; false when the plug-in refused it.
    bool deinitialise();
    // deinitialise(), then the module unloaded. Every instance is released before.
    void release();

    bool hasRecord() const { return record_.has_value(); }
    const PluginRecord& record() const { return *record_; }
    bool initialised() const { return initialised_; }
    // GET_PLUGIN_CAPS, asked once.
    const PluginCaps& caps();
    // The parameter table without display names, read once.
    const std::vector<ParameterInfo>& parameters();
    // A parameter by its name and its value as typed, checked against the table (a refusal).
    HostStatus resolve(const std::string& name, const std::string& value, ResolvedParameter& out);

    // The path as given, or the name given to attach().
    const std::string& name() const { return host_.path(); }
    FfglHost& host() { return host_; }
    // The plug-in's last log lines, for a message: "the plug-in logged: ...".
    std::string logSummary() const;

private:
    FfglHost host_;
    bool listening_ = false;      // the plug-in's log reaches PluginLog
    bool callbackGiven_ = false;  // the plug-in holds a callback of ours
    std::optional<PluginRecord> record_;
    bool initialised_ = false;
    std::optional<PluginCaps> caps_;
    std::optional<std::vector<ParameterInfo>> parameters_;
};

// One instance of a session's plug-in. Every call but the constructor needs the GL context the
// instance lives on current; the destructor sends nothing.
class PluginInstance {
public:
    explicit PluginInstance(PluginSession& plugin) : plugin_(plugin) {}
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // INSTANTIATE_GL: "INSTANTIATE_GL failed at WxH; the plug-in logged ...".
    HostStatus instantiate(const ffgl::FFGLViewportStruct& viewport);
    // SET_PARAMETER: "SET_PARAMETER failed for 'Name' = 0.5; the plug-in logged ...".
    HostStatus setParameter(const ResolvedParameter& parameter);
    // SET_PARAMETER of a value the caller has checked (by index, as hosts send them each
    // frame); false when the plug-in refused it.
    bool setValue(uint32_t index, float value);
    // One frame: SET_TIME (when the plug-in asks for the host's time), SET_BEATINFO (when
    // `time.beat`), the picture's output cleared, PROCESS_OPENGL with its input texture. The
    // picture's input is uploaded before. On failure "SET_TIME failed; the plug-in logged ..."
    // (the caller names the frame).
    HostStatus renderFrame(const HostFrame& picture, const FrameTime& time);
    // The same for a host that owns its input texture and output framebuffer (the browser's
    // canvas): SET_TIME and SET_BEATINFO as above, then PROCESS_OPENGL with `input`, drawing
    // into `framebuffer`, which the caller has bound with its viewport set and cleared.
    HostStatus renderTexture(const ffgl::FFGLTextureStruct& input, uint32_t framebuffer,
                             const FrameTime& time);
    // RESIZE to a new output viewport; false without an instance or when the plug-in refused it.
    bool resize(const ffgl::FFGLViewportStruct& viewport);
    // DEINSTANTIATE_GL when there is an instance; false when the plug-in refused it.
    bool release();

    bool active() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }

private:
    HostStatus callFailed(const char* call) const;
    HostStatus sendTime(const FrameTime& time);

    PluginSession& plugin_;
    void* handle_ = nullptr;
};

}  // namespace kx
