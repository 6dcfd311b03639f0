// Decodes a clip into RGBA pictures with their clip times: a video file, an image sequence
// given as a printf pattern (frames/%04d.png, from its lowest number or a given one) or a folder
// of images in natural name order. Pictures come out upright: a video's turned as its display
// matrix says, each photo of a sequence as its own display matrix or EXIF orientation says; a
// sequence's pictures of another size than the first (as shown) are fitted inside it without
// stretching, with a warning. A single image file is a sequence of one picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kx_host/image.h"
#include "kx_host/media/image_sequence.h"
#include "kx_host/media/orientation.h"

namespace kx {

struct DecodedFrame {
    Image image;  // straight RGBA as decoded, alpha 255 for opaque sources, rows top first
    bool hasAlpha = false;  // the source format carries alpha
    double seconds = 0;     // clip time, the first frame at 0
    int64_t pts = 0;        // the same time in the reader's timeBase(), the first frame at 0
    int64_t duration = 0;   // how long the picture is shown, in timeBase(); 0 when unknown
    int64_t index = 0;      // 0-based
};

// Still: a single image file, read as a sequence of one picture.
enum class InputKind { Video, Pattern, Folder, Still };

class VideoReader {
public:
    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Opens the input and decodes its first picture (so a file that cannot be decoded fails
    // here). sequenceFps is the frame rate given to image sequences; startNumber the first
    // number of a printf pattern (-1: the lowest there is).
    bool open(const std::string& input, double sequenceFps, int64_t startNumber = -1);
    // The next picture; false at the end, or on failure with error() set.
    bool next(DecodedFrame& frame);

    InputKind kind() const { return kind_; }
    // The picture as shown (after the display matrix's turn).
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    Rational frameRate() const { return frameRate_; }
    // The unit of DecodedFrame::pts: the video stream's, or one frame of an image sequence.
    Rational timeBase() const { return timeBase_; }
    // The shown picture's sample aspect ratio; 0/1 when the clip does not say.
    Rational sampleAspect() const { return sampleAspect_; }
    // How a video or a single image is turned upright (as its first picture says). Identity for
    // folders and patterns, whose pictures are each turned as they say.
    const Orientation& orientation() const { return orientation_; }
    // An HDR or wide-gamut video's colour tags (AVColorPrimaries, AVColorTransferCharacteristic):
    // its code values reach the output unchanged, so the output is tagged the same. 0 otherwise.
    int colourPrimaries() const { return colourPrimaries_; }
    int colourTransfer() const { return colourTransfer_; }
    // The first picture's time in the video file, in seconds (0 for image sequences): where the
    // clip's other streams line up with it.
    double startSeconds() const { return startSeconds_; }
    // Where the clip ends (the last picture's time plus how long it shows) in timeBase(), the
    // first picture at 0; -1 when the file does not say.
    int64_t endPts() const;
    // Things the caller should tell the user (a gap in a sequence, a picture of another size),
    // each once; taking them empties the list.
    std::vector<std::string> takeWarnings();
    // The frame count the container states, else the pictures a first pass over the packets
    // found, else one implied by the duration; -1 when unknown.
    int64_t frameCount() const { return frameCount_; }
    // The frame count the container announces: frameCount(), or more for a file whose packets
    // stop well before its stated length (cut short). -1 when unknown.
    int64_t announcedCount() const { return announced_; }
    const std::string& codecName() const { return codecName_; }
    // The demuxer a video file was opened with (its other streams are read with the same one).
    std::string formatName() const;
    const std::string& error() const { return error_; }

private:
    class Source;
    bool openSource(const std::string& path);
    bool decodeNext(DecodedFrame& frame);
    bool fitPicture(const std::string& path, const Orientation& turn, DecodedFrame& frame);
    void noteVideoLosses();

    std::unique_ptr<Source> source_;
    std::vector<SequenceFile> files_;  // image sequences: one picture a file
    size_t nextFile_ = 0;
    InputKind kind_ = InputKind::Video;
    std::string input_;
    double sequenceFps_ = 30;
    uint32_t width_ = 0, height_ = 0;
    Rational frameRate_;
    Rational timeBase_{1, 30};
    Rational sampleAspect_{0, 1};
    Orientation orientation_;
    double startSeconds_ = 0;
    int64_t sizeNotes_ = 0;  // pictures of another size seen so far
    int colourPrimaries_ = 0, colourTransfer_ = 0;
    std::vector<std::string> warnings_;
    int64_t frameCount_ = -1;
    int64_t announced_ = -1;
    int64_t packetEnd_ = 0;  // the last packet's end when counted by packets (set by open())
    int64_t nextIndex_ = 0;
    int64_t firstTimestamp_ = 0;
    double lastSeconds_ = 0;
    int64_t lastPts_ = 0;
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
