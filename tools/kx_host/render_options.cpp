// Render-mode argument parsing and the host clock conversions.
#include "kx_host/render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace kx {

namespace {

constexpr double kMaxBpm = 1000.0;
// Sequence rates are kept in thousandths of a frame a second: a smaller rate would round to 0.
constexpr double kMinSequenceFps = 0.001;
constexpr double kMaxSequenceFps = 1000.0;
constexpr uint32_t kMaxSheetSide = 16;
// Frame numbers of a printf pattern stay within what image2 numbers (an int).
constexpr long long kMaxStartNumber = 999999999;

bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parseInteger(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    value = v;
    return true;
}

ParseResult error(std::string message) {
    return {ParseStatus::Error, std::move(message)};
}

}  // namespace

bool parseSize(const std::string& text, uint32_t& width, uint32_t& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    // Digits only: strtoll alone would take signs, spaces and "0x" prefixes.
    for (const std::string* part : {&w, &h}) {
        if (part->empty() || part->size() > 5) return false;
        for (char c : *part)
            if (c < '0' || c > '9') return false;
    }
    const long wv = std::atol(w.c_str()), hv = std::atol(h.c_str());
    if (wv < 1 || hv < 1 || wv > long(kMaxSide) || hv > long(kMaxSide)) return false;
    width = static_cast<uint32_t>(wv);
    height = static_cast<uint32_t>(hv);
    return true;
}

bool takeOverwriteFlag(const std::string& flag, Overwrite& overwrite) {
    const Overwrite wanted = flag == "-y" ? Overwrite::Always : Overwrite::Never;
    if (overwrite != Overwrite::Ask && overwrite != wanted) return false;
    overwrite = wanted;
    return true;
}

double hostTimeValue(double clipSeconds, TimeUnit unit) {
    return unit == TimeUnit::Milliseconds ? clipSeconds * 1000.0 : clipSeconds;
}

float barPhase(double clipSeconds, double bpm) {
    if (!(bpm > 0.0) || !std::isfinite(clipSeconds)) return 0.0f;
    const double bars = clipSeconds * bpm / 60.0 / 4.0;
    double phase = bars - std::floor(bars);
    // A phase that rounds up to 1 in float belongs to the next bar.
    float result = static_cast<float>(phase);
    if (result >= 1.0f) result = 0.0f;
    return result;
}

void printRenderUsage(std::ostream& out) {
    out << "usage: kx_host render <plugin> <input> [-o OUT.mp4] [options]\n"
           "\n"
           "Renders a clip through an FFGL 2 effect plug-in on a headless OpenGL 4.1 context,\n"
           "driving it frame by frame as a VJ host does.\n"
           "\n"
           "  <input>                 a video file; an image sequence as a printf pattern\n"
           "                          (frames/%04d.png, from its lowest number); or a folder\n"
           "                          of images, taken in natural name order (frame2.png\n"
           "                          before frame10.png)\n"
           "  -o, --output FILE       encoded video: .mp4 (default container), .mov or .mkv;\n"
           "                          H.264 yuv420p (MPEG-4 part 2 when no H.264 encoder),\n"
           "                          with the clip's audio, frame times and aspect\n"
           "  --keep-alpha            -o keeps the alpha channel: ProRes 4444 or QuickTime\n"
           "                          Animation in .mov, FFV1 in .mkv\n"
           "  --no-audio              leave the clip's audio out of -o\n"
           "  --png-dir DIR           also write every frame as DIR/frame_00001.png ...\n"
           "                          (RGBA when the input has alpha)\n"
           "  --contact-sheet FILE    a PNG grid of evenly spaced frames\n"
           "  --sheet-grid CxR        columns and rows of the contact sheet (default 4x3)\n"
           "  --blobs-out LIST        send the tracked blobs out: tuio:udp://HOST:PORT,\n"
           "                          osc:udp://HOST:PORT, jsonl:, csv:, aftereffects: or\n"
           "                          blender:PATH, separated by ';' (see the README)\n"
           "  --size WxH              output viewport (default: the clip's size, upright)\n"
           "  --frames N              render at most N frames\n"
           "  --param NAME=VALUE      set a parameter by name (repeatable); an option takes\n"
           "                          its label or its index: --param Render_Scale=50%\n"
           "  --time-unit ms|s        unit of the SET_TIME value (default ms, as hosts send)\n"
           "  --bpm X                 tempo for SET_BEATINFO, 4 beats a bar (default 120)\n"
           "  --fps X                 frame rate of an image sequence, 0.001 to 1000\n"
           "                          (default 30; a video keeps its own frame times)\n"
           "  --start-number N        first number of a printf pattern (default: the lowest\n"
           "                          number found)\n"
           "  -y                      overwrite outputs that exist without asking\n"
           "  -n                      never overwrite an output that exists\n"
           "                          (without either: ask on a terminal, else refuse)\n"
           "  --crf N                 H.264 quality, 0..51, lower is better (default 20)\n"
           "  --no-progress           no progress display\n"
           "  --verbose               show the video libraries' own messages\n"
           "  --help                  show this text\n"
           "\n"
           "At least one of -o, --png-dir and --contact-sheet is needed. Frames are written\n"
           "composited over black, except PNG frames of an input with alpha and videos\n"
           "written with --keep-alpha. Ctrl-C stops the render and keeps earlier outputs.\n"
           "Exit status: 0 done, 1 failed, 2 bad arguments, 130 or 143 stopped by SIGINT or\n"
           "SIGTERM.\n";
}

