// The OBS filter's cost at 1280x720 inside libobs (OBS's OpenGL on a private Xvfb, the test
// harness of tests/obs): a source of moving squares rendered offscreen and read back through a
// stage surface, with the filter and without it; and, for scale, the effect's own frame of the
// same picture as kx_host renders it (upload, PROCESS_OPENGL, read-back on a headless context of
// the same driver). Blocks of frames of the three alternate, so that all figures come from the
// same run. Prints the frame times and their ratios; never fails on them.
//
// The start: the filter added to a source that OBS's own graphics thread draws every frame (its
// output), as a streamer adds it live, and the intervals between OBS's frames while the effect
// starts against those once it runs; then the effect's INSTANTIATE_GL on a headless context, as a
// live host calls it, against its steady frame. Run with MESA_SHADER_CACHE_DISABLE=true for a
// first start on a machine (a cold shader cache); KX_OBS_MODULE_PATH and KX_EFFECT_MODULE_PATH
// measure other builds.
#include <gtest/gtest.h>

#include <obs-module.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ffgl_host/egl_context.h"
#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/pixels.h"
#include "obs_harness.h"

#include <thread>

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
                    // The effect runs once a tick of OBS's clock (later draws in the same tick
                    // show its picture again): each filtered frame timed is one it runs in.
                    if (pass == 1) waitForTick(filter);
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

// The moments OBS's graphics thread renders its main texture, one a frame.
struct ObsFrames {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> at;

    static void rendered(void* param, uint32_t, uint32_t) {
        auto* self = static_cast<ObsFrames*>(param);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->at.push_back(std::chrono::steady_clock::now());
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return at.size();
    }
    // Milliseconds between consecutive frames from frame `from` on.
    std::vector<double> intervals(size_t from) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<double> ms;
        for (size_t i = std::max<size_t>(from, 1); i < at.size(); ++i)
            ms.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
        return ms;
    }
};

bool effectStarted() {
    for (const auto& line : ObsHarness::get().filterLog())
        if (line.find("its programs are built") != std::string::npos) return true;
    return false;
}

