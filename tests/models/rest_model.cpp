// The rest map's model.
#include "rest_model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kx::model::rest {

// Finds the blocks of the field that are at rest, in two sweeps: the first flags blocks holding a
// moving texel, the second clears each map entry that has a flagged block within reach. The flags
// must be complete before the second sweep, which looks at blocks on all sides.
std::vector<float> restMap(Size field, const std::vector<float>& d, Size reach) {
    constexpr int kBlock = 8;
    // Rounds up, so a partial block at the edge gets an entry: a width of 20 gives 3 blocks, the
    // last 4 texels wide.
    const int bw = (field.width + kBlock - 1) / kBlock, bh = (field.height + kBlock - 1) / kBlock;
    std::vector<int> moving(size_t(bw) * bh, 0);
    for (int y = 0; y < field.height; ++y)
        for (int x = 0; x < field.width; ++x) {
            const float dx = d[(size_t(y) * field.width + x) * 2];
            const float dy = d[(size_t(y) * field.width + x) * 2 + 1];
            if (!std::isfinite(dx) || !std::isfinite(dy) || !(std::hypot(dx, dy) <= 0.001f))
                moving[size_t(y / kBlock) * bw + x / kBlock] = 1;
        }
    std::vector<float> map(size_t(bw) * bh, 1.0f);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            for (int y = std::max(0, by - reach.height); y <= std::min(bh - 1, by + reach.height);
                 ++y)
                for (int x = std::max(0, bx - reach.width); x <= std::min(bw - 1, bx + reach.width);
                     ++x)
                    if (moving[size_t(y) * bw + x]) map[size_t(by) * bw + bx] = 0.0f;
    return map;
}

}  // namespace kx::model::rest
