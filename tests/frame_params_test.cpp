// The frame's parameter table: what each field reads when the effect declares the parameter,
// and its fallback when it does not.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "framework/frame_params.h"

namespace {

// Runs readFrameParams against a map that plays the effect's declared parameters. A name not in
// the map comes back as nullopt, not as 0, so a declared 0 stays distinct from an absent
// parameter.
kx::FrameParams readFrom(const std::map<std::string, float>& declared) {
    return kx::readFrameParams([&](const char* name) -> std::optional<float> {
        const auto it = declared.find(name);
        if (it == declared.end()) return std::nullopt;
        return it->second;
    });
}

TEST(FrameParams, UndeclaredParametersReadAsTheirFallbacks) {
    const kx::FrameParams p = readFrom({});
    struct Case {
        const char* what;
        float value, fallback;
    };
    // Motion_Sens and Motion_Decay appear twice because the reveal and motion fields fall back
    // differently: 0.6 and 0.92 against 0.5 and 0.9.
    const Case cases[] = {
        {"Mask_Source", p.maskSource, 0.0f},
        {"Scope", p.scope, 1.0f},
        {"Luma_Key", p.lumaKey, 0.12f},
        {"Edge_Smooth", p.edgeSmooth, 0.8f},
        {"Motion_Mode", p.motionMode, 0.0f},
        {"Motion", p.motion, 1.0f},
        {"reveal Motion_Sens", p.revealSens, 0.6f},
        {"reveal Motion_Decay", p.revealDecay, 0.92f},
        {"motion Motion_Sens", p.motionSens, 0.5f},
        {"motion Motion_Decay", p.motionDecay, 0.9f},
        {"Inertia", p.inertia, 1.0f},
        {"Debris", p.debris, 0.0f},
        {"Material", p.material, 0.0f},
        {"Collide", p.collide, 1.0f},
        {"Ground", p.ground, 1.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.fallback) << c.what;
    // These two have no fallback at this level: they stay empty, so the code using them can tell
    // absent from any value.
    EXPECT_FALSE(p.renderScale.has_value());
    EXPECT_FALSE(p.delay.has_value());
}

TEST(FrameParams, DeclaredParametersReadAsTheirValues) {
    const kx::FrameParams p = readFrom({{"Motion_Sens", 0.25f},
                                        {"Motion_Decay", 0.0f},
                                        {"Scope", 0.0f},
                                        {"Render_Scale", 3.0f},
                                        {"Delay", 0.5f},
                                        {"Inertia", 2.0f}});
    // One parameter feeds every field that reads it, whatever their fallbacks.
    EXPECT_EQ(p.revealSens, 0.25f);
    EXPECT_EQ(p.motionSens, 0.25f);
    // A declared 0 must win over the fallbacks 0.92 and 0.9; reading zero as "not declared" would
    // fail here, and for Scope below.
    EXPECT_EQ(p.revealDecay, 0.0f);
    EXPECT_EQ(p.motionDecay, 0.0f);
    EXPECT_EQ(p.scope, 0.0f);
    EXPECT_EQ(p.inertia, 2.0f);
    // Comparing the optional with a plain float also fails when it is empty.
    EXPECT_EQ(p.renderScale, 3.0f);
    EXPECT_EQ(p.delay, 0.5f);
    EXPECT_EQ(p.edgeSmooth, 0.8f);  // still undeclared
}

}  // namespace
