// PNG files from RGBA pictures, encoded with libavcodec's PNG encoder.
#pragma once

#include <string>

#include "image.h"

namespace kx {

enum class PngChannels {
    RgbOverBlack,  // premultiplied picture composited over black: rgb as it is, no alpha
    Rgba,          // the four channels as given
};

// Rows top first. On failure returns false with a one-line reason in error.
bool writePng(const std::string& path, const Image& picture, PngChannels channels,
              std::string& error);

}  // namespace kx
