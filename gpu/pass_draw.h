// What every framework pass shares: the vertex text of its program, and one draw of the quad
// into a target with the viewport set to the target's size. Framebuffer bindings and viewport
// are put back afterwards.
#pragma once

#include "ffgl/render_target.h"
#include "ffgl/scoped_bindings.h"
#include "ffgl/screen_quad.h"

namespace kx {

const char* passVertexText();

inline void drawInto(const ffglex::RenderTarget& target, const ffglex::ScreenQuad& quad) {
    ffglex::ScopedFBOBinding framebuffer(target.GetFBO());
    ffglex::ScopedViewport viewport(0, 0, target.GetWidth(), target.GetHeight());
    quad.Draw();
}

}  // namespace kx
