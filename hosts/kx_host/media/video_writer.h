// Encodes RGBA pictures into a video file: H.264 (libx264) in yuv420p, or MPEG-4 part 2 when
// the FFmpeg build has no H.264 encoder; with the alpha channel kept, ProRes 4444 or QuickTime
// Animation in .mov and FFV1 in .mkv. The container follows the file name: .mp4, .mov, .mkv.
// Every picture keeps the time it is given, and the clip's audio can go along.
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
    Rational frameRate{30, 1};  // the average rate, as the container states it
    int crf = 20;
    Rational timeBase{0, 1};       // unit of the times given to write(); 0/1: one frame
    Rational sampleAspect{0, 1};   // 0/1: square pixels
    bool keepAlpha = false;        // .mov and .mkv only
    std::string audioInput{};      // a file whose audio goes along; empty: none
    std::string audioFormat{};     // the demuxer that file was checked with
    double audioStartSeconds = 0;  // where the first picture is in that file
    // The input's colour tags (AVColorPrimaries, AVColorTransferCharacteristic) when it is HDR
    // or wide-gamut: the code values pass through, so the video says the same, with the BT.2020
    // matrix. 0: the usual BT.709 (HD) or BT.601 tags.
    int colourPrimaries = 0, colourTransfer = 0;
};

// Whether the file name says .mp4, .m4v, .mov or .mkv (any case).
bool knownVideoContainer(const std::string& path);
// Whether the video at `path` can keep alpha (its container): empty, or one line why not.
std::string alphaRefusal(const std::string& path);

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
    // One picture, rows top first, premultiplied, at time `pts` (in the time base; times must
    // rise) shown for `duration` (0: until the next). Without alpha it is written composited
    // over black, which for premultiplied colour is rgb as it is.
    bool write(const Image& picture, int64_t pts, int64_t duration = 0);
    // The next picture one frame after the last.
    bool write(const Image& picture) { return write(picture, nextPts_, 1); }
    // Drains the encoder and writes the trailer: the temporary file is complete. endPts (in the
    // time base) is where the clip ends, so that the last picture shows for as long as it did;
    // -1: unknown, one frame at the rate.
    bool finish(int64_t endPts = -1);
    // Renames the finished video over the target path.
    bool commit();

    const std::string& error() const { return error_; }
    // Set when something was changed to make the video writable (encoder fallback, odd size).
    const std::string& warning() const { return warning_; }
    const std::string& encoderName() const { return encoderName_; }
    // What became of the clip's audio ("aac 48000 Hz stereo, copied"); empty when none.
    std::string audioSummary() const;
    // Which audio stream went along when the input has several; empty otherwise.
    std::string audioNote() const;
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
    int64_t nextPts_ = 0;
};

}  // namespace kx
