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

    // Lines OBS logged as errors (a failed draw among them), in order.
    std::vector<std::string> errorLog() const;
    void clearErrorLog();

    mutable std::mutex logMutex;
    std::vector<std::string> filterLines;
    std::vector<std::string> errorLines;
};

// The kinds of source a filter meets, each drawing the picture it was last given (straight
// RGBA, rows top first):
//   CustomDraw  "kx_test_frames", synchronous and custom drawn: the straight picture drawn with
//               OBS's default effect of its own, decoded from sRGB, with its caller's blending;
//   Plain       "kx_test_plain", synchronous and not custom drawn, as OBS's Image source: the
//               picture premultiplied on its stored values, drawn into the effect its caller
//               has begun, with blending for premultiplied colour;
//   Async       "kx_test_async", asynchronous: the frames go to OBS (obs_source_output_video),
//               which uploads and draws them.
enum class SourceKind { CustomDraw, Plain, Async };
obs_source_t* createSource(SourceKind kind, const std::string& name, uint32_t width,
                           uint32_t height);
obs_source_t* createFramesSource(const std::string& name, uint32_t width, uint32_t height);
// The next picture; an asynchronous source's is shown from OBS's next frame (waited for).
void setFrame(obs_source_t* source, const std::vector<uint8_t>& rgba);
// A synchronous source's new size, for the pictures given after it.
void setFrameSize(obs_source_t* source, uint32_t width, uint32_t height);
// Draws `source` (with no filter on it) until it shows `rgba` (within 2/255: the alpha, and the
// colour where it is opaque), for at most 10 s: an asynchronous source's frames come when OBS's
// clock says so.
bool waitUntilShown(obs_source_t* source, uint32_t width, uint32_t height,
                    const std::vector<uint8_t>& rgba);

// Renders `source` (with its filters) offscreen at width x height as a scene draws it, and
// reads the result back through a stage surface: straight RGBA, rows top first.
std::vector<uint8_t> renderSource(obs_source_t* source, uint32_t width, uint32_t height);
// Renders `first`, then `second` over it (replacing it), into one target.
std::vector<uint8_t> renderTwo(obs_source_t* first, obs_source_t* second, uint32_t width,
                               uint32_t height);

// Renders `source` as a scene composites it: in a scene of its own at the top left, at its size.
std::vector<uint8_t> renderInScene(obs_source_t* source, uint32_t width, uint32_t height);

// The filter "kx_test_sampler_probe": put after another filter, it draws that filter with GL
// sampler objects of its own bound on texture units 0 and 7, as anything else in OBS's context
// may leave them, and checks after the draw that they are still bound.
struct SamplerProbe {
    int draws = 0;      // draws of a filter of the id given to createSamplerProbe
    int kept = 0;       // of them, those after which both samplers were still bound
    std::string found;  // what was bound instead, the first time
};
obs_source_t* createSamplerProbe(const std::string& wrappedId);
SamplerProbe samplerProbeResult(obs_source_t* probe);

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

// Whether the effect builds its programs before its first frame (the harness's default) or
// across its first frames, as in OBS itself.
void setWaitForPrograms(bool wait);

// The threads of this process now.
int threadCount();

// Path of the built plug-ins (set by CMake; KX_OBS_MODULE_PATH names another OBS module,
// KX_EFFECT_MODULE_PATH another effect).
std::string obsModulePath();
std::string effectModulePath();

}  // namespace kx::test
