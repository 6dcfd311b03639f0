// CPU models of the body physics pass (optical-flow body velocity and the inertial spring it
// drives) and of the inertia pre-filter. Written from the passes' description, in float.
#pragma once

#include "texel_grid.h"

namespace kx::model::physics {

struct PhysicsInputs {
    float dt = 1.0f / 60.0f;  // this frame's dt, seconds
    float warm = 1.0f;        // 0 during the warm-up
    float inertia = 1.0f;     // "Inertia"
};

struct PhysicsOutputs {
    TexelGrid spring;   // rg spring velocity, b mask g, a mask a
    TexelGrid physics;  // rg body velocity (uv/s), ba spring displacement (uv)
};

// One frame of the physics pass from the mask field and the current physics and spring
// targets (all of field size). Outputs are unrounded.
PhysicsOutputs physicsPass(const TexelGrid& mask, const TexelGrid& phys, const TexelGrid& spring,
                           const PhysicsInputs& in);

// The 9-tap sunflower low-pass of the spring displacement: (Dm.x, Dm.y, 0, 1) per texel.
TexelGrid inertiaPrefilter(const TexelGrid& phys, float aspYX);

}  // namespace kx::model::physics
