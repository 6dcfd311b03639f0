// Encodes RGBA pictures into a video file: H.264 (libx264) in yuv420p, or MPEG-4 part 2 when
// the FFmpeg build has no H.264 encoder. The container follows the file name: .mp4, .mov, .mkv.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kx_host/image.h"
#include "kx_host/staged_file.h"

namespace kx {

struct VideoSettings {
    std::string path;
    uint32_t width = 0, height = 0;
    Rational frameRate{30, 1};
    int crf = 20;
};

// The video is written under a temporary name beside the target path and only commit() puts it
// there: a file already at the path survives a render that fails, and no half-written video is
// ever left at it.
class VideoWriter {
public:
    VideoWriter();
    // A video that was opened and not committed is closed and its temporary file removed.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Creates the temporary file and writes its header; fails when the file cannot be written.
    bool open(const VideoSettings& settings);
    // One picture, rows top first, premultiplied: it is written composited over black, which
    // for premultiplied colour is rgb as it is.
    bool write(const Image& picture);
    // Drains the encoder and writes the trailer: the temporary file is complete.
    bool finish();
    // Renames the finished video over the target path.
    bool commit();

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
    StagedFile file_;
    std::string path_;
    std::string error_;
    std::string warning_;
    std::string encoderName_;
    int64_t framesWritten_ = 0;
};

}  // namespace kx
