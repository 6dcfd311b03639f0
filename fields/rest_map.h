// RestMap: where the body is at rest, per block of 8 x 8 field texels, for the main pass's
// inertia spiral. A texel is 1 when every physics field texel that a spiral tap of any output
// pixel in its block can read (through the tap's bilinear footprint, at the widest aspect the
// main pass may draw at) holds a spring displacement of length at most 0.001; there the taps'
// weighted mean stays below the wrapper's jitter threshold (0.0015), its displacement is exactly
// 0 and the taps can be left out. 0 means moving, so a map never drawn reads as "run the taps".
// Two draws: each block's own texels, then the spread over the taps' reach in blocks.
#pragma once

#include "ffgl/render_target.h"
#include "ffgl/shader.h"
#include "field_frame.h"

namespace kx {

class RestMap {
public:
    static constexpr int kBlock = 8;
    // Largest |spring displacement| counted as at rest, and the spiral's radius in picture
    // heights.
    static constexpr float kRest = 0.001f;
    static constexpr float kTapRadius = 0.04f;

    bool compile();
    void releaseProgram();

    // The block and map targets for a field of this size, GL_R32F, cleared to 0 (moving). A
    // side that would be a power of two gets a spare texel, so that the map's sides never are.
    bool allocate(Size field);
    void releaseTargets();
    bool ready() const { return blocks_.IsReady() && map_.IsReady(); }
    bool programReady() const { return blockProgram_.IsReady() && spreadProgram_.IsReady(); }

    // The blocks over a field of this size, and the map's size for it.
    static Size blocksOf(Size field);
    static Size mapSizeOf(Size field);
    // The reach of the spiral's taps in blocks, for a target of height / width at most aspYX:
    // the radius in field texels, two texels for the bilinear footprint and one for rounding,
    // in whole blocks.
    static Size reachOf(Size field, float aspYX);

    // Draws the map from the physics field (its size is `field`); false when it could not.
    bool run(const FieldFrame& frame, GLuint physicsField, Size field, float aspYX);

    const ffglex::RenderTarget& map() const { return map_; }

private:
    ffglex::Shader blockProgram_;
    ffglex::Shader spreadProgram_;
    ffglex::RenderTarget blocks_;
    ffglex::RenderTarget map_;
    Size field_;
};

}  // namespace kx
