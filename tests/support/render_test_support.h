// What the render tool's tests share: a fresh folder per test, programs run without a shell
// (the built tool, ffmpeg and ffprobe), and small readers of files and folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kx_host/image.h"
#include "kx_host/media/av_helpers.h"
#include "kx_host/media/png_writer.h"
#include "kx_host/media/video_reader.h"

namespace kx::test {

namespace fs = std::filesystem;

// The encoders' statistics lines would bury the test output.
inline const bool kQuietLibraries = [] {
    kx::av::setLibraryLogging(false);
    return true;
}();

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kx_render_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Temporary files and folders of staged outputs left in a folder (and its subfolders).
inline int temporaryFiles(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += entry.path().extension() == ".part";
    return count;
}

// Every file under a folder with its bytes, to show that nothing in it changed.
inline std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.emplace_back(entry.path().string(), fileText(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// How a program is started: its standard streams as files (stdin from /dev/null unless given),
// or as descriptors the test made (a pipe); optionally one resource limit, and SIGHUP ignored
// (as nohup starts a program).
struct Launch {
    std::string stdinPath = "/dev/null";
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
    int stdoutFd = -1;  // used instead of stdoutPath when set
    int stderrFd = -1;  // used instead of stderrPath when set
    int limitResource = -1;
    rlim_t limit = 0;
    bool ignoreHangUp = false;
};

// Starts a program (fork and exec, no shell); returns its process id, or -1.
inline pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                          const Launch& launch = {}) {
    std::vector<std::string> copies = {program};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open(launch.stdinPath.c_str(), O_RDONLY);
    const int out = launch.stdoutFd >= 0
                        ? launch.stdoutFd
                        : open(launch.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = launch.stderrFd >= 0
                        ? launch.stderrFd
                        : open(launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // As a shell starts it, whatever the test runner ignores.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, launch.ignoreHangUp ? SIG_IGN : SIG_DFL);
    if (launch.limitResource >= 0) {
        const rlimit rl{launch.limit, launch.limit};
        if (setrlimit(launch.limitResource, &rl) != 0) _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

// Waits for a program; its exit status, or 128 + the signal that ended it.
inline int waitProgram(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int runProgram(const std::string& program, const std::vector<std::string>& args,
                      const Launch& launch = {}) {
    return waitProgram(startProgram(program, args, launch));
}

// Runs ffmpeg or ffprobe quietly; returns what it printed on stdout, and fails the test when it
// fails. `scratch` is a folder for its output.
inline std::string runFfmpegTool(const std::string& program, const std::vector<std::string>& args,
                                 const fs::path& scratch) {
    Launch launch;
    launch.stdoutPath = (scratch / ".tool_stdout").string();
    launch.stderrPath = (scratch / ".tool_stderr").string();
    std::vector<std::string> quiet = {"-v", "error"};
    if (program == "ffmpeg") quiet = {"-nostdin", "-v", "error", "-y"};
    quiet.insert(quiet.end(), args.begin(), args.end());
    const int status = runProgram(program, quiet, launch);
    std::string out = fileText(launch.stdoutPath);
    EXPECT_EQ(status, 0) << program << " failed: " << fileText(launch.stderrPath);
    fs::remove(launch.stdoutPath);
    fs::remove(launch.stderrPath);
    return out;
}

#if defined(KX_HOST_TOOL) && defined(KX_PLUGIN_PATH)
// Runs the built kx_host on the built plug-in.
class RenderToolTest : public TempDirTest {
protected:
    // kx_host render <plugin> args... --no-progress, stdin not a terminal; the exit status, its
    // stderr in `log`.
    int render(std::vector<std::string> args, std::string* log = nullptr) {
        args.insert(args.begin(), {"render", KX_PLUGIN_PATH});
        args.push_back("--no-progress");
        Launch launch;
        launch.stderrPath = path("render.log");
        const int status = runProgram(KX_HOST_TOOL, args, launch);
        if (log) *log = fileText(launch.stderrPath);
        return status;
    }
};
#endif

// A picture whose top half and bottom half differ, so a flipped picture is caught; a square
// whose position moves with `frame` gives motion.
inline kx::Image testPicture(uint32_t width, uint32_t height, int frame) {
    kx::Image image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = image.row(y) + x * 4;
            const bool top = y < height / 2;
            p[0] = top ? 220 : 20;
            p[1] = 30;
            p[2] = top ? 20 : 220;
            p[3] = 255;
            const uint32_t sx = (uint32_t(frame) * 5) % (width - 8);
            if (x >= sx && x < sx + 8 && y >= height / 2 - 4 && y < height / 2 + 4)
                p[0] = p[1] = p[2] = 250;
        }
    return image;
}

// Pictures `first`, `first + 1` ... as folder/%04d.png.
inline void writeSequence(const fs::path& folder, int count, uint32_t width, uint32_t height,
                          int first = 1) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.png", first + i);
        std::string error;
        ASSERT_TRUE(kx::writePng((folder / name).string(), testPicture(width, height, i),
                                 kx::PngChannels::Rgba, error))
            << error;
    }
}

// Mean of one channel over a box of a picture (rows top first).
inline double meanChannel(const kx::Image& image, int channel, uint32_t x0, uint32_t y0,
                          uint32_t x1, uint32_t y1) {
    double sum = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) sum += image.row(y)[x * 4 + channel];
    return sum / double((x1 - x0) * (y1 - y0));
}

inline std::vector<kx::DecodedFrame> decodeAll(const std::string& input, double fps = 30) {
    kx::VideoReader reader;
    std::vector<kx::DecodedFrame> frames;
    EXPECT_TRUE(reader.open(input, fps)) << reader.error();
    kx::DecodedFrame frame;
    while (reader.next(frame)) frames.push_back(frame);
    EXPECT_EQ(reader.error(), "");
    return frames;
}

// ffprobe's value lists, one entry per line: "-show_entries stream=codec_name" and so on.
inline std::vector<std::string> probe(const std::string& file, const std::string& entries,
                                      const std::string& streams, const fs::path& scratch) {
    std::vector<std::string> args = {"-show_entries", entries, "-of", "default=nw=1:nk=1"};
    if (!streams.empty()) args.insert(args.end(), {"-select_streams", streams});
    args.push_back(file);
    std::istringstream text(runFfmpegTool("ffprobe", args, scratch));
    std::vector<std::string> values;
    for (std::string line; std::getline(text, line);)
        if (!line.empty()) values.push_back(line);
    return values;
}

inline void ffmpeg(const std::vector<std::string>& args, const fs::path& scratch) {
    runFfmpegTool("ffmpeg", args, scratch);
}

}  // namespace kx::test
