// The effect's main program on real GL: it compiles and links, a broken body fails GL
// initialisation with the shader log, instances on one context share linked programs, and the
// per-frame uniforms follow the host's clock and viewport.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "effect/pixo_nexara.h"
#include "ffgl/plug_main.h"
#include "ffgl/plugin_info.h"
#include "ffgl/program_registry.h"
#include "ffgl/scoped_bindings.h"
#include "support/gl_fixture.h"
#include "support/gl_test_host.h"

namespace {

using kx::test::GlTest;

// Exposes what a test needs to see of an instance.
class NexaraProbe : public PIXO_Nexara {
public:
    GLuint program() { return MainShader().GetGLID(); }
};

class BrokenEffect : public FXBase {
public:
    BrokenEffect() {
        AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        // The entry has a blank inside its parentheses: it keeps its name and collides with the
        // framework's own main().
        SetupEffect("void main( ) { fragColor = vec4(1.0); }", true, 0, 2);
    }
};

ffgl::FFResult createBroken(CFFGLPlugin** instance) {
    *instance = new BrokenEffect();
    return ffgl::kSuccess;
}
// This test binary's plug-in record: the broken effect, so that the dispatch can be shown to
// report its failed initialisation.
const CFFGLPluginInfo gBrokenInfo(createBroken, "KXT0", "Broken", 2, 1, 1, 0, ffgl::kEffect, "",
                                  "");

constexpr ffgl::FFGLViewportStruct kViewport{0, 0, 320, 180};

class MainProgram : public GlTest {};

TEST_F(MainProgram, CompilesAndLinksAndIsReleased) {
    NexaraProbe effect;
    effect.ApplyDefaults();
    ASSERT_EQ(effect.InitGL(kViewport), ffgl::kSuccess);
    const GLuint program = effect.program();
    ASSERT_NE(program, 0u);
    EXPECT_EQ(glIsProgram(program), GL_TRUE);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_EQ(effect.DeInitGL(), ffgl::kSuccess);
    EXPECT_EQ(glIsProgram(program), GL_FALSE);
    EXPECT_EQ(kx::ProgramRegistry::instance().referenceCount(program), 0);
}

TEST_F(MainProgram, BodyWithoutExactEntryFailsInitialisationWithTheFragmentLog) {
    BrokenEffect effect;
    testing::internal::CaptureStdout();
    const ffgl::FFResult result = effect.InitGL(kViewport);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, ffgl::kFail);
    EXPECT_EQ(log.rfind("Fragment Shader error: ", 0), 0u) << log;
    EXPECT_GT(log.size(), std::strlen("Fragment Shader error: \n"));

    // Through the host interface: the failure pointer, and no instance left behind.
    const size_t before = kx::liveInstanceCount();
    ffgl::FFMixed input;
    input.PointerValue = const_cast<ffgl::FFGLViewportStruct*>(&kViewport);
    testing::internal::CaptureStdout();
    const ffgl::FFMixed instance = kx::plugMainDispatch(ffgl::kInstantiateGL, input, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(instance.PointerValue, ffgl::failPointer());
    EXPECT_EQ(kx::liveInstanceCount(), before);
}

TEST_F(MainProgram, InstancesOnOneContextShareTheLinkedProgram) {
    auto& registry = kx::ProgramRegistry::instance();
    const size_t records = registry.recordCount();
    NexaraProbe first, second;
    ASSERT_EQ(first.InitGL(kViewport), ffgl::kSuccess);
    const size_t perInstance = registry.recordCount() - records;  // main and framework programs
    ASSERT_EQ(second.InitGL({0, 0, 640, 360}), ffgl::kSuccess);
    const GLuint program = first.program();
    EXPECT_EQ(second.program(), program);
    EXPECT_EQ(registry.referenceCount(program), 2);
    // The second instance compiled nothing new.
    EXPECT_EQ(registry.recordCount(), records + perInstance);

    first.DeInitGL();
    EXPECT_EQ(registry.referenceCount(program), 1);
    EXPECT_EQ(glIsProgram(program), GL_TRUE);
    second.DeInitGL();
    EXPECT_EQ(registry.referenceCount(program), 0);
    EXPECT_EQ(glIsProgram(program), GL_FALSE);
    EXPECT_EQ(registry.recordCount(), records);
}

TEST_F(MainProgram, ReinitialisationAfterReleaseCompilesAgain) {
    NexaraProbe effect;
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(effect.InitGL(kViewport), ffgl::kSuccess) << cycle;
        EXPECT_EQ(glIsProgram(effect.program()), GL_TRUE);
        effect.DeInitGL();
    }
}

