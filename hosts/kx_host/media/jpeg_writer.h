// JPEG files from RGBA pictures, encoded with libavcodec's MJPEG encoder: for pictures meant to
// be looked at (a contact sheet), where a PNG would be large.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_host/image.h"

namespace kx {

// The JPEG file's bytes for a premultiplied picture composited over black (rgb as it is, no
// alpha), rows top first: full-range 4:4:4 at a fine quantiser, so thin lines keep their
// colour. On failure returns false with a one-line reason in error.
bool encodeJpeg(const Image& picture, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace kx
