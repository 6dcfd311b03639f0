// DebrisState: the whole particle state on the GPU, one texel per piece, and the atlas of the
// pieces' looks. Two sides of four 96 x 1 GL_RGBA32F state textures and one 384 x 256 GL_RGBA8
// atlas, each with its own framebuffer; a frame reads the current side, writes the next one and
// flips once all its writes are done.
#pragma once

#include "ffgl/render_target.h"

namespace kx {

constexpr int kDebrisPieces = 96;
constexpr int kDebrisStateTextures = 4;  // s0 ... s3
constexpr int kDebrisAtlasWidth = 384;   // 12 tiles of 32 texels
constexpr int kDebrisAtlasHeight = 256;  // 8 tiles of 32 texels

class DebrisState {
public:
    // Makes all ten textures and clears them to (0, 0, 0, 0): every piece dead, side 0 current.
    // False, holding nothing, when any of them cannot be made.
    bool create();
    void release();
    bool ready() const;

    const ffglex::RenderTarget& current(int k) const { return state_[side_][k]; }
    const ffglex::RenderTarget& next(int k) const { return state_[1 - side_][k]; }
    const ffglex::RenderTarget& currentAtlas() const { return atlas_[side_]; }
    const ffglex::RenderTarget& nextAtlas() const { return atlas_[1 - side_]; }
    void flip() { side_ = 1 - side_; }
    int side() const { return side_; }

private:
    ffglex::RenderTarget state_[2][kDebrisStateTextures];
    ffglex::RenderTarget atlas_[2];
    int side_ = 0;
};

}  // namespace kx
