// The input sampler.
#include "input_sampler.h"

#include <cstring>

#include "ffgl/gl_call.h"

namespace kx {

bool hasGlExtension(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* extension =
            reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension && std::strcmp(extension, name) == 0) return true;
    }
    return false;
}

bool InputSampler::create() {
    if (id_ != 0) return true;
    glGenSamplers(1, &id_);
    if (id_ == 0) return false;
    glSamplerParameteri(id_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(id_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(id_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(id_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(id_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(id_, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    skipsDecode_ = hasGlExtension("GL_EXT_texture_sRGB_decode");
    if (skipsDecode_) glSamplerParameteri(id_, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
    return true;
}

void InputSampler::release() {
    if (id_ != 0 && callReachesObjects()) glDeleteSamplers(1, &id_);
    id_ = 0;
    skipsDecode_ = false;
}

}  // namespace kx
