// NetworkTiles: which blobs' dots and outlines, and which blobs' links, may touch each tile of
// the output, worked out once a frame from the blob list. The main program reads its tile's
// masks and runs its per-pixel tests only over those blobs, so a pixel skips the network's
// loops where nothing of the network can reach it.
//
// Each tile holds one 32-bit word of blobs to SKIP: bit i (0..15) when blob i's dot and outline
// cannot touch the tile, bit 16 + i when no link of blob i can. A word of 0 skips nothing, so a
// tile the program cannot read (or a table that was never filled) draws as the full network.
#pragma once

#include <cstdint>
#include <vector>

namespace kx {

struct NetworkTileInput {
    int width = 0;   // the main pass's resolution uniform, in pixels
    int height = 0;
    float line = 1.2f;      // "Line"
    float box = 0.5f;       // "Box"
    float linkDist = 0.45f; // "Link_Dist"
    const float* boxes = nullptr;  // count x (x0, y0, x1, y1) in uv, as blobBox
    int count = 0;
};

// The grid has about one tile per kTilePixels x kTilePixels pixels; neither side is ever a power
// of two (one tile more where it would be). A software renderer makes the program's machine code
// for the kind of size each texture has, power of two or not, and the warm-up draws of the main
// program use a table whose sides are not: so a frame's table never asks for new code.
struct NetworkTiles {
    static constexpr int kTilePixels = 16;
    int columns = 0;
    int rows = 0;
    std::vector<uint32_t> skip;  // columns x rows, row 0 at the bottom

    // Fills the table for one frame; a frame without pixels or blobs gives a 3 x 3 table of zeros.
    void compute(const NetworkTileInput& in);
};

}  // namespace kx
