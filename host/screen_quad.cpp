// The full-target quad.
#include "screen_quad.h"

#include "scoped_bindings.h"

namespace ffglex {

// Uploads two triangles spanning clip space from -1 to 1 and records their layout in a vertex
// array, so drawing needs only that array bound. Initialise must succeed before Draw shows
// anything.
bool ScreenQuad::Initialise() {
    Release();
    // x, y, u, v per vertex.
    static constexpr GLfloat kVertices[] = {
        -1.f, -1.f, 0.f, 0.f, 1.f, -1.f, 1.f, 0.f, 1.f,  1.f, 1.f, 1.f,
        -1.f, -1.f, 0.f, 0.f, 1.f, 1.f,  1.f, 1.f, -1.f, 1.f, 0.f, 1.f,
    };
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    if (!vao_ || !vbo_) {
        // Either name may have been made alone, and Release deletes whichever is non-zero.
        Release();
        return false;
    }
    ScopedVAOBinding vaoBinding(vao_);
    ScopedBufferBinding vboBinding(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // A vertex is four floats, 16 bytes: position starts at byte 0 of the bound buffer, UV at byte
    // 8.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    return true;
}

void ScreenQuad::Draw() const {
    if (!vao_) return;
    ScopedVAOBinding vaoBinding(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void ScreenQuad::Release() {
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    vbo_ = 0;
    vao_ = 0;
}

}  // namespace ffglex
