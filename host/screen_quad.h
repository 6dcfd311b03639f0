// ffglex::ScreenQuad: two triangles covering the target, with vPosition on attribute 0 and vUV
// (0..1) on attribute 1. Vertex arrays are not shared between contexts, so each instance makes
// its own on the host's context.
#pragma once

#include "host/gl_api.h"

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
    bool IsReady() const { return vao_ != 0; }

private:
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
};

}  // namespace ffglex
