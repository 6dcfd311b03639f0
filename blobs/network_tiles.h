// NetworkTiles: which blobs' dots and outlines, and which links, may touch each tile of the
// output, worked out once a frame from the blob list. The main program reads its tile's words
// and draws only those, so a pixel skips every term of the network that cannot reach its tile.
//
// Each tile holds eight 32-bit words of what to SKIP. Word w holds the link row of blob 2w in its
// low half and of blob 2w + 1 in its high half: bit j of blob i's row (j > i) when the link between
// blobs i and j cannot touch the tile. The rows' unused bits hold two summaries in word 7: blob 15
// has no later partner, so its half holds the marks (bit 16 + i when blob i's dot and outline
// cannot touch the tile), and blob 14's row uses only bit 15, so its bits 0..14 say which rows
// keep no link at all (bit i when every link in blob i's row is skipped). Words of 0 skip nothing,
// so a tile the program cannot read (or a table that was never filled) draws as the full network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {

struct NetworkTileInput {
    int width = 0;  // the main pass's resolution uniform, in pixels
    int height = 0;
    float line = 1.2f;             // "Line"
    float box = 0.5f;              // "Box"
    float linkDist = 0.45f;        // "Link_Dist"
    const float* boxes = nullptr;  // count x (x0, y0, x1, y1) in uv, as blobBox
    int count = 0;
};

// The grid has about one tile per kTilePixels x kTilePixels pixels; neither side is ever a power
// of two (one tile more where it would be). A software renderer makes the program's machine code
// for the kind of size each texture has, power of two or not, and the warm-up draws of the main
// program use a table whose sides are not: so a frame's table never asks for new code.
struct NetworkTiles {
    static constexpr int kTilePixels = 16;
    static constexpr int kWords = 8;
    int columns = 0;
    int rows = 0;
    std::vector<uint32_t> skip;  // columns x rows tiles of kWords words, row 0 at the bottom

    // Where the bits of blob i's mark and of the link between blobs i < j lie in a tile's words.
    static constexpr int summaryWord() { return 7; }
    static constexpr uint32_t markBit(int i) { return 1u << (16 + i); }
    static constexpr uint32_t rowBit(int i) { return 1u << i; }
    static constexpr int linkWord(int i) { return i / 2; }
    static constexpr uint32_t linkBit(int i, int j) { return 1u << (16 * (i % 2) + j); }
    // Tile (c, r)'s words.
    const uint32_t* tile(int c, int r) const { return &skip[(size_t(r) * columns + c) * kWords]; }

    // Fills the table for one frame; a frame without pixels or blobs gives a 3 x 3 table of zeros.
    void compute(const NetworkTileInput& in);
};

}  // namespace kx
