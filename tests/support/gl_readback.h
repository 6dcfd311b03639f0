// Small GL helpers for tests: textures made from float data, and read-backs of targets and
// textures as floats.
#pragma once

#include <GL/glew.h>

#include <vector>

#include "ffgl/render_target.h"

namespace kx::test {

// A GL_TEXTURE_2D of width x height from RGBA floats (row 0 at the bottom), linear filtering,
// clamp to edge. `internalFormat` GL_RGBA8, GL_RGBA16F or GL_RGBA32F. The caller deletes it.
GLuint makeTexture(int width, int height, const std::vector<float>& rgba,
                   GLenum internalFormat = GL_RGBA32F);
// Replaces the whole contents of a texture made by makeTexture.
void uploadTexture(GLuint texture, int width, int height, const std::vector<float>& rgba);
// RGBA floats of a whole target or texture, row 0 at the bottom.
std::vector<float> readTarget(const ffglex::RenderTarget& target);
std::vector<float> readTexture(GLuint texture, int width, int height);

}  // namespace kx::test
