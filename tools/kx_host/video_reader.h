// Decodes a clip into RGBA pictures with their clip times: a video file, an image sequence
// given as a printf pattern (frames/%04d.png, through FFmpeg's image2 demuxer) or a folder of
// images in natural name order. Every picture comes out at the size of the first one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kx_host/image.h"

namespace kx {

struct DecodedFrame {
    Image image;  // straight RGBA as decoded, alpha 255 for opaque sources, rows top first
    bool hasAlpha = false;  // the source format carries alpha
    double seconds = 0;     // clip time, the first frame at 0
    int64_t index = 0;      // 0-based
};

enum class InputKind { Video, Pattern, Folder };

class VideoReader {
public:
    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Opens the input and decodes its first picture (so a file that cannot be decoded fails
    // here). sequenceFps is the frame rate given to image sequences.
    bool open(const std::string& input, double sequenceFps);
    // The next picture; false at the end, or on failure with error() set.
    bool next(DecodedFrame& frame);

    InputKind kind() const { return kind_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    Rational frameRate() const { return frameRate_; }
    // The frame count the container states or implies; -1 when unknown.
    int64_t frameCount() const { return frameCount_; }
    const std::string& codecName() const { return codecName_; }
    const std::string& error() const { return error_; }

private:
    class Source;
    bool openSource(const std::string& path, bool pattern, double sequenceFps);
    bool decodeNext(DecodedFrame& frame);

    std::unique_ptr<Source> source_;
    std::vector<std::string> files_;  // folder mode
    size_t nextFile_ = 0;
    InputKind kind_ = InputKind::Video;
    std::string input_;
    double sequenceFps_ = 30;
    uint32_t width_ = 0, height_ = 0;
    Rational frameRate_;
    int64_t frameCount_ = -1;
    int64_t nextIndex_ = 0;
    int64_t firstTimestamp_ = 0;
    double lastSeconds_ = 0;
    bool havePending_ = false;
    DecodedFrame pending_;
    std::string codecName_;
    std::string error_;
};

// Image files of a folder (by extension, any case), in natural order: digit runs compare by
// value, so frame2.png comes before frame10.png.
std::vector<std::string> listImageFiles(const std::string& folder);
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace kx
