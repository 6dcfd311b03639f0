// The framework passes' vertex text.
#include "pass_draw.h"

#include "glsl/framework/pass.vert.glsl.h"

namespace kx {

const char* passVertexText() {
    return glsl::framework_pass_vert_glsl;
}

}  // namespace kx
