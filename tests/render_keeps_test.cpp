// What a render keeps of the clip: its audio, its orientation and pixel shape, each frame's time,
// an image sequence's numbering, and alpha. Inputs are made by the ffmpeg command, outputs are
// read with ffprobe and decoded again; clips are a few frames of 64x48 (llvmpipe is slow).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kx_host/image.h"
#include "kx_host/media/av_helpers.h"
#include "kx_host/media/png_writer.h"
#include "kx_host/media/video_reader.h"
#include "support/render_test_support.h"

namespace {

namespace fs = std::filesystem;
using kx::test::decodeAll;
using kx::test::ffmpeg;
using kx::test::fileText;
using kx::test::meanChannel;
using kx::test::probe;

// The effect mixed out and its body-riding displacement off: the picture passes through, so
// orientation, colour and alpha can be checked against the input.
const std::vector<std::string> kPassThrough = {"--param", "Mix=0", "--param", "Inertia=0"};

class RenderKeeps : public kx::test::RenderToolTest {
protected:
    std::vector<std::string> probeValues(const std::string& file, const std::string& entries,
                                         const std::string& streams = "") {
        return probe(file, entries, streams, dir);
    }
    std::string probeValue(const std::string& file, const std::string& entries,
                           const std::string& streams = "") {
        const auto values = probeValues(file, entries, streams);
        return values.empty() ? std::string() : values.front();
    }
    double probeNumber(const std::string& file, const std::string& entries,
                       const std::string& streams = "") {
        return std::atof(probeValue(file, entries, streams).c_str());
    }
    // Where a stream's packets start and end, in seconds (containers that state no stream
    // duration, such as Matroska, included).
    std::pair<double, double> span(const std::string& file, const std::string& stream) {
        const auto values = probeValues(file, "packet=pts_time,duration_time", stream);
        double start = 1e9, end = -1e9;
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
            const double pts = std::atof(values[i].c_str());
            start = std::min(start, pts);
            end = std::max(end, pts + std::atof(values[i + 1].c_str()));
        }
        return {start, end};
    }
    // Each video frame's time in seconds, in presentation order.
    std::vector<double> frameTimes(const std::string& file) {
        std::vector<double> times;
        for (const auto& v : probeValues(file, "frame=pts_time", "v:0"))
            if (v.find_first_not_of("0123456789.-") == std::string::npos)
                times.push_back(std::atof(v.c_str()));
        return times;
    }
};

// ---------------------------------------------------------------------------------------------
// Audio

