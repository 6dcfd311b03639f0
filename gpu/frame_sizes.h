// The sizes a frame works at: the render scale and internal resolution of the main pass, and
// the fixed-width field resolution of the analysis passes.
#pragma once

#include <optional>

namespace kx {

constexpr int kFieldWidth = 480;
constexpr int kMinInternalSize = 16;
constexpr int kMinFieldHeight = 16;
// A tall output (an LED pillar of 32 x 1100) would otherwise ask for a field thousands of rows
// tall. Fields are sampled in picture uv, so a capped field is only coarser vertically.
constexpr int kMaxFieldHeight = 1920;
// The physics terms target is the field widened by this many texels on every side: the field
// height is capped so that the terms target too fits the context's texture size limit.
constexpr int kFieldTermsMargin = 3;
// "Auto" keeps the internal picture at or below this many pixels (3840 x 2160).
constexpr double kAutoScalePixels = 8294400.0;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

// The "Render_Scale" option (absent: Auto) for a host viewport: 1.0, 0.75, 0.5, or the
// automatic scale, which stays 1.0 up to about 9.8 million pixels.
float renderScale(std::optional<float> renderScaleParam, int hostWidth, int hostHeight);
// Host size times the scale, rounded half away from zero, at least 16 per axis.
Size internalResolution(int hostWidth, int hostHeight, float scale);
// 480 x fh for the stored viewport; both axes count at least 1. fh is at most kMaxFieldHeight
// and, when maxTextureSize is positive (the context's GL_MAX_TEXTURE_SIZE), at most that less
// 2 x kFieldTermsMargin (never below the minimum of 16).
Size fieldResolution(int storedWidth, int storedHeight, int maxTextureSize = 0);

// `size` with both sides kept at least minSide, then, when it holds more than maxPixels, both
// divided by one factor (truncated, still at least minSide) so that it fits.
Size fitPixelBudget(Size size, double maxPixels, int minSide);

// Rounds to the nearest integer, halves away from zero.
int roundHalfAway(float value);

}  // namespace kx
