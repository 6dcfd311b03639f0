// The OBS filter's cost at 1280x720 inside libobs (OBS's OpenGL on a private Xvfb, the test
// harness of tests/obs): a source of moving squares rendered offscreen and read back through a
// stage surface, with the filter and without it; and, for scale, the effect's own frame of the
// same picture as kx_host renders it (upload, PROCESS_OPENGL, read-back on a headless context of
// the same driver). Blocks of frames of the three alternate, so that all figures come from the
// same run. Prints the frame times and their ratios; never fails on them.
#include <gtest/gtest.h>

#include <obs-module.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ffgl_host/egl_context.h"
#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/pixels.h"
#include "obs_harness.h"

namespace kx::test {
namespace {

std::vector<uint8_t> squares(uint32_t w, uint32_t h, int frame) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(30 + x * 60 / w);
            p[1] = uint8_t(25 + y * 60 / h);
            p[2] = 50;
            p[3] = 255;
            const int sx = int(x) - (100 + frame * 12), sy = int(y) - 300;
            if (sx >= 0 && sx < 80 && sy >= 0 && sy < 80) p[0] = p[1] = p[2] = 240;
        }
    return rgba;
}

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

TEST(ObsFilterBench, FrameAt1280x720AgainstOBSsFrameWithoutIt) {
    if (!ObsHarness::get().valid) FAIL() << ObsHarness::get().error;
    const uint32_t w = 1280, h = 720;
    const int blocks = 4, perBlock = 8;
    obs_source_t* plain = createFramesSource("plain", w, h);
    obs_source_t* filtered = createFramesSource("filtered", w, h);
    obs_source_t* filter =
        obs_source_create_private("kelvo_nexara_filter", "Kelvo Nexara", nullptr);
    obs_source_filter_add(filtered, filter);

    using Clock = std::chrono::steady_clock;
    setFrame(filtered, squares(w, h, 0));
    const auto startBegin = Clock::now();
    renderSource(filtered, w, h);  // the effect starts: programs compiled
    const double startMs =
        std::chrono::duration<double, std::milli>(Clock::now() - startBegin).count();
    renderSource(filtered, w, h);

    // The effect alone, as kx_host drives it.
    EglContext context;
    ASSERT_TRUE(context.create(4, 1)) << context.error();
    FfglHost host;
    ASSERT_TRUE(host.load(effectModulePath()) && host.getInfo() && host.initialise());
    HostFrame hostFrame;
    ASSERT_TRUE(hostFrame.create(w, h, w, h));
    void* instance = host.instantiateGL(hostFrame.outputViewport());
    ASSERT_NE(instance, nullptr);
    std::vector<uint8_t> pm(size_t(w) * h * 4), straight(pm.size());
    context.releaseCurrent();

    std::vector<double> without, with, alone;
    int frame = 1;
    for (int b = 0; b < blocks; ++b) {
        for (int pass = 0; pass < 3; ++pass) {
            for (int i = 0; i < perBlock; ++i, ++frame) {
                const auto picture = squares(w, h, frame % 80);
                double ms = 0;
                if (pass < 2) {
                    obs_source_t* source = pass == 0 ? plain : filtered;
                    setFrame(source, picture);
                    const auto t0 = Clock::now();
                    renderSource(source, w, h);
                    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                } else {
                    context.makeCurrent();
                    const auto t0 = Clock::now();
                    premultiplyFlipped(picture.data(), pm.data(), w, h);
                    hostFrame.uploadInput(pm);
                    host.setTime(instance, frame / 30.0);
                    hostFrame.clearOutput();
                    host.processFrame(instance, hostFrame);
                    hostFrame.readOutput(pm.data(), pm.size());
                    unpremultiplyFlipped(pm.data(), straight.data(), w, h);
                    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    context.releaseCurrent();
                }
                (pass == 0 ? without : pass == 1 ? with : alone).push_back(ms);
            }
        }
    }
    context.makeCurrent();
    host.deinstantiateGL(instance);
    hostFrame.release();
    host.deinitialise();
    context.shutdown();

    const double a = medianMs(without), b = medianMs(with), c = medianMs(alone);
    std::printf(
        "obs filter bench %ux%u (%s), median of %d frames each:\n"
        "  OBS's frame without the filter %.1f ms, with it %.1f ms: ratio %.1f\n"
        "  the effect's own frame as kx_host renders it %.1f ms: the filter's frame is "
        "%.2f times that\n"
        "  the filter's first frame (the effect starts) %.0f ms\n",
        w, h, ObsHarness::get().glVersion.c_str(), blocks * perBlock, a, b, a > 0 ? b / a : 0.0, c,
        c > 0 ? b / c : 0.0, startMs);
    obs_source_filter_remove(filtered, filter);
    obs_source_release(filter);
    obs_source_release(filtered);
    obs_source_release(plain);
}

}  // namespace
}  // namespace kx::test
