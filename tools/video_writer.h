// Encodes RGBA pictures into a video file: H.264 (libx264) in yuv420p, or MPEG-4 part 2 when
// the FFmpeg build has no H.264 encoder. The container follows the file name: .mp4, .mov, .mkv.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image.h"

namespace kx {

struct VideoSettings {
    std::string path;
    uint32_t width = 0, height = 0;
    Rational frameRate{30, 1};
    int crf = 20;
};

class VideoWriter {
public:
    VideoWriter();
    // A file that was opened and not finished is closed and removed: no half-written video.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Creates the file and writes its header; fails when the file cannot be written.
    bool open(const VideoSettings& settings);
    // One picture, rows top first, premultiplied: it is written composited over black, which
    // for premultiplied colour is rgb as it is.
    bool write(const Image& picture);
    // Drains the encoder and writes the trailer.
    bool finish();

    const std::string& error() const { return error_; }
    // Set when something was changed to make the video writable (encoder fallback, odd size).
    const std::string& warning() const { return warning_; }
    const std::string& encoderName() const { return encoderName_; }
    int64_t framesWritten() const { return framesWritten_; }

private:
    struct State;
    bool drain(bool flushing);
    void discard();

    std::unique_ptr<State> state_;
    std::string path_;
    std::string error_;
    std::string warning_;
    std::string encoderName_;
    int64_t framesWritten_ = 0;
};

}  // namespace kx
