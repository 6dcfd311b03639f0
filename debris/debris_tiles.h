// DebrisTiles: what the draw pass needs to visit only the pieces that can add anything to a
// pixel. A bounds pass gives every piece its reach and cover discs; a tiles pass lists, for every
// 16 x 16 tile of the output, the pieces whose discs or floor shadow touch it. The draw then
// visits the listed pieces, shades those whose discs hold the pixel, in index order, and gives
// the same pixels as visiting all 96.
#pragma once

#include "debris_draw.h"
#include "debris_state.h"
#include "ffgl/render_target.h"
#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"

namespace kx {

class DebrisTiles {
public:
    static constexpr int kTileSize = 16;

    bool compile(const char* boundsText, const char* tilesText);
    void release();
    bool ready() const { return boundsProgram_.IsReady() && tilesProgram_.IsReady(); }

    // The discs and lists of the current side for a width x height output. False when they
    // cannot be made (no programs, or no targets): the draw then visits every piece.
    bool run(const ffglex::ScreenQuad& quad, const DebrisDrawInputs& in, const DebrisState& state,
             int width, int height);
    GLuint tilesTexture() const { return tiles_.GetTextureID(); }
    GLuint boundsTexture() const { return bounds_.GetTextureID(); }

private:
    ffglex::Shader boundsProgram_;
    ffglex::Shader tilesProgram_;
    ffglex::RenderTarget bounds_;  // 96 x 2: two texels a piece
    ffglex::RenderTarget tiles_;   // one texel a tile: four 24-bit masks
};

}  // namespace kx
