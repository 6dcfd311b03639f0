// The render tool's habits, as FFmpeg's users expect them: an existing output is replaced only
// with -y (or a yes on a terminal), -n never replaces one, a PNG folder never mixes the frames of
// two renders, Ctrl-C, SIGTERM and SIGHUP stop cleanly with 130, 143 and 129, a closed pipe
// under the messages ends nothing, and every mistake in the command line exits 2. Also what
// guards the outputs against each other: the video and the contact sheet are never the same
// file, a sheet is written in the format its name says, and a sheet that cannot be written
// leaves the earlier video alone.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kx_host/image.h"
#include "kx_host/media/av_helpers.h"
#include "kx_host/media/png_writer.h"
#include "support/render_test_support.h"

namespace {

namespace fs = std::filesystem;
using kx::test::decodeAll;
using kx::test::fileText;
using kx::test::lines;
using kx::test::snapshot;
using kx::test::temporaryFiles;

constexpr const char* kPluginPath = KX_PLUGIN_PATH;
constexpr const char* kHostTool = KX_HOST_TOOL;

class RenderHabits : public kx::test::RenderToolTest {
protected:
    void SetUp() override {
        RenderToolTest::SetUp();
        kx::test::writeSequence(dir / "seq", 3, 32, 18);
        fs::create_directories(dir / "out");
    }
};

// Runs the tool on a pseudo-terminal and types `answer` when it asks a question; returns its
// exit status, and what the terminal showed in `screen`.
int renderOnTerminal(std::vector<std::string> args, const std::string& answer,
                     std::string& screen) {
    args.insert(args.begin(), {kHostTool, "render", kPluginPath});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(kHostTool, argv.data());
        _exit(127);
    }
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the program closed the terminal (EIO): it ended
        screen.append(buffer, size_t(n));
        if (!answered && screen.find("[y/N] ") != std::string::npos) {
            const std::string typed = answer + "\n";
            if (write(terminal, typed.data(), typed.size()) < 0) break;
            answered = true;
        }
    }
    close(terminal);
    return kx::test::waitProgram(pid);
}

// ---------------------------------------------------------------------------------------------
// Existing outputs

TEST_F(RenderHabits, AnExistingVideoIsReplacedOnlyWithYes) {
    const std::string video = path("out/o.mp4"), sheet = path("out/s.png");
    struct Case {
        std::vector<std::string> flags;
        int status;
        const char* mention;
    };
    const Case cases[] = {
        {{}, 1, "already exists: give -y to replace it"},
        {{"-n"}, 1, "already exists and -n keeps it"},
        {{"-y", "-n"}, 2, "contradict"},
        {{"-y"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::ofstream(video) << "an earlier video";
        std::ofstream(sheet) << "an earlier sheet";
        std::vector<std::string> args = {path("seq"), "-o", video, "--contact-sheet", sheet};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        std::string log;
        EXPECT_EQ(render(args, &log), c.status) << log;
        if (c.status == 0) {
            EXPECT_EQ(decodeAll(video).size(), 3u);
            EXPECT_EQ(decodeAll(sheet).size(), 1u);
        } else {
            EXPECT_EQ(lines(path("render.log")).size(), 1u) << log;
            EXPECT_NE(log.find(c.mention), std::string::npos) << log;
            EXPECT_TRUE(fileText(video) == "an earlier video") << log;
            EXPECT_TRUE(fileText(sheet) == "an earlier sheet") << log;
        }
        EXPECT_EQ(temporaryFiles(dir), 0) << log;
    }
}

TEST_F(RenderHabits, OnATerminalTheToolAsksAndOnlyYesReplaces) {
    const std::string video = path("out/o.mp4");
    struct Case {
        std::string answer;
        std::vector<std::string> flags;
        int status;
        bool asked;
    };
    for (const Case& c : {Case{"n", {}, 1, true}, Case{"", {}, 1, true}, Case{"", {"-n"}, 1, false},
                          Case{"y", {}, 0, true}}) {
        std::ofstream(video) << "an earlier video";
        std::vector<std::string> args = {path("seq"), "-o", video, "--no-progress"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        std::string screen;
        EXPECT_EQ(renderOnTerminal(args, c.answer, screen), c.status) << screen;
        EXPECT_EQ(screen.find("File '" + video + "' already exists. Overwrite? [y/N]") !=
                      std::string::npos,
                  c.asked)
            << screen;
        if (c.status == 0)
            EXPECT_EQ(decodeAll(video).size(), 3u);
        else
            EXPECT_TRUE(fileText(video) == "an earlier video") << screen;
        EXPECT_EQ(temporaryFiles(dir), 0);
    }
}

TEST_F(RenderHabits, APngFolderHoldsTheFramesOfOneRenderOnly) {
    // An earlier render of five frames, and a file of the user's.
    for (int i = 1; i <= 5; ++i)
        std::ofstream(path("out/frame_0000" + std::to_string(i) + ".png")) << "earlier";
    std::ofstream(path("out/notes.txt")) << "mine";
    const auto before = snapshot(dir / "out");
    std::string log;
    EXPECT_EQ(render({path("seq"), "--png-dir", path("out")}, &log), 1);
    EXPECT_NE(log.find("holds 5 frames of an earlier render"), std::string::npos) << log;
    EXPECT_EQ(snapshot(dir / "out"), before);

    // -y replaces the whole set: three new frames, none of the earlier ones, the user's file.
    ASSERT_EQ(render({path("seq"), "--png-dir", path("out"), "-y"}, &log), 0) << log;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame_00001.png", "frame_00002.png",
                                               "frame_00003.png", "notes.txt"}));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(decodeAll(path("out/frame_0000" + std::to_string(i) + ".png")).size(), 1u);
    EXPECT_TRUE(fileText(path("out/notes.txt")) == "mine");
}

