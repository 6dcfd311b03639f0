// The frei0r module in the real clients, run as a user runs them with FREI0R_PATH naming the
// built module: FFmpeg's frei0r filter against kx_host render, GStreamer's frei0r element on a
// test ball, MLT's melt, and the refusals (a size the context cannot hold, an unknown label, no
// GL at all). Frames are compared as decoded RGBA, never as encoded files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kx::test {

namespace {

namespace fs = std::filesystem;

struct Finished {
    int status = -1;     // the exit status; 128 + signal when a signal ended it
    std::string output;  // standard output and standard error
};

Finished run(const std::string& command) {
    Finished r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One RGBA8 frame of a raw stream, rows top first.
struct Picture {
    int width = 0, height = 0;
    const uint8_t* rgba = nullptr;
    const uint8_t* at(int x, int y) const { return rgba + (size_t(y) * width + x) * 4; }
    double luma(int x, int y) const {
        const uint8_t* p = at(x, y);
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    }
};

Picture frameOf(const std::vector<uint8_t>& stream, int width, int height, size_t index) {
    return {width, height, stream.data() + index * size_t(width) * height * 4};
}

class Frei0rClients : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        dir = folder.folder("run");
        // The clients find the module here, as a user's FREI0R_PATH would; GStreamer keeps its
        // plug-in registry for this run in the folder, not in the user's cache.
        setenv("FREI0R_PATH", KX_FREI0R_DIR, 1);
        setenv("GST_REGISTRY", (dir + "gst-registry.bin").c_str(), 1);
    }

    // The clip every client reads: FFmpeg's moving test picture, stored losslessly (raw RGBA in
    // NUT; FFV1 in Matroska for melt, which counts NUT's raw frames one short), so that every
    // reader decodes the same pixels.
    std::string clip(int width, int height, int frames, bool forMelt = false) {
        const std::string path = dir + (forMelt ? "clip.mkv" : "clip.nut");
        const Finished r =
            run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(width) +
                "x" + std::to_string(height) + ":rate=30 -frames:v " + std::to_string(frames) +
                (forMelt ? " -c:v ffv1 -pix_fmt bgra" : " -c:v rawvideo -pix_fmt rgba") + " -y " +
                quoted(path));
        EXPECT_EQ(r.status, 0) << r.output;
        return path;
    }

    TempFolder folder;
    std::string dir;
};

// ---------------------------------------------------------------------------------------------
// FFmpeg

// FFmpeg's frei0r filter sends host times in milliseconds, as kx_host render does, and takes the
// parameters in order, separated by "|": option labels, and ranges as 0 .. 1 over their range.
TEST_F(Frei0rClients, FfmpegGivesTheFramesOfKxHostRender) {
    constexpr int kWidth = 192, kHeight = 108, kFrames = 10;
    const std::string input = clip(kWidth, kHeight, kFrames);
    // Blob Source, Threshold, Max Blobs, Blob Smooth, Link Dist, Line, Glow, Dim.
    const std::string params = "Bright|0.34375|0.6|0.5|0.3|0.12727272727272726|0.75|0.5";
    const Finished ffmpeg = run("ffmpeg -nostdin -v error -i " + quoted(input) + " -vf " +
                                quoted("frei0r=kelvo_nexara:" + params) +
                                " -f rawvideo -pix_fmt rgba -y " + quoted(dir + "ffmpeg.rgba"));
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.output;

    const Finished host = run(std::string(KX_HOST_TOOL) + " render " + KX_PLUGIN_PATH + " " +
                              quoted(input) + " --png-dir " + quoted(dir + "host") +
                              " --no-progress --param Blob_Source=Bright --param Glow=1.5"
                              " --param Dim=0.5");
    ASSERT_EQ(host.status, 0) << host.output;
    // kx_host writes its frames composited over black; PNG decodes exactly.
    const Finished decode =
        run("ffmpeg -nostdin -v error -i " + quoted(dir + "host/frame_%05d.png") +
            " -f rawvideo -pix_fmt rgba -y " + quoted(dir + "host.rgba"));
    ASSERT_EQ(decode.status, 0) << decode.output;

    const std::vector<uint8_t> viaFfmpeg = readBytes(dir + "ffmpeg.rgba");
    const std::vector<uint8_t> viaHost = readBytes(dir + "host.rgba");
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    ASSERT_EQ(viaFfmpeg.size(), frameBytes * kFrames);
    ASSERT_EQ(viaHost.size(), frameBytes * kFrames);
    const std::vector<uint8_t> source = [&] {
        run("ffmpeg -nostdin -v error -i " + quoted(input) + " -f rawvideo -pix_fmt rgba -y " +
            quoted(dir + "source.rgba"));
        return readBytes(dir + "source.rgba");
    }();
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        int largest = 0;
        for (size_t i = f * frameBytes; i < (f + 1) * frameBytes; i += 4) {
            const unsigned alpha = viaFfmpeg[i + 3];
            for (int c = 0; c < 3; ++c) {
                const int overBlack = int((viaFfmpeg[i + c] * alpha + 127) / 255);
                largest = std::max(largest, std::abs(overBlack - int(viaHost[i + c])));
            }
        }
        EXPECT_LE(largest, 1);
    }
    // The effect ran (the picture is not the source's).
    EXPECT_NE(viaFfmpeg, source);
}

