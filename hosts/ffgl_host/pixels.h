// RGBA8 pictures at the plug-in boundary: FFGL plug-ins take premultiplied pictures with rows
// bottom first (GL's order), while files and most hosts hold straight alpha with rows top first.
// Conversions round to nearest, and an opaque pixel (alpha 255) passes through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

inline uint8_t premultipliedChannel(unsigned colour, unsigned alpha) {
    return static_cast<uint8_t>((colour * alpha + 127) / 255);
}

// Black where alpha is 0; a colour above its alpha (never made by a premultiplied source) is
// held at 255.
inline uint8_t straightChannel(unsigned colour, unsigned alpha) {
    if (alpha == 0) return 0;
    const unsigned value = (colour * 255 + alpha / 2) / alpha;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// Straight rows top first -> premultiplied rows bottom first. `source` and `target` hold
// width x height x 4 bytes each and do not overlap.
void premultiplyFlipped(const uint8_t* source, uint8_t* target, uint32_t width, uint32_t height);
// Premultiplied rows bottom first -> straight rows top first.
void unpremultiplyFlipped(const uint8_t* source, uint8_t* target, uint32_t width, uint32_t height);

}  // namespace kx
