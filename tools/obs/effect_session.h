// The one place where the OBS filter speaks to the effect: the FFGL host library driving the
// plugMain linked into this module. Everything the filter needs of the effect goes through this
// small class, so that it can move onto another host API without touching the filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"

namespace kx {

class EffectSession {
public:
    // Reads the effect's record (it must be an effect) and its parameter table, and sends
    // INITIALISE_V2. No GL. False with error() set when the effect cannot be driven.
    bool open(FFGLPlugMain plugMain, const std::string& name);
    // DEINITIALISE, when open() got that far.
    void close();

    bool isOpen() const { return open_; }
    const std::string& error() const { return error_; }
    const std::string& effectName() const { return name_; }
    uint32_t versionMajor() const { return versionMajor_; }
    uint32_t versionMinor() const { return versionMinor_; }
    const std::vector<ParameterInfo>& parameters() const { return parameters_; }

    // Instance calls; the GL context must be current for all but setParameter and setTime.
    void* instantiate(uint32_t width, uint32_t height);  // null on failure
    bool resize(void* instance, uint32_t width, uint32_t height);
    bool release(void* instance);
    bool setParameter(void* instance, uint32_t index, float value);
    bool setTime(void* instance, double seconds);
    // Clears the frame's output, then one PROCESS_OPENGL into it with its input texture.
    bool processFrame(void* instance, const HostFrame& frame);

private:
    FfglHost host_;
    bool open_ = false;
    std::string error_;
    std::string name_;
    uint32_t versionMajor_ = 1, versionMinor_ = 0;
    std::vector<ParameterInfo> parameters_;
};

}  // namespace kx
