// What a render keeps of the clip: its audio, its orientation and pixel shape, each frame's time,
// an image sequence's numbering, and alpha. Inputs are made by the ffmpeg command, outputs are
// read with ffprobe and decoded again; clips are a few frames of 64x48 (llvmpipe is slow).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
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

// Fixture for the tests below. Its helpers pass the test's own directory to the probe, and
// render(), path() and dir come from the base class. A typical test makes a clip with ffmpeg(),
// renders it, then compares what ffprobe and decodeAll() say of the output with the input or with
// numbers worked out by hand.
class RenderKeeps : public kx::test::RenderToolTest {
protected:
    std::vector<std::string> probeValues(const std::string& file, const std::string& entries,
                                         const std::string& streams = "") {
        return probe(file, entries, streams, dir);
    }
    // The first value only, or an empty string when the probe gives none. A check for a stream
    // that must be absent relies on this: it compares with "" instead of needing a separate test.
    std::string probeValue(const std::string& file, const std::string& entries,
                           const std::string& streams = "") {
        const auto values = probeValues(file, entries, streams);
        return values.empty() ? std::string() : values.front();
    }
    // atof turns missing or non-numeric text into 0, so a probe that finds nothing reads as 0 here
    // and does not fail by itself. Compare the result with a number that cannot be 0.
    double probeNumber(const std::string& file, const std::string& entries,
                       const std::string& streams = "") {
        return std::atof(probeValue(file, entries, streams).c_str());
    }
    // Where a stream's packets start and end, in seconds (containers that state no stream
    // duration, such as Matroska, included).
    std::pair<double, double> span(const std::string& file, const std::string& stream) {
        // The values come as one flat list, a packet's time followed by its duration, which is why
        // the loop below walks it in pairs. Changing the entries or their order breaks the
        // pairing.
        const auto values = probeValues(file, "packet=pts_time,duration_time", stream);
        // The limits start inside out, so the first packet replaces both. A stream without packets
        // returns 1e9 and -1e9, which fails a comparison with real times instead of passing as 0.
        double start = 1e9, end = -1e9;
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
            const double pts = std::atof(values[i].c_str());
            // Minimum and maximum are taken over all packets because packets are stored in
            // decoding order: with B-frames the first one need not be the earliest, nor the last
            // one the latest. The end includes the packet's duration: at 25 fps the twelfth frame
            // starts at 0.44 s and ends at 0.48 s.
            start = std::min(start, pts);
            end = std::max(end, pts + std::atof(values[i + 1].c_str()));
        }
        return {start, end};
    }
    // Each video frame's time in seconds, in presentation order.
    std::vector<double> frameTimes(const std::string& file) {
        std::vector<double> times;
        // Values with other characters, such as ffprobe's N/A, are skipped. atof would make them 0
        // and add a false frame at the start, whereas a skipped one shows up as a wrong frame
        // count in the callers.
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
    // One render of an input made above. The flags go after the input and output, and videoSeconds
    // is the length expected of the output's pictures: 12 frames / 25 = 0.48 s, or 5 / 25 = 0.2 s
    // when --frames cuts it short.
    struct Case {
        const char* what;
        std::string input, output;
        std::vector<std::string> flags;
        const char* codec;   // of the output's audio; empty: none
        const char* logged;  // what the render says about the audio
        double videoSeconds;
    };
    // The same PCM input is used with two containers, so copying or encoding is shown to depend on
    // where the sound goes and not only on what it is. The logged text must match the render's
    // wording, as it is searched for literally.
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
    // One frame at 25 fps, 0.04 s. Sound cannot be cut at any instant: an AAC packet holds 1024
    // samples, about 0.023 s at 44100 Hz, so the ends may differ by part of a packet and still
    // pass.
    constexpr double kFrame = 1 / 25.0;
    for (const Case& c : cases) {
        std::vector<std::string> args = {path(c.input), "-o", path(c.output)};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        std::string log;
        // A failed render ends the whole test, since the checks after it would read an output that
        // may not exist. The EXPECT lines below let the remaining checks and cases go on.
        ASSERT_EQ(render(args, &log), 0) << c.what << "\n" << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
        const auto [videoStart, videoEnd] = span(path(c.output), "v:0");
        EXPECT_NEAR(videoStart, 0, 1e-3) << c.what;
        EXPECT_NEAR(videoEnd, c.videoSeconds, 1e-3) << c.what;
        EXPECT_EQ(probeValue(path(c.output), "stream=codec_name", "a"), c.codec) << c.what;
        // Without an audio stream span() would return its starting limits, and the sync checks
        // would fail for a case that is right.
        if (*c.codec == 0) continue;
        // In sync: the sound starts with the pictures and ends with them, within a frame.
        const auto [audioStart, audioEnd] = span(path(c.output), "a:0");
        EXPECT_NEAR(audioStart, videoStart, kFrame) << c.what;
        EXPECT_NEAR(audioEnd, videoEnd, kFrame) << c.what;
    }
}

