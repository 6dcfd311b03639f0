// The full-target quad.
#include "screen_quad.h"

#include "gl_call.h"
#include "scoped_bindings.h"

namespace ffglex {

// Uploads the six vertices once, then builds a vertex array for each context on demand.
// Initialise() releases first, so calling it again replaces the old objects, and it fails unless
// the current context yields a vertex array too. Draw() goes through the same lookup and draws
// nothing when it returns 0.
bool ScreenQuad::Initialise() {
    Release();
    // x, y, u, v per vertex.
    static constexpr GLfloat kVertices[] = {
        -1.f, -1.f, 0.f, 0.f, 1.f, -1.f, 1.f, 0.f, 1.f,  1.f, 1.f, 1.f,
        -1.f, -1.f, 0.f, 0.f, 1.f, 1.f,  1.f, 1.f, -1.f, 1.f, 0.f, 1.f,
    };
    glGenBuffers(1, &vbo_);
    if (!vbo_) return false;
    {
        ScopedBufferBinding vboBinding(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    }
    if (!vertexArray()) {
        Release();
        return false;
    }
    return true;
}

GLuint ScreenQuad::vertexArray() const {
    if (const GLuint vao = vertexArrays_.current()) return vao;
    if (!vbo_) return 0;
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    if (!vao) return 0;
    ScopedVAOBinding vaoBinding(vao);
    ScopedBufferBinding vboBinding(GL_ARRAY_BUFFER, vbo_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
    glEnableVertexAttribArray(1);
    // Each vertex is four floats, so the stride is 16 bytes and the UV starts 8 bytes in, after x
    // and y.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    vertexArrays_.add(vao);
    return vao;
}

void ScreenQuad::Draw() const {
    const GLuint vao = vertexArray();
    if (!vao) return;
    ScopedVAOBinding vaoBinding(vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void ScreenQuad::Release() {
    vertexArrays_.release();
    if (vbo_ && kx::callReachesObjects()) glDeleteBuffers(1, &vbo_);
    // Zeroed even when the delete is skipped, so IsReady() turns false either way.
    vbo_ = 0;
}

}  // namespace ffglex
