// DebrisSimulation: advances every piece one frame. Four passes of 96 fragments, one per state
// texture of the next side; each runs the whole step from the same reads and keeps its quarter.
#pragma once

#include "debris_materials.h"
#include "debris_state.h"
#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"

namespace kx {

struct DebrisSimInputs {
    GLuint effect = 0;   // this frame's effect picture
    GLuint physics = 0;  // physics field
    GLuint mask = 0;     // smoothed mask field
    GLuint motion = 0;   // motion field, or the mask field when there is no motion pass
    bool useMotion = false;
    float dt = 1.0f / 60.0f;
    float amount = 0.0f;   // "Debris"
    float inertia = 1.0f;  // "Inertia"
    float seed = 1.0f;
    float aspect = 1.0f;
    float collide = 1.0f;  // "Collide": scales the material's collision strength
    float ground = 1.0f;   // "Ground"
    const DebrisMaterial* material = nullptr;
};

class DebrisSimulation {
public:
    bool compile(const char* fragmentText);
    void release();
    bool ready() const { return program_.IsReady(); }

    // Writes the next side's four state textures from the current side. Does not flip.
    void run(const ffglex::ScreenQuad& quad, const DebrisSimInputs& in, const DebrisState& state);

private:
    ffglex::Shader program_;
};

}  // namespace kx
