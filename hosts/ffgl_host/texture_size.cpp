// The size GL gave a texture, asked of desktop GL (OpenGL ES 3.0, and so WebGL2, cannot ask it).
#include "ffgl_host/gl_limits.h"

namespace kx {

void textureSize(GLuint texture, GLint& width, GLint& height) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    width = height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

}  // namespace kx
