// The framework passes' vertex text.
#include "pass_draw.h"

#include "glsl/gpu/pass.vert.glsl.h"

namespace kx {

const char* passVertexText() {
    return glsl::gpu_pass_vert_glsl;
}

}  // namespace kx
