// The performance monitor on real GL with a test clock: nothing is made or written while it is
// off; when a marker switches it on it writes one line every 5 s of the clock into the marked
// folder, with the frame rate and CPU and GPU times of that window; a log that cannot be opened
// is skipped; release deletes its queries. Then the same through an effect's frames.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <regex>
#include <string>
#include <vector>

#include "ffgl/render_target.h"
#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"
#include "framework/perf_folders.h"
#include "framework/perf_monitor.h"
#include "gpu/pass_draw.h"
#include "support/family_effect.h"
#include "support/gl_fixture.h"
#include "support/gl_test_host.h"
#include "support/perf_test_system.h"
#include "support/temp_folder.h"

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

// GPU work that takes a while: a fragment loop the compiler cannot shorten, over a target.
class HeavyDraw {
public:
    HeavyDraw() {
        EXPECT_TRUE(quad_.Initialise());
        EXPECT_TRUE(target_.Create(256, 256, GL_RGBA8));
        EXPECT_TRUE(program_.Compile(kx::passVertexText(), R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform float steps;
void main()
{
    vec2 p = uv;
    for ( float i = 0.0; i < steps; i += 1.0 ) p = fract( p * 1.7 + sin( p.yx * 3.1 + i ) );
    fragColor = vec4( p, 0.0, 1.0 );
}
)"));
    }
    ~HeavyDraw() {
        program_.FreeGLResources();
        target_.Release();
        quad_.Release();
    }
    void draw(float steps) {
        ffglex::ScopedShaderBinding binding(program_.GetGLID());
        program_.Set("steps", steps);
        kx::drawInto(target_, quad_);
    }

private:
    ffglex::ScreenQuad quad_;
    ffglex::RenderTarget target_;
    ffglex::Shader program_;
};

// The GPU maximum of a line is its own window's: one heavy frame is the maximum of its line and
// not of every line after it.
TEST_F(PerfMonitorTest, EachLinesGpuMaximumIsItsOwnWindows) {
    ASSERT_TRUE(temp.valid());
    clock.folders = {temp.folder("log")};
    TempFolder::touch(clock.folders[0] + "perf_on");
    kx::PerfScan scan(clock.system());
    kx::PerfMonitor monitor(scan);
    HeavyDraw heavy;
    // A window of light frames with one heavy frame in the middle, then a window of light ones.
    const double start = clock.now;
    for (int i = 0; i < 600; ++i) {
        monitor.frameStart();
        if (i == 150) heavy.draw(200.0f);
        clock.now = start + (i + 1) / 60.0;
        monitor.frameEnd(640, 360, 1.0f);
        glFinish();
    }
    const auto lines = linesOf(clock.folders[0] + "perf.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::regex gpu(R"(gpu +([-\d.]+) ms \(max +([\d.]+)\))");
    double maxima[2] = {};
    for (int k = 0; k < 2; ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[k], m, gpu)) << lines[k];
        maxima[k] = std::stod(m[2]);
    }
    ASSERT_GT(maxima[0], 5.0) << "the heavy frame took too little GPU time to tell: " << lines[0];
    EXPECT_LT(maxima[1], maxima[0] / 2) << lines[0] << "\n" << lines[1];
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
