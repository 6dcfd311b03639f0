// Construction: the framework configuration and parameters that SetupEffect leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "framework/fx_base.h"

namespace {

using ffglqs::ParamRange;

// A small effect of the framework family, configured per test.
class TestEffect : public FXBase {
public:
    TestEffect(bool declareMotionSens, const std::string& body, bool with3D, int autoMaterial,
               int maskPreset) {
        AddParam(ParamRange::Create("Amount", 0.5f, {0.0f, 1.0f}));
        if (declareMotionSens) AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        SetupEffect(body, with3D, autoMaterial, maskPreset);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < GetNumParams(); ++i) out.push_back(GetParamAt(i)->GetName());
        return out;
    }
};

const char* kPlainBody = "void main() { fragColor = srcPM(fxUV); }";

TEST(SetupEffect, EffectWithoutMotionSensGetsTheFrameworkMotionParameters) {
    TestEffect effect(false, kPlainBody, true, 0, 2);
    const std::vector<std::string> expected = {
        "Amount", "Motion_Mode", "Motion",   "Motion_Sens", "Motion_Decay", "Studio_3D",
        "Debris", "Collide",     "Ground",   "Material",    "Edge_Smooth",  "Inertia",
        "Scope",  "Mask_Source", "Luma_Key", "Render_Scale"};
    EXPECT_EQ(effect.names(), expected);
    // Grouped for hosts that show groups; the effect's own parameter is the effect's to group.
    for (const char* name : {"Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay"})
        EXPECT_EQ(effect.FindParam(name)->GetGroup(), "Motion") << name;
    EXPECT_EQ(effect.FindParam("Studio_3D")->GetGroup(), "Look");
    EXPECT_EQ(effect.FindParam("Amount")->GetGroup(), "");
    EXPECT_TRUE(effect.MotionReveal());
    EXPECT_TRUE(effect.MotionFieldEnabled());
    EXPECT_NE(effect.GetFragmentShader().find("#define FX_MOTION_REVEAL 1"), std::string::npos);
}

TEST(SetupEffect, EffectWithMotionSensKeepsItsOwn) {
    TestEffect effect(true, kPlainBody, true, 0, 2);
    EXPECT_EQ(effect.names()[1], "Motion_Sens");
    EXPECT_EQ(effect.names()[2], "Studio_3D");
    EXPECT_FALSE(effect.FindParam("Motion_Mode"));
    EXPECT_FALSE(effect.FindParam("Motion"));
    EXPECT_FALSE(effect.MotionReveal());
    EXPECT_FALSE(effect.MotionFieldEnabled());
    EXPECT_NE(effect.GetFragmentShader().find("#define FX_MOTION_REVEAL 0"), std::string::npos);
}

TEST(SetupEffect, Without3DThereIsNoStudioParameter) {
    TestEffect effect(true, kPlainBody, false, 0, 2);
    EXPECT_FALSE(effect.FindParam("Studio_3D"));
    EXPECT_EQ(effect.names()[2], "Debris");
    EXPECT_FALSE(effect.Make3D());
    EXPECT_NE(effect.GetFragmentShader().find("#define FX_MAKE_3D 0"), std::string::npos);
}

TEST(SetupEffect, GenericInertiaFollowsTheBodyTextAsGiven) {
    struct Case {
        const char* body;
        bool generic;
    };
    const Case cases[] = {
        {kPlainBody, true},
        {"// inertia only in a comment\nvoid main() { fragColor = vec4(0.0); }", false},
        {"void main() { vec2 v = bodyVel(fxUV); fragColor = vec4(v, 0.0, 1.0); }", false},
        {"void main() { float myinertiaAmount = 1.0; fragColor = vec4(0.0); }", false},
        {"void main() { float Inertia2 = 1.0; fragColor = vec4(0.0); }", true},  // case-sensitive
    };
    for (const Case& c : cases) {
        TestEffect effect(true, c.body, true, 0, 2);
        EXPECT_EQ(effect.GenericInertia(), c.generic) << c.body;
    }
}

