// The pass-through's program and draw.
#include "pass_through.h"

#include "glsl/framework/pass_through.frag.glsl.h"
#include "host/qs_plugin.h"
#include "host/scoped_bindings.h"

namespace kx {

// Compiles a small program once, returning early when it is already ready, and draws one texture
// with it.
bool PassThrough::build() {
    return program_.IsReady() || program_.Compile(ffglqs::Plugin::MainVertexText(),
                                                  glsl::framework_pass_through_frag_glsl);
}

void PassThrough::draw(const ffglex::ScreenQuad& quad, GLuint input, GLuint sampler, float maxU,
                       float maxV) {
    // Without a ready program nothing is drawn and the framebuffer keeps its content.
    if (!program_.IsReady()) return;
    ffglex::ScopedShaderBinding program(program_.GetGLID());
    ffglex::ScopedTextureBinding texture(0, input);
    ffglex::ScopedSamplerBinding reading(0, sampler);
    // Zero is the unit that the texture and sampler were bound to above.
    program_.Set("inputTexture", 0);
    program_.Set("maxUV", maxU, maxV);
    quad.Draw();
}

}  // namespace kx