// FFmpeg 5.1 at widths it pads (722: sheared; 720: no time on the frames it converts): with
// the README's padding (format=rgba,pad=ceil(iw/64)*64:ih,frei0r=...,crop=W:H:0:0) the frames
// are kx_host render's of the same padded picture, and nothing is said. Without it, a clip that
// FFmpeg converts to RGBA reaches the module with no time, which it says once.
TEST_F(Frei0rClients, FfmpegWithTheReadmesPaddingGivesTheFramesOfKxHostRender) {
    constexpr int kHeight = 40, kFrames = 6;
    for (const int width : {722, 720}) {
        SCOPED_TRACE(width);
        const std::string input = clip(width, kHeight, kFrames);
        const std::string size = std::to_string(width) + ":" + std::to_string(kHeight);
        const Finished padded =
            run("ffmpeg -nostdin -v error -i " + quoted(input) + " -vf " +
                quoted("format=rgba,pad=ceil(iw/64)*64:ih,frei0r=kelvo_nexara:Bright,crop=" + size +
                       ":0:0") +
                " -f rawvideo -pix_fmt rgba -y " + quoted(dir + "ffmpeg.rgba"));
        ASSERT_EQ(padded.status, 0) << padded.output;
        EXPECT_EQ(count(padded.output, "kelvo_nexara: "), 0u) << padded.output;

        // The same padded picture through kx_host render, its first columns compared.
        const int paddedWidth = (width + 63) / 64 * 64;
        const Finished pad = run("ffmpeg -nostdin -v error -i " + quoted(input) + " -vf " +
                                 quoted("format=rgba,pad=ceil(iw/64)*64:ih") +
                                 " -c:v rawvideo -pix_fmt rgba -y " + quoted(dir + "padded.nut"));
        ASSERT_EQ(pad.status, 0) << pad.output;
        const Finished host = run(std::string(KX_HOST_TOOL) + " render " + KX_PLUGIN_PATH + " " +
                                  quoted(dir + "padded.nut") + " --png-dir " +
                                  quoted(dir + "host" + std::to_string(width)) +
                                  " --no-progress --param Blob_Source=Bright");
        ASSERT_EQ(host.status, 0) << host.output;
        const Finished decode =
            run("ffmpeg -nostdin -v error -i " +
                quoted(dir + "host" + std::to_string(width) + "/frame_%05d.png") +
                " -f rawvideo -pix_fmt rgba -y " + quoted(dir + "host.rgba"));
        ASSERT_EQ(decode.status, 0) << decode.output;
        const std::vector<uint8_t> viaFfmpeg = readBytes(dir + "ffmpeg.rgba");
        const std::vector<uint8_t> viaHost = readBytes(dir + "host.rgba");
        ASSERT_EQ(viaFfmpeg.size(), size_t(width) * kHeight * 4 * kFrames);
        ASSERT_EQ(viaHost.size(), size_t(paddedWidth) * kHeight * 4 * kFrames);
        int largest = 0;
        for (int f = 0; f < kFrames; ++f) {
            const Picture got = frameOf(viaFfmpeg, width, kHeight, size_t(f));
            const Picture want = frameOf(viaHost, paddedWidth, kHeight, size_t(f));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = got.at(x, y);
                    for (int c = 0; c < 3; ++c) {
                        const int overBlack = int((p[c] * unsigned(p[3]) + 127) / 255);
                        largest = std::max(largest, std::abs(overBlack - int(want.at(x, y)[c])));
                    }
                }
        }
        EXPECT_LE(largest, 1);
    }

    // A clip FFmpeg converts to RGBA, at 720 wide, without the padding: said once.
    const std::string yuv = dir + "yuv.mkv";
    const Finished made =
        run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x40:rate=30 "
            "-frames:v 6 -c:v ffv1 -pix_fmt yuv420p -y " +
            quoted(yuv));
    ASSERT_EQ(made.status, 0) << made.output;
    const Finished bare =
        run("ffmpeg -nostdin -v error -i " + quoted(yuv) + " -vf frei0r=kelvo_nexara -f null -");
    ASSERT_EQ(bare.status, 0) << bare.output;
    EXPECT_EQ(count(bare.output, "kelvo_nexara: the host's frame times are no clock"), 1u)
        << bare.output;
    EXPECT_EQ(count(bare.output, "kelvo_nexara: "), 1u) << bare.output;
}

