// PerfMonitor: one instance's performance log. While switched on (perf_switch.h) it measures
// every frame's CPU time and, through GL timestamp queries, its GPU time, and every 5 s appends
// one line to "perf.log" in the chosen folder:
//   2025-01-31 18:04:05  Kelvo Nexara       1920x1080  scale  75%   60.0 fps  gpu   4.21 ms ...
// The timestamps go through a ring of four query pairs read only when the GPU has them ready:
// the monitor never waits for the GPU, and a frame finding the ring full is not GPU-timed. A GL
// profile without timer queries (WebGL2 here) logs CPU times only.
#pragma once

#include "ffgl/gl_api.h"

#include <array>
#include <memory>
#include <string>

#include "perf_switch.h"

namespace kx {

class ContextMark;

// One line of perf.log with its line feed.
struct PerfLine {
    std::string time;  // local calendar time, "%Y-%m-%d %H:%M:%S"
    std::string name;  // the plug-in's registered name, at most 16 characters
    int width = 0, height = 0;
    float scale = 1.0f;
    double fps = 0.0;
    double gpuAverageMs = -1.0;  // -1 when the window has no GPU sample
    double gpuMaxMs = 0.0;
    double cpuAverageMs = 0.0;
    double cpuMaxMs = 0.0;
};
std::string formatPerfLine(const PerfLine& line);
std::string localTimeText();
// The registered plug-in's name (empty when none is registered).
std::string registeredPluginName();

class PerfMonitor {
public:
    explicit PerfMonitor(PerfScan& scan = PerfScan::process()) : scan_(&scan) {}

    // At the start of a frame, before any pass: follows the switches, collects the GPU samples
    // that are ready, and records this frame's start timestamp.
    void frameStart();
    // At the end of a frame, with the host viewport's size and the render scale: records the
    // end timestamp and the CPU time; writes the line when 5 s have passed.
    void frameEnd(int width, int height, float scale);
    // Deletes the query objects (GL release).
    void release();

    bool enabled() const { return switch_.enabled(); }
    bool queriesCreated() const { return created_; }
    const std::string& folder() const { return switch_.folder(); }
    // The statistics of the current window.
    int windowFrames() const { return frames_; }
    int windowGpuSamples() const { return gpuSamples_; }

private:
    static constexpr int kRing = 4;

    void resetWindow(double now);
    void collectGpuSamples();
    void writeLine(double now, int width, int height, float scale) const;

    PerfScan* scan_;
    PerfSwitch switch_;
    bool created_ = false;
    std::array<GLuint, 2 * kRing> queries_{};  // slot i: start 2i, end 2i + 1
    void* queriesContext_ = nullptr;           // the context the queries were made in
    std::shared_ptr<ContextMark> queriesMark_;
    std::array<bool, kRing> pending_{};
    int write_ = 0;
    double nextLog_ = 0.0;
    double windowStart_ = 0.0;
    double frameStart_ = 0.0;
    double cpuTotalMs_ = 0.0, cpuMaxMs_ = 0.0;
    double gpuTotalMs_ = 0.0, gpuMaxMs_ = 0.0;
    int frames_ = 0;
    int gpuSamples_ = 0;
};

}  // namespace kx