// Everyday audio that the container of the output cannot take as it is, or that does not start
// where the file does: each must come out whole, in sync and ending with the video.
TEST_F(RenderKeeps, EverydayAudioGoesIntoEveryContainer) {
    const std::vector<std::string> picture = {"-f", "lavfi", "-i",
                                              "testsrc2=size=64x48:rate=25:duration=0.6"};
    // Builds a clip from the shared picture and one tone. The order matters to ffmpeg: options
    // apply to the file named next, so both inputs come first and the codec options, which may
    // also hold an output time offset, stand before the output name.
    auto make = [&](const std::string& name, const std::string& tone,
                    const std::vector<std::string>& codecs) {
        std::vector<std::string> args = picture;
        args.insert(args.end(), {"-f", "lavfi", "-i", tone});
        args.insert(args.end(), codecs.begin(), codecs.end());
        args.insert(args.end(), {"-shortest", path(name)});
        ffmpeg(args, dir);
    };
    // ffmpeg's sine source gives mono at 44100 Hz unless told otherwise. This is where the "mono"
    // expected of most outputs below comes from.
    const std::string sine = "sine=frequency=440:duration=0.6";
    // A camera's AVI: PCM that states no channel layout.
    make("cam.avi", sine, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    make("flac51.mkv", "sine=frequency=440:duration=0.6,aformat=channel_layouts=5.1",
         {"-c:v", "libx264", "-c:a", "flac"});
    // Opus does not work at 44100 Hz, so the tone is resampled to 48000 Hz first.
    make("opus.mkv", sine + ",aresample=48000", {"-c:v", "libx264", "-c:a", "libopus"});
    // Picture and sound that start at 1 s.
    make("late.mkv", sine, {"-c:v", "libx264", "-c:a", "aac", "-output_ts_offset", "1"});
    // The late start is made twice, since the sound takes a different path in each: the AAC of the
    // .mkv is copied, while the PCM of the .mov has to be encoded for .mp4. Both paths must take
    // the offset away.
    make("late.mov", sine, {"-c:v", "libx264", "-c:a", "pcm_s16le", "-output_ts_offset", "1"});

    struct Case {
        const char* input;
        const char* output;
        const char* codec;   // of the output's audio
        const char* layout;  // its channel layout
        const char* logged;
        bool whole;  // the whole clip (0.6 s), or its first 10 frames
    };
    // The clips are 15 frames long. Most cases stop after 10 and expect 10 / 25 = 0.4 s, so the
    // sound must be cut too. The two late clips run whole and expect 0.6 s, which shows that their
    // offset costs nothing at the end.
    const Case cases[] = {
        {"cam.avi", "cam.mp4", "aac", "mono", "encoded as aac", false},
        {"flac51.mkv", "flac51.mp4", "aac", "5.1", "encoded as aac", false},
        {"flac51.mkv", "flac51.mov", "aac", "5.1", "encoded as aac", false},
        {"opus.mkv", "opus.mov", "aac", "mono", "encoded as aac", false},
        {"late.mkv", "late_copy.mkv", "aac", "mono", "copied", true},
        {"late.mov", "late_encoded.mp4", "aac", "mono", "encoded as aac", true},
    };
    constexpr double kFrame = 1 / 25.0;
    for (const Case& c : cases) {
        const std::string what = std::string(c.input) + " -> " + c.output;
        const std::string out = path(std::string("out_") + c.output);
        std::vector<std::string> args = {path(c.input), "-o", out};
        if (!c.whole) args.insert(args.end(), {"--frames", "10"});
        std::string log;
        ASSERT_EQ(render(args, &log), 0) << what << "\n" << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << what << "\n" << log;
        EXPECT_EQ(probeValue(out, "stream=codec_name", "a"), c.codec) << what;
        // For cam.avi the input names no layout, so the render has to settle on one that suits the
        // single channel. The 5.1 cases show that six channels are not mixed down when they are
        // encoded.
        EXPECT_EQ(probeValue(out, "stream=channel_layout", "a"), c.layout) << what;
        const auto [videoStart, videoEnd] = span(out, "v:0");
        const auto [audioStart, audioEnd] = span(out, "a:0");
        // The output starts at 0 even when the clip starts at 1 s. A late clip whose offset was
        // kept would span 1 to 1.6 s, and one where only the pictures moved would fail the audio
        // check below by a whole second.
        EXPECT_NEAR(videoStart, 0, 1e-3) << what;
        EXPECT_NEAR(videoEnd, c.whole ? 0.6 : 0.4, 1e-3) << what;
        EXPECT_NEAR(audioStart, 0, kFrame) << what;
        EXPECT_NEAR(audioEnd, videoEnd, kFrame) << what;
    }
}

TEST_F(RenderKeeps, OfSeveralAudioStreamsOneIsKeptWithItsLanguageAndTheUserIsTold) {
    // Stream 0 is the picture, 1 the French tone and 2 the English one. The default mark is taken
    // from the first tone and given to the second, so a render that simply took the first audio
    // stream would keep the wrong language and fail.
    ffmpeg({"-f",
            "lavfi",
            "-i",
            "testsrc2=size=64x48:rate=25:duration=0.4",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:duration=0.4",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=880:duration=0.4",
            "-map",
            "0",
            "-map",
            "1",
            "-map",
            "2",
            "-c:v",
            "libx264",
            "-c:a",
            "aac",
            "-metadata:s:a:0",
            "language=fra",
            "-metadata:s:a:1",
            "language=eng",
            "-disposition:a:0",
            "0",
            "-disposition:a:1",
            "default",
            path("two.mkv")},
           dir);
    std::string log;
    ASSERT_EQ(render({path("two.mkv"), "-o", path("one.mp4")}, &log), 0) << log;
    // The number in the message is the stream's index in the file, counting the picture, and not
    // its place among the audio streams: the second tone is #2.
    EXPECT_NE(log.find("warning: '" + path("two.mkv") +
                       "' has 2 audio streams: stream #2 (eng) goes into the video, the others "
                       "are left out"),
              std::string::npos)
        << log;
    // ffprobe gives one index for each audio stream, so the size of the list is the number of
    // streams kept.
    EXPECT_EQ(probeValues(path("one.mp4"), "stream=index", "a").size(), 1u);
    EXPECT_EQ(probeValue(path("one.mp4"), "stream_tags=language", "a"), "eng");
}

TEST_F(RenderKeeps, CoverArtIsNotTheVideo) {
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1", path("cover.png")},
           dir);
    ffmpeg(
        {"-f", "lavfi", "-i", "sine=duration=1", "-i", path("cover.png"), "-map", "0", "-map", "1",
         "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", path("song.mp3")},
        dir);
    std::string log;
    // The render fails with 1 here, while options that do not suit the input give 2 in the tests
    // further down. No output may be left behind either, as the check after the log shows.
    EXPECT_EQ(render({path("song.mp3"), "-o", path("song.mp4")}, &log), 1);
    EXPECT_NE(log.find("its only picture is cover art (an attached picture)"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(path("song.mp4")));
    // A video with cover art beside it: the video is rendered, not the picture.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4", "-i",
            path("cover.png"), "-map", "1", "-map", "0", "-c:v:0", "png", "-c:v:1", "libx264",
            "-disposition:v:0", "attached_pic", path("covered.mp4")},
           dir);
    ASSERT_EQ(render({path("covered.mp4"), "-o", path("out.mp4")}, &log), 0) << log;
    EXPECT_EQ(probeValue(path("out.mp4"), "stream=width", "v:0"), "64");
    // The frame count tells the two apart: 0.4 s at 25 fps gives 10 frames, the cover would give
    // one.
    EXPECT_EQ(probeValue(path("out.mp4"), "stream=nb_frames", "v:0"), "10");
}