// ---------------------------------------------------------------------------------------------
// Stopping

// A closed terminal (SIGHUP) stops a render as SIGTERM does, with the shell's status for it.
TEST_F(RenderHabits, SigintSigtermAndSighupStopCleanlyAndKeepEarlierOutputs) {
    kx::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=8", "-c:v",
                      "libx264", path("long.mp4")},
                     dir);
    struct Case {
        int signal, status;
        const char* name;
    };
    for (const auto& [signal, status, name] :
         {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"},
          Case{SIGHUP, 129, "SIGHUP"}}) {
        std::ofstream(path("out/o.mp4")) << "an earlier video";
        std::ofstream(path("out/s.png")) << "an earlier sheet";
        fs::create_directories(dir / "out/frames");
        std::ofstream(path("out/frames/frame_00001.png")) << "an earlier frame";
        const auto before = snapshot(dir / "out");
        kx::test::Launch launch;
        launch.stderrPath = path("render" + std::to_string(signal) + ".log");
        std::ofstream(launch.stderrPath).flush();  // empty before the program starts
        const pid_t pid = kx::test::startProgram(
            kHostTool,
            {"render", kPluginPath, path("long.mp4"), "-o", path("out/o.mp4"), "--contact-sheet",
             path("out/s.png"), "--png-dir", path("out/frames"), "-y"},
            launch);
        // Mid-render: once the first progress line (10%) is out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int early = 0;
        while (fileText(launch.stderrPath).find('%') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(waitpid(pid, &early, WNOHANG), 0)
                << "ended before it was stopped: " << fileText(launch.stderrPath);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, signal);
        EXPECT_EQ(kx::test::waitProgram(pid), status) << fileText(launch.stderrPath);
        const auto text = lines(launch.stderrPath);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back().rfind(std::string("kx_host: stopped by ") + name + " after ", 0), 0u)
            << text.back();
        EXPECT_NE(text.back().find("of 240 frames: nothing written, earlier outputs kept"),
                  std::string::npos)
            << text.back();
        EXPECT_EQ(std::count_if(text.begin(), text.end(),
                                [](const std::string& l) { return l.rfind("kx_host:", 0) == 0; }),
                  1);
        EXPECT_EQ(snapshot(dir / "out"), before);
        EXPECT_EQ(temporaryFiles(dir), 0);
    }
}

// Starts a render and sends it `signal` part-way (once its first progress line is out); its
// exit status, and its process id in `pid`.
int stopPartWay(const std::vector<std::string>& args, int signal, const std::string& logPath,
                pid_t& pid) {
    kx::test::Launch launch;
    launch.stderrPath = logPath;
    std::ofstream(launch.stderrPath).flush();  // empty before the program starts
    std::vector<std::string> all = {"render", kPluginPath};
    all.insert(all.end(), args.begin(), args.end());
    pid = kx::test::startProgram(kHostTool, all, launch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int early = 0;
    while (fileText(launch.stderrPath).find('%') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &early, WNOHANG) != 0) return -1;  // ended before it was stopped
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, signal);
    return kx::test::waitProgram(pid);
}

