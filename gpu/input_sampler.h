// The sampler object every pass reads the host's input texture through: linear, clamp to edge,
// no mipmaps, and sRGB decoding skipped where the context can skip it
// (EXT_texture_sRGB_decode): an sRGB input is read as the bytes it holds, so the same bytes give
// the same picture in an sRGB texture as in a plain one (on a plain texture the setting does
// nothing). Bound on the input's unit while a pass reads it, it makes the host texture's own
// wrap mode, filters and mipmap completeness irrelevant, and the host's texture object is never
// changed. (Swizzle and base level belong to the texture, not to a sampler: they still apply.)
// Made at GL initialisation, released with the instance's other GL objects.
#pragma once

#include "ffgl/gl_api.h"

namespace kx {

class InputSampler {
public:
    InputSampler() = default;
    InputSampler(const InputSampler&) = delete;
    InputSampler& operator=(const InputSampler&) = delete;

    // Makes the sampler when there is none yet. False when GL gives no name.
    bool create();
    void release();
    // 0 before create(): a pass then reads with the texture's own parameters.
    GLuint id() const { return id_; }
    // Whether an sRGB input is read undecoded (false without the extension).
    bool skipsSrgbDecode() const { return skipsDecode_; }

private:
    GLuint id_ = 0;
    bool skipsDecode_ = false;
};

// Whether the current context lists the extension (the core profile's indexed list).
bool hasGlExtension(const char* name);

}  // namespace kx
