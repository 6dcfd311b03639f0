// ffglex::ScreenQuad: two triangles covering the target, with vPosition on attribute 0 and vUV
// (0..1) on attribute 1. The vertex buffer is shared by the contexts that share objects; vertex
// arrays are not shared between contexts, so each context the quad is drawn in gets its own.
#pragma once

#include "ffgl/gl_api.h"

#include "context_objects.h"

namespace ffglex {

class ScreenQuad {
public:
    ScreenQuad() = default;
    ScreenQuad(const ScreenQuad&) = delete;
    ScreenQuad& operator=(const ScreenQuad&) = delete;

    bool Initialise();
    // Draws the six vertices into the bound framebuffer with the bound program.
    void Draw() const;
    void Release();
    bool IsReady() const { return vbo_ != 0; }

private:
    // The vertex array of the call's context, made there on first use; 0 when GL gives none.
    GLuint vertexArray() const;

    GLuint vbo_ = 0;
    mutable kx::ContextObjects vertexArrays_{kx::ContainerKind::VertexArray};
};

}  // namespace ffglex
