// DebrisTiles: for every 16 x 16 tile of the output, the list of pieces that can add anything to
// its pixels (their reach or their floor shadow touches it). The draw pass then visits only
// those, in index order, and gives the same pixels as visiting all 96.
#pragma once

#include "debris_draw.h"
#include "debris_state.h"
#include "host/render_target.h"
#include "host/screen_quad.h"
#include "host/shader.h"

namespace kx {

class DebrisTiles {
public:
    static constexpr int kTileSize = 16;

    bool compile(const char* fragmentText);
    void release();
    bool ready() const { return program_.IsReady(); }

    // Lists the pieces of the current side per tile of a width x height output. False when the
    // list cannot be made (no program, or no target of that size): the draw visits every piece.
    bool run(const ffglex::ScreenQuad& quad, const DebrisDrawInputs& in, const DebrisState& state,
             int width, int height);
    GLuint texture() const { return target_.GetTextureID(); }

private:
    ffglex::Shader program_;
    ffglex::RenderTarget target_;  // one texel a tile: four 24-bit masks
};

}  // namespace kx
