// libobs itself, started once for the tests of the OBS filter: a private Xvfb, OBS's X11/EGL
// platform, obs_startup, obs_reset_video with OBS's OpenGL module, the built kelvo-nexara.so
// opened and initialised as OBS opens plug-ins, and a source of known frames. Everything is shut
// down and the X server stopped when the test program ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <obs.h>

namespace kx::test {

// The harness's state; valid() once libobs runs with the module loaded.
struct ObsHarness {
    static ObsHarness& get();

    bool valid = false;
    std::string error;
    std::string glVersion;  // of OBS's context
    obs_module_t* module = nullptr;

    // Log lines that carry "[kelvo-nexara]", in order.
    std::vector<std::string> filterLog() const;
    void clearFilterLog();

    mutable std::mutex logMutex;
    std::vector<std::string> filterLines;
};

// The test frames source "kx_test_frames": a synchronous sRGB source that draws the picture it
// was last given (straight RGBA, rows top first) as OBS's image source draws its image.
obs_source_t* createFramesSource(const std::string& name, uint32_t width, uint32_t height);
void setFrame(obs_source_t* framesSource, const std::vector<uint8_t>& rgba);

// Renders `source` (with its filters) offscreen at width x height as a scene draws it, and
// reads the result back through a stage surface: straight RGBA, rows top first.
std::vector<uint8_t> renderSource(obs_source_t* source, uint32_t width, uint32_t height);
// Renders `first`, then `second` over it (replacing it), into one target.
std::vector<uint8_t> renderTwo(obs_source_t* first, obs_source_t* second, uint32_t width,
                               uint32_t height);

// The filter's get_frame_clock procedure: the host time of its last frame, its frame count and
// its clock now.
struct FrameClock {
    double seconds = 0;
    long long frames = 0;
    double clock = 0;
};
bool frameClock(obs_source_t* filter, FrameClock& out);
// Waits (at most 5 s) until OBS's clock has moved past the filter's last frame.
bool waitForTick(obs_source_t* filter);

// Waits (at most 10 s) until OBS's graphics thread has drawn `frames` frames of its own since
// libobs started; false when it has not.
bool waitForGraphicsFrames(uint32_t frames);

// The threads of this process now.
int threadCount();

// Path of the built plug-ins (set by CMake; KX_OBS_MODULE_PATH names another OBS module).
std::string obsModulePath();
std::string effectModulePath();

}  // namespace kx::test