TEST_F(RenderKeeps, HdrAndInterlacedInputAreNamedAndTaggedTruthfully) {
    // The part of the ffmpeg command that all cases share. Each case adds its flags and then the
    // file name, which must come last for the flags to apply to it.
    const std::vector<std::string> clip = {
        "-f",   "lavfi",   "-i",       "testsrc2=size=64x48:rate=25:duration=0.2",
        "-c:v", "libx264", "-pix_fmt", "yuv420p"};
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        const char* warning;
        const char* primaries;  // what the output says
        const char* transfer;
        const char* matrix;
    };
    // The first two clips carry BT.2020 tags, which must reach the output unchanged. The
    // interlaced one is given no colour tags, and its output is expected to say smpte170m, the
    // BT.601 values, instead of being left untagged.
    const Case cases[] = {
        {"pq.mp4",
         {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"},
         "is HDR or wide-gamut video (primaries bt2020, transfer smpte2084)",
         "bt2020",
         "smpte2084",
         "bt2020nc"},
        {"hlg.mp4",
         {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
         "is HDR or wide-gamut video (primaries bt2020, transfer arib-std-b67)",
         "bt2020",
         "arib-std-b67",
         "bt2020nc"},
        {"interlaced.mp4",
         {"-flags", "+ildct+ilme", "-x264opts", "tff=1"},
         "is interlaced: each frame's two fields are rendered as one picture",
         "smpte170m",
         "smpte170m",
         "smpte170m"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = clip;
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(path(c.name));
        ffmpeg(args, dir);
        // The prefix is needed: inputs and outputs share a directory, and without it each output
        // would have the name of its input.
        const std::string out = path(std::string("out_") + c.name);
        std::string log;
        ASSERT_EQ(render({path(c.name), "-o", out}, &log), 0) << c.name << "\n" << log;
        EXPECT_NE(log.find("warning: '" + path(c.name) + "' " + c.warning), std::string::npos)
            << c.name << "\n"
            << log;
        EXPECT_EQ(probeValue(out, "stream=color_primaries", "v:0"), c.primaries) << c.name;
        EXPECT_EQ(probeValue(out, "stream=color_transfer", "v:0"), c.transfer) << c.name;
        EXPECT_EQ(probeValue(out, "stream=color_space", "v:0"), c.matrix) << c.name;
        // Progressive is expected of the interlaced clip as well: once two fields are rendered as
        // one picture, the output no longer has separate fields, and the old flag would make
        // players deinterlace it.
        EXPECT_EQ(probeValue(out, "stream=field_order", "v:0"), "progressive") << c.name;
    }
    // The pass-through picture of an HDR clip comes back as it went in: the same code values
    // under the same tags (a BT.601 matrix under BT.2020 tags would shift the colours).
    ffmpeg({"-f", "lavfi", "-i", "color=c=0xC02060:size=64x48:rate=25:duration=0.2", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-color_primaries", "bt2020", "-color_trc",
            "smpte2084", "-colorspace", "bt2020nc", path("flat.mp4")},
           dir);
    // The effect has to be mixed out here, or the difference in colour would be the effect's and
    // say nothing about the matrix.
    std::vector<std::string> args = {path("flat.mp4"), "-o", path("same.mp4")};
    args.insert(args.end(), kPassThrough.begin(), kPassThrough.end());
    ASSERT_EQ(render(args), 0);
    // Both files go through the same decoding helper, so whatever it does to the colours applies
    // to both sides and the comparison shows what the render changed.
    const auto in = decodeAll(path("flat.mp4"));
    const auto out = decodeAll(path("same.mp4"));
    ASSERT_FALSE(in.empty());
    ASSERT_EQ(out.size(), in.size());
    // The clip is one flat colour, so the mean over the whole 64x48 picture stands for each pixel.
    // The tolerance of 2 leaves room for the lossy encoding and the rounding between YUV and RGB.
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(meanChannel(out[0].image, channel, 0, 0, 64, 48),
                    meanChannel(in[0].image, channel, 0, 0, 64, 48), 2)
            << channel;
}

TEST_F(RenderKeeps, Vp9AlphaInWebmIsRead) {
    // ffmpeg's libvpx encoder does not support alpha together with alternate reference frames,
    // hence -auto-alt-ref 0. At 10 fps, 0.3 s gives the 3 frames expected below.
    ffmpeg({"-f", "lavfi", "-i", "color=c=red@0.5:size=64x48:rate=10:duration=0.3,format=yuva420p",
            "-c:v", "libvpx-vp9", "-auto-alt-ref", "0", path("keyed.webm")},
           dir);
    // Checks the input itself. WebM holds alpha beside the main VP9 data and marks it with this
    // tag. Without the tag a failure below would say nothing about the reader.
    ASSERT_EQ(probeValue(path("keyed.webm"), "stream_tags=alpha_mode", "v:0"), "1");
    const auto frames = decodeAll(path("keyed.webm"));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].hasAlpha);
    // Half of 255 is 127.5, so about 128. A reader that decoded only the main VP9 picture would
    // have no alpha to return, and an opaque result would be 255.
    EXPECT_NEAR(meanChannel(frames[0].image, 3, 0, 0, 64, 48), 128, 3);
    // Through the render into a video that keeps alpha.
    std::vector<std::string> args = {path("keyed.webm"), "-o", path("keyed.mov"), "--keep-alpha"};
    args.insert(args.end(), kPassThrough.begin(), kPassThrough.end());
    std::string log;
    ASSERT_EQ(render(args, &log), 0) << log;
    EXPECT_EQ(log.find("alpha is lost"), std::string::npos) << log;
    const auto kept = decodeAll(path("keyed.mov"));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_NEAR(meanChannel(kept[0].image, 3, 0, 0, 64, 48), 128, 4);
    // Straight colour keeps red near 255 whatever the alpha. Premultiplied by one half it would
    // read about 128, far outside the tolerance of 8.
    EXPECT_NEAR(meanChannel(kept[0].image, 0, 0, 0, 64, 48), 255, 8);  // straight red
}

// ---------------------------------------------------------------------------------------------
// Orientation and pixel shape

// The corner marked red in the upright picture.
bool redTopLeft(const kx::Image& picture) {
    // Red must be high and green low in the top left, and red must be below 150 in the other three
    // corners, where grey reads about 128. Turning the picture by 90, 180 or 270 degrees, or
    // flipping it, moves the red elsewhere and fails. The 8x8 patch lies well inside the 16x16
    // box, so blur from compression at the box's edge does not count.
    const uint32_t w = picture.width, h = picture.height;
    return meanChannel(picture, 0, 0, 0, 8, 8) > 150 && meanChannel(picture, 1, 0, 0, 8, 8) < 90 &&
           meanChannel(picture, 0, w - 8, 0, w, 8) < 150 &&
           meanChannel(picture, 0, 0, h - 8, 8, h) < 150 &&
           meanChannel(picture, 0, w - 8, h - 8, w, h) < 150;
}