TEST_F(RenderKeeps, AudioIsCopiedOrEncodedAndEndsWithTheVideo) {
    // 12 frames at 25 fps (0.48 s) with a tone: AAC in .mp4, PCM in .mov.
    for (const auto& [name, codec] :
         {std::pair{"aac.mp4", "aac"}, std::pair{"pcm.mov", "pcm_s16le"}})
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.48", "-f", "lavfi",
                "-i", "sine=frequency=440:duration=0.48", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                "-c:a", codec, "-shortest", path(name)},
               dir);
    struct Case {
        const char* what;
        std::string input, output;
        std::vector<std::string> flags;
        const char* codec;   // of the output's audio; empty: none
        const char* logged;  // what the render says about the audio
        double videoSeconds;
    };
    const Case cases[] = {
        {"AAC into .mp4 is copied",
         "aac.mp4",
         "copy.mp4",
         {},
         "aac",
         "aac 44100 Hz mono, copied",
         0.48},
        {"PCM into .mp4 is encoded as AAC",
         "pcm.mov",
         "encoded.mp4",
         {},
         "aac",
         "encoded as aac",
         0.48},
        {"PCM into .mkv is copied", "pcm.mov", "copy.mkv", {}, "pcm_s16le", "copied", 0.48},
        {"a render cut short cuts the sound",
         "aac.mp4",
         "cut.mp4",
         {"--frames", "5"},
         "aac",
         "copied",
         0.2},
        {"--no-audio leaves it out",
         "aac.mp4",
         "silent.mp4",
         {"--no-audio"},
         "",
         "left out (--no-audio)",
         0.48},
    };
    constexpr double kFrame = 1 / 25.0;
    for (const Case& c : cases) {
        std::vector<std::string> args = {path(c.input), "-o", path(c.output)};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        std::string log;
        ASSERT_EQ(render(args, &log), 0) << c.what << "\n" << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
        const auto [videoStart, videoEnd] = span(path(c.output), "v:0");
        EXPECT_NEAR(videoStart, 0, 1e-3) << c.what;
        EXPECT_NEAR(videoEnd, c.videoSeconds, 1e-3) << c.what;
        EXPECT_EQ(probeValue(path(c.output), "stream=codec_name", "a"), c.codec) << c.what;
        if (*c.codec == 0) continue;
        // In sync: the sound starts with the pictures and ends with them, within a frame.
        const auto [audioStart, audioEnd] = span(path(c.output), "a:0");
        EXPECT_NEAR(audioStart, videoStart, kFrame) << c.what;
        EXPECT_NEAR(audioEnd, videoEnd, kFrame) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Orientation and pixel shape

// The corner marked red in the upright picture.
bool redTopLeft(const kx::Image& picture) {
    const uint32_t w = picture.width, h = picture.height;
    return meanChannel(picture, 0, 0, 0, 8, 8) > 150 && meanChannel(picture, 1, 0, 0, 8, 8) < 90 &&
           meanChannel(picture, 0, w - 8, 0, w, 8) < 150 &&
           meanChannel(picture, 0, 0, h - 8, 8, h) < 150 &&
           meanChannel(picture, 0, w - 8, h - 8, w, h) < 150;
}

TEST_F(RenderKeeps, ARotatedClipIsRenderedUprightWithItsPixelShape) {
    // The upright picture: 48x64, a red corner at the top left.
    ffmpeg({"-f", "lavfi", "-i",
            "color=c=gray:size=48x64:rate=10,drawbox=x=0:y=0:w=16:h=16:color=red:t=fill",
            "-frames:v", "1", path("upright.png")},
           dir);
    struct Case {
        const char* rotate;  // the display matrix, as FFmpeg's "rotate" tag writes it
        const char* stored;  // how the pixels are stored so that players show them upright
        const char* sarIn;
        const char* sarOut;
        uint32_t width, height;
    };
    for (const Case& c : {Case{"90", "transpose=clock", "4/3", "3:4", 48, 64},
                          Case{"180", "hflip,vflip", "1/1", "1:1", 48, 64},
                          Case{"270", "transpose=cclock", "1/1", "1:1", 48, 64}}) {
        const std::string stored = path(std::string("stored") + c.rotate + ".mp4");
        const std::string clip = path(std::string("rot") + c.rotate + ".mp4");
        ffmpeg({"-loop", "1", "-i", path("upright.png"), "-t", "0.3", "-r", "10", "-vf",
                std::string(c.stored) + ",setsar=" + c.sarIn, "-c:v", "libx264", "-pix_fmt",
                "yuv420p", stored},
               dir);
        ffmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + c.rotate,
                clip},
               dir);
        // The premise: FFmpeg itself shows this clip upright.
        ffmpeg({"-i", clip, "-frames:v", "1", path("shown.png")}, dir);
        const auto shown = decodeAll(path("shown.png"));
        ASSERT_EQ(shown.size(), 1u);
        ASSERT_TRUE(redTopLeft(shown[0].image)) << "ffmpeg does not show rotate=" << c.rotate;

        const std::string out = path(std::string("out") + c.rotate + ".mp4");
        std::vector<std::string> args = {clip, "-o", out};
        args.insert(args.end(), kPassThrough.begin(), kPassThrough.end());
        std::string log;
        ASSERT_EQ(render(args, &log), 0) << log;
        const auto frames = decodeAll(out);
        ASSERT_EQ(frames.size(), 3u) << c.rotate;
        EXPECT_EQ(frames[0].image.width, c.width) << c.rotate;
        EXPECT_EQ(frames[0].image.height, c.height) << c.rotate;
        EXPECT_TRUE(redTopLeft(frames[0].image)) << "rotate=" << c.rotate << " not upright";
        EXPECT_EQ(probeValue(out, "stream=sample_aspect_ratio", "v:0"), c.sarOut) << c.rotate;
    }
}

TEST_F(RenderKeeps, AnAnamorphicClipKeepsItsShapeAtAnySize) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.2", "-vf", "setsar=4/3",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", path("wide.mp4")},
           dir);
    // At the clip's size the pixel shape is carried; at another size the picture keeps its
    // 16:9 shape on screen; square pixels stay square.
    ASSERT_EQ(render({path("wide.mp4"), "-o", path("same.mp4")}), 0);
    EXPECT_EQ(probeValue(path("same.mp4"), "stream=sample_aspect_ratio", "v:0"), "4:3");
    ASSERT_EQ(render({path("wide.mp4"), "-o", path("square.mp4"), "--size", "128x72"}), 0);
    EXPECT_EQ(probeValue(path("square.mp4"), "stream=sample_aspect_ratio", "v:0"), "1:1");
    EXPECT_EQ(probeValue(path("square.mp4"), "stream=display_aspect_ratio", "v:0"), "16:9");
}

