// FXBase: the effect framework that a family of effects shares. An effect declares its own
// parameters, then hands its GLSL body to SetupEffect, which declares the framework parameters
// and assembles the main program text. At GL time FXBase runs the frame: analysis fields, the
// hooks of the derived layers, and the main effect pass.
#pragma once

#include <string>

#include "host/qs_plugin.h"

class FXBase : public ffglqs::Effect {
public:
    // Framework configuration, fixed during construction.
    int GetAutoMaterial() const { return autoMaterial_; }
    bool MotionFieldEnabled() const { return motionFieldEnabled_; }
    bool MotionReveal() const { return motionReveal_; }
    bool GenericInertia() const { return genericInertia_; }
    bool Make3D() const { return make3D_; }

    // A parameter's current value by name, or `fallback` when the effect does not declare it.
    float ParamOr(const char* name, float fallback) const;

protected:
    FXBase();

    // Declares the framework parameters and stores the assembled main fragment text. Called once
    // by the effect's constructor, after its own parameters. Mask presets: 1 "Person" with
    // "Luma Key", 2 "Full Frame" with "Alpha (KelvoAlpha)", anything else "Person" with
    // "Alpha (KelvoAlpha)".
    void SetupEffect(const std::string& body, bool with3D, int autoMaterial, int maskPreset);

    void EnableMotionField() { motionFieldEnabled_ = true; }

    ffgl::FFResult Init() override;
    ffgl::FFResult Render(const ffgl::ProcessOpenGLStruct& frame) override;
    void Clean() override;

    // Hooks of the derived layers, in this slot order.
    virtual void setEffectUniforms() {}
    virtual void afterEffectDraw() {}
    virtual void analyseFrame() {}

private:
    void declareFrameworkParams(bool with3D, int maskPreset);

    int autoMaterial_ = 0;
    bool motionFieldEnabled_ = false;
    bool motionReveal_ = false;
    bool genericInertia_ = false;
    bool make3D_ = false;
};
