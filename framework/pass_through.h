// The pass-through: the host's input drawn unchanged into the framebuffer the host has bound, at
// its viewport, for the frames before the effect's programs are built. Its program is tiny and
// built at once at GL initialisation, so that the first frame can already draw it.
#pragma once

#include "host/gl_api.h"

#include "host/screen_quad.h"
#include "host/shader.h"

namespace kx {

class PassThrough {
public:
    PassThrough() = default;
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

    bool build();
    void release() { program_.FreeGLResources(); }

    // The part 0..maxU x 0..maxV of `input`, read through `sampler` (0: the texture's own
    // parameters), over the whole viewport. The caller has set the pass state.
    void draw(const ffglex::ScreenQuad& quad, GLuint input, GLuint sampler, float maxU, float maxV);

private:
    ffglex::Shader program_;
};

}  // namespace kx
