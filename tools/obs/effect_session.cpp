// The effect through the FFGL host library: the calls a host makes, in a host's order.
#include "obs/effect_session.h"

namespace kx {

bool EffectSession::open(FFGLPlugMain plugMain, const std::string& name) {
    if (open_) return true;
    host_.attach(plugMain, name);
    const auto record = host_.getInfo();
    if (!record) {
        error_ = "GET_INFO failed";
        return false;
    }
    if (record->type != ffgl::kEffect) {
        error_ = "the plug-in is not an effect";
        return false;
    }
    name_ = record->name;
    if (const auto extended = host_.getExtendedInfo()) {
        versionMajor_ = extended->versionMajor;
        versionMinor_ = extended->versionMinor;
    }
    if (!host_.initialise()) {
        error_ = "INITIALISE_V2 failed";
        return false;
    }
    parameters_ = host_.describeParameters();
    open_ = true;
    return true;
}

void EffectSession::close() {
    if (open_) host_.deinitialise();
    open_ = false;
}

void* EffectSession::instantiate(uint32_t width, uint32_t height) {
    return host_.instantiateGL({0, 0, width, height});
}

bool EffectSession::resize(void* instance, uint32_t width, uint32_t height) {
    return host_.resize(instance, {0, 0, width, height});
}

bool EffectSession::release(void* instance) {
    return host_.deinstantiateGL(instance);
}

bool EffectSession::setParameter(void* instance, uint32_t index, float value) {
    return host_.setParameter(instance, index, value);
}

bool EffectSession::setTime(void* instance, double seconds) {
    return host_.setTime(instance, seconds);
}

bool EffectSession::processFrame(void* instance, const HostFrame& frame) {
    frame.clearOutput();
    return host_.processFrame(instance, frame);
}

}  // namespace kx
