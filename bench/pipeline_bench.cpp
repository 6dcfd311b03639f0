// kx_bench_pipeline: per-stage GPU times of the effect at three output sizes and two render
// scales, measured through the headless host exactly as a VJ host drives the plug-in. The
// plug-in's own pass timers (switched on with FX_PASS_TIMES before it loads) print a
// "passes ms:" line every 30 frames on stderr; the benchmark captures those lines around the
// measured frames, averages them per configuration and prints a table and the ratios that
// matter. It reports figures and never judges them: it fails only when it cannot run.
#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "blob_axis.h"
#include "copy_floor.h"
#include "debris_stage.h"
#include "debris_switch.h"
#include "ffgl_host/egl_context.h"
#include "ffgl_host/host_session.h"
#include "field_passes.h"
#include "main_parts.h"
#include "synthetic_pictures.h"

namespace {

using kx::bench::MovingDiscs;

constexpr int kReportWindow = 30;  // frames per "passes ms:" line
// A stage's position here is its index in every stageMs array. printFloorRatios and main pick
// stages by number (1 fields, 5 main, 6 blit, 7 debris), so reordering these names means changing
// those numbers too.
const char* const kStages[] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};
// Must equal the number of names in kStages: the parsing and printing loops index that array up to
// this bound.
constexpr int kStageCount = 8;

struct Size {
    uint32_t width, height;
};
// The order matters: main takes entry 0 as the small size and entry 2 as the large one for its
// ratios, whose labels spell out 640x360 and 1920x1080.
const Size kSizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};

struct Config {
    Size size;
    std::string scaleLabel;  // "Full", "50%", or "default" when the plug-in has no scale
};

// The figures of one configuration. When lines is 0 the stage times are zeros that mean "not
// measured": printRow shows them as n/a and find() passes over the entry. wallFps does not depend
// on the timing lines.
struct Measurement {
    Config config;
    int lines = 0;                     // "passes ms:" lines captured
    double stageMs[kStageCount] = {};  // mean per frame
    double wallFps = 0;
};

// Parses "passes ms: stab 0.012 fields 1.234 ..." into the stage table; false when the line is
// not a timing line.
bool parsePassLine(const std::string& line, double (&stageMs)[kStageCount]) {
    const std::string prefix = "passes ms:";
    // The prefix may stand anywhere in the line, so text in front of it does no harm.
    const size_t at = line.find(prefix);
    if (at == std::string::npos) return false;
    std::istringstream in(line.substr(at + prefix.size()));
    std::string name;
    double value = 0;
    int found = 0;
    // Reads name and value pairs until one does not parse. "stab 0.012 fields 1.234" sets entries
    // 0 and 1; an unknown name is skipped, and a stage that is not named keeps the caller's value,
    // which is why main passes a zeroed array.
    while (in >> name >> value) {
        for (int i = 0; i < kStageCount; ++i)
            if (name == kStages[i]) {
                stageMs[i] = value;
                ++found;
            }
    }
    // A line with the prefix but no known stage does not count as a timing line, so main echoes it
    // instead of averaging zeros.
    return found > 0;
}

