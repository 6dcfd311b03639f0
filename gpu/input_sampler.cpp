// The input sampler.
#include "input_sampler.h"

namespace kx {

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
    return true;
}

void InputSampler::release() {
    if (id_ != 0) glDeleteSamplers(1, &id_);
    id_ = 0;
}

}  // namespace kx