// Under nohup a closed terminal is meant to leave the render running: it ends its work.
TEST_F(RenderHabits, UnderNohupAHangUpLeavesTheRenderRunning) {
    kx::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=2", "-c:v",
                      "libx264", path("clip.mp4")},
                     dir);
    kx::test::Launch launch;
    launch.stderrPath = path("nohup.log");
    launch.ignoreHangUp = true;
    std::ofstream(launch.stderrPath).flush();
    const pid_t pid = kx::test::startProgram(
        kHostTool, {"render", kPluginPath, path("clip.mp4"), "-o", path("out/o.mp4")}, launch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int early = 0;
    while (fileText(launch.stderrPath).find('%') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(waitpid(pid, &early, WNOHANG), 0)
            << "ended before the hang-up: " << fileText(launch.stderrPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGHUP);
    EXPECT_EQ(kx::test::waitProgram(pid), 0) << fileText(launch.stderrPath);
    EXPECT_EQ(decodeAll(path("out/o.mp4")).size(), 60u);
    EXPECT_EQ(temporaryFiles(dir), 0);
}

// Progress and messages are not the work: a render whose standard error and output go into a
// pipe that is closed (`2>&1 | head -1`) or onto a full disk writes every output and ends well.
TEST_F(RenderHabits, AClosedPipeOrAFullDiskUnderItsMessagesNeverEndsTheRender) {
    struct Case {
        const char* what;
        bool closedPipe;  // else /dev/full
    };
    for (const Case& c : {Case{"a closed pipe", true}, Case{"a full disk", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        kx::test::Launch launch;
        int pipeEnds[2] = {-1, -1};
        if (c.closedPipe) {
            ASSERT_EQ(pipe(pipeEnds), 0);
            close(pipeEnds[0]);  // nobody reads: every write to it fails
            launch.stdoutFd = launch.stderrFd = pipeEnds[1];
        } else {
            launch.stdoutPath = launch.stderrPath = "/dev/full";
        }
        // Progress on: a line every tenth, besides the summary and the written files.
        const pid_t pid = kx::test::startProgram(
            kHostTool,
            {"render", kPluginPath, path("seq"), "-o", path("out/o.mp4"), "--contact-sheet",
             path("out/s.png"), "--png-dir", path("out/frames")},
            launch);
        if (c.closedPipe) close(pipeEnds[1]);
        EXPECT_EQ(kx::test::waitProgram(pid), 0);
        EXPECT_EQ(decodeAll(path("out/o.mp4")).size(), 3u);
        EXPECT_EQ(decodeAll(path("out/s.png")).size(), 1u);
        EXPECT_EQ(decodeAll(path("out/frames/frame_00003.png")).size(), 1u);
        EXPECT_EQ(temporaryFiles(dir), 0);
    }
}

// The hidden temporary names in a folder and its subfolders.
std::vector<std::string> partNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(RenderHabits, LeftoversOfKilledRendersAreRemovedAndAStoppedRenderRemovesItsNewFolder) {
    kx::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=4", "-c:v",
                      "libx264", path("long.mp4")},
                     dir);
    const std::vector<std::string> outputs = {"-o",
                                              path("out/o.mp4"),
                                              "--contact-sheet",
                                              path("out/s.png"),
                                              "--png-dir",
                                              path("out/frames"),
                                              "-y"};
    // kill -9 part-way: the temporary files stay behind, named after the dead process.
    std::vector<std::string> args = {path("long.mp4")};
    args.insert(args.end(), outputs.begin(), outputs.end());
    pid_t killed = 0;
    ASSERT_EQ(stopPartWay(args, SIGKILL, path("killed.log"), killed), 128 + SIGKILL);
    const std::string dead = std::to_string(killed);
    ASSERT_EQ(partNames(dir / "out").size(), 3u);  // the video, the sheet, the frames' folder
    // Leftovers of a process that still runs (this one) and of another output are not touched.
    const std::string alive = std::to_string(getpid());
    std::ofstream(path("out/.o.mp4." + alive + "-0-1.part")) << "a running render's";
    fs::create_directories(dir / ("out/frames/.frames." + alive + "-0-1.part"));
    std::ofstream(path("out/.other.mp4." + dead + "-0-1.part")) << "another output's";

    args = {path("seq")};
    args.insert(args.end(), outputs.begin(), outputs.end());
    std::string log;
    ASSERT_EQ(render(args, &log), 0) << log;
    const std::vector<std::string> expected = {".frames." + alive + "-0-1.part",
                                               ".o.mp4." + alive + "-0-1.part",
                                               ".other.mp4." + dead + "-0-1.part"};
    EXPECT_EQ(partNames(dir / "out"), expected);

    // Ctrl-C part-way through a render into a new PNG folder: the folder goes too.
    pid_t stopped = 0;
    EXPECT_EQ(stopPartWay({path("long.mp4"), "--png-dir", path("out/new/frames")}, SIGINT,
                          path("stopped.log"), stopped),
              130)
        << fileText(path("stopped.log"));
    EXPECT_FALSE(fs::exists(dir / "out/new"));
}

// ---------------------------------------------------------------------------------------------
// The command line

TEST_F(RenderHabits, MistakesInTheCommandLineExitTwoBeforeAnythingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        const char* mention;
    };
    const Case cases[] = {
        {{path("seq"), "-o", path("out/o.avi")}, "unknown video container"},
        {{path("seq"), "-o", path("out/o.mp4"), "--keep-alpha"}, "needs a .mov or .mkv video"},
        {{path("seq"), "--png-dir", path("out/f"), "--keep-alpha"}, "--keep-alpha is for -o"},
        {{path("seq"), "-o", path("out/o.mp4"), "--param", "Material=Glass"}, "Light"},
        {{path("seq"), "-o", path("out/o.mp4"), "--start-number", "-1"}, "bad --start-number"},
        {{path("seq"), "-o", path("out/o.mp4"), "-n", "-y"}, "contradict"},
        {{path("seq"), "-o", path("seq/0001.png")}, "is the input"},
    };
    for (const Case& c : cases) {
        std::string log;
        EXPECT_EQ(render(c.args, &log), 2) << c.mention << ": " << log;
        EXPECT_EQ(lines(path("render.log")).size(), 1u) << log;
        EXPECT_NE(log.find(c.mention), std::string::npos) << log;
        EXPECT_TRUE(fs::is_empty(dir / "out")) << c.mention;
    }
}

