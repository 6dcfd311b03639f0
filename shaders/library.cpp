// Joins the library's pieces in their fixed order: a GLSL function must precede its callers, and
// the studio lighting functions sit between the general sections that they use.
#include "library.h"

#include <string>

#include "glsl/shaders/common_head.glsl.h"
#include "glsl/shaders/common_hud.glsl.h"
#include "glsl/shaders/common_output.glsl.h"
#include "glsl/shaders/studio_make3d.glsl.h"
#include "glsl/shaders/studio_volume.glsl.h"

namespace kx {

std::string_view commonLibraryText() {
    static const std::string text = std::string(glsl::shaders_common_head_glsl) +
                                    glsl::shaders_studio_volume_glsl +
                                    glsl::shaders_common_output_glsl +
                                    glsl::shaders_studio_make3d_glsl + glsl::shaders_common_hud_glsl;
    return text;
}

}  // namespace kx