// Sends fd 2 into a temporary file while it lives; lines() gives back what was written.
class StderrCapture {
public:
    // Works on the file descriptor, not on a stream object, so whatever the plug-in writes to fd 2
    // is caught too. The flushes come first so that text already buffered still reaches the real
    // stderr.
    StderrCapture() {
        std::cerr.flush();
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        // If the temporary file or the duplicate could not be made, stderr stays where it was and
        // finish() simply returns no lines.
        if (file_ && saved_ >= 0) dup2(fileno(file_), STDERR_FILENO);
    }
    // Puts stderr back when a scope is left without finish(); after finish() it does nothing, as
    // saved_ is already -1.
    ~StderrCapture() { restore(); }
    // A copy would restore and close the same descriptor a second time.
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and returns the text split into lines without their newlines. stderr is
    // restored before the file is read, so the caller can print straight away. A second call
    // returns an empty list.
    std::vector<std::string> finish() {
        restore();
        std::vector<std::string> lines;
        if (!file_) return lines;
        // The redirected descriptor shares its file offset with file_, so after the writes it
        // stands at the end of the text.
        std::rewind(file_);
        char buffer[1024];
        std::string line;
        // fgets returns at most 1023 characters at a time, so a longer line arrives in pieces;
        // they are joined in `line` until a newline closes it.
        while (std::fgets(buffer, sizeof buffer, file_)) {
            line += buffer;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                lines.push_back(line);
                line.clear();
            }
        }
        // Keeps a last line that was written without a newline.
        if (!line.empty()) lines.push_back(line);
        // Closing a tmpfile() stream also deletes the file.
        std::fclose(file_);
        file_ = nullptr;
        return lines;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        // Must come before dup2: text still buffered in stderr belongs to the capture and would
        // otherwise appear on the real stream.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        // Marks the descriptor as given back, so that finish() followed by the destructor restores
        // it once.
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

struct Options {
    // The build supplies this path; an argument without a leading dash replaces it, and the last
    // such argument wins.
    std::string pluginPath = KX_PLUGIN_PATH;
    int frames = 90;
    int warmup = 30;
    int debrisFrames = 30;  // 0: no debris stage
    bool debrisEveryPiece = false;
    bool debrisOnly = false;
    int axisFrames = 60;  // the blob-count axis, the field passes, main part by part; 0: none
    bool axesOnly = false;
    int switchTries = 3;  // the debris switch frame; 0 leaves it out
    bool switchOnly = false;
};

// Integer round-up to a multiple of the window: 31 gives 60 / 30 * 30 = 60, and 30 stays 30. 0
// gives 29 / 30 * 30 = 0, so a count of 0 keeps its meaning of "none".
int roundUpToWindow(int n) {
    return (n + kReportWindow - 1) / kReportWindow * kReportWindow;
}

// Returns false for a help request, an unknown option or a bad number; main then prints the usage
// and exits with 2. Options may be partly filled in by then.
bool parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current one and moves the outer loop's i past it, so the
        // value is not read again as a plug-in path.
        auto number = [&](int& out, int minimum) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // Text after the digits, as in "30x", is refused. The upper limit also catches
            // strtol's overflow value and keeps both the cast to int and the later rounding in
            // range.
            if (*end != '\0' || v < minimum || v > 100000) return false;
            out = int(v);
            return true;
        };
        if (arg == "--frames") {
            if (!number(options.frames, 1)) return false;
        } else if (arg == "--warmup") {
            if (!number(options.warmup, 0)) return false;
        } else if (arg == "--debris-frames") {
            if (!number(options.debrisFrames, 0)) return false;
        } else if (arg == "--debris-every-piece") {
            options.debrisEveryPiece = true;
        } else if (arg == "--debris-only") {
            options.debrisOnly = true;
        } else if (arg == "--axis-frames") {
            if (!number(options.axisFrames, 0)) return false;
        } else if (arg == "--axes-only") {
            options.axesOnly = true;
        } else if (arg == "--switch-tries") {
            if (!number(options.switchTries, 0)) return false;
        } else if (arg == "--switch-only") {
            options.switchOnly = true;
        } else if (arg == "--help" || arg == "-h" || (!arg.empty() && arg[0] == '-')) {
            return false;
        } else {
            options.pluginPath = arg;
        }
    }
    // Whole 30-frame windows, so that no timing line mixes two configurations.
    options.frames = roundUpToWindow(options.frames);
    options.warmup = roundUpToWindow(options.warmup);
    // debrisFrames is left as given: runDebris drops the timing lines of its stage, so whole
    // windows do not matter there.
    options.axisFrames = roundUpToWindow(options.axisFrames);
    return true;
}

// The column widths match the header main prints: 18 for the name, 8 for a stage and the total, 9
// for the frame rate. The total is the sum of the stage means, not a timing of its own.
void printRow(const std::string& head, const Measurement& m) {
    std::printf("%-18s", head.c_str());
    double total = 0;
    for (int i = 0; i < kStageCount; ++i) {
        if (m.lines)
            std::printf(" %8.3f", m.stageMs[i]);
        else
            std::printf(" %8s", "n/a");
        total += m.stageMs[i];
    }
    if (m.lines)
        std::printf(" %8.3f", total);
    else
        std::printf(" %8s", "n/a");
    std::printf(" %9.2f\n", m.wallFps);
}

// Returns a pointer into `all`, valid while that vector is unchanged. A configuration without
// timing lines gives null, just like one that was not run, and printRatio turns null into n/a.
const Measurement* find(const std::vector<Measurement>& all, Size size, const std::string& scale) {
    for (const auto& m : all)
        if (m.config.size.width == size.width && m.config.size.height == size.height &&
            m.config.scaleLabel == scale && m.lines > 0)
            return &m;
    return nullptr;
}