ParseResult parseRenderArguments(const std::vector<std::string>& args, RenderOptions& options) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasInlineValue = false;
        // "--name=value" is the same as "--name value".
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        auto takeValue = [&](std::string& out) -> bool {
            if (hasInlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        auto missing = [&] { return error(arg + " needs a value"); };

        if (arg == "--help" || arg == "-h") return {ParseStatus::Help, {}};
        if (arg == "--no-progress") {
            options.progress = false;
        } else if (arg == "-y" || arg == "-n") {
            if (!takeOverwriteFlag(arg, options.overwrite))
                return error("-y and -n contradict each other: give one of them");
        } else if (arg == "--no-audio") {
            options.audio = false;
        } else if (arg == "--keep-alpha") {
            options.keepAlpha = true;
        } else if (arg == "--start-number") {
            std::string text;
            long long n = 0;
            if (!takeValue(text)) return missing();
            if (!parseInteger(text, n) || n < 0 || n > kMaxStartNumber)
                return error("bad --start-number '" + text + "': expected a whole number 0.." +
                             std::to_string(kMaxStartNumber));
            options.startNumber = n;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue(options.videoPath) || options.videoPath.empty()) return missing();
        } else if (arg == "--blobs-out") {
            if (!takeValue(options.blobsOut) || options.blobsOut.empty()) return missing();
        } else if (arg == "--png-dir") {
            if (!takeValue(options.pngDir) || options.pngDir.empty()) return missing();
        } else if (arg == "--contact-sheet") {
            if (!takeValue(options.contactSheetPath) || options.contactSheetPath.empty())
                return missing();
        } else if (arg == "--sheet-grid") {
            std::string text;
            if (!takeValue(text)) return missing();
            uint32_t c = 0, r = 0;
            if (!parseSize(text, c, r) || c > kMaxSheetSide || r > kMaxSheetSide)
                return error("bad --sheet-grid '" + text + "': expected CxR, 1.." +
                             std::to_string(kMaxSheetSide) + " each");
            options.sheetColumns = c;
            options.sheetRows = r;
        } else if (arg == "--size") {
            std::string text;
            if (!takeValue(text)) return missing();
            if (!parseSize(text, options.width, options.height))
                return error("bad size '" + text + "': expected WxH, 1.." +
                             std::to_string(kMaxSide) + " each");
        } else if (arg == "--frames") {
            std::string text;
            long long n = 0;
            if (!takeValue(text)) return missing();
            if (!parseInteger(text, n) || n < 1)
                return error("bad --frames '" + text + "': expected a whole number >= 1");
            options.maxFrames = n;
        } else if (arg == "--param") {
            std::string text;
            if (!takeValue(text)) return missing();
            const size_t eq = text.find('=');
            if (eq == std::string::npos || eq == 0)
                return error("bad --param '" + text + "': expected NAME=VALUE");
            options.parameters.push_back({text.substr(0, eq), text.substr(eq + 1)});
        } else if (arg == "--time-unit") {
            std::string text;
            if (!takeValue(text)) return missing();
            if (text == "ms")
                options.timeUnit = TimeUnit::Milliseconds;
            else if (text == "s")
                options.timeUnit = TimeUnit::Seconds;
            else
                return error("bad --time-unit '" + text + "': expected ms or s");
        } else if (arg == "--bpm") {
            std::string text;
            if (!takeValue(text)) return missing();
            if (!parseDouble(text, options.bpm) || options.bpm <= 0 || options.bpm > kMaxBpm)
                return error("bad --bpm '" + text + "': expected a tempo above 0, at most 1000");
        } else if (arg == "--fps") {
            std::string text;
            if (!takeValue(text)) return missing();
            if (!parseDouble(text, options.sequenceFps) || options.sequenceFps < kMinSequenceFps ||
                options.sequenceFps > kMaxSequenceFps)
                return error("bad --fps '" + text + "': expected a rate from 0.001 to 1000");
            options.fpsGiven = true;
        } else if (arg == "--crf") {
            std::string text;
            long long n = 0;
            if (!takeValue(text)) return missing();
            if (!parseInteger(text, n) || n < 0 || n > 51)
                return error("bad --crf '" + text + "': expected 0..51");
            options.crf = static_cast<int>(n);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return error("unknown option '" + arg + "' (see kx_host render --help)");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 2) return error("needs a plug-in path and an input (see --help)");
    if (positional.size() > 2) return error("unexpected argument '" + positional[2] + "'");
    options.pluginPath = positional[0];
    options.inputPath = positional[1];
    if (options.videoPath.empty() && options.pngDir.empty() && options.contactSheetPath.empty())
        return error("nothing to write: give -o FILE, --png-dir DIR or --contact-sheet FILE");
    return {};
}

}  // namespace kx