// The EXIF segment of a photo: one IFD entry, Orientation (a SHORT), little-endian as phones
// write it; `prefix` is "Exif\0\0" in a JPEG's APP1 and nothing in a WebP's EXIF chunk.
std::string exifOrientation(int value, const std::string& prefix) {
    std::string s = prefix + std::string("II*\0\x08\0\0\0\x01\0", 10);
    s += std::string("\x12\x01\x03\0\x01\0\0\0", 8);  // tag 0x0112, SHORT, one value
    s += char(value);
    s += std::string(7, '\0');  // the value's high byte and padding; no next IFD
    return s;
}

std::string littleEndian(uint32_t value, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char((value >> (8 * i)) & 0xff);
    return s;
}

// A photo with an EXIF orientation, made from a picture that ffmpeg wrote: a JPEG gets an APP1
// segment after its start marker; a WebP becomes the extended form (VP8X) with an EXIF chunk.
void writePhoto(const std::string& from, const std::string& to, int orientation, uint32_t width,
                uint32_t height) {
    const std::string bytes = fileText(from);
    ASSERT_GT(bytes.size(), 20u);
    std::string out;
    if (bytes.compare(0, 2, "\xff\xd8") == 0) {
        const std::string exif = exifOrientation(orientation, std::string("Exif\0\0", 6));
        const size_t length = exif.size() + 2;
        out = bytes.substr(0, 2) + "\xff\xe1" + char(length >> 8) + char(length & 0xff) + exif +
              bytes.substr(2);
    } else {
        ASSERT_EQ(bytes.compare(8, 4, "WEBP"), 0) << from;
        const std::string image = bytes.substr(12);                // its VP8 or VP8L chunk
        const std::string header = std::string("\x08\0\0\0", 4) +  // flags: EXIF
                                   littleEndian(width - 1, 3) + littleEndian(height - 1, 3);
        std::string exif = exifOrientation(orientation, "");
        if (exif.size() % 2) exif += '\0';  // RIFF chunks are padded to an even size
        const std::string body = "WEBP" + std::string("VP8X") + littleEndian(10, 4) + header +
                                 image + "EXIF" + littleEndian(uint32_t(exif.size()), 4) + exif;
        out = "RIFF" + littleEndian(uint32_t(body.size()), 4) + body;
    }
    std::ofstream(to, std::ios::binary) << out;
}

TEST_F(RenderKeeps, PhotosAreTurnedUprightAsTheirExifOrientationSays) {
    // The upright photo: 48x64, a red corner at the top left.
    ffmpeg(
        {"-f", "lavfi", "-i", "color=c=gray:size=48x64,drawbox=x=0:y=0:w=16:h=16:color=red:t=fill",
         "-frames:v", "1", path("upright.png")},
        dir);
    // How each EXIF value's pixels are stored, so that viewers show them upright.
    const char* stored[9] = {"",
                             "null",
                             "hflip",
                             "hflip,vflip",
                             "vflip",
                             "transpose=cclock_flip",
                             "transpose=cclock",
                             "transpose=clock_flip",
                             "transpose=clock"};
    auto photo = [&](int orientation, const std::string& extension) {
        const std::string name = "photo" + std::to_string(orientation);
        const bool turned = orientation >= 5;
        std::vector<std::string> args = {"-i", path("upright.png"), "-vf", stored[orientation]};
        if (extension == ".webp") args.insert(args.end(), {"-c:v", "libwebp", "-lossless", "1"});
        args.push_back(path(name + "_plain" + extension));
        ffmpeg(args, dir);
        writePhoto(path(name + "_plain" + extension), path(name + extension), orientation,
                   turned ? 64 : 48, turned ? 48 : 64);
        return path(name + extension);
    };
    // FFmpeg gives a JPEG's orientation as the decoded frame's display matrix (its own tool
    // shows the photo upright) and a WebP's only as the EXIF tag; either is turned.
    for (const std::string extension : {".jpg", ".webp"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(extension + " with EXIF orientation " + std::to_string(orientation));
            const std::string file = photo(orientation, extension);
            if (extension == ".jpg") {
                ffmpeg({"-i", file, "-frames:v", "1", path("shown.png")}, dir);
                const auto shown = decodeAll(path("shown.png"));
                ASSERT_EQ(shown.size(), 1u);
                ASSERT_TRUE(redTopLeft(shown[0].image)) << "ffmpeg does not show it upright";
            }
            const auto frames = decodeAll(file);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].image.width, 48u);
            EXPECT_EQ(frames[0].image.height, 64u);
            EXPECT_TRUE(redTopLeft(frames[0].image)) << "not upright";
        }
    }

    // A folder of photos and a pattern: each picture as it says itself. A landscape picture
    // first makes the size: a photo stored at that size but shown upright is another size.
    struct Sequence {
        std::string input;
        std::vector<std::pair<std::string, std::string>> files;  // made from, named as
        uint32_t width, height;
        size_t fitted;  // pictures fitted inside the first one's size
    };
    fs::create_directories(dir / "photos");
    fs::create_directories(dir / "pattern");
    fs::create_directories(dir / "mixed");
    ffmpeg({"-i", path("upright.png"), "-vf", "transpose=clock", path("landscape.png")}, dir);
    const Sequence sequences[] = {
        {path("photos"),
         {{photo(6, ".jpg"), "a.jpg"},
          {path("upright.png"), "b.png"},
          {photo(8, ".webp"), "c.webp"}},
         48,
         64,
         0},
        {path("pattern/%02d.jpg"),
         {{photo(3, ".jpg"), "01.jpg"}, {photo(6, ".jpg"), "02.jpg"}, {photo(7, ".jpg"), "03.jpg"}},
         48,
         64,
         0},
        {path("mixed"), {{path("landscape.png"), "a.png"}, {photo(6, ".jpg"), "b.jpg"}}, 64, 48, 1},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.input);
        const fs::path folder = fs::path(s.input).filename().string().find('%') == std::string::npos
                                    ? fs::path(s.input)
                                    : fs::path(s.input).parent_path();
        for (const auto& [from, name] : s.files) fs::copy_file(from, folder / name);
        kx::VideoReader reader;
        ASSERT_TRUE(reader.open(s.input, 30)) << reader.error();
        EXPECT_EQ(reader.width(), s.width);
        EXPECT_EQ(reader.height(), s.height);
        std::vector<std::string> warnings;
        size_t count = 0;
        for (kx::DecodedFrame frame; reader.next(frame); ++count) {
            for (auto& w : reader.takeWarnings()) warnings.push_back(w);
            ASSERT_EQ(frame.image.width, s.width);
            ASSERT_EQ(frame.image.height, s.height);
            if (s.fitted == 0) {
                EXPECT_TRUE(redTopLeft(frame.image)) << "picture " << count;
            }
        }
        EXPECT_EQ(count, s.files.size());
        ASSERT_EQ(warnings.size(), s.fitted);
        if (s.fitted) {
            EXPECT_NE(warnings[0].find("b.jpg' is 48x64, not 64x48"), std::string::npos)
                << warnings[0];
        }
    }

    // Through the tool: the upright size, and the turn named.
    std::vector<std::string> args = {photo(6, ".jpg"), "-o", path("photo.mp4")};
    args.insert(args.end(), kPassThrough.begin(), kPassThrough.end());
    std::string log;
    ASSERT_EQ(render(args, &log), 0) << log;
    EXPECT_NE(log.find("(mjpeg 48x64, 30 fps, 1 frames, rotated 90° clockwise)"), std::string::npos)
        << log;
    const auto frames = decodeAll(path("photo.mp4"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].image.width, 48u);
    EXPECT_EQ(frames[0].image.height, 64u);
    EXPECT_TRUE(redTopLeft(frames[0].image));
}

