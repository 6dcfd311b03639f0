// Row order and alpha conversions, one pass each.
#include "ffgl_host/pixels.h"

#include <cstring>

namespace kx {

namespace {

// Reversing the rows is its own inverse, so one loop serves both directions and only Convert
// differs.
template <uint8_t (*Convert)(unsigned, unsigned)>
void convertFlipped(const uint8_t* source, uint8_t* target, uint32_t width, uint32_t height) {
    // Widened before multiplying, so the byte count does not wrap at 32 bits.
    const size_t stride = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = source + size_t(y) * stride;
        // Row 0 goes to the last row: with height 3, rows 0, 1, 2 land on 2, 1, 0.
        uint8_t* out = target + size_t(height - 1 - y) * stride;
        for (size_t i = 0; i < stride; i += 4) {
            const unsigned alpha = in[i + 3];
            if (alpha == 255) {
                std::memcpy(out + i, in + i, 4);
                continue;
            }
            out[i] = Convert(in[i], alpha);
            out[i + 1] = Convert(in[i + 1], alpha);
            out[i + 2] = Convert(in[i + 2], alpha);
            out[i + 3] = static_cast<uint8_t>(alpha);
        }
    }
}

// Colour 200 at alpha 128 gives (25600 + 127) / 255 = 100. Going back gives (25500 + 64) / 128 =
// 199, so a round trip may lose a step.
uint8_t premultiplyOne(unsigned colour, unsigned alpha) {
    return premultipliedChannel(colour, alpha);
}
uint8_t unpremultiplyOne(unsigned colour, unsigned alpha) {
    return straightChannel(colour, alpha);
}

}  // namespace

void premultiplyFlipped(const uint8_t* source, uint8_t* target, uint32_t width, uint32_t height) {
    convertFlipped<premultiplyOne>(source, target, width, height);
}

void unpremultiplyFlipped(const uint8_t* source, uint8_t* target, uint32_t width, uint32_t height) {
    convertFlipped<unpremultiplyOne>(source, target, width, height);
}

}  // namespace kx
