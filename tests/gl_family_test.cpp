// The family's optional stages together on real GL: the test effect switches every one on and
// the main pass sees each; with all of them on, the host's GL state is left as found after every
// call across resizes and scales, and a release leaves no GL object behind. PIXO_Nexara leaves
// every one of them off.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl_host/gl_objects.h"
#include "framework/pass_timers.h"
#include "framework/perf_folders.h"
#include "support/family_frames.h"
#include "support/gl_readback.h"
#include "support/gl_state.h"
#include "support/perf_test_system.h"
#include "support/temp_folder.h"

namespace {

using kx::test::captureGlState;
using kx::test::diffGlState;
using kx::test::FamilyEffect;
using kx::test::FamilyOptions;
using kx::test::rects;
using kx::test::Show;

constexpr float kTol = 1.5f / 255;

class Family : public kx::test::FamilyFrames {};

TEST_F(Family, TheTestEffectSwitchesEveryOptionalStageOn) {
    start(FamilyOptions::everything(), 40, 24);
    effect->setParam("Motion_Mode", 1.0f);
    EXPECT_TRUE(effect->MotionReveal());
    EXPECT_FALSE(effect->PreText().empty());
    EXPECT_FALSE(effect->StateText().empty());
    const auto dark = rects(40, 24, 40, {}), light = rects(40, 24, 200, {});
    // Frames 0.11 s apart: the first fills every echo slot, each later one captures.
    for (int i = 0; i < 3; ++i) frame(dark, 0.11);
    frame(light, 0.11);
    EXPECT_TRUE(effect->LastFrame().stabilised);
    EXPECT_TRUE(effect->LastFrame().revealed);
    EXPECT_EQ(effect->Echoes().size(), (kx::Size{20, 12}));
    EXPECT_EQ(effect->Pre().size(), (kx::Size{40, 24}));
    EXPECT_EQ(effect->State().size(), (kx::Size{40, 24}));

    // What the main pass reads of each, in frames at the same host time (nothing moves on).
    struct Case {
        Show show;
        int channel;
        float value;
    };
    const Case cases[] = {
        {Show::Reveal, 0, 1.0f},         // everything changed in the last frame
        {Show::Echo0, 0, 200.0f / 255},  // the newest capture
        {Show::Echo3, 0, 40.0f / 255},   // the oldest, from the first frame
        {Show::EchoCount, 0, 1.0f},      // four slots
        {Show::State, 2, 0.25f},         // two iterations: the last stateIter is 1
        {Show::Pre, 0, 20.5f / 40},      // the pre pass's x at the picture's middle
    };
    for (const Case& c : cases) {
        effect->show(c.show);
        effect->setParam("Motion", 0.0f);  // no reveal: the picture is what the body wrote
        now -= 0.11;
        frame(light, 0.11);
        EXPECT_NEAR(pixel(20, 12)[c.channel], c.value, kTol) << "show " << int(c.show);
    }
}

class NexaraProbe : public PIXO_Nexara {
public:
    using FXBase::Echoes;
    using FXBase::Pre;
    using FXBase::PreText;
    using FXBase::Reveal;
    using FXBase::State;
    using FXBase::StateText;
};

TEST_F(Family, NexaraLeavesEveryOptionalStageOff) {
    NexaraProbe nexara;
    nexara.ApplyDefaults();
    EXPECT_FALSE(nexara.MotionReveal());
    EXPECT_FALSE(nexara.Echoes().on());
    EXPECT_FALSE(nexara.Pre().on());
    EXPECT_FALSE(nexara.State().on());
    EXPECT_TRUE(nexara.PreText().empty());
    EXPECT_TRUE(nexara.StateText().empty());
    ASSERT_EQ(nexara.InitGL({0, 0, 64, 36}), ffgl::kSuccess);
    kx::test::TestHost nexaraHost(64, 36);
    for (int i = 0; i < 3; ++i) {
        nexara.SetTime(5.0 + i / 60.0);
        ASSERT_EQ(nexaraHost.frame(nexara), ffgl::kSuccess);
    }
    EXPECT_EQ(nexara.Reveal().field(), 0u);
    EXPECT_EQ(nexara.Echoes().size(), (kx::Size{}));
    EXPECT_EQ(nexara.Pre().size(), (kx::Size{}));
    EXPECT_EQ(nexara.State().size(), (kx::Size{}));
    nexara.DeInitGL();
}

TEST_F(Family, EveryStageOnLeavesTheHostStateAsFoundAndNoObjectsAfterRelease) {
    // The performance log and the pass timers on as well.
    kx::test::TempFolder temp;
    ASSERT_TRUE(temp.valid());
    kx::test::PerfTestSystem perf;
    perf.perf = true;
    perf.folders = {temp.folder("log")};
    kx::test::ScopedProcessPerf processPerf(perf.system());
    struct TimersOn {
        bool were = kx::PassTimers::instance().enabled();
        TimersOn() { kx::PassTimers::instance().setEnabled(true); }
        ~TimersOn() { kx::PassTimers::instance().setEnabled(were); }
    } timersOn;

    // The host's side: its input, an output per size, and textures of its own on the units the
    // optional stages use, which must be there again after every call.
    constexpr int kInW = 48, kInH = 27;
    auto picture = [&](int f) { return rects(kInW, kInH, 90, {{5 + f, 5, 20 + f, 15, 230}}); };
    const GLuint input = kx::test::makeTexture(kInW, kInH, picture(0), GL_RGBA8);
    struct Output {
        int width, height;
        ffglex::RenderTarget target;
    };
    Output outputs[] = {{64, 36, {}}, {40, 30, {}}, {96, 54, {}}};
    for (Output& o : outputs) ASSERT_TRUE(o.target.Create(o.width, o.height, GL_RGBA8));
    std::vector<GLuint> hostTextures;
    for (GLuint unit : {4u, 6u, 8u, 9u, 10u, 11u, 12u}) {
        hostTextures.push_back(kx::test::makeTexture(2, 2, std::vector<float>(16, 0.5f)));
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, hostTextures.back());
    }
    glActiveTexture(GL_TEXTURE0);
    // The pass timers' queries of this context go with each release, as the monitor's do (the
    // frames below make them: the timers are on). Any an earlier test left go before the count.
    kx::PassTimers::instance().releaseContext();
    const kx::GlObjectCounts before = kx::countGlObjects();