TEST_F(RenderKeeps, ARotatedClipIsRenderedUprightWithItsPixelShape) {
    // The upright picture: 48x64, a red corner at the top left.
    ffmpeg({"-f", "lavfi", "-i",
            "color=c=gray:size=48x64:rate=10,drawbox=x=0:y=0:w=16:h=16:color=red:t=fill",
            "-frames:v", "1", path("upright.png")},
           dir);
    // Sizes and sarOut describe the output. sarIn belongs to the stored pixels, before the display
    // matrix turns them.
    struct Case {
        const char* rotate;  // the display matrix, as FFmpeg's "rotate" tag writes it
        const char* stored;  // how the pixels are stored so that players show them upright
        const char* sarIn;
        const char* sarOut;
        uint32_t width, height;
    };
    // A quarter turn swaps a pixel's width and height, so the 4/3 set on the stored 64x48 picture
    // must come out as 3:4 on the upright 48x64 one. The other two cases have square pixels, which
    // no turn changes, and check direction and size only.
    for (const Case& c : {Case{"90", "transpose=clock", "4/3", "3:4", 48, 64},
                          Case{"180", "hflip,vflip", "1/1", "1:1", 48, 64},
                          Case{"270", "transpose=cclock", "1/1", "1:1", 48, 64}}) {
        const std::string stored = path(std::string("stored") + c.rotate + ".mp4");
        const std::string clip = path(std::string("rot") + c.rotate + ".mp4");
        // setsar stands after the turn because ffmpeg's transpose swaps the pixel shape itself:
        // set earlier, 4/3 would be stored as 3/4. Looping the still for 0.3 s at 10 fps gives 3
        // frames.
        ffmpeg({"-loop", "1", "-i", path("upright.png"), "-t", "0.3", "-r", "10", "-vf",
                std::string(c.stored) + ",setsar=" + c.sarIn, "-c:v", "libx264", "-pix_fmt",
                "yuv420p", stored},
               dir);
        // A second pass with -c copy adds only the rotation. The stored pixels stay turned, so the
        // clip looks upright only to a program that applies the matrix.
        ffmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + c.rotate,
                clip},
               dir);
        // The premise: FFmpeg itself shows this clip upright.
        ffmpeg({"-i", clip, "-frames:v", "1", path("shown.png")}, dir);
        const auto shown = decodeAll(path("shown.png"));
        ASSERT_EQ(shown.size(), 1u);
        // If this fails, the clip was made wrongly, for instance with the turn in the opposite
        // direction, and the render is not to blame.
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
    // With 4:3 pixels, 64x48 is shown as 85.33x48, which is 16:9. The size 128x72 used below is
    // 16:9 with square pixels, so the same shape is reached by another route.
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

// The cells of a 4x3 contact sheet of `width` x `height` frames that hold no picture (left the
// background's grey).
std::vector<uint32_t> emptyCells(const std::string& sheetFile, uint32_t width, uint32_t height) {
    const auto sheet = decodeAll(sheetFile);
    if (sheet.size() != 1) return {99};
    const kx::Image& picture = sheet[0].image;
    EXPECT_EQ(picture.width, 4 * width + 5 * 4u);
    EXPECT_EQ(picture.height, 3 * height + 4 * 4u);
    std::vector<uint32_t> empty;
    for (uint32_t cell = 0; cell < 12; ++cell) {
        const uint32_t x0 = 4 + (cell % 4) * (width + 4), y0 = 4 + (cell / 4) * (height + 4);
        if (x0 + width > picture.width || y0 + height > picture.height) {
            empty.push_back(cell);
            continue;
        }
        uint32_t grey = 0;
        for (uint32_t y = y0; y < y0 + height; ++y)
            for (uint32_t x = x0; x < x0 + width; ++x) {
                const uint8_t* p = picture.row(y) + x * 4;
                grey += p[0] == 24 && p[1] == 24 && p[2] == 24;
            }
        if (grey >= width * height / 2) empty.push_back(cell);
    }
    return empty;
}

TEST_F(RenderKeeps, EveryFrameKeepsItsTimeAndTheVideoItsLength) {
    // Variable rates: frames at 100 ms steps with every third one 37 ms late, and a 25 fps clip
    // with six frames dropped.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-vf",
            "settb=1/1000,setpts=N*100+if(eq(mod(N\\,3)\\,1)\\,37\\,0)", "-fps_mode", "passthrough",
            "-enc_time_base:v", "1:1000", "-c:v", "libx264", path("jitter.mp4")},
           dir);
    // Of 20 frames, numbers 4 to 9 go and 14 stay: frame 3 at 0.12 s is followed by frame 10 at
    // 0.40 s. A render that counted frames and divided by the rate would place it at 0.16 s.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.8", "-vf",
            "select='not(between(n\\,4\\,9))'", "-fps_mode", "passthrough", "-c:v", "libx264",
            path("dropped.mp4")},
           dir);
    // Times in 1/90000 s, every third frame 37.4 ms late: kept in the stream's own unit they
    // are exact; rounded to a millisecond anywhere on the way they are 0.4 ms off.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-vf",
            "settb=1/90000,setpts=N*9000+if(eq(mod(N\\,3)\\,1)\\,3366\\,0)", "-fps_mode",
            "passthrough", "-enc_time_base:v", "1:90000", "-c:v", "libx264", path("fine.mp4")},
           dir);
    struct Case {
        const char* input;
        const char* output;
        // For .mp4 and .mov 1e-5 s is less than one tick of 1/90000 s (1.11e-5), so being a single
        // tick off fails. A time rounded to a millisecond, 0.1374 to 0.137, misses by 40 times the
        // tolerance.
        double tolerance;  // Matroska counts in milliseconds
    };
    for (const Case& c :
         {Case{"jitter.mp4", "jitter_out.mp4", 1e-5}, Case{"jitter.mp4", "jitter_out.mkv", 1e-3},
          Case{"dropped.mp4", "dropped_out.mp4", 1e-5}, Case{"fine.mp4", "fine_out.mp4", 1e-5},
          Case{"fine.mp4", "fine_out.mov", 1e-5}}) {
        const std::string input = c.input, output = c.output;
        const std::vector<double> times = frameTimes(path(input));
        // Guards the input: both 1 s clips should have 10 frames and the dropped one 14. Fewer
        // would mean that ffmpeg or the probe lost some, and the comparison below would cover less
        // than it seems to.
        ASSERT_GE(times.size(), 10u) << input;
        ASSERT_EQ(render({path(input), "-o", path(output)}), 0) << output;
        const std::vector<double> kept = frameTimes(path(output));
        ASSERT_EQ(kept.size(), times.size()) << output;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(kept[i], times[i], c.tolerance) << output << " frame " << i;
        // Frame times alone do not fix the length: no frame follows the last one, so how long it
        // stays on screen must be carried over as well.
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
    // Exit code 2 marks options that do not suit the input, as opposed to 1 for a render that
    // fails. The start number given with a folder, further down, is refused in the same way.
    EXPECT_EQ(render({path("dropped.mp4"), "-o", path("x.mp4"), "--fps", "50"}, &log), 2);
    EXPECT_NE(log.find("keeps its own frame times"), std::string::npos) << log;
}

