// The host built without FFmpeg (kx_host.exe on Windows), here in its Linux build kx_host_raw:
// its render arguments, the synthetic clip, the library-free PNG files (decoded again with
// FFmpeg), a tiny render of raw and synthetic input through the built plug-in, and its info
// output, which must be byte for byte the one kx_host prints.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kx_host/image.h"
#include "kx_host/media/av_helpers.h"
#include "kx_host/media/video_reader.h"
#include "kx_host/png_plain.h"
#include "kx_host/raw_render.h"
#include "kx_host/raw_render_options.h"
#include "kx_host/render_job.h"
#include "kx_host/synthetic_clip.h"
#include "support/render_test_support.h"

// POSIX leaves the declaration of environ to the program. runTool hands it to posix_spawn, so the
// tools inherit the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPluginPath = KX_PLUGIN_PATH;
constexpr const char* kHostTool = KX_HOST_TOOL;
constexpr const char* kRawHostTool = KX_RAW_HOST_TOOL;

// Hides the shared fixture of the same name for this file's tests. The override has to call the
// shared SetUp itself, because GoogleTest calls only the most derived one.
class TempDirTest : public kx::test::TempDirTest {
protected:
    void SetUp() override {
        kx::av::setLibraryLogging(false);
        kx::test::TempDirTest::SetUp();
    }
};

// A file that can't be opened gives an empty vector and no failure, so callers have to check the
// size or the content.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Takes a single PNG or a folder of them. A failed open is recorded but doesn't end the test, so
// callers assert the number of frames before they index the result.
std::vector<kx::DecodedFrame> decodeAll(const std::string& input) {
    kx::VideoReader reader;
    std::vector<kx::DecodedFrame> frames;
    EXPECT_TRUE(reader.open(input, 30)) << reader.error();
    kx::DecodedFrame frame;
    while (reader.next(frame)) frames.push_back(frame);
    return frames;
}

