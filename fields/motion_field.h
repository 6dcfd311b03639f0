// MotionField: where the picture changes from frame to frame, with a fading, spreading history
// so that moving limbs read as solid regions. r history, g raw motion, b luma, a 1.
#pragma once

#include "ffgl/shader.h"
#include "field_frame.h"
#include "gpu/ping_pong.h"

namespace kx {

class MotionField {
public:
    bool compile();
    void releasePrograms();

    // The pair at the field size (GL_RGBA16F), cleared to 0; restarts the warm-up.
    bool allocate(Size field);
    void releaseTargets();
    // Both targets of the pair exist.
    bool targetsReady() const { return pair_.ready(); }

    // sens is "Motion_Sens"; decay the per-frame fade already raised to 60 x dt.
    void run(const FieldFrame& frame, GLuint input, float sens, float decay);

    const ffglex::RenderTarget& field() const { return pair_.current(); }

private:
    ffglex::Shader program_;
    PingPong pair_;
};

}  // namespace kx
