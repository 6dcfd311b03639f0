// The performance monitor on real GL with a test clock: nothing is made or written while it is
// off; when a marker switches it on it writes one line every 5 s of the clock into the marked
// folder, with the frame rate and CPU and GPU times of that window; a log that cannot be opened
// is skipped; release deletes its queries. Then the same through an effect's frames.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <regex>
#include <string>
#include <vector>

#include "family_effect.h"
#include "framework/perf_folders.h"
#include "framework/perf_monitor.h"
#include "gl_fixture.h"
#include "gl_test_host.h"
#include "perf_test_system.h"
#include "temp_folder.h"

namespace {

using kx::test::GlTest;
using kx::test::TempFolder;

// Lines of a log file.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = TempFolder::read(path);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

const std::regex kLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  .{16}  [ \d]{4}\dx\d[\d ]{4} scale [ \d]{2}\d%  [ \d.]{5} fps  )"
    R"(gpu [ \d.-]{6,} ms \(max [ \d.]{6,}\)  cpu [ \d.]{5,} ms \(max [ \d.]{5,}\))");

class PerfMonitorTest : public GlTest {
protected:
    // One frame on the test clock, ending at `end`. The host finishes its GL work after each
    // frame, so the next frame finds the timestamps ready.
    void frame(kx::PerfMonitor& monitor, double end, int w = 1920, int h = 1080,
               float scale = 0.75f) {
        monitor.frameStart();
        clock.now = end;
        monitor.frameEnd(w, h, scale);
        glFinish();
    }
    // `count` frames of 1/60 s each (times from the frame index, so that 300 frames end on
    // exactly 5 s).
    void frames(kx::PerfMonitor& monitor, int count, int w = 1920, int h = 1080,
                float scale = 0.75f) {
        const double start = clock.now;
        for (int i = 0; i < count; ++i) frame(monitor, start + (i + 1) / 60.0, w, h, scale);
    }

    TempFolder temp;
    kx::test::PerfTestSystem clock;
};

TEST_F(PerfMonitorTest, OffMakesNoQueriesAndWritesNothing) {
    ASSERT_TRUE(temp.valid());
    clock.folders = {temp.folder("first"), temp.folder("second")};
    kx::PerfScan scan(clock.system());
    kx::PerfMonitor monitor(scan);
    frames(monitor, 12 * 60);  // 12 s
    EXPECT_FALSE(monitor.enabled());
    EXPECT_FALSE(monitor.queriesCreated());
    for (const auto& folder : clock.folders) EXPECT_FALSE(TempFolder::exists(folder + "perf.log"));
    monitor.release();
}

TEST_F(PerfMonitorTest, AMarkerLogsOneLineEveryFiveSecondsInItsFolder) {
    ASSERT_TRUE(temp.valid());
    clock.folders = {temp.folder("first"), temp.folder("second")};
    TempFolder::touch(clock.folders[1] + "perf_on");
    kx::PerfScan scan(clock.system());
    kx::PerfMonitor monitor(scan);
    const std::string second = clock.folders[1] + "perf.log";

    // One frame that lasts the whole window: its GPU times are read only in a later frame, so
    // the window has no GPU sample.
    frame(monitor, clock.now + 5.0);
    EXPECT_TRUE(monitor.enabled());
    EXPECT_TRUE(monitor.queriesCreated());
    auto lines = linesOf(second);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kLine)) << lines[0];
    EXPECT_NE(lines[0].find(" 1920x1080  scale  75%    0.2 fps  gpu  -1.00 ms (max   0.00)  "
                            "cpu 5000.00 ms (max 5000.00)"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(monitor.windowFrames(), 0);

    // 300 frames of 1/60 s: 60.0 frames per second, and the GPU times of the frames.
    frames(monitor, 300, 640, 360, 1.0f);
    lines = linesOf(second);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[1], kLine)) << lines[1];
    EXPECT_NE(lines[1].find("  640x360   scale 100%   60.0 fps  gpu "), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[1].find("gpu  -1.00"), std::string::npos) << "no GPU sample: " << lines[1];

    // A marker in the first folder: the next lines go there.
    TempFolder::touch(clock.folders[0] + "perf_on");
    frames(monitor, 300);
    EXPECT_EQ(monitor.folder(), clock.folders[0]);
    EXPECT_EQ(linesOf(second).size(), 2u);
    EXPECT_EQ(linesOf(clock.folders[0] + "perf.log").size(), 1u);

    // Release deletes the queries; the next frame on makes them again.
    monitor.release();
    EXPECT_FALSE(monitor.queriesCreated());
    frames(monitor, 1);
    EXPECT_TRUE(monitor.queriesCreated());
    monitor.release();
}

TEST_F(PerfMonitorTest, ALogThatCannotBeOpenedIsSkippedAndTheWindowStillResets) {
    ASSERT_TRUE(temp.valid());
    clock.perf = true;  // FX_PERF alone: the first candidate, which does not exist
    clock.folders = {temp.folder("missing", /*make=*/false), temp.folder("second")};
    kx::PerfScan scan(clock.system());
    kx::PerfMonitor monitor(scan);
    frames(monitor, 299);
    EXPECT_EQ(monitor.windowFrames(), 299);
    frames(monitor, 1);
    EXPECT_EQ(monitor.windowFrames(), 0);
    EXPECT_EQ(monitor.windowGpuSamples(), 0);
    EXPECT_FALSE(TempFolder::exists(clock.folders[0]));  // no folder is made
    EXPECT_FALSE(TempFolder::exists(clock.folders[1] + "perf.log"));
    monitor.release();
}

// Through an effect: Render starts and ends the monitor's frames and Clean releases it.
TEST_F(PerfMonitorTest, AnEffectsFramesReachTheLog) {
    ASSERT_TRUE(temp.valid());
    clock.folders = {temp.folder("docs")};
    TempFolder::touch(clock.folders[0] + "perf_on");
    kx::test::ScopedProcessPerf processPerf(clock.system());
    {
        kx::test::FamilyEffect effect(kx::test::FamilyOptions::everything());
        effect.ApplyDefaults();
        ASSERT_EQ(effect.InitGL({0, 0, 64, 36}), ffgl::kSuccess);
        kx::test::TestHost host(64, 36);
        const double start = clock.now;
        for (int i = 0; i < 31; ++i) {  // 31 frames 1/6 s apart: 5 s
            clock.now = start + i / 6.0;
            ASSERT_EQ(host.frame(effect), ffgl::kSuccess);
        }
        EXPECT_TRUE(effect.Perf().queriesCreated());
        effect.DeInitGL();
        EXPECT_FALSE(effect.Perf().queriesCreated());
    }
    const auto lines = linesOf(clock.folders[0] + "perf.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kLine)) << lines[0];
    char expected[64];
    std::snprintf(expected, sizeof expected, "  %-16s     64x36    scale 100%%",
                  kx::registeredPluginName().c_str());
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
}

}  // namespace