class FrameUniforms : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        frame_ = std::make_unique<kx::test::TestHost>(64, 36, 16, 16);
        effect_ = std::make_unique<NexaraProbe>();
        effect_->ApplyDefaults();
        ASSERT_EQ(effect_->InitGL(kViewport), ffgl::kSuccess);
    }
    void TearDown() override {
        if (effect_) effect_->DeInitGL();
        frame_.reset();
    }
    std::optional<float> uniform(const char* name) {
        const GLint location = glGetUniformLocation(effect_->program(), name);
        if (location < 0) return std::nullopt;
        float value[4] = {};
        glGetUniformfv(effect_->program(), location, value);
        return value[0];
    }
    std::unique_ptr<NexaraProbe> effect_;
    std::unique_ptr<kx::test::TestHost> frame_;  // made once the context is current
};

TEST_F(FrameUniforms, TimeFollowsTheHostClockInEitherUnit) {
    // Before any SET_TIME there is no host time.
    ASSERT_EQ(frame_->frame(*effect_), ffgl::kSuccess);
    EXPECT_FALSE(effect_->GetHostClock().seconds().has_value());

    struct Step {
        double raw;
        float expectTime;
    };
    // Milliseconds, as Resolume sends them.
    const Step steps[] = {{58000.0, 0.0f}, {58016.0, 0.016f}, {58033.0, 0.033f}, {58050.0, 0.050f}};
    for (const Step& step : steps) {
        ASSERT_TRUE(effect_->SetTime(step.raw));
        ASSERT_EQ(frame_->frame(*effect_), ffgl::kSuccess);
        EXPECT_NEAR(effect_->GetTimeSeconds(), step.expectTime, 1e-5) << step.raw;
    }
    EXPECT_NEAR(*effect_->GetHostClock().seconds(), 58.050, 1e-9);
}

TEST_F(FrameUniforms, TimeInSecondsStaysInSeconds) {
    for (double raw : {3.0, 3.0 + 1.0 / 60, 3.0 + 2.0 / 60}) {
        ASSERT_TRUE(effect_->SetTime(raw));
        ASSERT_EQ(frame_->frame(*effect_), ffgl::kSuccess);
    }
    EXPECT_NEAR(effect_->GetTimeSeconds(), 2.0 / 60, 1e-5);
    EXPECT_NEAR(*uniform("time"), 2.0 / 60, 1e-5);
}

TEST_F(FrameUniforms, ResizeChangesTheResolutionSent) {
    ASSERT_EQ(frame_->frame(*effect_), ffgl::kSuccess);
    const GLint location = glGetUniformLocation(effect_->program(), "resolution");
    ASSERT_GE(location, 0);
    float resolution[2] = {};
    glGetUniformfv(effect_->program(), location, resolution);
    EXPECT_FLOAT_EQ(resolution[0], 320.0f);
    EXPECT_FLOAT_EQ(resolution[1], 180.0f);
    EXPECT_EQ(effect_->LastFrame().field, (kx::Size{480, 270}));

    effect_->Resize({0, 0, 640, 480});
    ASSERT_EQ(frame_->frame(*effect_), ffgl::kSuccess);
    glGetUniformfv(effect_->program(), location, resolution);
    EXPECT_FLOAT_EQ(resolution[0], 640.0f);
    EXPECT_FLOAT_EQ(resolution[1], 480.0f);
    // The fields follow the stored viewport's new aspect, so dots and links keep their shape.
    EXPECT_EQ(effect_->LastFrame().field, (kx::Size{480, 360}));
}

TEST_F(FrameUniforms, ParameterUniformsNeverCarryNonFiniteValues) {
    const uint32_t mix = 12;  // "Mix"
    ASSERT_EQ(effect_->SetFloatParameter(mix, 0.25f), ffgl::kSuccess);
    EXPECT_EQ(effect_->SetFloatParameter(mix, std::nanf("")), ffgl::kFail);
    EXPECT_EQ(effect_->SetFloatParameter(mix, INFINITY), ffgl::kFail);
    ASSERT_EQ(frame_->frame(*effect_), ffgl::kSuccess);
    EXPECT_FLOAT_EQ(*uniform("Mix"), 0.25f);
}

}  // namespace
