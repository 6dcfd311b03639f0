// FamilyEffect: a small effect of the family for tests only (never shipped). Unlike PIXO_Nexara
// it switches the framework's optional stages on, each by an option: motion reveal (it declares
// no "Motion_Sens"), echo history, the pre pass and the state pass. Its body shows, by its
// "Show" parameter, what the main pass was given, so a read-back of the host's output proves
// each binding.
#pragma once

#include "framework/fx_base.h"

namespace kx::test {

// What "Show" selects; the output is written as is, over the whole picture.
enum class Show {
    Effect = 0,  // opaque red: the effect's own colour (the reveal mixes it with the input)
    Input = 1,   // the current input
    State = 2,   // state r / 8 (iterations), stateDt * 15, state b / 4 (last stateIter), a
    Pre = 3,     // preAt: x, y, 1 when b is at -65000, 1 when a is at 65000
    Echo0 = 4,   // echoAt( 0 ) .. echoAt( 3 )
    Echo1 = 5,
    Echo2 = 6,
    Echo3 = 7,
    EchoCount = 8,  // echoCount / 4, echoAge.x .. z
    Reveal = 9,     // the reveal field
};

struct FamilyOptions {
    bool reveal = false;
    int echoSlots = 0;
    float echoScale = 0.5f;
    float echoDelay = 0.1f;
    bool delayParam = false;  // declares "Delay" (0 .. 1, 0.1)
    bool pre = false;
    float preScale = 0.5f;
    double preMaxPixels = 1036800.0;
    Size preFixed;
    bool state = false;
    float stateScale = 1.0f;
    int stateIterations = 1;

    // Every optional stage on.
    static FamilyOptions everything();
};

class FamilyEffect : public FXBase {
public:
    explicit FamilyEffect(const FamilyOptions& options = {});

    // The body as given to SetupEffect.
    static const char* BodyText();

    void show(Show what);
    void setParam(const char* name, float value);
    GLuint program() { return MainShader().GetGLID(); }

    using FXBase::Echoes;
    using FXBase::Perf;
    using FXBase::Pre;
    using FXBase::PreText;
    using FXBase::Reveal;
    using FXBase::State;
    using FXBase::StateText;
};

}  // namespace kx::test