// Runs a built tool with fixed arguments (no shell), stdout and stderr into files; returns its
// exit status.
int runTool(const char* tool, const std::vector<std::string>& args, const std::string& outPath,
            const std::string& errPath) {
    // argv points into these strings, and a short string keeps its characters inside the string
    // object itself. The vector must therefore be complete before the first pointer is taken, and
    // must outlive the spawn.
    std::vector<std::string> copies = {tool};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens both files, truncating them, so a test that reuses the same names for
    // several runs reads only the last run's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn takes the tool as a path and doesn't search PATH. It returns an error number
    // instead of setting errno, and pid is meaningful only when that number is 0.
    const int spawned = posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal gives -1, which can't be mistaken for the statuses 0, 1 and 2 that
    // the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------------------------------------
// Arguments

TEST(RawRenderArguments, BadArgumentsGiveOneLineNamingTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string mention;
    };
    // A row supplies what it is not testing. The second already names an output, so the missing
    // input is what is left to report; the third adds an input and is then asked for its size.
    const std::vector<Case> cases = {
        {{}, "needs a plug-in path"},
        {{"p.so", "--last-frame", "x.png"}, "needs an input"},
        {{"p.so", "in.rgba", "--last-frame", "x.png"}, "needs --input-size"},
        {{"p.so", "--synthetic", "--input-size", "8x8", "-o", "x"}, "takes --size"},
        {{"p.so", "--synthetic"}, "nothing to write"},
        {{"p.so", "--synthetic", "in.rgba", "-o", "x"}, "unexpected argument 'in.rgba'"},
        {{"p.so", "--synthetic", "-o", "x", "--frames", "0"}, "bad --frames '0'"},
        {{"p.so", "--synthetic", "-o", "x", "--frames", "-3"}, "bad --frames '-3'"},
        {{"p.so", "--synthetic", "-o", "x", "--size", "64by36"}, "bad size '64by36'"},
        {{"p.so", "--synthetic", "-o", "x", "--fps", "0"}, "bad --fps '0'"},
        {{"p.so", "--synthetic", "-o", "x", "--param", "=3"}, "bad --param '=3'"},
        {{"p.so", "--synthetic", "-o", "x", "--time-unit", "h"}, "bad --time-unit 'h'"},
        {{"p.so", "--synthetic", "-o"}, "-o needs a value"},
        {{"p.so", "--synthetic", "-o", "x", "--crf", "20"}, "unknown option '--crf'"},
    };
    for (const Case& c : cases) {
        kx::RawRenderOptions options;
        const kx::ParseResult r = kx::parseRawRenderArguments(c.args, options);
        EXPECT_EQ(r.status, kx::ParseStatus::Error) << c.mention;
        EXPECT_NE(r.error.find(c.mention), std::string::npos) << r.error;
        // The message has to stay on one line, since the tool prints it behind its own prefix and
        // EachFailureNamesItsCauseInOneLine counts the lines.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

// Mixes "--name value" with "--name=value" in one command line. The upper-case "last.PNG" shows
// that the extension is matched whatever its case, and the bare "png" that a name without a dot
// doesn't count.
TEST(RawRenderArguments, OptionsAreReadInEitherForm) {
    kx::RawRenderOptions options;
    const kx::ParseResult r = kx::parseRawRenderArguments(
        {"p.dll", "in.rgba", "--input-size=32x16", "--fps", "25", "-o", "out.rgba",
         "--png-dir=frames", "--last-frame", "last.PNG", "--size", "64x32", "--frames=7", "--param",
         "Render_Scale=50%", "--time-unit=s", "--bpm", "128", "--no-progress"},
        options);
    ASSERT_EQ(r.status, kx::ParseStatus::Ok) << r.error;
    EXPECT_EQ(options.pluginPath, "p.dll");
    EXPECT_FALSE(options.synthetic);
    EXPECT_EQ(options.inputPath, "in.rgba");
    EXPECT_EQ(options.inputWidth, 32u);
    EXPECT_EQ(options.inputHeight, 16u);
    EXPECT_EQ(options.fps, 25.0);
    EXPECT_EQ(options.rawPath, "out.rgba");
    EXPECT_EQ(options.pngDir, "frames");
    EXPECT_EQ(options.lastFramePath, "last.PNG");
    EXPECT_TRUE(kx::isPngPath(options.lastFramePath));
    EXPECT_FALSE(kx::isPngPath("last.rgba"));
    EXPECT_FALSE(kx::isPngPath("png"));
    EXPECT_EQ(options.width, 64u);
    EXPECT_EQ(options.height, 32u);
    EXPECT_EQ(options.maxFrames, 7);
    ASSERT_EQ(options.parameters.size(), 1u);
    EXPECT_EQ(options.parameters[0].name, "Render_Scale");
    EXPECT_EQ(options.parameters[0].value, "50%");
    EXPECT_EQ(options.timeUnit, kx::TimeUnit::Seconds);
    EXPECT_EQ(options.bpm, 128.0);
    EXPECT_FALSE(options.progress);

    // Help is reported even though this line names neither an input nor an output, which would
    // otherwise be errors.
    kx::RawRenderOptions help;
    EXPECT_EQ(kx::parseRawRenderArguments({"p.dll", "--help"}, help).status, kx::ParseStatus::Help);
}

// The options both renderers take are taken and refused alike, with the same message.
TEST(RawRenderArguments, SharedOptionsFollowKxHostsRules) {
    // The test doesn't say which of these values are valid; it holds the two parsers to each
    // other. A rule changed in both at once still passes here, and one changed in a single parser
    // fails.
    const std::vector<std::vector<std::string>> options = {
        {"--frames", "+7"},   {"--frames", "0"},       {"--frames", "99999999999999999999"},
        {"--fps", "0.0005"},  {"--fps", "0.001"},      {"--fps", "1000.5"},
        {"--size", "0x0"},    {"--size", "64by36"},    {"--size", "16385x8"},
        {"--bpm", "0"},       {"--time-unit", "h"},    {"--param", "=3"},
        {"-y", "-n"},         {"--png-dir="},          {"--frames"},
    };
    for (const auto& option : options) {
        // Both base command lines are complete without the added option, so whatever either parser
        // reports comes from that option. Their inputs and outputs differ because only the raw
        // renderer needs --input-size.
        std::vector<std::string> ffmpegArgs = {"p.so", "in.mp4", "-o", "x.mp4"};
        std::vector<std::string> rawArgs = {"p.so", "in.rgba", "--input-size", "8x8", "-o", "x"};
        ffmpegArgs.insert(ffmpegArgs.end(), option.begin(), option.end());
        rawArgs.insert(rawArgs.end(), option.begin(), option.end());
        kx::RenderOptions ffmpeg;
        kx::RawRenderOptions raw;
        const kx::ParseResult a = kx::parseRenderArguments(ffmpegArgs, ffmpeg);
        const kx::ParseResult b = kx::parseRawRenderArguments(rawArgs, raw);
        EXPECT_EQ(a.status, b.status) << option[0];
        EXPECT_EQ(a.error, b.error) << option[0];
        // Compared after refusals too: a refused option must leave the same value behind in both
        // option structs.
        EXPECT_EQ(ffmpeg.maxFrames, raw.maxFrames) << option[0];
        EXPECT_EQ(ffmpeg.fps, raw.fps) << option[0];
    }
}

// ---------------------------------------------------------------------------------------------
// The synthetic clip

TEST(SyntheticClip, FramesAreRepeatableOpaqueAndTheSquaresMove) {
    // The picture depends only on the size and the frame number.
    // RawInputOfTheSyntheticFramesRendersAsTheSyntheticClip relies on this when it writes the same
    // frames to a file.
    const kx::Image a = kx::syntheticFrame(640, 360, 5);
    EXPECT_TRUE(a.valid());
    EXPECT_EQ(a.rgba, kx::syntheticFrame(640, 360, 5).rgba);
    for (size_t i = 3; i < a.rgba.size(); i += 4) ASSERT_EQ(a.rgba[i], 255);

    // The square colours are bright; the background is dark.
    auto brightPixels = [](const kx::Image& image) {
        // Collects pixel indices, not a count, so squares that moved without changing their total
        // area still give a different set. A pixel is bright when its three colours add up to more
        // than 500 of the possible 765.
        std::set<size_t> at;
        for (size_t i = 0; i < image.rgba.size(); i += 4)
            if (image.rgba[i] + image.rgba[i + 1] + image.rgba[i + 2] > 500) at.insert(i / 4);
        return at;
    };
    const auto first = brightPixels(kx::syntheticFrame(640, 360, 0));
    const auto next = brightPixels(kx::syntheticFrame(640, 360, 1));
    // A side is 60 pixels at 360 rows. The bright area must lie between one whole square, 3,600
    // pixels, and three, 10,800; the room between them allows for squares that overlap.
    const size_t side = 360 / 6;
    EXPECT_GE(first.size(), side * side);
    EXPECT_LE(first.size(), 3 * side * side);
    EXPECT_NE(first, next);
    // Far frames keep the squares inside the picture (they bounce).
    EXPECT_GE(brightPixels(kx::syntheticFrame(640, 360, 100000)).size(), side * side);
    // Tiny and odd sizes work.
    EXPECT_TRUE(kx::syntheticFrame(3, 1, 7).valid());
    EXPECT_TRUE(kx::syntheticFrame(33, 17, 59).valid());
}

// ---------------------------------------------------------------------------------------------
// PNG files without a library

class PlainPng : public TempDirTest {};

TEST_F(PlainPng, FilesDecodeToThePicturesWritten) {
    // 200x120 RGBA needs two stored blocks; the 3x2 picture checks the row layout.
    struct Case {
        uint32_t width, height;
        bool withAlpha;
    };
    // A PNG row is one filter byte and its pixels, so 200x120 makes 120 x 801 = 96,120 bytes with
    // alpha and 120 x 601 = 72,120 without. A stored deflate block holds at most 65,535 bytes, so
    // both sizes go past the first block.
    for (const Case& c :
         {Case{3, 2, true}, Case{3, 2, false}, Case{200, 120, true}, Case{200, 120, false}}) {
        kx::Image picture(c.width, c.height);
        // Neighbouring bytes and neighbouring pixels get different values (bytes 0 to 4 are 0, 37,
        // 74, 111 and 159), so swapped channels or a shifted row show up. Alpha varies as well.
        for (size_t i = 0; i < picture.rgba.size(); ++i)
            picture.rgba[i] = uint8_t((i * 37 + i / 4 * 11) & 0xFF);
        const std::string file = path("p.png");
        std::string error;
        ASSERT_TRUE(kx::writePlainPng(file, picture, c.withAlpha, error)) << error;
        const auto frames = decodeAll(file);
        ASSERT_EQ(frames.size(), 1u);
        const kx::Image& back = frames[0].image;
        ASSERT_EQ(back.width, c.width);
        ASSERT_EQ(back.height, c.height);
        for (size_t i = 0; i < back.rgba.size(); ++i) {
            // Without alpha the file decodes as opaque, but the colours must come back as they
            // were, not scaled by the alpha that was dropped.
            const uint8_t want = (i % 4 == 3 && !c.withAlpha) ? 255 : picture.rgba[i];
            ASSERT_EQ(back.rgba[i], want) << c.width << "x" << c.height << " byte " << i;
        }
    }
    std::string error;
    // The writer doesn't create missing folders; it fails and names the whole path.
    EXPECT_FALSE(kx::writePlainPng(path("no/such/folder/p.png"), kx::Image(2, 2), true, error));
    EXPECT_NE(error.find("no/such/folder/p.png"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------------
// Renders through the built plug-in

class RawRender : public TempDirTest {
protected:
    // Takes the options by value, so the plug-in path and the progress switch are set on a copy
    // and the caller's struct can be read again afterwards. A failed render is recorded with the
    // log, and the test goes on.
    kx::RenderResult run(kx::RawRenderOptions options) {
        options.pluginPath = kPluginPath;
        options.progress = false;
        std::ostringstream log;
        kx::RenderResult r = kx::runRawRender(options, log, false);
        EXPECT_TRUE(r.ok) << r.error << "\n" << log.str();
        return r;
    }
};

TEST_F(RawRender, RawInputOfTheSyntheticFramesRendersAsTheSyntheticClip) {
    constexpr uint32_t w = 96, h = 54;
    constexpr int frames = 4;
    kx::RawRenderOptions synthetic;
    synthetic.synthetic = true;
    synthetic.width = w;
    synthetic.height = h;
    synthetic.maxFrames = frames;
    synthetic.rawPath = path("all.rgba");
    synthetic.lastFramePath = path("last.rgba");
    synthetic.pngDir = path("png");
    synthetic.parameters = {{"Render_Scale", "50%"}};
    const kx::RenderResult r = run(synthetic);
    EXPECT_EQ(r.frames, frames);
    const size_t frameBytes = size_t(w) * h * 4;
    const std::vector<uint8_t> all = readBytes(synthetic.rawPath);
    const std::vector<uint8_t> last = readBytes(synthetic.lastFramePath);
    // Stops the test before the comparison below steps back one frame from the end, which would
    // leave the buffer if the file were short. A frame is 96 x 54 x 4 = 20,736 bytes, four are
    // 82,944.
    ASSERT_EQ(all.size(), frameBytes * frames);
    ASSERT_EQ(last.size(), frameBytes);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), all.end() - std::ptrdiff_t(frameBytes)));
    const auto pngs = decodeAll(path("png"));
    ASSERT_EQ(pngs.size(), size_t(frames));
    EXPECT_EQ(pngs.back().image.width, w);
    // PNG frames are the raw frames composited over black (the raw ones are premultiplied).
    for (size_t i = 0; i < frameBytes; ++i) {
        // Alpha is left out because compositing over black changes it. A premultiplied colour
        // stays as it is: 64 at alpha 128 over black is still 64.
        if (i % 4 != 3) {
            ASSERT_EQ(pngs.back().image.rgba[i], last[i]) << "byte " << i;
        }
    }

    // The same pictures as a raw file, at the same rate: the same output.
    {
        // The enclosing block closes the stream, and so writes out its buffer, before the render
        // opens the file.
        std::ofstream raw(path("in.rgba"), std::ios::binary);
        for (int f = 0; f < frames; ++f) {
            const kx::Image picture = kx::syntheticFrame(w, h, f);
            raw.write(reinterpret_cast<const char*>(picture.rgba.data()),
                      std::streamsize(picture.rgba.size()));
        }
    }
    kx::RawRenderOptions raw;
    // No frame limit is set here, so the four frames expected below must come from the length of
    // the file. The rate is left at its default, as in the synthetic render.
    raw.inputPath = path("in.rgba");
    raw.inputWidth = w;
    raw.inputHeight = h;
    raw.lastFramePath = path("raw_last.rgba");
    raw.parameters = synthetic.parameters;
    EXPECT_EQ(run(raw).frames, frames);
    EXPECT_EQ(readBytes(raw.lastFramePath), last);
}

TEST_F(RawRender, EachFailureNamesItsCauseInOneLine) {
    { std::ofstream(path("odd.rgba"), std::ios::binary) << std::string(100, 'x'); }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string mention;
    };
    // A 4x4 RGBA frame is 64 bytes, so the 100-byte file holds one frame and a rest. Status 1
    // stands for a render that can't be done and 2 for a bad argument, including the out-of-range
    // "Dim=7", whose limits come from the plug-in.
    const std::vector<Case> cases = {
        {{"render", kPluginPath, path("odd.rgba"), "--input-size", "4x4", "-o", path("o")},
         1,
         "not a whole number of 4x4 RGBA frames"},
        {{"render", kPluginPath, path("none.rgba"), "--input-size", "4x4", "-o", path("o")},
         1,
         "no such file"},
        {{"render", path("missing.so"), "--synthetic", "-o", path("o")}, 1, "missing.so"},
        {{"render", kPluginPath, "--synthetic", "--frames", "1", "--size", "32x18", "--last-frame",
          path("no/folder/x.png")},
         1,
         "its folder does not exist"},
        {{"render", kPluginPath, "--synthetic", "-o", path("o"), "--param", "Dim=7"},
         2,
         "out of range"},
        {{"render", kPluginPath, "--synthetic", "-o", path("o"), "--size", "1x"}, 2, "bad size"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runTool(kRawHostTool, c.args, path("out.txt"), path("err.txt")), c.status)
            << c.mention;
        std::ifstream in(path("err.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << c.mention;
        // rfind with position 0 looks only at the start of the line, so this is a prefix test. The
        // raw tool also reports under the name kx_host.
        EXPECT_EQ(lines[0].rfind("kx_host: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.mention), std::string::npos) << lines[0];
    }
}

// A call the plug-in refuses fails the render in both renderers with the same line: the call,
// the frame where there is one, and what the plug-in logged.
TEST_F(RawRender, APluginsRefusalReadsAsInKxHost) {
    kx::Image picture(32, 18);
    for (int i = 1; i <= 3; ++i) {
        std::string error;
        fs::create_directories(dir / "frames");
        ASSERT_TRUE(kx::writePlainPng(path("frames/" + std::to_string(i) + ".png"), picture,
                                      false, error))
            << error;
    }
    // Three frames of 32 x 18 x 4 = 2,304 zero bytes, matching the number and size of the PNG
    // files, so both renderers reach the refused call at the same frame.
    std::ofstream(path("in.rgba"), std::ios::binary) << std::string(3 * 32 * 18 * 4, '\0');
    struct Case {
        const char* variable;
        const char* value;
        std::string error;
    };
    const Case cases[] = {
        {"KX_TEST_FAIL_INITIALISE", "1",
         "': INITIALISE_V2 failed; the plug-in logged: refused INITIALISE_V2"},
        {"KX_TEST_FAIL_INSTANTIATE", "1", "INSTANTIATE_GL failed at 32x18; the plug-in logged"},
        {"KX_TEST_FAIL_TIME", "1", "frame 1: SET_TIME failed; the plug-in logged: refused SET_TIME"},
        {"KX_TEST_FAIL_BEAT", "1",
         "frame 1: SET_BEATINFO failed; the plug-in logged: refused SET_BEATINFO"},
        {"KX_TEST_FAIL_FRAME", "2",
         "frame 2: PROCESS_OPENGL failed; the plug-in logged: lost the GPU at frame 2"},
    };
    for (const Case& c : cases) {
        // Both renders run inside this process, so the plug-in sees the variable directly. It is
        // cleared again right after them, so each case meets a single refusal.
        ASSERT_EQ(setenv(c.variable, c.value, 1), 0);
        kx::RenderOptions ffmpeg;
        ffmpeg.pluginPath = KX_FAILING_PLUGIN_PATH;
        ffmpeg.inputPath = path("frames");
        ffmpeg.pngDir = path("out_a");
        ffmpeg.progress = false;
        kx::RawRenderOptions raw;
        raw.pluginPath = KX_FAILING_PLUGIN_PATH;
        raw.inputPath = path("in.rgba");
        raw.inputWidth = 32;
        raw.inputHeight = 18;
        raw.pngDir = path("out_b");
        raw.progress = false;
        std::ostringstream log;
        const kx::RenderResult a = kx::runRender(ffmpeg, log, false);
        const kx::RenderResult b = kx::runRawRender(raw, log, false);
        unsetenv(c.variable);
        // A refusal by the plug-in counts as a failed render, not as a bad argument.
        EXPECT_FALSE(a.ok || b.ok || a.badArgument || b.badArgument) << c.variable;
        EXPECT_NE(b.error.find(c.error), std::string::npos) << b.error;
        EXPECT_EQ(a.error, b.error) << c.variable;
        // Holds for KX_TEST_FAIL_FRAME too, where frame 1 was processed before frame 2 failed: the
        // finished frame must not appear in the output folder.
        EXPECT_FALSE(fs::exists(dir / "out_b/frame_00001.png")) << c.variable;
    }
}

// The same overwrite rule as kx_host: -y replaces, -n keeps, no terminal and no flag refuses;
// outputs are put in place only when the render has finished.
TEST_F(RawRender, AnExistingOutputIsReplacedOnlyWithYes) {
    struct Case {
        std::vector<std::string> flags;
        int status;
        std::string mention;
    };
    for (const Case& c : {Case{{}, 1, "already exists: give -y"}, Case{{"-n"}, 1, "-n keeps it"},
                          Case{{"-y", "-n"}, 2, "contradict"}, Case{{"-y"}, 0, ""}}) {
        // Written anew for each case, because the -y case replaces both files; the cases can then
        // stand in any order.
        std::ofstream(path("last.png")) << "an earlier frame";
        std::ofstream(path("all.rgba")) << "earlier frames";
        std::vector<std::string> args = {
            "render",         kPluginPath,    "--synthetic",  "--frames",       "2",
            "--size",         "32x18",        "--last-frame", path("last.png"), "-o",
            path("all.rgba"), "--no-progress"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        EXPECT_EQ(runTool(kRawHostTool, args, path("out.txt"), path("err.txt")), c.status)
            << c.mention;
        const auto errBytes = readBytes(path("err.txt"));
        const std::string err(errBytes.begin(), errBytes.end());
        // The -y case has an empty mention, which is found in any text, so this line checks
        // nothing there.
        EXPECT_NE(err.find(c.mention), std::string::npos) << err;
        const auto last = readBytes(path("last.png"));
        if (c.status == 0) {
            EXPECT_EQ(decodeAll(path("last.png")).size(), 1u);
            // Two frames of 32x18 make 4,608 bytes, which the short text written before the run
            // can't match.
            EXPECT_EQ(readBytes(path("all.rgba")).size(), 2u * 32 * 18 * 4);
        } else {
            EXPECT_EQ(std::string(last.begin(), last.end()), "an earlier frame") << c.mention;
        }
        // No .part file may stay behind, whether the run was refused or finished.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

// The report code is shared; this holds the two command lines to the same output.
TEST_F(RawRender, InfoOutputIsTheSameAsKxHosts) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kPluginPath, "--size", "320x180"},
          std::vector<std::string>{kPluginPath, "--json", "--size", "320x180"}}) {
        ASSERT_EQ(runTool(kHostTool, args, path("a.txt"), path("a.err")), 0);
        ASSERT_EQ(runTool(kRawHostTool, args, path("b.txt"), path("b.err")), 0);
        const std::vector<uint8_t> a = readBytes(path("a.txt")), b = readBytes(path("b.txt"));
        // Two empty outputs would be equal as well, so the report must first have a real length.
        EXPECT_GT(a.size(), 1000u);
        // The second argument tells the two forms apart: --size for the text report, --json for
        // the other.
        EXPECT_EQ(a, b) << args[1];
    }
}

}  // namespace