// -o and --contact-sheet naming one file, whatever the spelling, would put a PNG over the video.
TEST_F(RenderHabits, TheVideoAndTheSheetAreNeverTheSameFile) {
    std::ofstream(path("out/kept.mp4")) << "an earlier video";
    fs::create_symlink(dir / "out/kept.mp4", dir / "out/link.png");
    struct Case {
        std::string video, sheet;
    };
    for (const Case& c : {Case{path("out/a.mp4"), path("out/../out/a.mp4")},
                          Case{path("out/a.mp4"), path("out/./a.mp4")},
                          Case{path("out/kept.mp4"), path("out/link.png")},
                          Case{path("out/kept.mp4"), path("out/../out/kept.mp4")}}) {
        const auto before = snapshot(dir / "out");
        std::string log;
        EXPECT_EQ(render({path("seq"), "-o", c.video, "--contact-sheet", c.sheet, "-y"}, &log), 2)
            << c.sheet;
        EXPECT_NE(log.find("-o and --contact-sheet name the same file"), std::string::npos) << log;
        EXPECT_EQ(snapshot(dir / "out"), before) << c.sheet;
        EXPECT_FALSE(fs::exists(path("out/a.mp4"))) << c.sheet;
    }
}

// A sheet named .jpg holds JPEG, one named .png PNG; a name that says neither is refused with
// the choices before anything is written.
TEST_F(RenderHabits, TheContactSheetIsWrittenInTheFormatItsNameSays) {
    struct Case {
        const char* name;
        const char* codec;  // empty: refused
    };
    const Case cases[] = {{"s.png", "png"}, {"s.jpg", "mjpeg"}, {"S.JPEG", "mjpeg"}, {"s.gif", ""},
                          {"sheet", ""},    {"s.jpg.txt", ""},  {"s.d.jpg/x", ""}};
    for (const Case& c : cases) {
        const std::string sheet = path(std::string("out/") + c.name);
        const auto before = snapshot(dir / "out");
        std::string log;
        const int status = render({path("seq"), "--contact-sheet", sheet}, &log);
        if (*c.codec == 0) {
            EXPECT_EQ(status, 2) << c.name << ": " << log;
            EXPECT_EQ(lines(path("render.log")).size(), 1u) << log;
            EXPECT_NE(log.find("name the file .png or .jpg"), std::string::npos) << log;
            EXPECT_EQ(snapshot(dir / "out"), before) << c.name;
            continue;
        }
        ASSERT_EQ(status, 0) << c.name << ": " << log;
        EXPECT_EQ(kx::test::probe(sheet, "stream=codec_name", "v:0", dir),
                  std::vector<std::string>{c.codec})
            << c.name;
    }
    // The same picture either way, within JPEG's rounding.
    const auto png = decodeAll(path("out/s.png"));
    const auto jpeg = decodeAll(path("out/s.jpg"));
    ASSERT_EQ(png.size(), 1u);
    ASSERT_EQ(jpeg.size(), 1u);
    ASSERT_EQ(jpeg[0].image.width, png[0].image.width);
    ASSERT_EQ(jpeg[0].image.height, png[0].image.height);
    double difference = 0;
    for (size_t i = 0; i < png[0].image.rgba.size(); ++i)
        if (i % 4 != 3) difference += std::abs(png[0].image.rgba[i] - jpeg[0].image.rgba[i]);
    EXPECT_LT(difference / double(png[0].image.rgba.size() / 4 * 3), 2.0);
}

