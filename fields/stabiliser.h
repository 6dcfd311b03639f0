// Stabiliser: steadies the input's alpha over time before anything else reads the frame. The
// colour is never smoothed; where the alpha has nearly vanished the previous colour is kept, so
// fading edges do not turn dark. Its output replaces the host input for the rest of the frame.
#pragma once

#include "ffgl/shader.h"
#include "field_frame.h"
#include "gpu/ping_pong.h"

namespace kx {

class Stabiliser {
public:
    bool compile();
    void releasePrograms();

    // Makes sure the pair (GL_RGBA8) has this size; a remake restarts the warm-up and sets
    // *remade. False when the pair cannot be made.
    bool ensure(Size size, bool* remade = nullptr);
    void releaseTargets();
    void restartWarmUp() { pair_.restartWarmUp(); }
    // 1 once the pair holds history (after this frame's pass has counted down), else 0.
    float warm() const { return pair_.warm(); }

    // One pass over the whole input texture into the other target, which becomes current.
    // amin is the smoothing rate of small alpha changes (1 = none).
    // The frame gives the quad, the picture's corner (maxUV) and the input sampler.
    void run(const FieldFrame& frame, GLuint input, float amin);
    // For an input that is all picture, read with its own parameters.
    void run(const ffglex::ScreenQuad& quad, GLuint input, float amin);

    const ffglex::RenderTarget& current() const { return pair_.current(); }
    const ffglex::RenderTarget& previous() const { return pair_.other(); }
    Size size() const { return {pair_.width(), pair_.height()}; }

private:
    ffglex::Shader program_;
    PingPong pair_;
};

}  // namespace kx
