// Contact sheet picking, thumbnails and composition.
#include "kx_host/contact_sheet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "kx_host/media/av_helpers.h"

namespace kx {

namespace {
// Collects thumbnails while frames go by and lays them out as one grid picture. The constructor
// fixes which frames to show from the expected count, offer() fills those cells, finish() settles
// the end and compose() draws the sheet. An index at or past the expected count switches for good
// to a second mode, which keeps a thinned list of thumbnails and chooses the cells in finish().
// Frames must therefore be offered in rising order, and finish() must come before compose().
constexpr uint8_t kBackground = 24;  // dark grey between the thumbnails
}

ContactSheet::ContactSheet(uint32_t columns, uint32_t rows, int64_t expectedFrames,
                           uint32_t frameWidth, uint32_t frameHeight)
    : columns_(std::max(columns, 1u)),
      rows_(std::max(rows, 1u)),
      maxRows_(rows_),
      expected_(std::max<int64_t>(expectedFrames, 1)) {
    thumbWidth_ = std::max(1u, std::min(frameWidth, kMaxThumbWidth));
    // Keeps the frame's proportions, with at least one pixel: 1920x1080 becomes 320x180.
    thumbHeight_ = std::max<uint32_t>(
        1, uint32_t(std::lround(double(thumbWidth_) * frameHeight / std::max(frameWidth, 1u))));
    picks_ = pickFrames(expected_, columns_ * rows_);
    thumbs_.resize(picks_.size());
    // Rounds up to the rows in use: 6 picks in 4 columns need (6 + 3) / 4 = 2 rows. maxRows_ keeps
    // the number asked for, as spreadGrown may need more rows again.
    rows_ = std::min<uint32_t>(rows_, uint32_t((picks_.size() + columns_ - 1) / columns_));
}

// Spreads the cells evenly with both ends included: 100 frames in 4 cells give 0, 33, 66 and 99.
// With more frames than cells the step is above 1, so the rounded picks rise without duplicates,
// which the binary search in offer() relies on. A single cell shows frame 0 when there are more
// frames.
std::vector<int64_t> ContactSheet::pickFrames(int64_t frameCount, uint32_t cells) {
    std::vector<int64_t> picks;
    if (frameCount <= 0 || cells == 0) return picks;
    if (frameCount <= int64_t(cells)) {
        for (int64_t i = 0; i < frameCount; ++i) picks.push_back(i);
        return picks;
    }
    if (cells == 1) return {0};
    for (uint32_t k = 0; k < cells; ++k)
        picks.push_back(std::llround(double(k) * double(frameCount - 1) / double(cells - 1)));
    return picks;
}

void ContactSheet::offer(int64_t index, const Image& frame) {
    if (growing_ || index >= expected_) return keepGrowing(index, frame);
    const auto it = std::lower_bound(picks_.begin(), picks_.end(), index);
    if (it == picks_.end() || *it != index) return;
    thumbs_[size_t(it - picks_.begin())] = scaleDown(frame, thumbWidth_, thumbHeight_);
}

void ContactSheet::keepGrowing(int64_t index, const Image& frame) {
    const size_t cells = size_t(columns_) * maxRows_;
    if (!growing_) {
        // What the expected frames gave: the picks, about one cell's spacing apart.
        growing_ = true;
        // Moves the filled thumbnails out of thumbs_; spreadGrown rebuilds both lists later.
        for (size_t k = 0; k < picks_.size(); ++k)
            if (thumbs_[k].valid()) kept_.emplace_back(picks_[k], std::move(thumbs_[k]));
        // The spacing of the original picks, rounded down: 100 expected frames in 4 cells give 99
        // / 3 = 33.
        stride_ =
            cells > 1 ? std::max<int64_t>(1, (expected_ - 1) / int64_t(cells - 1)) : expected_;
    }
    // With a stride of 33 and frame 99 kept last, the next one kept is 132.
    if (!kept_.empty() && index - kept_.back().first < stride_) return;
    kept_.emplace_back(index, scaleDown(frame, thumbWidth_, thumbHeight_));
    if (kept_.size() <= 2 * cells) return;
    size_t n = 0;
    // Keeps the even positions, frame 0 of the list among them. With 4 cells the ninth entry
    // triggers this, 5 remain and a stride of 33 becomes 66, so memory stays bounded however long
    // the render runs.
    for (size_t i = 0; i < kept_.size(); i += 2, ++n)
        if (i != n) kept_[n] = std::move(kept_[i]);
    kept_.resize(n);
    stride_ *= 2;
}

// The cells chosen from what was kept: for each cell the kept frame nearest its even place
// between the first frame and the last, each frame once, in order.
void ContactSheet::spreadGrown(int64_t lastIndex, const Image& lastFrame) {
    // The last frame may lie closer than the stride, so it is added here unless it was the last
    // one kept.
    if ((kept_.empty() || kept_.back().first != lastIndex) && lastFrame.valid())
        kept_.emplace_back(lastIndex, scaleDown(lastFrame, thumbWidth_, thumbHeight_));
    const size_t cells = std::min(size_t(columns_) * maxRows_, kept_.size());
    picks_.clear();
    thumbs_.clear();
    size_t next = 0;  // the first kept frame still free
    for (size_t k = 0; k < cells; ++k) {
        const double place = cells > 1 ? double(k) * double(lastIndex) / double(cells - 1) : 0;
        size_t best = next;
        // Leave one kept frame for each cell still to come.
        const size_t last = kept_.size() - (cells - k);
        // A tie goes to the later frame. With 0, 33, 66, 99, 132 and 140 kept and 4 cells, the
        // places are 0, 46.7, 93.3 and 140, and the picks become 0, 33, 99 and 140.
        while (best < last && std::fabs(double(kept_[best + 1].first) - place) <=
                                  std::fabs(double(kept_[best].first) - place))
            ++best;
        picks_.push_back(kept_[best].first);
        thumbs_.push_back(std::move(kept_[best].second));
        next = best + 1;
    }
    kept_.clear();
    rows_ = std::min<uint32_t>(maxRows_, uint32_t((picks_.size() + columns_ - 1) / columns_));
}

void ContactSheet::finish(int64_t lastIndex, const Image& lastFrame) {
    if (growing_) return spreadGrown(lastIndex, lastFrame);
    // A filled last cell means the render reached its last pick, so nothing is left to do.
    if (thumbs_.empty() || thumbs_.back().valid() || !lastFrame.valid()) return;
    for (size_t k = 0; k < thumbs_.size(); ++k)
        if (picks_[k] == lastIndex && thumbs_[k].valid()) return;  // already shown
    for (size_t k = 0; k < thumbs_.size(); ++k) {
        // With picks 0, 33, 66 and 99 and a render that ended at 50, the cell for 66 shows frame
        // 50 and the one for 99 stays background.
        if (!thumbs_[k].valid() && picks_[k] > lastIndex) {
            picks_[k] = lastIndex;
            thumbs_[k] = scaleDown(lastFrame, thumbWidth_, thumbHeight_);
            return;
        }
    }
}

uint32_t ContactSheet::sheetWidth() const {
    return columns_ * thumbWidth_ + (columns_ + 1) * kGapPixels;
}

// finish() can change rows_, so a height read before it may differ from the composed sheet's.
uint32_t ContactSheet::sheetHeight() const {
    return rows_ * thumbHeight_ + (rows_ + 1) * kGapPixels;
}

Image ContactSheet::compose() const {
    Image sheet(sheetWidth(), sheetHeight());
    for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = kBackground;
        sheet.rgba[i + 3] = 255;
    }
    for (size_t k = 0; k < thumbs_.size(); ++k) {
        const Image& thumb = thumbs_[k];
        if (!thumb.valid()) continue;
        // Cell 5 of 4 columns with 320x180 thumbnails is column 1, row 1, so it starts at x = 4 +
        // 324 = 328 and y = 4 + 184 = 188.
        const uint32_t x0 = kGapPixels + uint32_t(k % columns_) * (thumbWidth_ + kGapPixels);
        const uint32_t y0 = kGapPixels + uint32_t(k / columns_) * (thumbHeight_ + kGapPixels);
        if (y0 + thumbHeight_ > sheet.height) break;
        for (uint32_t y = 0; y < thumbHeight_; ++y) {
            uint8_t* dst = sheet.row(y0 + y) + size_t(x0) * 4;
            const uint8_t* src = thumb.row(y);
            for (uint32_t x = 0; x < thumbWidth_; ++x) {
                // Premultiplied over black: rgb as it is, opaque.
                std::memcpy(dst + x * 4, src + x * 4, 3);
                dst[x * 4 + 3] = 255;
            }
        }
    }
    return sheet;
}

SheetFormat sheetFormatFor(const std::string& path) {
    // Searching for separators too keeps a dot in a folder name from counting: "out.d/sheet" stops
    // at the slash and is Unknown.
    const size_t dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.') return SheetFormat::Unknown;
    std::string extension;
    for (char c : path.substr(dot + 1))
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") return SheetFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return SheetFormat::Jpeg;
    return SheetFormat::Unknown;
}

Image scaleDown(const Image& picture, uint32_t width, uint32_t height) {
    Image out(width, height);
    // An invalid picture gives an untouched image of the asked size, while a scaler that cannot be
    // made gives a default Image.
    if (!picture.valid()) return out;
    av::SwsPtr sws(sws_getContext(int(picture.width), int(picture.height), AV_PIX_FMT_RGBA,
                                  int(width), int(height), AV_PIX_FMT_RGBA,
                                  SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!sws) return Image();
    const uint8_t* src[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    // Rows are tightly packed at 4 bytes per pixel, in both source and result.
    const int srcStride[4] = {int(picture.width) * 4, 0, 0, 0};
    uint8_t* dst[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(width) * 4, 0, 0, 0};
    sws_scale(sws.get(), src, srcStride, 0, int(picture.height), dst, dstStride);
    return out;
}

}  // namespace kx
