// The GL objects alive on the current context, counted by kind: what leak checks compare before
// and after a plug-in's lifetime. Names are probed one by one below a bound; drivers hand out low
// names first, so a few thousand cover everything a plug-in makes. Fences are not counted: their
// handles are pointers, not names, and cannot be probed.
#pragma once

#include <GL/glew.h>

#include <iosfwd>
#include <string>

namespace kx {

struct GlObjectCounts {
    int textures = 0, framebuffers = 0, renderbuffers = 0, buffers = 0, vertexArrays = 0,
        programs = 0, shaders = 0, queries = 0;

    bool operator==(const GlObjectCounts& o) const;
    bool operator!=(const GlObjectCounts& o) const { return !(*this == o); }
    // "tex 3 fbo 3 rbo 0 buf 2 vao 1 prog 4 shader 0 query 0"
    std::string text() const;
};

std::ostream& operator<<(std::ostream& os, const GlObjectCounts& c);

GlObjectCounts countGlObjects(GLuint namesBelow = 4096);

}  // namespace kx