// A contact sheet that cannot be written (a full disk) must not leave the earlier video replaced:
// nothing is put in place before every output is complete.
TEST_F(RenderHabits, ASheetThatCannotBeWrittenLeavesTheEarlierVideo) {
    // Noise that does not move: the video of it is small (one picture, then repeats), its
    // contact sheet, stored losslessly, several times larger.
    kx::Image noise(128, 72);
    uint32_t seed = 2024;
    for (size_t k = 0; k < noise.rgba.size(); ++k) {
        seed = seed * 1664525u + 1013904223u;
        noise.rgba[k] = k % 4 == 3 ? 255 : static_cast<uint8_t>(seed >> 24);
    }
    fs::create_directories(dir / "noise");
    for (int i = 1; i <= 3; ++i) {
        std::string error;
        ASSERT_TRUE(kx::writePng(path("noise/" + std::to_string(i) + ".png"), noise,
                                 kx::PngChannels::Rgba, error));
    }
    const std::vector<std::string> args = {
        "render",          kPluginPath,       path("noise"), "-o",    path("out/o.mp4"),
        "--contact-sheet", path("out/s.png"), "--param",     "Mix=0", "--param",
        "Inertia=0",       "--no-progress",   "-y"};
    // The sizes the limit must fall between, from a render without one.
    ASSERT_EQ(kx::test::runProgram(kHostTool, args), 0);
    const auto videoBytes = fs::file_size(path("out/o.mp4"));
    const auto sheetBytes = fs::file_size(path("out/s.png"));
    ASSERT_LT(2 * videoBytes, sheetBytes);

    std::ofstream(path("out/o.mp4")) << "an earlier video";
    std::ofstream(path("out/s.png")) << "an earlier sheet";
    kx::test::Launch launch;
    launch.stderrPath = path("render.log");
    launch.limitResource = RLIMIT_FSIZE;
    launch.limit = (videoBytes + sheetBytes) / 2;
    EXPECT_EQ(kx::test::runProgram(kHostTool, args, launch), 1);
    const auto text = lines(launch.stderrPath);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back().rfind("kx_host: cannot write '" + path("out/s.png") + "'", 0), 0u)
        << text.back();
    EXPECT_NE(text.back().find(std::strerror(EFBIG)), std::string::npos) << text.back();
    EXPECT_TRUE(fileText(path("out/o.mp4")) == "an earlier video");
    EXPECT_TRUE(fileText(path("out/s.png")) == "an earlier sheet");
    EXPECT_EQ(temporaryFiles(dir), 0);
}

}  // namespace
