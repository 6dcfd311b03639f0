// A contact sheet: a grid of thumbnails of evenly spaced frames of a render, composed as one
// picture (rows top first, opaque).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kx_host/image.h"

namespace kx {

class ContactSheet {
public:
    static constexpr uint32_t kGapPixels = 4;
    static constexpr uint32_t kMaxThumbWidth = 320;

    // expectedFrames: how many frames the render will give (an estimate is fine; finish()
    // covers a render that ends early, and one that goes on past it, as a clip still being
    // written does). Only as many rows as the picked frames fill are kept.
    ContactSheet(uint32_t columns, uint32_t rows, int64_t expectedFrames, uint32_t frameWidth,
                 uint32_t frameHeight);

    // The frames to show: the first, the last and evenly spaced ones between, in order.
    static std::vector<int64_t> pickFrames(int64_t frameCount, uint32_t cells);

    // Keeps a thumbnail of the frame when it is one of the picked ones. Rows top first,
    // premultiplied (shown over black).
    void offer(int64_t index, const Image& frame);
    // A render that stopped before the last picked frame: the last frame it made takes the
    // next empty cell. One that went on past the expected frames: the cells are spread again
    // over every frame it made, the last one in the last cell.
    void finish(int64_t lastIndex, const Image& lastFrame);

    uint32_t thumbWidth() const { return thumbWidth_; }
    uint32_t thumbHeight() const { return thumbHeight_; }
    uint32_t sheetWidth() const;
    uint32_t sheetHeight() const;
    Image compose() const;

private:
    void keepGrowing(int64_t index, const Image& frame);
    void spreadGrown(int64_t lastIndex, const Image& lastFrame);

    uint32_t columns_, rows_;
    uint32_t maxRows_;  // as asked for
    uint32_t thumbWidth_, thumbHeight_;
    int64_t expected_;
    std::vector<int64_t> picks_;
    std::vector<Image> thumbs_;  // one per pick; empty until filled
    // Past the expected frames: thumbnails of frames at least `stride_` apart, thinned to every
    // other one (the stride doubled) whenever they pass twice the cells; the cells are chosen
    // from them at the end.
    bool growing_ = false;
    int64_t stride_ = 1;
    std::vector<std::pair<int64_t, Image>> kept_;
};

// The file format of a contact sheet, by its name's extension in any case: .png, or .jpg and
// .jpeg. Unknown for any other name, which the render refuses with the choices.
enum class SheetFormat { Unknown, Png, Jpeg };
SheetFormat sheetFormatFor(const std::string& path);

// Area-averaged downscale of an RGBA picture (rows top first).
Image scaleDown(const Image& picture, uint32_t width, uint32_t height);

}  // namespace kx