TEST_F(RenderKeeps, AMatroskaClipIsCountedAsItIsNotGuessedFromItsDuration) {
    // 15 of 25 frames (ten dropped in the middle), starting at 0.5 s: Matroska states no frame
    // count, and its duration (1.5 s) times the rate would promise 38.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-vf",
            "select='not(between(n\\,5\\,14))'", "-fps_mode", "passthrough", "-c:v", "libx264",
            "-output_ts_offset", "0.5", path("gap.mkv")},
           dir);
    std::string log;
    ASSERT_EQ(render({path("gap.mkv"), "-o", path("gap.mp4"), "--contact-sheet", path("sheet.png"),
                      "--sheet-grid", "4x3"},
                     &log),
              0)
        << log;
    EXPECT_NE(log.find(", 15 frames)"), std::string::npos) << log;
    EXPECT_EQ(log.find("ended after"), std::string::npos) << log;
    EXPECT_EQ(frameTimes(path("gap.mp4")).size(), 15u);
    EXPECT_NEAR(probeNumber(path("gap.mp4"), "format=duration"), 1, 1e-3);
    EXPECT_EQ(emptyCells(path("sheet.png"), 64, 48), std::vector<uint32_t>{});
}

// A clip cut without re-encoding (`-ss ... -c copy`) starts at the key frame before the cut, and
// its edit list leaves out the pictures before it: the container's count includes them, the clip
// plays without them.
TEST_F(RenderKeeps, AClipTrimmedWithoutReencodingIsCountedAsItPlays) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=3", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=3", "-c:v", "libx264", "-g", "30", "-c:a", "aac",
            "-shortest", path("clip.mp4")},
           dir);
    ffmpeg({"-ss", "1.3", "-i", path("clip.mp4"), "-t", "0.9", "-c", "copy", path("trim.mp4")},
           dir);
    const std::vector<double> shown = frameTimes(path("trim.mp4"));
    ASSERT_GT(shown.size(), 12u);
    const long stated = std::atol(probeValue(path("trim.mp4"), "stream=nb_frames", "v:0").c_str());
    ASSERT_GT(stated, long(shown.size())) << "the premise: the container counts the cut-off";
    EXPECT_NEAR(shown.front(), 0, 1e-6);

    std::string log;
    ASSERT_EQ(render({path("trim.mp4"), "-o", path("out.mp4"), "--contact-sheet", path("sheet.png"),
                      "--sheet-grid", "4x3"},
                     &log),
              0)
        << log;
    EXPECT_NE(log.find(", " + std::to_string(shown.size()) + " frames)"), std::string::npos) << log;
    EXPECT_EQ(log.find("ended after"), std::string::npos) << log;
    const std::vector<double> kept = frameTimes(path("out.mp4"));
    ASSERT_EQ(kept.size(), shown.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(kept[i], shown[i], 1e-5) << i;
    // The effect is given the shown frames' times, the first at 0.
    const auto decoded = decodeAll(path("trim.mp4"));
    ASSERT_EQ(decoded.size(), shown.size());
    for (size_t i = 0; i < decoded.size(); ++i)
        EXPECT_NEAR(decoded[i].seconds, shown[i], 1e-6) << i;
    EXPECT_EQ(emptyCells(path("sheet.png"), 64, 48), std::vector<uint32_t>{});
}

