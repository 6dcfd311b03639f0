// RevealPass: the reveal field of an effect with the framework's motion reveal. Where the
// stabilised picture changed between its last two frames it lights up, then fades as a trail;
// the main wrapper shows the effect only there. An RGBA8 ping-pong pair at the stabilised size
// (the input texture's layout: sampled like the input, maxUV included), its warm-up counter,
// and its program, compiled on first need.
#pragma once

#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"
#include "gpu/frame_sizes.h"
#include "gpu/ping_pong.h"

namespace kx {

class RevealPass {
public:
    // `thr`: 0.14 at "Motion_Sens" 0, 0.03 at 1.
    static float threshold(float motionSens);
    // The trail's fade this frame: "Motion_Decay" limited to 0 .. 0.999, raised to 60 x dt.
    static float decay(float motionDecay, float frameDt);

    // One pass after the stabilisation wrote `current` over `previous` (both of `size`).
    // stabWarm is the stabiliser's warm-up state after its pass (1 once it has history).
    // False when the pass did not run: the program failed (now or before) or the pair could
    // not be made (tried again next frame).
    bool run(const ffglex::ScreenQuad& quad, GLuint current, GLuint previous, Size size,
             float stabWarm, float thr, float decayFactor);

    // The newest reveal texture; 0 when there is none.
    GLuint field() const { return pair_.ready() ? pair_.current().GetTextureID() : 0; }
    bool programFailed() const { return failed_; }
    float warm() const { return pair_.warm(); }

    void restartWarmUp() { pair_.restartWarmUp(); }
    // The stabilised size changed: the pair goes and is made again at the new size.
    void releaseTargets();
    // GL release: the pair and the program; a failed program may be tried again.
    void release();

private:
    ffglex::Shader program_;
    bool failed_ = false;
    PingPong pair_;
};

}  // namespace kx
