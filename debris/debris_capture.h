// DebrisCapture: copies, for every piece born this frame, the patch of the effect picture it was
// torn from into its tile of the next atlas; every other tile is carried over unchanged. Runs
// after the simulation has written the next side and before the flip.
#pragma once

#include "debris_state.h"
#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"

namespace kx {

class DebrisCapture {
public:
    bool compile(const char* fragmentText);
    void release();
    bool ready() const { return program_.IsReady(); }

    void run(const ffglex::ScreenQuad& quad, GLuint effect, float aspect, const DebrisState& state);

private:
    ffglex::Shader program_;
};

}  // namespace kx