// A clip still being written (a recording, a download) holds more frames by the time the render
// reaches its end than it announced when it was opened: every frame is rendered, counted as it
// comes, and the contact sheet is spread over all of them.
TEST_F(RenderKeeps, AClipStillBeingWrittenIsCountedAsItRenders) {
    // Noise, so that each frame takes its room in the file (the reader is never far ahead).
    ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=128x96:rate=25,geq=random(1)*255:128:128",
            "-frames:v", "120", "-c:v", "libx264", "-g", "10", "-f", "mpegts", path("whole.ts")},
           dir);
    std::vector<long> positions;  // of the video packets in the file
    for (const auto& v : probeValues(path("whole.ts"), "packet=pos", "v:0"))
        positions.push_back(std::atol(v.c_str()));
    ASSERT_EQ(positions.size(), 120u);
    const std::string bytes = fileText(path("whole.ts"));
    const size_t half = size_t(positions[60]);  // the first 60 frames
    std::ofstream(path("growing.ts"), std::ios::binary) << bytes.substr(0, half);

    // The rest arrives once the render has opened the clip and said what it holds (held still
    // meanwhile).
    kx::test::Launch launch;
    launch.stderrPath = path("render.log");
    std::ofstream(launch.stderrPath).flush();
    const pid_t pid =
        kx::test::startProgram(KX_HOST_TOOL,
                               {"render", KX_PLUGIN_PATH, path("growing.ts"), "-o", path("out.mp4"),
                                "--contact-sheet", path("sheet.png")},
                               launch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int early = 0;
    while (fileText(launch.stderrPath).find(" bpm\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(waitpid(pid, &early, WNOHANG), 0) << fileText(launch.stderrPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGSTOP);
    std::ofstream(path("growing.ts"), std::ios::binary | std::ios::app) << bytes.substr(half);
    kill(pid, SIGCONT);
    ASSERT_EQ(kx::test::waitProgram(pid), 0) << fileText(launch.stderrPath);

    const std::string log = fileText(launch.stderrPath);
    ASSERT_NE(log.find(", 60 frames)"), std::string::npos) << "the premise: opened at 60\n" << log;
    EXPECT_EQ(frameTimes(path("out.mp4")).size(), 120u);
    // Never more done than the total shown: past it, the frames are counted as they come.
    for (const std::string& line : kx::test::lines(launch.stderrPath)) {
        const size_t slash = line.find("/60 ");
        if (slash == std::string::npos) continue;
        const size_t start = line.rfind(' ', slash);
        EXPECT_LE(std::atol(line.substr(start + 1, slash - start - 1).c_str()), 60) << line;
    }
    EXPECT_NE(log.find("render: 120 frames  "), std::string::npos) << log;
    EXPECT_NE(log.find("warning: the clip gave 120 frames, more than the 60 its container "
                       "announced when it was opened (a file still being written?)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("ended after"), std::string::npos) << log;

    // The sheet's cells are spread over all 120 frames, the first and the last included: each
    // cell is the output frame its thumbnail matches.
    const auto frames = decodeAll(path("out.mp4"));
    ASSERT_EQ(frames.size(), 120u);
    const auto sheet = decodeAll(path("sheet.png"));
    ASSERT_EQ(sheet.size(), 1u);
    ASSERT_EQ(sheet[0].image.width, 4 * 128 + 5 * 4u);
    ASSERT_EQ(sheet[0].image.height, 3 * 96 + 4 * 4u);
    std::vector<int> shownFrames;
    for (uint32_t cell = 0; cell < 12; ++cell) {
        const uint32_t x0 = 4 + (cell % 4) * 132, y0 = 4 + (cell / 4) * 100;
        double best = 1e300;
        int match = -1;
        for (size_t f = 0; f < frames.size(); ++f) {
            double difference = 0;
            for (uint32_t y = 0; y < 96; y += 3)
                for (uint32_t x = 0; x < 128; x += 3)
                    for (int c = 0; c < 3; ++c)
                        difference += std::abs(int(sheet[0].image.row(y0 + y)[(x0 + x) * 4 + c]) -
                                               int(frames[f].image.row(y)[x * 4 + c]));
            if (difference < best) {
                best = difference;
                match = int(f);
            }
        }
        shownFrames.push_back(match);
    }
    EXPECT_EQ(shownFrames.front(), 0);
    EXPECT_EQ(shownFrames.back(), 119);
    for (size_t k = 0; k < shownFrames.size(); ++k) {
        // Within half a cell's spacing of its even place.
        EXPECT_NEAR(shownFrames[k], double(k) * 119 / 11, 119.0 / 11 / 2) << "cell " << k;
        if (k > 0) {
            EXPECT_GT(shownFrames[k], shownFrames[k - 1]) << "cell " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Image sequences

TEST_F(RenderKeeps, APatternStartsAtItsLowestNumberOrTheOneGiven) {
    // Five pictures numbered 1001 to 1005. Opening the pattern without a start number must find
    // all five, although the numbering is far from 0 or 1.
    kx::test::writeSequence(dir / "seq", 5, 32, 18, 1001);
    const std::string pattern = path("seq/%04d.png");
    EXPECT_EQ(decodeAll(pattern).size(), 5u);
    struct Case {
        int64_t start;
        size_t frames;  // 0: refused
        const char* mention;
    };
    // From 1003 three files remain, from 1005 one. The two refusals differ: 1000 has no file
    // although higher numbers exist, and it is not silently moved up to 1001, while at 1006
    // nothing is left at all.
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
        // The count goes up after the check, so the first frame is compared with 0. Times run from
        // the starting picture and not from its number: started at 1003, that picture is at 0 s
        // and 1004 at 1/30 s.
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
    // Writes numbers 1 to 6 and then takes 3 away, which leaves a hole with pictures on both sides
    // of it.
    kx::test::writeSequence(dir / "seq", 6, 32, 18, 1);
    fs::remove(dir / "seq/0003.png");
    std::string log;
    ASSERT_EQ(render({path("seq/%04d.png"), "-o", path("gap.mp4"), "--fps", "10"}, &log), 0) << log;
    EXPECT_NE(log.find("warning: '" + path("seq/%04d.png") + "' has no frame 3"), std::string::npos)
        << log;
    EXPECT_NE(log.find("the render goes on to frame 6"), std::string::npos) << log;
    // Five pictures at their numbers' times; the video lasts the six numbers.
    const std::vector<double> times = frameTimes(path("gap.mp4"));
    // A picture's time is its number less the first one, divided by the rate: number 4 is at (4 -
    // 1) / 10 = 0.3 s. Number 3 would have been at 0.2 s, so picture 2 stays on screen for two
    // steps. The length is 0.5 + 0.1 = 0.6 s.
    const std::vector<double> expected = {0.0, 0.1, 0.3, 0.4, 0.5};
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-3) << i;
    EXPECT_NEAR(probeNumber(path("gap.mp4"), "format=duration"), 0.6, 1e-3);
}

TEST_F(RenderKeeps, PicturesOfAnotherSizeAreFittedWithoutStretchingAndNamed) {
    fs::create_directories(dir / "mixed");
    std::string error;
    // The first picture by name sets the frame size for the folder, so a.png must be the 32x18 one
    // for the square to be the odd one out.
    ASSERT_TRUE(kx::writePng(path("mixed/a.png"), kx::test::testPicture(32, 18, 0),
                             kx::PngChannels::Rgba, error));
    kx::Image square(18, 18);
    std::fill(square.rgba.begin(), square.rgba.end(), 255);  // opaque white
    ASSERT_TRUE(kx::writePng(path("mixed/b.png"), square, kx::PngChannels::Rgba, error));
    kx::VideoReader reader;
    ASSERT_TRUE(reader.open(path("mixed"), 30)) << reader.error();
    kx::DecodedFrame first, second;
    // Both frames are read before the warnings are taken, since a picture's size is reported as it
    // is read. The && also keeps the order: second is filled only after first.
    ASSERT_TRUE(reader.next(first) && reader.next(second));
    const auto warnings = reader.takeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("b.png' is 18x18, not 32x18"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("without stretching"), std::string::npos) << warnings[0];
    // An 18x18 square in the middle of 32x18, black bars beside it: not stretched to 32 wide.
    ASSERT_EQ(second.image.width, 32u);
    ASSERT_EQ(second.image.height, 18u);
    // The square is as high as the frame and needs no scaling, so exact values can be asked for.
    // Its left edge is at (32 - 18) / 2 = 7 and it covers columns 7 to 24. The bars are columns 0
    // to 6 and 25 to 31; the ends of the ranges passed here are exclusive.
    EXPECT_EQ(meanChannel(second.image, 0, 8, 0, 24, 18), 255);
    EXPECT_EQ(meanChannel(second.image, 0, 0, 0, 7, 18), 0);
    EXPECT_EQ(meanChannel(second.image, 0, 25, 0, 32, 18), 0);
    // The pictures carry alpha: the bars are transparent black, the picture stays opaque.
    EXPECT_EQ(meanChannel(second.image, 3, 0, 0, 7, 18), 0);
    EXPECT_EQ(meanChannel(second.image, 3, 8, 0, 24, 18), 255);
}

TEST_F(RenderKeeps, EveryPictureOfAnotherSizeIsNamedOrCounted) {
    fs::create_directories(dir / "mixed");
    std::string error;
    ASSERT_TRUE(kx::writePng(path("mixed/a00.png"), kx::test::testPicture(32, 18, 0),
                             kx::PngChannels::Rgba, error));
    kx::Image square(18, 18);
    std::fill(square.rgba.begin(), square.rgba.end(), 255);
    // Eight squares, a01 to a08, follow the 32x18 picture: more than are named one by one, so both
    // the naming and the counting come into play.
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(kx::writePng(path("mixed/a0" + std::to_string(i) + ".png"), square,
                                 kx::PngChannels::Rgba, error));
    kx::VideoReader reader;
    ASSERT_TRUE(reader.open(path("mixed"), 30)) << reader.error();
    std::vector<std::string> warnings;
    // Warnings are collected after each frame, as a caller that prints them along the way would
    // do. That the total is still right shows that none is handed out twice.
    for (kx::DecodedFrame frame; reader.next(frame);)
        for (auto& w : reader.takeWarnings()) warnings.push_back(w);
    // One more call after the last frame, because how many pictures were left unnamed is known
    // only once the sequence has ended.
    for (auto& w : reader.takeWarnings()) warnings.push_back(w);
    // Five pictures by name plus one line for the remaining 8 - 5 = 3.
    ASSERT_EQ(warnings.size(), 6u);
    EXPECT_NE(warnings[0].find("a01.png' is 18x18, not 32x18"), std::string::npos) << warnings[0];
    // Picture a01 is at index 0, so picture i is at i - 1.
    for (int i = 2; i <= 5; ++i)
        EXPECT_NE(warnings[i - 1].find("a0" + std::to_string(i) + ".png' is 18x18"),
                  std::string::npos)
            << warnings[i - 1];
    EXPECT_EQ(warnings[5], "and 3 more pictures of another size, fitted likewise");
}

TEST_F(RenderKeeps, ASingleStillFollowsTheRuleOfAFolderOfStills) {
    fs::create_directories(dir / "one");
    std::string error;
    ASSERT_TRUE(kx::writePng(path("one/still.png"), kx::test::testPicture(32, 18, 0),
                             kx::PngChannels::Rgba, error));
    struct Case {
        std::string input;
        std::vector<std::string> flags;
        const char* rate;
    };
    // The file and the folder that holds just that file must give the same result: 30 fps when no
    // rate is given, otherwise the rate of --fps.
    for (const Case& c : {Case{path("one/still.png"), {}, "30/1"}, Case{path("one"), {}, "30/1"},
                          Case{path("one/still.png"), {"--fps", "10"}, "10/1"},
                          Case{path("one"), {"--fps", "10"}, "10/1"}}) {
        // All four cases write the same still.mp4, so -y is needed to let a render replace the one
        // before it.
        std::vector<std::string> args = {c.input, "-o", path("still.mp4"), "-y"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        std::string log;
        ASSERT_EQ(render(args, &log), 0) << c.input << "\n" << log;
        EXPECT_EQ(probeValue(path("still.mp4"), "stream=r_frame_rate", "v:0"), c.rate) << c.input;
        EXPECT_EQ(frameTimes(path("still.mp4")).size(), 1u) << c.input;
    }
}

// ---------------------------------------------------------------------------------------------
// Alpha

TEST_F(RenderKeeps, AlphaIsKeptInPngFramesAndInAlphaVideos) {
    // Straight orange, opaque on the left, a quarter on the right.
    kx::Image picture(32, 24);
    // The colour is the same on both halves and only alpha changes. Any difference in colour
    // between them after the render must therefore come from how alpha was handled.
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
    // One render writes the PNG frames and the .mov together, so both outputs are checked from the
    // same run. The .mkv takes a second render.
    std::vector<std::string> args = {path("keyed"), "--png-dir",       path("frames"),
                                     "-o",          path("keyed.mov"), "--keep-alpha"};
    args.insert(args.end(), kPassThrough.begin(), kPassThrough.end());
    std::string log;
    ASSERT_EQ(render(args, &log), 0) << log;
    // Assigning a new list drops the pass-through options too, so they are added again.
    args = {path("keyed"), "-o", path("keyed.mkv"), "--keep-alpha"};
    args.insert(args.end(), kPassThrough.begin(), kPassThrough.end());
    ASSERT_EQ(render(args, &log), 0) << log;

    struct Output {
        std::string file, pixelFormat;
        double tolerance;
    };
    // The .mov holds its picture as YUV and gets a tolerance of 4 for the conversion there and
    // back. The other two hold RGB and are kept to 2.
    for (const Output& o :
         {Output{path("frames/frame_00001.png"), "rgba", 2},
          Output{path("keyed.mov"), "yuva444p12le", 4}, Output{path("keyed.mkv"), "bgra", 2}}) {
        EXPECT_EQ(probeValue(o.file, "stream=pix_fmt", "v:0"), o.pixelFormat) << o.file;
        const auto frames = decodeAll(o.file);
        ASSERT_FALSE(frames.empty()) << o.file;
        const kx::Image& image = frames[0].image;
        EXPECT_TRUE(frames[0].hasAlpha) << o.file;
        // The patches stay 2 pixels away from the picture's edges and from the change of alpha at
        // x = 16, so a blurred edge does not shift the means.
        EXPECT_NEAR(meanChannel(image, 3, 2, 2, 14, 22), 255, o.tolerance) << o.file;
        EXPECT_NEAR(meanChannel(image, 3, 18, 2, 30, 22), 64, o.tolerance) << o.file;
        // Straight colour, as files with alpha hold it: the same orange on both sides.
        EXPECT_NEAR(meanChannel(image, 0, 18, 2, 30, 22), 240, 3 * o.tolerance) << o.file;
        EXPECT_NEAR(meanChannel(image, 1, 18, 2, 30, 22), 120, 3 * o.tolerance) << o.file;
    }
}

}  // namespace
