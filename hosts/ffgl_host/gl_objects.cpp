/*
 * Takes a census of GL objects by asking the context about each name below a bound, one query per
 * kind. The resulting counts can be compared for equality, and printed as one line of text through
 * the stream operator. The counting needs a current context and changes no GL state.
 */
#include "ffgl_host/gl_objects.h"

#include <ostream>

namespace kx {

bool GlObjectCounts::operator==(const GlObjectCounts& o) const {
    return textures == o.textures && framebuffers == o.framebuffers &&
           renderbuffers == o.renderbuffers && buffers == o.buffers &&
           vertexArrays == o.vertexArrays && programs == o.programs && shaders == o.shaders &&
           queries == o.queries;
}

std::string GlObjectCounts::text() const {
    return "tex " + std::to_string(textures) + " fbo " + std::to_string(framebuffers) + " rbo " +
           std::to_string(renderbuffers) + " buf " + std::to_string(buffers) + " vao " +
           std::to_string(vertexArrays) + " prog " + std::to_string(programs) + " shader " +
           std::to_string(shaders) + " query " + std::to_string(queries);
}

std::ostream& operator<<(std::ostream& os, const GlObjectCounts& c) {
    return os << c.text();
}

GlObjectCounts countGlObjects(GLuint namesBelow) {
    GlObjectCounts c;
    // Name 0 is never an object, and `namesBelow` itself is not probed. Most kinds number their
    // objects separately, so one name may add to several counts.
    for (GLuint name = 1; name < namesBelow; ++name) {
        c.textures += glIsTexture(name) == GL_TRUE;
        c.framebuffers += glIsFramebuffer(name) == GL_TRUE;
        c.renderbuffers += glIsRenderbuffer(name) == GL_TRUE;
        c.buffers += glIsBuffer(name) == GL_TRUE;
        c.vertexArrays += glIsVertexArray(name) == GL_TRUE;
        c.programs += glIsProgram(name) == GL_TRUE;
        c.shaders += glIsShader(name) == GL_TRUE;
        c.queries += glIsQuery(name) == GL_TRUE;
    }
    return c;
}

}  // namespace kx
