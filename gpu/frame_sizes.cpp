// Render scale, internal and field resolution.
#include "frame_sizes.h"

#include <algorithm>
#include <cmath>

namespace kx {

int roundHalfAway(float value) {
    return static_cast<int>(std::lround(value));
}

float renderScale(std::optional<float> renderScaleParam, int hostWidth, int hostHeight) {
    if (renderScaleParam) {
        switch (roundHalfAway(*renderScaleParam)) {
            case 1:
                return 1.0f;
            case 2:
                return 0.75f;
            case 3:
                return 0.5f;
            default:
                break;
        }
    }
    const double pixels = static_cast<double>(hostWidth) * static_cast<double>(hostHeight);
    if (pixels <= 1.0) return 1.0f;
    const double s = std::sqrt(kAutoScalePixels / pixels);
    return s < 0.92 ? static_cast<float>(s) : 1.0f;
}

Size internalResolution(int hostWidth, int hostHeight, float scale) {
    return {std::max(kMinInternalSize, static_cast<int>(std::lroundf(hostWidth * scale))),
            std::max(kMinInternalSize, static_cast<int>(std::lroundf(hostHeight * scale)))};
}

Size fitPixelBudget(Size size, double maxPixels, int minSide) {
    int w = std::max(minSide, size.width);
    int h = std::max(minSide, size.height);
    const double r = static_cast<double>(w) * static_cast<double>(h) / maxPixels;
    if (r > 1.0) {
        const double root = std::sqrt(r);
        w = std::max(minSide, static_cast<int>(w / root));
        h = std::max(minSide, static_cast<int>(h / root));
    }
    return {w, h};
}

Size fieldResolution(int storedWidth, int storedHeight, int maxTextureSize) {
    const double w = std::max(storedWidth, 1);
    const double h = std::max(storedHeight, 1);
    int cap = kMaxFieldHeight;
    if (maxTextureSize > 0) cap = std::min(cap, maxTextureSize - 2 * kFieldTermsMargin);
    // Capped before rounding, so that no aspect overflows the rounding's integer type.
    const double fh = std::min(kFieldWidth * h / w, static_cast<double>(cap));
    return {kFieldWidth, std::max(kMinFieldHeight, static_cast<int>(std::lround(fh)))};
}

}  // namespace kx
