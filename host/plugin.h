// CFFGLPlugin: one plug-in instance as the host sees it. Keeps the values the host hands over
// between calls (viewport, clock, tempo, host name) and declares the GL entry points that the
// dispatch in plug_main.cpp calls.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "ffgl_abi.h"
#include "host_clock.h"
#include "plugin_manager.h"

class CFFGLPlugin : public CFFGLPluginManager {
public:
    // How GL initialisation builds the instance's programs: all of them before it returns, or
    // (for a live host) in steps across its first frames, which pass the input through until
    // every program is built.
    enum class StartMode { WaitForPrograms, BuildAcrossFrames };

    ~CFFGLPlugin() override = default;

    // Before InitGL; WaitForPrograms unless set.
    void SetStartMode(StartMode mode) { startMode_ = mode; }
    StartMode GetStartMode() const { return startMode_; }

    // Where the build of the programs stands (Built: the frames draw the effect), and one more
    // part of a build across frames (the steps that fit in `budget`, at least one), run as a
    // frame would run it but drawing nothing (the host's context current). An instance with
    // nothing to build is Built.
    enum class ProgramBuild { Built, Building, Failed };
    virtual ProgramBuild GetProgramBuild() const { return ProgramBuild::Built; }
    virtual ProgramBuild ContinueProgramBuild(std::chrono::nanoseconds) {
        return GetProgramBuild();
    }

    // GL entry points: the host's context is current during each.
    virtual ffgl::FFResult InitGL(const ffgl::FFGLViewportStruct& viewport) = 0;
    virtual ffgl::FFResult DeInitGL() = 0;
    virtual ffgl::FFResult ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) = 0;

    // Parameter values in each parameter's own units (see ffglqs::Param::SetValue).
    virtual ffgl::FFResult SetFloatParameter(uint32_t index, float value);
    // False when the index is out of range.
    bool GetFloatParameter(uint32_t index, float& value) const;
    // The 16-byte value text of GET_PARAMETER_DISPLAY; null when the index is out of range.
    const char* GetParameterDisplay(uint32_t index);
    void ApplyDefaults();

    // Refuses a time that is not a finite number.
    bool SetTime(double raw) { return clock_.set(raw); }
    bool SetBeatInfo(float bpm, float barPhase);
    void SetHostInfo(const char* name, const char* version);
    void Resize(const ffgl::FFGLViewportStruct& viewport) { viewport_ = viewport; }

    // The stored viewport: from GL initialisation, updated by RESIZE.
    const ffgl::FFGLViewportStruct& GetViewport() const { return viewport_; }
    const kx::HostClock& GetHostClock() const { return clock_; }
    float GetBpm() const { return bpm_; }
    float GetBarPhase() const { return barPhase_; }
    const std::string& GetHostName() const { return hostName_; }
    const std::string& GetHostVersion() const { return hostVersion_; }

protected:
    void SetViewport(const ffgl::FFGLViewportStruct& viewport) { viewport_ = viewport; }

private:
    StartMode startMode_ = StartMode::WaitForPrograms;
    ffgl::FFGLViewportStruct viewport_{0, 0, 0, 0};
    kx::HostClock clock_;
    float bpm_ = 120.0f;
    float barPhase_ = 0.0f;
    std::string hostName_;
    std::string hostVersion_;
    std::array<char, 16> displayText_{};
};