TEST_F(Frei0rClients, FfmpegRefusesASizeTheContextCannotHold) {
    const Finished r =
        run("ffmpeg -nostdin -v error -f lavfi -i color=black:size=20000x8 -frames:v 1 "
            "-vf frei0r=kelvo_nexara -f null -");
    EXPECT_EQ(r.status, 1) << r.output;  // FFmpeg reports the failed filter and ends, no signal
    EXPECT_NE(r.output.find("kelvo_nexara: cannot make an instance of 20000x8"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("GL_MAX_TEXTURE_SIZE"), std::string::npos) << r.output;
}

TEST_F(Frei0rClients, FfmpegKeepsTheDefaultForAnUnknownLabelAndSaysSoOnce) {
    const std::string input = clip(96, 64, 4);
    const auto render = [&](const std::string& filter, const std::string& out) {
        const Finished r =
            run("ffmpeg -nostdin -v error -i " + quoted(input) + " -vf " + quoted(filter) +
                " -f rawvideo -pix_fmt rgba -y " + quoted(dir + out));
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    };
    const std::string said = render("frei0r=kelvo_nexara:Nope", "nope.rgba");
    render("frei0r=kelvo_nexara", "default.rgba");
    EXPECT_EQ(count(said, "kelvo_nexara: bad value 'Nope' for 'Blob Source'"), 1u) << said;
    EXPECT_EQ(readBytes(dir + "nope.rgba"), readBytes(dir + "default.rgba"));
}

// With the EGL vendor lookup pointed at nothing there is no GL at all: the frames come through
// unchanged and the module says why once.
TEST_F(Frei0rClients, FfmpegWithoutGlPassesTheFramesThrough) {
    const std::string input = clip(96, 64, 4);
    const Finished r = run("__EGL_VENDOR_LIBRARY_FILENAMES=" + quoted(dir + "none.json") +
                           " ffmpeg -nostdin -v error -i " + quoted(input) +
                           " -vf frei0r=kelvo_nexara:Bright -f rawvideo -pix_fmt rgba -y " +
                           quoted(dir + "out.rgba"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "kelvo_nexara: no OpenGL 4.1 core context"), 1u) << r.output;
    run("ffmpeg -nostdin -v error -i " + quoted(input) + " -f rawvideo -pix_fmt rgba -y " +
        quoted(dir + "source.rgba"));
    EXPECT_EQ(readBytes(dir + "out.rgba"), readBytes(dir + "source.rgba"));
}

// ---------------------------------------------------------------------------------------------
// GStreamer

// A still white ball on a dark grey ground. With blobs from "Bright" (an option set by its label
// through the element's property) the effect draws its dot on the ball; with the default
// "Motion" a still ball is no blob. Everywhere else the picture is dimmed.
TEST_F(Frei0rClients, GstreamerDrawsTheDotWhereTheBallIs) {
    constexpr int kWidth = 160, kHeight = 120, kFrames = 8;
    const auto pipeline = [&](const std::string& filter, const std::string& out) {
        const Finished r =
            run("gst-launch-1.0 -q videotestsrc pattern=ball background-color=0xff404040 "
                "num-buffers=1 ! video/x-raw,format=RGBA,width=160,height=120,"
                "framerate=30/1 ! imagefreeze num-buffers=8 ! " +
                filter + " filesink location=" + quoted(dir + out));
        EXPECT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> bytes = readBytes(dir + out);
        EXPECT_EQ(bytes.size(), size_t(kWidth) * kHeight * 4 * kFrames);
        return bytes;
    };
    const std::vector<uint8_t> source = pipeline("", "source.rgba");
    const std::vector<uint8_t> bright =
        pipeline("frei0r-filter-kelvo-nexara blob-source=Bright !", "bright.rgba");
    const std::vector<uint8_t> motion = pipeline("frei0r-filter-kelvo-nexara !", "motion.rgba");
    ASSERT_EQ(bright.size(), source.size());
    ASSERT_EQ(motion.size(), source.size());

    const Picture in = frameOf(source, kWidth, kHeight, kFrames - 1);
    const Picture withDot = frameOf(bright, kWidth, kHeight, kFrames - 1);
    const Picture without = frameOf(motion, kWidth, kHeight, kFrames - 1);
    // The ball: the bright pixels of the input.
    double cx = 0, cy = 0, n = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (in.luma(x, y) > 200) cx += x, cy += y, n += 1;
    ASSERT_GT(n, 20) << "no ball in the input";
    cx /= n;
    cy /= n;
    const double radius = std::sqrt(n / M_PI);

    // Where Bright drew most over Motion's picture, and the dimming away from the ball.
    double most = 0, mostX = 0, mostY = 0, farIn = 0, farBright = 0, farMotion = 0;
    int far = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double drawn = withDot.luma(x, y) - without.luma(x, y);
            if (drawn > most) most = drawn, mostX = x, mostY = y;
            if (std::hypot(x - cx, y - cy) > radius * 4) {
                farIn += in.luma(x, y);
                farBright += withDot.luma(x, y);
                farMotion += without.luma(x, y);
                ++far;
            }
        }
    EXPECT_GT(most, 100.0) << "no dot drawn with Bright";
    EXPECT_LT(std::hypot(mostX - cx, mostY - cy), radius)
        << "the dot is at " << mostX << "," << mostY << ", the ball at " << cx << "," << cy;
    ASSERT_GT(far, 100);
    EXPECT_LT(farBright / far, 0.5 * farIn / far) << "the picture is not dimmed";
    EXPECT_LT(farMotion / far, 0.5 * farIn / far) << "the picture is not dimmed";
    EXPECT_NEAR(farBright / far, farMotion / far, 2.0);
}

