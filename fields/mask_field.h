// MaskField: the subject mask at field resolution. A mask pass samples the input (alpha, luma
// key or the whole frame), a separable blur fills a small and a large blur of it, and a temporal
// smoothing pass steadies all four channels. The smoothed target is the mask field:
// r mask, g small blur, b large blur, a luma.
#pragma once

#include "ffgl/shader.h"
#include "field_frame.h"
#include "gpu/ping_pong.h"

namespace kx {

class MaskField {
public:
    // The mask and blur programs, then (separately, later in the initialisation order) the
    // smoothing program. False when a program does not compile.
    bool compileMaskPrograms();
    bool compileSmoothingProgram();
    void releasePrograms();

    // Work targets A and B and the smoothing pair at the field size (GL_RGBA16F); restarts the
    // smoothing warm-up. False when a target cannot be made.
    bool allocate(Size field);
    void releaseTargets();
    // A, B and the smoothing pair exist: what the frame checks before reallocating.
    bool targetsReady() const { return workA_.IsReady() && workB_.IsReady() && smooth_.ready(); }

    // Mask pass, horizontal and vertical blur, then smoothing into the other target of the pair,
    // which becomes current. maskMode 0 alpha, 1 luma key, 2 whole frame; amin is the smoothing
    // rate of small differences (1 = no smoothing).
    void run(const FieldFrame& frame, GLuint input, float maskMode, float lumaKey, float amin);
    // The steps of run() one by one, in this order (for benchmarks that time each pass).
    void runMaskPass(const FieldFrame& frame, GLuint input, float maskMode, float lumaKey);
    void runBlurs(const FieldFrame& frame);
    void runSmoothing(const FieldFrame& frame, float amin);

    const ffglex::RenderTarget& field() const { return smooth_.current(); }
    // The unsmoothed mask and blurs of the last run.
    const ffglex::RenderTarget& unsmoothed() const { return workA_; }

private:
    bool ready(const FieldFrame& frame) const;

    ffglex::Shader maskProgram_;
    ffglex::Shader blurProgram_;
    ffglex::Shader smoothProgram_;
    ffglex::RenderTarget workA_;
    ffglex::RenderTarget workB_;
    PingPong smooth_;
};

}  // namespace kx
