// The effect's parameters and set-up.
#include "pixo_nexara.h"

#include "glsl/effect/nexara_body.glsl.h"

using ffglqs::ParamOption;
using ffglqs::ParamRange;

const char* PIXO_Nexara::BodyText() {
    return glsl::effect_nexara_body_glsl;
}

PIXO_Nexara::PIXO_Nexara() : PIXO_Nexara(BodyText()) {}

PIXO_Nexara::PIXO_Nexara(const char* body) {
    EnableMotionField();
    AddParam(ParamOption::Create("Blob_Source", {{"Motion"}, {"Bright"}, {"Person"}}, 0));
    AddParam(ParamRange::Create("Threshold", 0.35f, {0.02f, 0.98f}));
    AddParam(ParamRange::Create("Max_Blobs", 10.0f, {1.0f, 16.0f}));
    AddParam(ParamRange::Create("Blob_Smooth", 0.5f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Link_Dist", 0.45f, {0.0f, 1.5f}));
    AddParam(ParamRange::Create("Line", 1.2f, {0.5f, 6.0f}));
    AddParam(ParamRange::Create("Glow", 1.0f, {0.0f, 2.0f}));
    AddParam(ParamRange::Create("Dim", 0.88f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Box", 0.5f, {0.05f, 1.5f}));
    AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Motion_Decay", 0.92f, {0.0f, 0.99f}));
    AddParam(ParamRange::Create("Volume_3D", 0.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Mix", 1.0f, {0.0f, 1.0f}));
    // Groups for hosts that show them; "Look" goes on with the framework's "Studio_3D".
    SetParamGroup("Blobs", "Blob_Source", "Blob_Smooth");
    SetParamGroup("Network", "Link_Dist", "Box");
    SetParamGroup("Motion", "Motion_Sens", "Motion_Decay");
    SetParamGroup("Look", "Volume_3D", "Mix");
    SetupEffect(body, /*with3D=*/true, /*autoMaterial=*/6, /*maskPreset=*/2);
    // The body's finish leaves vol3D out under FX_SKIP_VOLUME_3D.
    AddProgramSwitch("Volume_3D", 0.001f, "FX_SKIP_VOLUME_3D");
    // The body leaves the blob network out under FX_NO_BLOBS: with blobCount 0 (or below, which
    // it clamps to 0) it draws nothing.
    AddProgramSwitch("FX_NO_BLOBS", [this] { return DrawnBlobCount() <= 0; });
}
