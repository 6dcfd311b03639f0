// The two small passes between OBS's pictures and the effect's: the parent's picture as OBS's
// filters hold it (premultiplied in linear light, sRGB-encoded, top row first) into the one an
// FFGL effect takes (the sRGB-encoded colour premultiplied, bottom row first), and the effect's
// output back as a source draws it (straight alpha, top row first). Values are read as stored
// through a sampler that skips sRGB decoding (the passes decode where they must), and the caller
// writes with sRGB conversion off (GlStateGuard). Owns its two programs, a sampler, an empty vertex array and a
// framebuffer; made by create() and released by release() with the GL context current.
#pragma once

#include <GL/glew.h>

#include <string>

namespace kx {

class PicturePasses {
public:
    PicturePasses() = default;
    PicturePasses(const PicturePasses&) = delete;
    PicturePasses& operator=(const PicturePasses&) = delete;

    bool create();
    void release();
    bool ready() const { return premultiply_ != 0; }
    const std::string& error() const { return error_; }

    // Draw `source` into `target` (both width x height): bind what they need and leave the
    // bindings changed (the caller's GlStateGuard puts everything back).
    void premultiply(GLuint source, GLuint target, int width, int height);
    void unpremultiply(GLuint source, GLuint target, int width, int height);

private:
    void run(GLuint program, GLuint source, GLuint target, int width, int height);

    GLuint premultiply_ = 0, unpremultiply_ = 0;
    GLuint sampler_ = 0, vertexArray_ = 0, framebuffer_ = 0;
    std::string error_;
};

}  // namespace kx
