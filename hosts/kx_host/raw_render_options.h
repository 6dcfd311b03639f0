// The render mode of the host built without FFmpeg (the Windows kx_host.exe):
//   kx_host render <plugin> --synthetic [options]
//   kx_host render <plugin> <frames.rgba> --input-size WxH [options]
// parsed into plain data. Input and output pictures are raw RGBA or PNG.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "kx_host/render_options.h"

namespace kx {

struct RawRenderOptions : SharedRenderOptions {
    bool synthetic = false;  // --synthetic: the built-in clip (synthetic_clip.h)
    std::string inputPath;   // raw RGBA frames back to back, rows top first, premultiplied
    uint32_t inputWidth = 0, inputHeight = 0;  // --input-size; the synthetic clip: --size
    std::string rawPath;                       // -o: every output frame, raw RGBA
    std::string lastFramePath;                 // --last-frame: the final frame, .png or raw
    // fps: the raw frames' rate; maxFrames -1: all (the synthetic clip: 60, or N when given)
};

// Parses the arguments that follow the word "render".
ParseResult parseRawRenderArguments(const std::vector<std::string>& args,
                                    RawRenderOptions& options);
void printRawRenderUsage(std::ostream& out);

// True when the path ends in ".png" (any case): such outputs are written as PNG.
bool isPngPath(const std::string& path);

}  // namespace kx