TEST_F(Frei0rClients, GstreamerSaysOnceThatALabelIsUnknown) {
    const Finished r =
        run("gst-launch-1.0 -q videotestsrc num-buffers=6 ! "
            "video/x-raw,format=RGBA,width=64,height=48 ! "
            "frei0r-filter-kelvo-nexara blob-source=Nope material=sparks ! fakesink");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "kelvo_nexara: bad value 'Nope' for 'Blob Source'"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "kelvo_nexara: "), 1u) << r.output;  // "sparks" is a label
}

// ---------------------------------------------------------------------------------------------
// MLT

// MLT's consumers drop late frames unless told not to (real_time=-1: one render thread, no
// dropping), as a file render must be told.
TEST_F(Frei0rClients, MeltRendersEveryFrameThroughTheEffect) {
    constexpr int kFrames = 12;
    const std::string input = clip(128, 96, kFrames, true);
    const Finished r =
        run("melt -quiet " + quoted(input) + " -filter frei0r.kelvo_nexara " +
            quoted("Blob Source=Bright") + " -consumer " + quoted("avformat:" + dir + "melt.nut") +
            " vcodec=rawvideo pix_fmt=rgba real_time=-1");
    ASSERT_EQ(r.status, 0) << r.output;
    const Finished probe =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=nb_read_frames -of csv=p=0 " +
            quoted(dir + "melt.nut"));
    ASSERT_EQ(probe.status, 0) << probe.output << "\nmelt said:\n" << r.output;
    EXPECT_EQ(std::atoi(probe.output.c_str()), kFrames) << probe.output;

    // The frames went through the effect: dimmed, far below the source's brightness.
    run("ffmpeg -nostdin -v error -i " + quoted(dir + "melt.nut") +
        " -f rawvideo -pix_fmt rgba -y " + quoted(dir + "melt.rgba"));
    run("ffmpeg -nostdin -v error -i " + quoted(input) + " -f rawvideo -pix_fmt rgba -y " +
        quoted(dir + "source.rgba"));
    const std::vector<uint8_t> out = readBytes(dir + "melt.rgba");
    const std::vector<uint8_t> in = readBytes(dir + "source.rgba");
    ASSERT_EQ(out.size(), in.size());
    double sumOut = 0, sumIn = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (i % 4 == 3) continue;  // colour only
        sumOut += out[i];
        sumIn += in[i];
    }
    EXPECT_LT(sumOut, 0.6 * sumIn);
}

}  // namespace

}  // namespace kx::test