// Prints a's time over b's for one kStages index: 4.5 ms against 0.5 ms gives 9.00. A divisor of
// 0, from a stage that reported no time, gives n/a.
void printRatio(const std::string& what, const Measurement* a, const Measurement* b, int stage,
                const std::string& note) {
    std::printf("  %-44s", what.c_str());
    if (!a || !b || b->stageMs[stage] <= 0)
        std::printf("   n/a");
    else
        std::printf(" %6.2f", a->stageMs[stage] / b->stageMs[stage]);
    std::printf("   %s\n", note.c_str());
}

// A stage left out with 0 frames counts as success, because the result goes into the exit code.
bool runDebris(const Options& options) {
    if (options.debrisFrames == 0) return true;
    std::printf("\n");
    // stdout is flushed around the stage so that its table and the stderr text keep their order
    // when both go to the same place.
    std::fflush(stdout);
    StderrCapture capture;  // the built-in instance's own timing lines
    const bool ok = kx::bench::runDebrisStage(options.debrisFrames, options.debrisEveryPiece);
    std::fflush(stdout);
    // finish() runs once, before the first pass through the loop, so the lines that are not
    // timings go to the real stderr and not back into the capture.
    for (const auto& line : capture.finish())
        if (line.find("passes ms:") == std::string::npos)
            std::fprintf(stderr, "%s\n", line.c_str());
    return ok;
}

// Runs `work` with the in-process instances' own timing lines kept off the output.
template <class Work>
bool quietly(Work&& work) {
    std::fflush(stdout);
    StderrCapture capture;
    // The result of `work` is handed on unchanged, so a failing stage still reaches the exit code.
    const bool ok = work();
    std::fflush(stdout);
    for (const auto& line : capture.finish())
        if (line.find("passes ms:") == std::string::npos)
            std::fprintf(stderr, "%s\n", line.c_str());
    return ok;
}

// The copy floor at every output size, and the plug-in's stages of the table as ratios to it.
void printFloorRatios(const std::vector<Measurement>& results, int frames) {
    std::printf(
        "Copy floor: a bench-only effect that copies its input (one PROCESS_OPENGL, fenced\n"
        "wall clock), and the stages above as ratios to the floor of the same output size\n");
    std::printf("%-18s %9s %8s %8s %8s %8s %8s\n", "output / scale", "floor ms", "fields", "main",
                "blit", "debris", "total");
    for (const Size size : kSizes) {
        // Measured once per output size and shared by its render scales, which write the same
        // number of output pixels.
        const double floorMs = kx::bench::copyFloorMs(size.width, size.height, frames);
        for (const auto& m : results) {
            if (m.config.size.width != size.width || m.config.size.height != size.height ||
                !m.lines)
                continue;
            const std::string head = std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + " " + m.config.scaleLabel;
            // A floor of 0 or less stands for a measurement that failed; the row says so, and the
            // divisions below are not reached.
            if (floorMs <= 0) {
                std::printf("%-18s %9s\n", head.c_str(), "failed");
                continue;
            }
            double total = 0;
            // Adds up all eight stages, although four have a column of their own here. Stages of 6
            // ms in total over a floor of 0.5 ms print 12.00, within the target of 15.
            for (double ms : m.stageMs) total += ms;
            std::printf("%-18s %9.3f %8.2f %8.2f %8.2f %8.2f %8.2f\n", head.c_str(), floorMs,
                        m.stageMs[1] / floorMs, m.stageMs[5] / floorMs, m.stageMs[6] / floorMs,
                        m.stageMs[7] / floorMs, total / floorMs);
        }
    }
    std::printf("(target: total at 1280x720 with the defaults (Full there) <= 15 x the floor)\n\n");
}

