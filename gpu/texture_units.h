// Textures bound on several units for one draw. Each binding is put back as it was when the
// group goes out of scope, the last made first, so a pass can bind a varying set of inputs
// without a guard per unit. The group lives on the stack: binding allocates nothing.
#pragma once

#include <array>
#include <optional>

#include "ffgl/scoped_bindings.h"

namespace kx {

class TextureUnits {
public:
    // One binding per texture unit a fragment program is sure to have.
    static constexpr int kCapacity = 16;

    TextureUnits() = default;
    ~TextureUnits() {
        sampler_.reset();
        while (count_ > 0) bindings_[static_cast<size_t>(--count_)].reset();
    }
    TextureUnits(const TextureUnits&) = delete;
    TextureUnits& operator=(const TextureUnits&) = delete;

    // Binds `texture` (0: none) as the GL_TEXTURE_2D of unit GL_TEXTURE0 + unit. Returns false,
    // binding nothing, once the group holds kCapacity bindings.
    bool bind(GLuint unit, GLuint texture) {
        if (count_ == kCapacity) return false;
        bindings_[static_cast<size_t>(count_++)].emplace(unit, texture);
        return true;
    }

    // Binds a sampler object on one unit for the group's life (one per group; a second call
    // moves it). 0 leaves the textures' own parameters.
    void bindSampler(GLuint unit, GLuint sampler) {
        sampler_.reset();
        sampler_.emplace(unit, sampler);
    }

private:
    std::array<std::optional<ffglex::ScopedTextureBinding>, kCapacity> bindings_;
    std::optional<ffglex::ScopedSamplerBinding> sampler_;
    int count_ = 0;
};

}  // namespace kx
