// Switch frames: an instance at 1280 x 720, Render_Scale Full, runs with one value of a
// parameter; then one frame sets another ("Material" "None" to "Sparks", with "Debris" at its
// default 0.35; "Studio_3D" 0 to 1), and the frames after it are steady frames. Each frame is
// fenced wall clock (SET_TIME, SET_BEATINFO and PROCESS_OPENGL between two glFinish), the input
// upload left outside.
#include "debris_switch.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "fenced_clock.h"
#include "synthetic_pictures.h"

namespace kx::bench {

namespace {

constexpr uint32_t kW = 1280, kH = 720;
constexpr int kWarmUp = 10;  // frames with "Material" "None" first
constexpr int kSteady = 10;  // steady debris frames after the switch

}  // namespace

namespace {

// One parameter change timed as above: `param` goes from `from` to `to` after the warm-up frames.
bool timeSwitch(PluginSession& plugin, const char* param, const char* from, const char* to,
                int repeats) {
    ResolvedParameter before, after, full;
    if (!plugin.resolve(param, from, before).ok() || !plugin.resolve(param, to, after).ok() ||
        !plugin.resolve("Render_Scale", "Full", full).ok()) {
        std::printf("  %s %s -> %s: not a parameter of this plug-in\n", param, from, to);
        return true;
    }
    std::printf("  %s %s -> %s\n  %-6s %12s %12s %10s\n", param, from, to, "try", "switch ms",
                "steady ms", "ratio");
    HostFrame frame;
    if (!frame.create(kW, kH, kW, kH)) return false;
    MovingDiscs input(kW, kH);
    bool ok = true;
    double sumRatio = 0;
    for (int r = 0; r < repeats && ok; ++r) {
        PluginInstance instance(plugin);
        if (!instance.instantiate(frame.outputViewport()).ok()) {
            ok = false;
            break;
        }
        instance.setParameter(full);
        instance.setParameter(before);
        int index = 0;
        auto run = [&] {
            frame.uploadInput(input.frame(index / 60.0));
            return fencedMs([&] {
                FrameTime time;
                time.hostTime = index / 60.0 * 1000.0;
                time.timeRequired = false;
                time.beat = true;
                time.bpm = 120.0f;
                ok = instance.renderFrame(frame, time).ok() && ok;
                ++index;
            });
        };
        for (int i = 0; i < kWarmUp && ok; ++i) run();
        instance.setParameter(after);
        const double switchMs = run();
        double steady = 0;
        for (int i = 0; i < kSteady && ok; ++i) steady += run();
        steady /= kSteady;
        instance.release();
        const double ratio = steady > 0 ? switchMs / steady : 0;
        sumRatio += ratio;
        std::printf("  %-6d %12.2f %12.2f %10.2f\n", r + 1, switchMs, steady, ratio);
    }
    frame.release();
    if (ok && repeats > 0) std::printf("  mean ratio %.2f\n", sumRatio / repeats);
    return ok;
}

}  // namespace

bool runDebrisSwitch(PluginSession& plugin, int repeats) {
    std::printf(
        "Switch frames at %ux%u (Render_Scale Full): the frame that changes a parameter against\n"
        "the mean of the %d steady frames after it (fenced wall clock, ms), %d tries, each a new\n"
        "instance after %d frames with the first value\n",
        kW, kH, kSteady, repeats, kWarmUp);
    const bool debris = timeSwitch(plugin, "Material", "None", "Sparks", repeats);
    std::printf("  (target: the debris switch frame <= 1.1 x a steady debris frame)\n");
    const bool studio = timeSwitch(plugin, "Studio_3D", "0", "1", repeats);
    return debris && studio;
}

}  // namespace kx::bench