// The blob-count axis, the field passes and the main pass part by part at 1280 x 720, against the
// copy floor there.
bool runAxes(const Options& options) {
    // Left out by request, which counts as success.
    if (options.axisFrames == 0) return true;
    constexpr uint32_t kW = 1280, kH = 720;
    // One floor serves the three measurements below, so their ratios share the same base.
    const double floorMs = kx::bench::copyFloorMs(kW, kH, options.axisFrames);
    if (floorMs <= 0) {
        std::printf("Copy floor at %ux%u: could not run\n", kW, kH);
        return false;
    }
    std::printf("\n");
    // Each result is kept in its own variable and combined at the end, so a measurement that fails
    // does not stop the next ones from running.
    const bool blobs =
        quietly([&] { return kx::bench::runBlobAxis(kW, kH, options.axisFrames, floorMs); });
    std::printf("\n");
    const bool fields =
        quietly([&] { return kx::bench::runFieldPasses(kW, kH, options.axisFrames, floorMs); });
    std::printf("\n");
    const bool main =
        quietly([&] { return kx::bench::runMainParts(kW, kH, options.axisFrames, floorMs); });
    return blobs && fields && main;
}

}  // namespace

// Sets the environment, creates the GL context, loads the plug-in, measures every size and scale,
// then prints the tables and runs the extra stages. Exit codes: 0 when the run completed, 1 when
// something could not run, 2 for bad arguments.
int main(int argc, char** argv) {
    // Every frame timed is the effect's: its programs are built in INSTANTIATE_GL.
    kx::askForProgramsBeforeFirstFrame();
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: kx_bench_pipeline [plugin path] [--frames N] [--warmup N]\n"
                     "                         [--debris-frames N] [--debris-every-piece]\n"
                     "                         [--debris-only] [--axis-frames N] [--axes-only]\n"
                     "                         [--switch-tries N] [--switch-only]\n"
                     "  defaults: the build's KelvoNexara module, 90 frames after 30 warm-up\n"
                     "  (both rounded up to whole 30-frame timing windows); the debris stage\n"
                     "  with 96 live pieces over 30 frames (0 leaves it out), drawn with the\n"
                     "  tile lists; --debris-every-piece also times the draw that visits every\n"
                     "  piece in every pixel; --debris-only measures the debris stage alone;\n"
                     "  the blob-count axis, the field passes and the main pass part by part\n"
                     "  over 60 frames (--axis-frames, 0 leaves them out); --axes-only measures\n"
                     "  those alone; the frame that switches debris on against steady debris\n"
                     "  frames, 3 tries (--switch-tries, 0 leaves it out); --switch-only\n"
                     "  measures that alone, on the module given\n");
        return 2;
    }
    // The plug-in reads this once, when it loads.
    setenv("FX_PASS_TIMES", "1", 1);
    // A program compiled on an earlier run would come from Mesa's disk cache in a fraction of
    // the time: the debris switch measures what a first compile costs, as on a new machine.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

    // Declared before the plug-in session, so it is destroyed after it and the context outlives
    // the session on every return path.
    kx::EglContext context;
    if (!context.create(4, 1)) {
        std::fprintf(stderr, "kx_bench_pipeline: no OpenGL 4.1 context: %s\n",
                     context.error().c_str());
        return 1;
    }
    // These two modes use instances built into the benchmark, so they return before the module is
    // loaded and ignore the plug-in path. If several of the "only" options are given, debris comes
    // first, then the axes, then the switch.
    if (options.debrisOnly) return runDebris(options) ? 0 : 1;
    if (options.axesOnly) return runAxes(options) ? 0 : 1;
    kx::PluginSession plugin;
    if (const kx::HostStatus loaded = plugin.load(options.pluginPath); !loaded.ok()) {
        std::fprintf(stderr, "kx_bench_pipeline: %s\n", loaded.error.c_str());
        return 1;
    }
    if (!plugin.readRecord().ok() || !plugin.initialise().ok()) {
        std::fprintf(stderr, "kx_bench_pipeline: '%s' did not initialise\n",
                     options.pluginPath.c_str());
        return 1;
    }
    plugin.caps();
    // Comes after loading and initialising because, unlike the two modes above, it measures the
    // module itself.
    if (options.switchOnly) {
        const bool ok = kx::bench::runDebrisSwitch(plugin, options.switchTries);
        plugin.release();
        return ok ? 0 : 1;
    }

    std::vector<std::string> scales = {"Full", "50%"};
    // The labels are resolved to parameter values once here and reused for every instance.
    std::map<std::string, kx::ResolvedParameter> scaleValues;
    for (const auto& label : scales) {
        kx::ResolvedParameter value;
        if (plugin.resolve("Render_Scale", label, value).ok()) scaleValues[label] = value;
    }
    // Both labels are needed for the 50% / Full ratios. If one is missing, a single "default" run
    // per size remains, which sets no parameter, and those ratios are left out.
    if (scaleValues.size() != scales.size()) {
        std::fprintf(
            stderr,
            "kx_bench_pipeline: no Render_Scale with Full and 50%%: measuring the default only\n");
        scales = {"default"};
    }

    const GLubyte* renderer = glGetString(GL_RENDERER);
    std::printf("kx_bench_pipeline: %s (%s), renderer %s\n", plugin.record().name.c_str(),
                options.pluginPath.c_str(),
                renderer ? reinterpret_cast<const char*>(renderer) : "?");
    std::printf(
        "%d measured frames after %d warm-up frames per configuration; input: moving soft discs at "
        "the output size\n\n",
        options.frames, options.warmup);
    std::fflush(stdout);

    // Three sizes with two scales give six entries. Each gets a new frame and a new instance, so
    // no effect state carries over from one configuration to the next.
    std::vector<Measurement> results;
    for (const Size size : kSizes) {
        MovingDiscs input(size.width, size.height);
        for (const auto& scale : scales) {
            Measurement m;
            m.config = {size, scale};
            std::fprintf(stderr, "  %ux%u %s ...\n", size.width, size.height, scale.c_str());
            kx::HostFrame frame;
            if (!frame.create(size.width, size.height, size.width, size.height)) {
                std::fprintf(stderr, "kx_bench_pipeline: cannot make %ux%u textures\n", size.width,
                             size.height);
                return 1;
            }
            kx::PluginInstance instance(plugin);
            if (!instance.instantiate(frame.outputViewport()).ok()) {
                std::fprintf(stderr, "kx_bench_pipeline: INSTANTIATE_GL failed at %ux%u\n",
                             size.width, size.height);
                frame.release();
                return 1;
            }
            // Set before the first frame, so the warm-up already runs at the scale being measured.
            // The lookup finds its entry, because labels other than "default" are kept only when
            // both were resolved.
            if (scale != "default") instance.setParameter(scaleValues[scale]);

            // The simulated clock at 60 frames per second, for both the picture and the host time.
            // It restarts at 0 for each configuration, so both scales ask for the same picture
            // times.
            int frameIndex = 0;
            auto uploadNext = [&] {
                const double seconds = frameIndex / 60.0;
                frame.uploadInput(input.frame(seconds));  // generation stays outside the timing
                ++frameIndex;
            };
            auto process = [&] {
                kx::FrameTime time;
                // frameIndex has already moved on when this runs: the first picture, made for 0 s,
                // goes out with a host time of 16.67 ms.
                time.hostTime = frameIndex / 60.0 * 1000.0;  // ms, as hosts send
                time.timeRequired = false;
                time.beat = true;
                time.bpm = 120.0f;
                // At 120 bpm a bar of four beats lasts 2 s, so the phase grows by 0.5 per second:
                // 0.5 at frame 60, back to 0 at frame 120.
                time.barPhase = float(std::fmod(frameIndex / 60.0 * 0.5, 1.0));
                return instance.renderFrame(frame, time).ok();
            };
            bool ok = true;
            // Runs outside the capture, so the timing lines of these frames are not averaged.
            // Being whole windows, the warm-up lets the first measured frame open a new window; 90
            // measured frames then give three lines.
            for (int i = 0; i < options.warmup && ok; ++i) {
                uploadNext();
                ok = process();
            }
            double seconds = 0;
            std::vector<std::string> captured;
            {
                StderrCapture capture;
                for (int i = 0; i < options.frames && ok; ++i) {
                    // The picture is made before the clock starts, so the wall time does not
                    // include generating it.
                    const std::vector<uint8_t>& pixels = input.frame((frameIndex) / 60.0);
                    const auto t0 = std::chrono::steady_clock::now();
                    frame.uploadInput(pixels);
                    ++frameIndex;
                    ok = process();
                    // Waits until the GPU has finished, so the time covers the drawing and not
                    // just the submission of commands.
                    glFinish();
                    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                                   .count();
                }
                // Ends the capture before the instance is released, so messages from the release
                // go to the real stderr.
                captured = capture.finish();
            }
            // Both are released before `ok` is checked, so a failed run gives up its GL objects
            // too.
            instance.release();
            frame.release();
            if (!ok) {
                std::fprintf(stderr, "kx_bench_pipeline: PROCESS_OPENGL failed at %ux%u %s\n",
                             size.width, size.height, scale.c_str());
                return 1;
            }
            double sums[kStageCount] = {};
            for (const auto& line : captured) {
                // Zeroed for every line, since parsePassLine writes just the stages the line
                // names.
                double stage[kStageCount] = {};
                if (parsePassLine(line, stage)) {
                    for (int i = 0; i < kStageCount; ++i) sums[i] += stage[i];
                    ++m.lines;
                } else {
                    std::fprintf(stderr, "%s\n", line.c_str());  // the plug-in's other output
                }
            }
            // Every line covers the same 30 frames, so a plain mean is right: 4.0, 4.4 and 4.2 ms
            // give 12.6 / 3 = 4.2.
            for (int i = 0; i < kStageCount; ++i) m.stageMs[i] = m.lines ? sums[i] / m.lines : 0;
            m.wallFps = seconds > 0 ? options.frames / seconds : 0;
            results.push_back(m);
        }
    }
    std::printf("\n");
    // Needs the loaded module, so it runs before the session is released; the stages after that do
    // without the session.
    const bool switched =
        options.switchTries == 0 || kx::bench::runDebrisSwitch(plugin, options.switchTries);
    plugin.release();
    if (!switched) std::fprintf(stderr, "kx_bench_pipeline: the debris switch could not run\n");

    std::printf(
        "GPU time per frame in ms (the plug-in's pass timers, mean over the measured frames)\n");
    std::printf("%-18s", "output / scale");
    for (const char* stage : kStages) std::printf(" %8s", stage);
    std::printf(" %8s %9s\n", "total", "wall fps");
    bool anyLines = false;
    for (const auto& m : results) {
        printRow(std::to_string(m.config.size.width) + "x" + std::to_string(m.config.size.height) +
                     " " + m.config.scaleLabel,
                 m);
        anyLines = anyLines || m.lines > 0;
    }
    std::printf(
        "(wall fps: upload + SET_TIME + SET_BEATINFO + PROCESS_OPENGL + glFinish; the timers'\n"
        " synchronous read-back slows every frame, so these are lower than without them)\n\n");
    // Without timings there is nothing to form ratios from, but the axes and the debris stage
    // bring their own instances and still run.
    if (!anyLines) {
        std::printf(
            "No \"passes ms:\" line was captured: the plug-in has no pass timers, or does not\n"
            "read FX_PASS_TIMES. Only wall-clock figures are available.\n");
        const bool axes = runAxes(options);
        // runDebris stands on the left of && so that it runs even when the axes failed.
        return runDebris(options) && axes ? 0 : 1;
    }
    printFloorRatios(results, options.frames);

    // "Full", or "default" when the scales could not be resolved.
    const std::string base = scales.front();
    const Size small = kSizes[0], large = kSizes[2];
    // Indices into kStages; `main` here is the main pass, not the function.
    const int fields = 1, main = 5;
    std::printf("Ratios (same run)\n");
    printRatio("fields 1920x1080 / 640x360 (" + base + ")", find(results, large, base),
               find(results, small, base), fields,
               "flat expected: fields run at a fixed resolution");
    // 1920 x 1080 is 2,073,600 pixels and 640 x 360 is 230,400, hence the 9.00 in the note.
    printRatio("main 1920x1080 / 640x360 (" + base + ")", find(results, large, base),
               find(results, small, base), main, "pixel ratio 9.00");
    if (scales.size() == 2) {
        for (const Size size : kSizes) {
            char what[64];
            std::snprintf(what, sizeof what, "main 50%% / Full at %ux%u", size.width, size.height);
            printRatio(what, find(results, size, "50%"), find(results, size, "Full"), main,
                       "target <= 0.35");
        }
        // These ratios read the other way round from those in milliseconds: above 1 means that 50%
        // is faster.
        for (const Size size : kSizes) {
            const Measurement* half = find(results, size, "50%");
            const Measurement* full = find(results, size, "Full");
            char what[64];
            std::snprintf(what, sizeof what, "wall fps 50%% / Full at %ux%u", size.width,
                          size.height);
            std::printf("  %-44s", what);
            if (half && full && full->wallFps > 0)
                std::printf(" %6.2f\n", half->wallFps / full->wallFps);
            else
                std::printf("   n/a\n");
        }
    }
    const bool axes = runAxes(options);
    return runDebris(options) && axes ? 0 : 1;
}
