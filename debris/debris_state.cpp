// The debris state textures and atlases.
#include "debris_state.h"

namespace kx {

bool DebrisState::create() {
    bool made = true;
    for (auto& side : state_)
        for (auto& texture : side)
            made = made && texture.Create(kDebrisPieces, 1, GL_RGBA32F);
    for (auto& atlas : atlas_)
        made = made && atlas.Create(kDebrisAtlasWidth, kDebrisAtlasHeight, GL_RGBA8);
    if (!made) {
        release();
        return false;
    }
    for (auto& side : state_)
        for (auto& texture : side) texture.Clear();
    for (auto& atlas : atlas_) atlas.Clear();
    side_ = 0;
    return true;
}

void DebrisState::release() {
    for (auto& side : state_)
        for (auto& texture : side) texture.Release();
    for (auto& atlas : atlas_) atlas.Release();
    side_ = 0;
}

bool DebrisState::ready() const {
    for (const auto& side : state_)
        for (const auto& texture : side)
            if (!texture.IsReady()) return false;
    return atlas_[0].IsReady() && atlas_[1].IsReady();
}

}  // namespace kx
