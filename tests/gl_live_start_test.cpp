// A live host's start: the programs built in steps across the first frames, which pass the host's
// input through unchanged; the first frame the effect draws is the one an instance that built
// everything in its GL initialisation draws, and says so once in the effect's log; no program is
// compiled after it, whatever the parameters do; the frames before it send no blob record; a
// build driven without frames (by a program that links the effect in) leaves the host's state
// alone and its first frame is the effect's; a release while the build is under way leaves
// nothing behind; a program that does not build passes the input through, said once.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "blobs/blob_out_switch.h"
#include "effect/pixo_nexara.h"
#include "ffgl_host/gl_objects.h"
#include "host/gl_log.h"
#include "host/plug_main.h"
#include "host/program_registry.h"
#include "host/scoped_bindings.h"
#include "support/gl_fixture.h"
#include "support/gl_state.h"
#include "support/gl_test_host.h"
#include "support/host_feedback.h"
#include "support/moving_squares.h"
#include "support/temp_folder.h"

namespace {

using kx::test::GlTest;
using kx::test::TestHost;
using namespace std::chrono_literals;

enum Param : uint32_t {
    kStudio3D = 13,
    kDebris = 14,
    kMaterial = 17,
    kScope = 20,
    kRenderScale = 23,
};

// The effect's lines, as a host's log callback receives them.
std::mutex gLogMutex;
std::vector<std::string> gLog;
void FFGL_CALL keepLine(char* text) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.emplace_back(text);
}

class LiveStart : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLog.clear();
        kx::setEffectLogCallback(&keepLine);
    }
    void TearDown() override {
        kx::setEffectLogCallback(nullptr);
        GlTest::TearDown();
    }
    static std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(gLogMutex);
        return gLog;
    }
    // A start across frames with one build step a call: every step is its own frame.
    static void liveWithOneStepACall(CFFGLPlugin& plugin, ffglqs::Plugin& effect) {
        plugin.SetStartMode(CFFGLPlugin::StartMode::BuildAcrossFrames);
        effect.SetBuildBudget(1ns);
    }
};

TEST_F(LiveStart, FramesPassTheInputThroughUntilEveryProgramIsBuiltThenTheEffectDraws) {
    constexpr int kW = 96, kH = 54;
    TestHost host(kW, kH);
    host.show(kx::test::twoSquares(kW, kH, 3));
    const std::vector<float> picture = host.inputPixels();

    // What the effect's first frame is, built before it.
    PIXO_Nexara reference;
    reference.ApplyDefaults();
    ASSERT_EQ(reference.InitGL({0, 0, kW, kH}), ffgl::kSuccess);
    reference.SetTime(1.0);
    ASSERT_EQ(host.frame(reference), ffgl::kSuccess);
    const std::vector<float> firstEffectFrame = host.pixels();
    reference.DeInitGL();

    PIXO_Nexara live;
    live.ApplyDefaults();
    liveWithOneStepACall(live, live);
    ASSERT_EQ(live.InitGL({0, 0, kW, kH}), ffgl::kSuccess);
    const size_t steps = live.BuildProgress().total();
    ASSERT_GT(steps, 40u);  // the main program, the fields, 24 variants in three steps, debris
    EXPECT_FALSE(live.ProgramsBuilt());
    EXPECT_EQ(live.BuildProgress().left(), steps - 1);

    int passed = 0;
    for (size_t frame = 0; frame < steps + 5 && !live.ProgramsBuilt(); ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        live.SetTime(1.0);
        host.fill(0.3f, 0.1f, 0.2f, 1.0f);
        ASSERT_EQ(host.frame(live), ffgl::kSuccess);
        EXPECT_EQ(kx::test::contractViolations(kx::test::captureGlState()), "");
        if (live.ProgramsBuilt()) {
            // The frame that ran the last step drew the effect, as the reference's first.
            EXPECT_EQ(host.pixels(), firstEffectFrame);
        } else {
            ++passed;
            EXPECT_EQ(host.pixels(), picture) << "a frame before the build is done";
            EXPECT_TRUE(log().empty());
        }
    }
    ASSERT_TRUE(live.ProgramsBuilt());
    // InitGL ran the first step, each frame one more; the last frame drew.
    EXPECT_EQ(size_t(passed), steps - 2);
    EXPECT_EQ(live.FramesPassedThrough(), passed);
    const auto said = log();
    ASSERT_EQ(said.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        said[0], m,
        std::regex("Kelvo Nexara: its programs are built \\(([0-9.]+) s of work over ([0-9]+) "
                   "calls\\): the effect draws from this frame on; the ([0-9]+) frames before "
                   "passed the input through")))
        << said[0];
    EXPECT_EQ(m[2].str(), std::to_string(steps));
    EXPECT_EQ(m[3].str(), std::to_string(passed));

    // Started: what a parameter switches on finds its program built.
    const uint64_t links = kx::ProgramRegistry::instance().linkCount();
    const std::pair<Param, float> changes[] = {{kStudio3D, 1.0f},
                                               {kMaterial, 9.0f},
                                               {kDebris, 1.0f},
                                               {kScope, 1.0f},
                                               {kRenderScale, 3.0f}};
    double time = 1.0;
    for (const auto& [param, value] : changes) {
        live.SetFloatParameter(param, value);
        for (int i = 0; i < 2; ++i) {
            time += 1.0 / 30.0;
            live.SetTime(time);
            ASSERT_EQ(host.frame(live), ffgl::kSuccess);
        }
    }
    glFinish();
    EXPECT_EQ(kx::ProgramRegistry::instance().linkCount(), links);
    EXPECT_EQ(log().size(), 1u);
    live.DeInitGL();
}