double maxMs(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

TEST(ObsFilterBench, StartWhileOBSDrawsTheSource) {
    if (!ObsHarness::get().valid) FAIL() << ObsHarness::get().error;
    const char* cache = std::getenv("MESA_SHADER_CACHE_DISABLE");
    const bool cold = cache && std::string(cache) == "true";
    const uint32_t w = 1280, h = 720;
    // OBS at 30 frames a second, drawing a scene with the source as its output.
    obs_video_info ovi = {};
    ASSERT_TRUE(obs_get_video_info(&ovi));
    const obs_video_info before = ovi;
    ovi.fps_num = 30;
    ovi.fps_den = 1;
    ASSERT_EQ(obs_reset_video(&ovi), OBS_VIDEO_SUCCESS);
    obs_source_t* source = createFramesSource("start", w, h);
    setFrame(source, squares(w, h, 0));
    obs_scene_t* scene = obs_scene_create_private("start scene");
    obs_scene_add(scene, source);
    ObsFrames frames;
    obs_add_main_render_callback(&ObsFrames::rendered, &frames);
    obs_set_output_source(0, obs_scene_get_source(scene));
    using Clock = std::chrono::steady_clock;
    const auto waitFrames = [&](size_t n) {
        const size_t target = frames.count() + n;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (frames.count() < target && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    waitFrames(40);
    const std::vector<double> plain = frames.intervals(frames.count() - 30);

    // Added live, as OBS itself starts it (no waiting for programs).
    setWaitForPrograms(false);
    ObsHarness::get().clearFilterLog();
    const size_t added = frames.count();
    obs_source_t* filter =
        obs_source_create_private("kelvo_nexara_filter", "Kelvo Nexara", nullptr);
    const auto addedAt = Clock::now();
    obs_source_filter_add(source, filter);
    // Until the effect draws: a build across frames says so in OBS's log; a build that happens
    // all at once in INSTANTIATE_GL (an earlier build of the filter: KX_BENCH_BUILD_AT_START set)
    // says nothing, and its first frame is the effect's.
    const bool atStart = std::getenv("KX_BENCH_BUILD_AT_START") != nullptr;
    FrameClock c;
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    bool started = false;
    while (!started && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        started = atStart ? frameClock(filter, c) && c.frames > 0 : effectStarted();
    }
    const double toStartS = std::chrono::duration<double>(Clock::now() - addedAt).count();
    const size_t startedAt = frames.count();
    waitFrames(30);
    const std::vector<double> starting = frames.intervals(added);
    const std::vector<double> steady = frames.intervals(frames.count() - 20);
    setWaitForPrograms(true);

    obs_set_output_source(0, nullptr);
    obs_remove_main_render_callback(&ObsFrames::rendered, &frames);
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
    obs_scene_release(scene);
    obs_source_release(source);

    // The effect alone on a headless context, INSTANTIATE_GL as a live host calls it, then frames
    // until its programs are built and some more.
    EglContext context;
    ASSERT_TRUE(context.create(4, 1)) << context.error();
    FfglHost host;
    ASSERT_TRUE(host.load(effectModulePath()) && host.getInfo() && host.initialise());
    HostFrame hostFrame;
    ASSERT_TRUE(hostFrame.create(w, h, w, h));
    std::vector<uint8_t> pm(size_t(w) * h * 4);
    premultiplyFlipped(squares(w, h, 0).data(), pm.data(), w, h);
    hostFrame.uploadInput(pm);
    setWaitForPrograms(false);
    const auto i0 = Clock::now();
    void* instance = host.instantiateGL(hostFrame.outputViewport());
    const double instantiateMs =
        std::chrono::duration<double, std::milli>(Clock::now() - i0).count();
    setWaitForPrograms(true);
    ASSERT_NE(instance, nullptr);
    std::vector<double> effectFrames;
    std::vector<uint8_t> out;
    int passed = 0;
    for (int i = 0; i < 400; ++i) {
        host.setTime(instance, i / 30.0);
        hostFrame.clearOutput();
        const auto f0 = Clock::now();
        host.processFrame(instance, hostFrame);
        out = hostFrame.readOutput();
        effectFrames.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
        if (out == pm) {
            ++passed;
        } else if (i > passed + 30) {
            break;
        }
    }
    host.deinstantiateGL(instance);
    hostFrame.release();
    host.deinitialise();
    context.shutdown();
    const std::vector<double> effectBuild(
        effectFrames.begin(),
        effectFrames.begin() + std::min<size_t>(passed + 1, effectFrames.size()));
    const std::vector<double> effectSteady(
        effectFrames.end() - std::min<size_t>(20, effectFrames.size()), effectFrames.end());
    ASSERT_EQ(obs_reset_video(const_cast<obs_video_info*>(&before)), OBS_VIDEO_SUCCESS);

    const double steadyMs = medianMs(steady), effectSteadyMs = medianMs(effectSteady);
    std::printf(
        "obs filter start %ux%u, shader cache %s, OBS at 30 fps:\n"
        "  OBS's frame interval without the filter: median %.1f ms\n"
        "  while the filter starts (%zu frames, %.1f s until it %s): longest %.1f ms\n"
        "  with the filter running: median %.1f ms; longest while starting / running %.2f\n"
        "  the effect on a headless context: INSTANTIATE_GL %.1f ms, then %d frames passed "
        "through (longest %.1f ms), steady frame %.1f ms\n"
        "  INSTANTIATE_GL / steady frame %.2f; longest frame while building / steady %.2f\n",
        w, h, cold ? "off (cold)" : "on", medianMs(plain), startedAt - added, toStartS,
        started ? "drew" : "had not drawn", maxMs(starting), steadyMs,
        steadyMs > 0 ? maxMs(starting) / steadyMs : 0.0, instantiateMs, passed, maxMs(effectBuild),
        effectSteadyMs, effectSteadyMs > 0 ? instantiateMs / effectSteadyMs : 0.0,
        effectSteadyMs > 0 ? maxMs(effectBuild) / effectSteadyMs : 0.0);
}

}  // namespace
}  // namespace kx::test
