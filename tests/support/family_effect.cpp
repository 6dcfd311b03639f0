// The test effect's parameters and body.
#include "family_effect.h"

#include <gtest/gtest.h>

namespace kx::test {

namespace {

// fxPre and fxState exist in every program of the effect; only the pre and state programs call
// them. Inertia is declared off by the tests that read exact pictures.
const char* const kBody = R"(
vec4 fxPre( vec2 uv )
{
    // Both clamps of the pre program: b far below, a far above.
    return vec4( uv.x, uv.y, -70000.0, 70000.0 );
}

vec4 fxState( vec2 uv )
{
    vec4 s = stateAt( uv );
    return vec4( s.r + 1.0, stateDt, float( stateIter ), preAt( uv ).r );
}

void main()
{
    vec2 uv = i_uv / maxUV;
    int show = int( Show + 0.5 );
    vec4 c = vec4( 1.0, 0.0, 0.0, 1.0 );
    if( show == 1 ) c = texture( inputTexture, i_uv );
    else if( show == 2 )
    {
        vec4 s = stateAt( uv );
        c = vec4( s.r * 0.125, stateDt * 15.0, s.b * 0.25, s.a );
    }
    else if( show == 3 )
    {
        vec4 p = preAt( uv );
        c = vec4( p.r, p.g, p.b < -64000.0 ? 1.0 : 0.0, p.a > 64000.0 ? 1.0 : 0.0 );
    }
    else if( show >= 4 && show <= 7 ) c = echoAt( show - 4, uv );
    else if( show == 8 ) c = vec4( float( echoCount ) / 4.0, echoAge.x, echoAge.y, echoAge.z );
    else if( show == 9 ) c = texture( revealField, i_uv );
    fragColor = c;
}
)";

}  // namespace

FamilyOptions FamilyOptions::everything() {
    FamilyOptions o;
    o.reveal = true;
    o.echoSlots = 4;
    o.pre = true;
    o.state = true;
    o.stateIterations = 2;
    return o;
}

const char* FamilyEffect::BodyText() {
    return kBody;
}

FamilyEffect::FamilyEffect(const FamilyOptions& o) {
    AddParam(ffglqs::ParamRange::Create("Show", 0.0f, {0.0f, 9.0f}));
    if (!o.reveal) {
        // An effect that drives motion itself keeps the framework's reveal off.
        AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        EnableMotionField();
    }
    if (o.delayParam) AddParam(ffglqs::ParamRange::Create("Delay", 0.1f, {0.0f, 1.0f}));
    if (o.pre) EnablePre(o.preScale, o.preMaxPixels, o.preFixed);
    if (o.state) EnableState(o.stateScale, o.stateIterations);
    if (o.echoSlots > 0) EnableHistory(o.echoSlots, o.echoScale, o.echoDelay);
    SetupEffect(kBody, /*with3D=*/false, /*autoMaterial=*/0, /*maskPreset=*/2);
}

void FamilyEffect::show(Show what) {
    setParam("Show", static_cast<float>(what));
}

void FamilyEffect::setParam(const char* name, float value) {
    for (size_t i = 0; i < GetNumParams(); ++i) {
        if (GetParamAt(i)->GetName() == name) {
            SetFloatParameter(static_cast<uint32_t>(i), value);
            return;
        }
    }
    ADD_FAILURE_AT(__FILE__, __LINE__);
}

}  // namespace kx::test