TEST_F(LiveStart, AReleaseWhileTheBuildIsUnderWayLeavesNoGlObject) {
    constexpr int kW = 64, kH = 36;
    TestHost host(kW, kH);
    host.show(kx::test::twoSquares(kW, kH, 0));
    glFinish();
    const kx::GlObjectCounts before = kx::countGlObjects();
    const size_t records = kx::ProgramRegistry::instance().recordCount();
    // Released after each of the first steps in turn: a program submitted, finished, a variant
    // submitted but not finished, one drawn once, debris half warmed.
    for (int frames : {0, 1, 5, 12, 30, 50, 85, 92}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        PIXO_Nexara live;
        live.ApplyDefaults();
        liveWithOneStepACall(live, live);
        ASSERT_EQ(live.InitGL({0, 0, kW, kH}), ffgl::kSuccess);
        for (int i = 0; i < frames; ++i) {
            live.SetTime(1.0 + i / 30.0);
            ASSERT_EQ(host.frame(live), ffgl::kSuccess);
        }
        live.DeInitGL();
        glFinish();
        EXPECT_EQ(kx::countGlObjects(), before);
        EXPECT_EQ(kx::ProgramRegistry::instance().recordCount(), records);
    }
}

// A program that links the effect in and drives the build itself between its own tasks (as the
// browser module does) asks for no frame before the effect draws: each part of the build leaves
// the host's framebuffer and GL state as they were, its draws under the passes' own state (a
// transform feedback the host left capturing neither refuses nor captures them), and the first
// frame it asks for is the effect's first frame, with nothing said. Frames that passed the input
// through before still get the line, from the first frame the effect draws.
TEST_F(LiveStart, ABuildDrivenWithoutFramesDrawsTheEffectsFirstFrameFirst) {
    constexpr int kW = 96, kH = 54;
    TestHost host(kW, kH);
    host.show(kx::test::twoSquares(kW, kH, 2));
    PIXO_Nexara reference;
    reference.ApplyDefaults();
    ASSERT_EQ(reference.InitGL({0, 0, kW, kH}), ffgl::kSuccess);
    EXPECT_EQ(reference.GetProgramBuild(), CFFGLPlugin::ProgramBuild::Built);
    reference.SetTime(1.0);
    ASSERT_EQ(host.frame(reference), ffgl::kSuccess);
    const std::vector<float> firstEffectFrame = host.pixels();
    reference.DeInitGL();

    kx::test::HostFeedback feedback;
    for (const int framesFirst : {0, 3}) {
        SCOPED_TRACE(std::to_string(framesFirst) + " frames passed through first");
        {
            std::lock_guard<std::mutex> lock(gLogMutex);
            gLog.clear();
        }
        PIXO_Nexara live;
        live.ApplyDefaults();
        liveWithOneStepACall(live, live);
        ASSERT_EQ(live.InitGL({0, 0, kW, kH}), ffgl::kSuccess);
        for (int i = 0; i < framesFirst; ++i) ASSERT_EQ(host.frame(live), ffgl::kSuccess);
        const size_t left = live.BuildProgress().left();
        size_t calls = 0;
        while (live.GetProgramBuild() == CFFGLPlugin::ProgramBuild::Building && calls <= left) {
            host.fill(0.3f, 0.1f, 0.2f, 1.0f);
            const std::vector<float> filled = host.pixels();
            {
                const ffglex::ScopedFBOBinding hostFramebuffer(0);
                feedback.begin();
                live.ContinueProgramBuild(1ns);
                feedback.end();
            }
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "call " << calls + 1;
            ++calls;
            EXPECT_EQ(kx::test::contractViolations(kx::test::captureGlState()), "");
            EXPECT_EQ(host.pixels(), filled) << "call " << calls;
        }
        ASSERT_EQ(live.GetProgramBuild(), CFFGLPlugin::ProgramBuild::Built);
        EXPECT_EQ(calls, left);  // a step a call
        EXPECT_EQ(live.ContinueProgramBuild(1ns), CFFGLPlugin::ProgramBuild::Built);
        EXPECT_TRUE(log().empty());

        live.SetTime(1.0);
        ASSERT_EQ(host.frame(live), ffgl::kSuccess);
        EXPECT_EQ(host.pixels(), firstEffectFrame);
        EXPECT_EQ(live.FramesPassedThrough(), framesFirst);
        const auto said = log();
        if (framesFirst == 0) {
            EXPECT_TRUE(said.empty());
        } else {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find("the effect draws from this frame on; the 3 frames before "
                                   "passed the input through"),
                      std::string::npos)
                << said[0];
        }
        live.DeInitGL();
        EXPECT_EQ(live.GetProgramBuild(), CFFGLPlugin::ProgramBuild::Failed);  // no instance
    }
    feedback.release();
    // Asked of the host interface for an instance it never made.
    int notAnInstance = 0;
    EXPECT_EQ(kx::programBuild(&notAnInstance), CFFGLPlugin::ProgramBuild::Failed);
    EXPECT_EQ(kx::continueProgramBuild(&notAnInstance, 1ns), CFFGLPlugin::ProgramBuild::Failed);
}

