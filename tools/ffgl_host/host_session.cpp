// The host's call sequence over FfglHost, with the messages the tools print.
#include "ffgl_host/host_session.h"

#include <cstdlib>

#include "ffgl_host/gl_limits.h"
#include "ffgl_host/plugin_log.h"
#include "host/plug_main.h"

namespace kx {

void askForProgramsBeforeFirstFrame() {
#if defined(_WIN32)
    _putenv_s(kWaitForProgramsVariable, "1");
#else
    setenv(kWaitForProgramsVariable, "1", 1);
#endif
}

HostStatus PluginSession::load(const std::string& path, bool keepLog) {
    release();
    if (!host_.load(path)) return HostStatus::failure(host_.error());
    if (keepLog) {
        PluginLog::instance().clear();
        listening_ = callbackGiven_ = host_.setLogCallback(&PluginLog::collect);
    }
    return {};
}

void PluginSession::attach(FFGLPlugMain plugMain, const std::string& name,
                           FFGLSetLogCallback setLog) {
    release();
    host_.attach(plugMain, name, setLog);
    if (setLog) {
        PluginLog::instance().clear();
        listening_ = callbackGiven_ = host_.setLogCallback(&PluginLog::collect);
    }
}

bool PluginSession::listen(FFGLLogCallback callback) {
    listening_ = false;
    callbackGiven_ = host_.setLogCallback(callback);
    return callbackGiven_;
}

HostStatus PluginSession::readRecord() {
    record_ = host_.getInfo();
    if (!record_) return HostStatus::failure("'" + name() + "': GET_INFO failed");
    if (record_->apiMajor < 2)
        return HostStatus::failure("'" + name() + "' is not an FFGL 2 plug-in (API " +
                                   std::to_string(record_->apiMajor) + "." +
                                   std::to_string(record_->apiMinor) + ")");
    return {};
}

HostStatus PluginSession::requireEffect() const {
    if (record_ && record_->type == ffgl::kEffect) return {};
    return HostStatus::failure("'" + name() + "' is a " +
                               pluginTypeName(record_ ? record_->type : ffgl::kFail) +
                               " plug-in; only effects take a clip");
}

HostStatus PluginSession::initialise() {
    if (initialised_) return {};
    if (!host_.initialise())
        return HostStatus::failure("'" + name() + "': INITIALISE_V2 failed; " + logSummary());
    initialised_ = true;
    return {};
}

bool PluginSession::deinitialise() {
    if (!initialised_) return true;
    initialised_ = false;
    return host_.deinitialise();
}

void PluginSession::release() {
    deinitialise();
    // A plug-in linked into this program outlives the session: it says its lines on standard
    // error again.
    if (callbackGiven_) host_.setLogCallback(nullptr);
    host_.unload();
    listening_ = callbackGiven_ = false;
    record_.reset();
    caps_.reset();
    parameters_.reset();
}

const PluginCaps& PluginSession::caps() {
    if (!caps_) caps_ = host_.getCaps();
    return *caps_;
}

const std::vector<ParameterInfo>& PluginSession::parameters() {
    if (!parameters_) parameters_ = host_.describeParameters();
    return *parameters_;
}

HostStatus PluginSession::resolve(const std::string& name, const std::string& value,
                                  ResolvedParameter& out) {
    const ParameterResolution r = resolveParameter(parameters(), name, value);
    if (!r.ok) return HostStatus::refusal(r.error);
    out = r.parameter;
    return {};
}

std::string PluginSession::logSummary() const {
    // A plug-in that cannot reach our log (one linked in, or one without SetLogCallback) has
    // logged nothing that we saw.
    if (!listening_) return "the plug-in logged nothing";
    return PluginLog::instance().summary();
}

HostStatus PluginInstance::instantiate(const ffgl::FFGLViewportStruct& viewport) {
    handle_ = plugin_.host().instantiateGL(viewport);
    if (!handle_)
        return HostStatus::failure("INSTANTIATE_GL failed at " +
                                   sizeText(viewport.width, viewport.height) + "; " +
                                   plugin_.logSummary());
    return {};
}

HostStatus PluginInstance::setParameter(const ResolvedParameter& parameter) {
    if (!plugin_.host().setParameter(handle_, parameter.index, parameter.value))
        return HostStatus::failure("SET_PARAMETER failed for '" + parameter.name +
                                   "' = " + parameter.shown + "; " + plugin_.logSummary());
    return {};
}

bool PluginInstance::setValue(uint32_t index, float value) {
    return plugin_.host().setParameter(handle_, index, value);
}

HostStatus PluginInstance::callFailed(const char* call) const {
    return HostStatus::failure(std::string(call) + " failed; " + plugin_.logSummary());
}

HostStatus PluginInstance::sendTime(const FrameTime& time) {
    FfglHost& host = plugin_.host();
    if (plugin_.caps().setTime && !host.setTime(handle_, time.hostTime) && time.timeRequired)
        return callFailed("SET_TIME");
    if (time.beat && !host.setBeatInfo(handle_, time.bpm, time.barPhase))
        return callFailed("SET_BEATINFO");
    return {};
}

HostStatus PluginInstance::renderFrame(const HostFrame& picture, const FrameTime& time) {
    if (HostStatus s = sendTime(time); !s.ok()) return s;
    picture.clearOutput();
    if (!plugin_.host().processFrame(handle_, picture)) return callFailed("PROCESS_OPENGL");
    return {};
}

HostStatus PluginInstance::renderTexture(const ffgl::FFGLTextureStruct& input, uint32_t framebuffer,
                                         const FrameTime& time) {
    if (HostStatus s = sendTime(time); !s.ok()) return s;
    if (!plugin_.host().processOpenGL(handle_, &input, framebuffer))
        return callFailed("PROCESS_OPENGL");
    return {};
}

bool PluginInstance::resize(const ffgl::FFGLViewportStruct& viewport) {
    return handle_ && plugin_.host().resize(handle_, viewport);
}

bool PluginInstance::release() {
    if (!handle_) return true;
    void* handle = handle_;
    handle_ = nullptr;
    return plugin_.host().deinstantiateGL(handle);
}

}  // namespace kx