TEST(SetupEffect, AutoMaterialIsClamped) {
    const int cases[][2] = {{12, 9}, {-3, 0}, {6, 6}, {0, 0}, {9, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(TestEffect(true, kPlainBody, true, c[0], 2).GetAutoMaterial(), c[1]) << c[0];
}

TEST(SetupEffect, MaskPresetsSetTheScopeAndSourceDefaults) {
    struct Case {
        int preset;
        float scope;       // 0 "Full Frame", 1 "Person"
        float maskSource;  // 0 alpha, 1 luma key
    };
    const Case cases[] = {{1, 1.f, 1.f}, {2, 0.f, 0.f}, {0, 1.f, 0.f}, {7, 1.f, 0.f}};
    for (const Case& c : cases) {
        TestEffect effect(true, kPlainBody, true, 0, c.preset);
        EXPECT_FLOAT_EQ(effect.FindParam("Scope")->GetDefault(), c.scope) << c.preset;
        EXPECT_FLOAT_EQ(effect.FindParam("Mask_Source")->GetDefault(), c.maskSource) << c.preset;
    }
}

TEST(Nexara, ParametersInHostOrderWithDisplayNames) {
    PIXO_Nexara effect;
    const char* expected[][2] = {
        {"Blob_Source", "Blob Source"},
        {"Threshold", "Threshold"},
        {"Max_Blobs", "Max Blobs"},
        {"Blob_Smooth", "Blob Smooth"},
        {"Link_Dist", "Link Dist"},
        {"Line", "Line"},
        {"Glow", "Glow"},
        {"Dim", "Dim"},
        {"Box", "Box"},
        {"Motion_Sens", "Motion Sens"},
        {"Motion_Decay", "Motion Decay"},
        {"Volume_3D", "Volume 3D"},
        {"Mix", "Mix"},
        {"Studio_3D", "Studio 3D"},
        {"Debris", "Debris"},
        {"Collide", "Collide"},
        {"Ground", "Ground"},
        {"Material", "Material"},
        {"Edge_Smooth", "Edge Smooth"},
        {"Inertia", "Inertia"},
        {"Scope", "Scope"},
        {"Mask_Source", "Mask Source"},
        {"Luma_Key", "Luma Key"},
        {"Render_Scale", "Render Scale"},
    };
    ASSERT_EQ(effect.GetNumParams(), 24u);
    for (size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(effect.GetParamAt(i)->GetName(), expected[i][0]) << i;
        EXPECT_EQ(effect.GetParamAt(i)->GetDisplayName(), expected[i][1]) << i;
    }
}

TEST(Nexara, ConfigurationAfterConstruction) {
    PIXO_Nexara effect;
    EXPECT_TRUE(effect.MotionFieldEnabled());
    EXPECT_FALSE(effect.MotionReveal());
    EXPECT_TRUE(effect.GenericInertia());
    EXPECT_TRUE(effect.Make3D());
    EXPECT_EQ(effect.GetAutoMaterial(), 6);
    EXPECT_EQ(
        effect.GetFragmentShader().rfind(
            "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0\n", 0),
        0u);
    // Defaults of the options: "Motion", "None", "Full Frame", "Alpha (KelvoAlpha)", "Auto".
    for (const char* name : {"Blob_Source", "Material", "Scope", "Mask_Source", "Render_Scale"})
        EXPECT_FLOAT_EQ(effect.FindParam(name)->GetValue(), 0.0f) << name;
}

TEST(Nexara, MainProgramHasOneUniformPerParameterInHostOrder) {
    PIXO_Nexara effect;
    const std::string program = effect.BuildMainFragmentProgram();
    size_t previous = 0;
    for (size_t i = 0; i < effect.GetNumParams(); ++i) {
        const size_t at = program.find("uniform float " + effect.GetParamAt(i)->GetName() + ";\n");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_GT(at, previous);
        previous = at;
    }
    EXPECT_LT(previous, program.find("#define FX_GENERIC_INERTIA"));
    EXPECT_EQ(program.rfind("#version 410 core\n", 0), 0u);
}

}  // namespace