// The tracked blobs go out only from the frames the effect draws: a frame that passes the input
// through analyses nothing and sends nothing, and the outputs' first record is the first frame
// the effect draws, numbered 0.
TEST_F(LiveStart, FramesThatPassTheInputThroughSendNoBlobRecord) {
    struct WithOutputs : PIXO_Nexara {
        using BlobFX::UseBlobOutSource;
    };
    constexpr int kW = 96, kH = 54;
    kx::test::TempFolder temp;
    const std::string dir = temp.folder("out");
    kx::BlobOutSystem system = kx::BlobOutSystem::real();
    system.candidateFolders = [] { return std::vector<std::string>{}; };
    system.env = [dir](const char*) -> std::optional<std::string> {
        return "jsonl:" + dir + "tracks.jsonl";
    };
    kx::BlobOutSource source(system);
    TestHost host(kW, kH);
    host.show(kx::test::twoSquares(kW, kH, 3));

    auto live = std::make_unique<WithOutputs>();
    live->ApplyDefaults();
    live->SetFloatParameter(0, 1.0f);  // "Blob Source": Bright
    live->UseBlobOutSource(&source);
    liveWithOneStepACall(*live, *live);
    ASSERT_EQ(live->InitGL({0, 0, kW, kH}), ffgl::kSuccess);
    double ms = 0;
    while (!live->ProgramsBuilt()) {
        live->SetTime(ms += 40);
        ASSERT_EQ(host.frame(*live), ffgl::kSuccess);
    }
    ASSERT_GT(live->FramesPassedThrough(), 0);
    for (int i = 0; i < 2; ++i) {
        live->SetTime(ms += 40);
        ASSERT_EQ(host.frame(*live), ffgl::kSuccess);
    }
    live->DeInitGL();
    live.reset();  // the file is put in place
    std::ifstream in(dir + "tracks.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);  // the three frames drawn, then the end
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(lines[frame].rfind("{\"frame\":" + std::to_string(frame) + ",", 0), 0u)
            << lines[frame];
}

// An effect whose pre pass does not compile (its main program does).
class BrokenPre : public FXBase {
public:
    BrokenPre() {
        EnablePre();
        SetupEffect(
            "#ifdef FX_PRE\n"
            "this is not GLSL\n"
            "#endif\n"
            "vec4 fxPre( vec2 uv ) { return vec4( 0.0 ); }\n"
            "void main() { fragColor = vec4( 1.0, 0.0, 0.0, 1.0 ); }\n",
            false, 0, 2);
    }
};

TEST_F(LiveStart, AProgramThatDoesNotBuildPassesTheInputThroughSaidOnce) {
    constexpr int kW = 64, kH = 36;
    TestHost host(kW, kH);
    host.show(kx::test::twoSquares(kW, kH, 1));
    const std::vector<float> picture = host.inputPixels();
    {
        // Built before the first frame, the failure fails the start, as it always did.
        BrokenPre waiting;
        waiting.ApplyDefaults();
        EXPECT_EQ(waiting.InitGL({0, 0, kW, kH}), ffgl::kFail);
    }
    BrokenPre live;
    live.ApplyDefaults();
    liveWithOneStepACall(live, live);
    ASSERT_EQ(live.InitGL({0, 0, kW, kH}), ffgl::kSuccess);
    for (int frame = 0; frame < 20; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        host.fill(0.3f, 0.1f, 0.2f, 1.0f);
        ASSERT_EQ(host.frame(live), ffgl::kSuccess);
        EXPECT_EQ(host.pixels(), picture);
    }
    EXPECT_TRUE(live.BuildProgress().failed());
    EXPECT_EQ(live.FramesPassedThrough(), 20);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Kelvo Nexara: a program did not build (its log is on standard output): "
                         "the input passes through"}));
    live.DeInitGL();

    // Driven without frames, the build answers Failed and says nothing: the caller does.
    BrokenPre driven;
    driven.ApplyDefaults();
    liveWithOneStepACall(driven, driven);
    ASSERT_EQ(driven.InitGL({0, 0, kW, kH}), ffgl::kSuccess);
    testing::internal::CaptureStdout();
    CFFGLPlugin::ProgramBuild build = CFFGLPlugin::ProgramBuild::Building;
    for (int call = 0; call < 100 && build == CFFGLPlugin::ProgramBuild::Building; ++call)
        build = driven.ContinueProgramBuild(1ns);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(build, CFFGLPlugin::ProgramBuild::Failed);
    EXPECT_EQ(driven.GetProgramBuild(), CFFGLPlugin::ProgramBuild::Failed);
    EXPECT_EQ(log().size(), 1u);
    driven.DeInitGL();
}

}  // namespace
