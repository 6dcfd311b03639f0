// The effect's blob uniforms set straight from a list of boxes, as the tracker sets them: box
// corners, alpha and id (index + 1) for up to 16 blobs, and the count the body loops over (which a
// test may set apart from the list).
#pragma once

#include <cstddef>
#include <vector>

#include "ffgl/shader.h"
#include "models/effect_model.h"

namespace kx::test {

inline void setBlobUniforms(ffglex::Shader& shader,
                            const std::vector<kx::model::effect::Blob>& blobs, int count) {
    float box[16 * 4] = {}, info[16 * 4] = {};
    for (size_t i = 0; i < blobs.size() && i < 16; ++i) {
        const kx::model::effect::Blob& b = blobs[i];
        box[i * 4 + 0] = b.x0;
        box[i * 4 + 1] = b.y0;
        box[i * 4 + 2] = b.x1;
        box[i * 4 + 3] = b.y1;
        info[i * 4 + 0] = b.alpha;
        info[i * 4 + 1] = static_cast<float>(i + 1);
    }
    shader.SetFloat4Array("blobBox", box, 16);
    shader.SetFloat4Array("blobInfo", info, 16);
    shader.Set("blobCount", count);
}

}  // namespace kx::test
