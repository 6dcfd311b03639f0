// The whole-clip tests' clips.
#include "test_clips.h"

#include <gtest/gtest.h>

#include "kx_host/media/video_reader.h"
#include "kx_host/synthetic_clip.h"

namespace kx::test {

namespace {

// Works on its own copy of the picture, because flipRows turns it in place to put row 0 at the
// bottom. Bytes become 0 to 1: 255 gives 1.0, 51 gives 0.2.
std::vector<float> toFloats(kx::Image image) {
    kx::flipRows(image);
    std::vector<float> rgba(image.rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = image.rgba[i] / 255.0f;
    return rgba;
}

Clip builtInClip() {
    Clip clip{
        "built-in", int(kx::kSyntheticWidth), int(kx::kSyntheticHeight), kx::kSyntheticFps, {}};
    for (int i = 0; i < kClipFrames; ++i)
        clip.frames.push_back(
            toFloats(kx::syntheticFrame(kx::kSyntheticWidth, kx::kSyntheticHeight, i)));
    return clip;
}

// 120 frames of vtest.avi (OpenCV's sample clip, people walking), at 320 x 240.
Clip walkersClip() {
    Clip clip{"walkers", 0, 0, 30.0, {}};
    kx::VideoReader reader;
    if (!reader.open(KX_TEST_DATA_DIR "/walkers_320x240.mp4", 30.0)) {
        ADD_FAILURE() << "cannot open the walkers clip: " << reader.error();
        // The clip goes back with no frames and a size of 0 x 0.
        return clip;
    }
    clip.width = int(reader.width());
    clip.height = int(reader.height());
    clip.fps = reader.frameRate().value() > 0 ? reader.frameRate().value() : 10.0;
    kx::DecodedFrame frame;
    // The count is tested before the read, so nothing past the last wanted frame is decoded.
    while (int(clip.frames.size()) < kClipFrames && reader.next(frame))
        clip.frames.push_back(toFloats(frame.image));
    EXPECT_EQ(int(clip.frames.size()), kClipFrames) << reader.error();
    return clip;
}

}  // namespace

// The first call builds both clips, whichever is named, and they last until the process ends, so
// the reference stays valid. Any name other than "built-in" gives the walkers.
const Clip& clipNamed(const std::string& name) {
    static const Clip builtIn = builtInClip();
    static const Clip walkers = walkersClip();
    return name == "built-in" ? builtIn : walkers;
}

}  // namespace kx::test
