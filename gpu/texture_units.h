// Textures bound on several units for one draw. Each binding is put back as it was when the
// group goes out of scope, so a pass can bind a varying set of inputs without a guard per unit.
#pragma once

#include <list>

#include "host/scoped_bindings.h"

namespace kx {

class TextureUnits {
public:
    TextureUnits() = default;
    TextureUnits(const TextureUnits&) = delete;
    TextureUnits& operator=(const TextureUnits&) = delete;

    // Binds `texture` (0: none) as the GL_TEXTURE_2D of unit GL_TEXTURE0 + unit.
    void bind(GLuint unit, GLuint texture) { bindings_.emplace_back(unit, texture); }

private:
    std::list<ffglex::ScopedTextureBinding> bindings_;  // guards never move once made
};

}  // namespace kx
