// The debris switch: an instance at 1280 x 720, Render_Scale Full, runs with "Material" "None";
// then one frame sets "Material" "Sparks" ("Debris" stays at its default 0.35), and the frames
// after it are steady debris frames. Each frame is fenced wall clock (SET_TIME, SET_BEATINFO and
// PROCESS_OPENGL between two glFinish), the input upload left outside.
#include "debris_switch.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "fenced_clock.h"
#include "ffgl_host/parameter_values.h"
#include "synthetic_pictures.h"

namespace kx::bench {

namespace {

constexpr uint32_t kW = 1280, kH = 720;
constexpr int kWarmUp = 10;  // frames with "Material" "None" first
constexpr int kSteady = 10;  // steady debris frames after the switch

}  // namespace

bool runDebrisSwitch(FfglHost& host, const std::vector<ParameterInfo>& table, int repeats) {
    const auto none = resolveParameter(table, "Material", "None");
    const auto sparks = resolveParameter(table, "Material", "Sparks");
    const auto full = resolveParameter(table, "Render_Scale", "Full");
    if (!none.ok || !sparks.ok || !full.ok) {
        std::printf(
            "Debris switch: the plug-in has no Material None/Sparks or Render_Scale Full\n");
        return true;
    }
    std::printf(
        "Debris switch at %ux%u (Render_Scale Full): the frame that sets Material Sparks against\n"
        "the mean of the %d steady debris frames after it (fenced wall clock, ms), %d tries, each\n"
        "a new instance after %d frames without debris\n",
        kW, kH, kSteady, repeats, kWarmUp);
    std::printf("  %-6s %12s %12s %10s\n", "try", "switch ms", "steady ms", "ratio");
    HostFrame frame;
    if (!frame.create(kW, kH, kW, kH)) return false;
    MovingDiscs input(kW, kH);
    bool ok = true;
    double sumRatio = 0;
    for (int r = 0; r < repeats && ok; ++r) {
        void* instance = host.instantiateGL(frame.outputViewport());
        if (!instance) {
            ok = false;
            break;
        }
        host.setParameter(instance, full.parameter.index, full.parameter.value);
        host.setParameter(instance, none.parameter.index, none.parameter.value);
        int index = 0;
        auto run = [&] {
            frame.uploadInput(input.frame(index / 60.0));
            return fencedMs([&] {
                host.setTime(instance, index / 60.0 * 1000.0);
                host.setBeatInfo(instance, 120.0f, 0.0f);
                ok = host.processFrame(instance, frame) && ok;
                ++index;
            });
        };
        for (int i = 0; i < kWarmUp && ok; ++i) run();
        host.setParameter(instance, sparks.parameter.index, sparks.parameter.value);
        const double switchMs = run();
        double steady = 0;
        for (int i = 0; i < kSteady && ok; ++i) steady += run();
        steady /= kSteady;
        host.deinstantiateGL(instance);
        const double ratio = steady > 0 ? switchMs / steady : 0;
        sumRatio += ratio;
        std::printf("  %-6d %12.2f %12.2f %10.2f\n", r + 1, switchMs, steady, ratio);
    }
    frame.release();
    if (ok && repeats > 0)
        std::printf("  mean ratio %.2f (target: the switch frame <= 1.1 x a steady debris frame)\n",
                    sumRatio / repeats);
    return ok;
}

}  // namespace kx::bench