// ---------------------------------------------------------------------------------------------
// Time

TEST_F(RenderKeeps, EveryFrameKeepsItsTimeAndTheVideoItsLength) {
    // Variable rates: frames at 100 ms steps with every third one 37 ms late, and a 25 fps clip
    // with six frames dropped.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-vf",
            "settb=1/1000,setpts=N*100+if(eq(mod(N\\,3)\\,1)\\,37\\,0)", "-fps_mode", "passthrough",
            "-enc_time_base:v", "1:1000", "-c:v", "libx264", path("jitter.mp4")},
           dir);
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.8", "-vf",
            "select='not(between(n\\,4\\,9))'", "-fps_mode", "passthrough", "-c:v", "libx264",
            path("dropped.mp4")},
           dir);
    for (const auto& [input, output] :
         {std::pair{"jitter.mp4", "jitter_out.mp4"}, std::pair{"jitter.mp4", "jitter_out.mkv"},
          std::pair{"dropped.mp4", "dropped_out.mp4"}}) {
        const std::vector<double> times = frameTimes(path(input));
        ASSERT_GE(times.size(), 10u) << input;
        ASSERT_EQ(render({path(input), "-o", path(output)}), 0) << output;
        const std::vector<double> kept = frameTimes(path(output));
        ASSERT_EQ(kept.size(), times.size()) << output;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(kept[i], times[i], 1e-3) << output << " frame " << i;
        EXPECT_NEAR(probeNumber(path(output), "format=duration"),
                    probeNumber(path(input), "format=duration"), 1e-3)
            << output;
        // The effect is given the same clip times.
        const auto decoded = decodeAll(path(input));
        ASSERT_EQ(decoded.size(), times.size());
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(decoded[i].seconds, times[i] - times[0], 1e-6) << input << " " << i;
    }
    // An image sequence has no times of its own: --fps on a video is refused, not ignored.
    std::string log;
    EXPECT_EQ(render({path("dropped.mp4"), "-o", path("x.mp4"), "--fps", "50"}, &log), 2);
    EXPECT_NE(log.find("keeps its own frame times"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------------
// Image sequences

TEST_F(RenderKeeps, APatternStartsAtItsLowestNumberOrTheOneGiven) {
    kx::test::writeSequence(dir / "seq", 5, 32, 18, 1001);
    const std::string pattern = path("seq/%04d.png");
    EXPECT_EQ(decodeAll(pattern).size(), 5u);
    struct Case {
        int64_t start;
        size_t frames;  // 0: refused
        const char* mention;
    };
    for (const Case& c :
         {Case{1003, 3, ""}, Case{1005, 1, ""}, Case{1000, 0, "no file numbered 1000"},
          Case{1006, 0, "no image file matches"}}) {
        kx::VideoReader reader;
        const bool opened = reader.open(pattern, 30, c.start);
        ASSERT_EQ(opened, c.frames > 0) << c.start << ": " << reader.error();
        if (!opened) {
            EXPECT_NE(reader.error().find(c.mention), std::string::npos) << reader.error();
            continue;
        }
        size_t count = 0;
        for (kx::DecodedFrame frame; reader.next(frame); ++count)
            EXPECT_NEAR(frame.seconds, count / 30.0, 1e-9) << c.start;
        EXPECT_EQ(count, c.frames) << c.start;
    }
    // Through the tool; --start-number is only for patterns.
    ASSERT_EQ(render({pattern, "--start-number", "1004", "--contact-sheet", path("s.png")}), 0);
    std::string log;
    EXPECT_EQ(render({path("seq"), "--start-number", "1004", "-o", path("x.mp4")}, &log), 2);
    EXPECT_NE(log.find("--start-number is for"), std::string::npos) << log;
}

TEST_F(RenderKeeps, AGapInTheNumbersIsNamedAndTheFramesKeepTheirPlaceInTime) {
    kx::test::writeSequence(dir / "seq", 6, 32, 18, 1);
    fs::remove(dir / "seq/0003.png");
    std::string log;
    ASSERT_EQ(render({path("seq/%04d.png"), "-o", path("gap.mp4"), "--fps", "10"}, &log), 0) << log;
    EXPECT_NE(log.find("warning: '" + path("seq/%04d.png") + "' has no frame 3"), std::string::npos)
        << log;
    EXPECT_NE(log.find("the render goes on to frame 6"), std::string::npos) << log;
    // Five pictures at their numbers' times; the video lasts the six numbers.
    const std::vector<double> times = frameTimes(path("gap.mp4"));
    const std::vector<double> expected = {0.0, 0.1, 0.3, 0.4, 0.5};
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-3) << i;
    EXPECT_NEAR(probeNumber(path("gap.mp4"), "format=duration"), 0.6, 1e-3);
}

TEST_F(RenderKeeps, PicturesOfAnotherSizeAreFittedWithoutStretchingAndNamed) {
    fs::create_directories(dir / "mixed");
    std::string error;
    ASSERT_TRUE(kx::writePng(path("mixed/a.png"), kx::test::testPicture(32, 18, 0),
                             kx::PngChannels::Rgba, error));
    kx::Image square(18, 18);
    std::fill(square.rgba.begin(), square.rgba.end(), 255);  // opaque white
    ASSERT_TRUE(kx::writePng(path("mixed/b.png"), square, kx::PngChannels::Rgba, error));
    kx::VideoReader reader;
    ASSERT_TRUE(reader.open(path("mixed"), 30)) << reader.error();
    kx::DecodedFrame first, second;
    ASSERT_TRUE(reader.next(first) && reader.next(second));
    const auto warnings = reader.takeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("b.png' is 18x18, not 32x18"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("without stretching"), std::string::npos) << warnings[0];
    // An 18x18 square in the middle of 32x18, black bars beside it: not stretched to 32 wide.
    ASSERT_EQ(second.image.width, 32u);
    ASSERT_EQ(second.image.height, 18u);
    EXPECT_EQ(meanChannel(second.image, 0, 8, 0, 24, 18), 255);
    EXPECT_EQ(meanChannel(second.image, 0, 0, 0, 7, 18), 0);
    EXPECT_EQ(meanChannel(second.image, 0, 25, 0, 32, 18), 0);
    // The pictures carry alpha: the bars are transparent black, the picture stays opaque.
    EXPECT_EQ(meanChannel(second.image, 3, 0, 0, 7, 18), 0);
    EXPECT_EQ(meanChannel(second.image, 3, 8, 0, 24, 18), 255);
}

// ---------------------------------------------------------------------------------------------
// Alpha

TEST_F(RenderKeeps, AlphaIsKeptInPngFramesAndInAlphaVideos) {
    // Straight orange, opaque on the left, a quarter on the right.
    kx::Image picture(32, 24);
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            uint8_t* p = picture.row(y) + x * 4;
            p[0] = 240;
            p[1] = 120;
            p[2] = 40;
            p[3] = x < 16 ? 255 : 64;
        }
    fs::create_directories(dir / "keyed");
    for (int i = 1; i <= 3; ++i) {
        std::string error;
        ASSERT_TRUE(kx::writePng(path("keyed/" + std::to_string(i) + ".png"), picture,
                                 kx::PngChannels::Rgba, error));
    }
    std::vector<std::string> args = {path("keyed"), "--png-dir",       path("frames"),
                                     "-o",          path("keyed.mov"), "--keep-alpha"};
    args.insert(args.end(), kPassThrough.begin(), kPassThrough.end());
    std::string log;
    ASSERT_EQ(render(args, &log), 0) << log;
    args = {path("keyed"), "-o", path("keyed.mkv"), "--keep-alpha"};
    args.insert(args.end(), kPassThrough.begin(), kPassThrough.end());
    ASSERT_EQ(render(args, &log), 0) << log;

    struct Output {
        std::string file, pixelFormat;
        double tolerance;
    };
    for (const Output& o :
         {Output{path("frames/frame_00001.png"), "rgba", 2},
          Output{path("keyed.mov"), "yuva444p12le", 4}, Output{path("keyed.mkv"), "bgra", 2}}) {
        EXPECT_EQ(probeValue(o.file, "stream=pix_fmt", "v:0"), o.pixelFormat) << o.file;
        const auto frames = decodeAll(o.file);
        ASSERT_FALSE(frames.empty()) << o.file;
        const kx::Image& image = frames[0].image;
        EXPECT_TRUE(frames[0].hasAlpha) << o.file;
        EXPECT_NEAR(meanChannel(image, 3, 2, 2, 14, 22), 255, o.tolerance) << o.file;
        EXPECT_NEAR(meanChannel(image, 3, 18, 2, 30, 22), 64, o.tolerance) << o.file;
        // Straight colour, as files with alpha hold it: the same orange on both sides.
        EXPECT_NEAR(meanChannel(image, 0, 18, 2, 30, 22), 240, 3 * o.tolerance) << o.file;
        EXPECT_NEAR(meanChannel(image, 1, 18, 2, 30, 22), 120, 3 * o.tolerance) << o.file;
    }
}

}  // namespace
