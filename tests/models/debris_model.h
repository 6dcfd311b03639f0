// CPU models of the debris passes: one simulation step of a piece, the capture of a newborn
// piece's tile, and the draw pass at one output pixel. Written from the passes' description, in
// float; textures are sampled with the GL_LINEAR model of TexelGrid.
#pragma once

#include <array>
#include <vector>

#include "debris/debris_materials.h"
#include "texel_grid.h"

namespace kx::model::debris {

// One piece as the four state texels hold it.
struct Piece {
    float x = 0, y = 0, vx = 0, vy = 0;                // s0
    float life = 0, gravity = 0, angle = 0, spin = 0;  // s1
    float size = 0, phase = 0, spawned = 0, lifeScale = 0;  // s2
    float z = 0, zVel = 0, tilt = 0, tiltSpeed = 0;     // s3

    std::array<Texel, 4> texels() const;
    static Piece fromTexels(const Texel& s0, const Texel& s1, const Texel& s2, const Texel& s3);
};

// The four 96 x 1 state textures as read back, into pieces, and back.
std::vector<Piece> piecesFrom(const std::array<std::vector<float>, 4>& state);
std::array<std::vector<float>, 4> stateFrom(const std::vector<Piece>& pieces);

// The shared hash of the debris programs.
float hash(float x, float y);

struct SimInputs {
    const TexelGrid* effect = nullptr;   // picture: a is what matters
    const TexelGrid* physics = nullptr;  // rg body velocity
    const TexelGrid* mask = nullptr;     // r subject, g small blur, b large blur
    const TexelGrid* motion = nullptr;   // r motion history
    bool useMotion = true;
    float dt = 1.0f / 60.0f;
    float amount = 1.0f;
    float inertia = 1.0f;
    float seed = 1.0f;
    float aspect = 16.0f / 9.0f;
    float collide = 1.0f;  // "Collide"
    float ground = 1.0f;   // "Ground"
    DebrisMaterial material{};
};

// One frame of piece i.
Piece simulate(const Piece& piece, int i, const SimInputs& in);

// The capture of piece i's tile when it was born this frame: 32 x 32 texels of the effect,
// row 0 at the bottom.
TexelGrid captureTile(const Piece& piece, const TexelGrid& effect, float aspect);

struct DrawInputs {
    const TexelGrid* effect = nullptr;  // the effect picture
    const TexelGrid* atlas = nullptr;   // 384 x 256
    float aspect = 16.0f / 9.0f;
    float lastDt = 1.0f / 60.0f;
    float ptime = 0.0f;
    DebrisMaterial material{};
};

// The draw pass at output uv for all pieces, premultiplied RGBA.
Texel drawPixel(float u, float v, const std::vector<Piece>& pieces, const DrawInputs& in);

}  // namespace kx::model::debris
