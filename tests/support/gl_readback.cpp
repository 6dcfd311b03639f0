// Test texture helpers.
#include "gl_readback.h"

#include "ffgl/scoped_bindings.h"

namespace kx::test {

GLuint makeTexture(int width, int height, const std::vector<float>& rgba, GLenum internalFormat) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    ffglex::ScopedTextureBinding binding(0, texture);
    ffglex::ScopedActiveTexture unit(GL_TEXTURE0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA,
                 GL_FLOAT, rgba.empty() ? nullptr : rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return texture;
}

void uploadTexture(GLuint texture, int width, int height, const std::vector<float>& rgba) {
    ffglex::ScopedTextureBinding binding(0, texture);
    ffglex::ScopedActiveTexture unit(GL_TEXTURE0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, rgba.data());
}

std::vector<float> readTarget(const ffglex::RenderTarget& target) {
    std::vector<float> out(static_cast<size_t>(target.GetWidth()) * target.GetHeight() * 4);
    ffglex::ScopedFBOBinding framebuffer(target.GetFBO());
    ffglex::ScopedPackAlignment alignment(4);
    glReadPixels(0, 0, target.GetWidth(), target.GetHeight(), GL_RGBA, GL_FLOAT, out.data());
    return out;
}

std::vector<float> readTexture(GLuint texture, int width, int height) {
    std::vector<float> out(static_cast<size_t>(width) * height * 4);
    ffglex::ScopedTextureBinding binding(0, texture);
    ffglex::ScopedActiveTexture unit(GL_TEXTURE0);
    ffglex::ScopedPackAlignment alignment(4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
    return out;
}

}  // namespace kx::test