    struct Frame {
        int output;   // index into outputs
        float scale;  // "Render_Scale"
        float scope;
        float material;
    };
    const Frame frames[] = {
        {0, 0, 0, 0}, {0, 3, 1, 0}, {0, 2, 1, 2}, {1, 1, 0, 0},
        {1, 3, 1, 9}, {2, 0, 0, 0}, {2, 3, 0, 3}, {0, 0, 1, 0},
    };
    for (int cycle = 0; cycle < 2; ++cycle) {
        const std::string name = "cycle " + std::to_string(cycle);
        auto fx = std::make_unique<FamilyEffect>(FamilyOptions::everything());
        fx->ApplyDefaults();
        fx->setParam("Motion_Mode", 1.0f);
        fx->setParam("Debris", 0.8f);

        glBindFramebuffer(GL_FRAMEBUFFER, outputs[0].target.GetFBO());
        glViewport(0, 0, outputs[0].width, outputs[0].height);
        auto state = captureGlState();
        ASSERT_EQ(fx->InitGL({0, 0, 64, 36}), ffgl::kSuccess) << name;
        EXPECT_EQ(diffGlState(state, captureGlState()), "") << name << " InitGL";
        for (int f = 0; f < static_cast<int>(std::size(frames)); ++f) {
            const Frame& fr = frames[f];
            Output& out = outputs[fr.output];
            if (f > 0 && fr.output != frames[f - 1].output)
                fx->Resize(
                    {0, 0, static_cast<uint32_t>(out.width), static_cast<uint32_t>(out.height)});
            fx->setParam("Render_Scale", fr.scale);
            fx->setParam("Scope", fr.scope);
            fx->setParam("Material", fr.material);
            fx->SetTime(10.0 + f / 30.0);
            perf.now += 1.0;
            kx::test::uploadTexture(input, kInW, kInH, picture(f));

            // As a host renders: its target and viewport bound, one call.
            glBindFramebuffer(GL_FRAMEBUFFER, out.target.GetFBO());
            glViewport(0, 0, out.width, out.height);
            ffgl::FFGLTextureStruct texture{kInW, kInH, kInW, kInH, input};
            ffgl::FFGLTextureStruct* textures[] = {&texture};
            const ffgl::ProcessOpenGLStruct record{1, textures, out.target.GetFBO()};
            state = captureGlState();
            EXPECT_EQ(fx->ProcessOpenGL(record), ffgl::kSuccess) << name << " frame " << f;
            EXPECT_EQ(diffGlState(state, captureGlState()), "") << name << " frame " << f;
        }
        EXPECT_TRUE(fx->LastFrame().revealed || fx->LastFrame().stabilised);
        EXPECT_TRUE(fx->Perf().queriesCreated());
        state = captureGlState();
        fx->DeInitGL();
        EXPECT_EQ(diffGlState(state, captureGlState()), "") << name << " DeInitGL";
        EXPECT_FALSE(fx->Perf().queriesCreated());
        EXPECT_EQ(kx::countGlObjects(), before) << name;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (Output& o : outputs) o.target.Release();
    glDeleteTextures(1, &input);
    for (GLuint& t : hostTextures) glDeleteTextures(1, &t);
    EXPECT_TRUE(kx::test::TempFolder::exists(perf.folders[0] + "perf.log"));
}

}  // namespace
