// The debris capture pass.
#include "debris_capture.h"

#include "ffgl/scoped_bindings.h"
#include "gpu/pass_draw.h"

namespace kx {

bool DebrisCapture::compile(const char* fragmentText) {
    return program_.Compile(passVertexText(), fragmentText);
}

void DebrisCapture::release() {
    program_.FreeGLResources();
}

void DebrisCapture::run(const ffglex::ScreenQuad& quad, GLuint effect, float aspect,
                        const DebrisState& state) {
    if (!program_.IsReady() || !state.ready()) return;
    ffglex::ScopedShaderBinding program(program_.GetGLID());
    ffglex::ScopedTextureBinding effectUnit(0, effect);
    ffglex::ScopedTextureBinding previous(1, state.currentAtlas().GetTextureID());
    ffglex::ScopedTextureBinding s0(2, state.next(0).GetTextureID());
    ffglex::ScopedTextureBinding s2(3, state.next(2).GetTextureID());
    program_.Set("fxTex", 0);
    program_.Set("prevAtlas", 1);
    program_.Set("s0Tex", 2);
    program_.Set("s2Tex", 3);
    program_.Set("aspect", aspect);
    drawInto(state.nextAtlas(), quad);
}

}  // namespace kx
