// PNG files from RGBA pictures, encoded with libavcodec's PNG encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_host/image.h"

namespace kx {

enum class PngChannels {
    RgbOverBlack,  // premultiplied picture composited over black: rgb as it is, no alpha
    Rgba,          // the four channels as given
};

// The PNG file's bytes for a picture, rows top first. On failure returns false with a one-line
// reason in error.
bool encodePng(const Image& picture, PngChannels channels, std::vector<uint8_t>& bytes,
               std::string& error);

// Encodes and writes the file all or nothing: under a temporary name beside `path`, renamed over
// it once complete. A write error names its cause and leaves no truncated file.
bool writePng(const std::string& path, const Image& picture, PngChannels channels,
              std::string& error);

}  // namespace kx
