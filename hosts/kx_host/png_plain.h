// PNG files written without any library, for the host builds that have no FFmpeg (Windows):
// 8-bit RGB or RGBA, no filtering, image data in stored (uncompressed) deflate blocks. Every PNG
// reader reads them; they are about as large as the raw pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_host/image.h"

namespace kx {

// The whole file. Rows top first. withAlpha false drops alpha: for a premultiplied picture that
// is the picture composited over black.
std::vector<uint8_t> encodePlainPng(const Image& picture, bool withAlpha);

// Path in UTF-8. On failure returns false with a one-line reason in error.
bool writePlainPng(const std::string& path, const Image& picture, bool withAlpha,
                   std::string& error);

}  // namespace kx
