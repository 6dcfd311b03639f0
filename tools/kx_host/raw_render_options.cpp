// Argument parsing of the raw render mode.
#include "kx_host/raw_render_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace kx {

namespace {

constexpr double kMaxBpm = 1000.0;
constexpr double kMaxFps = 1000.0;

bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parseCount(const std::string& text, long long& value) {
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoll(text.c_str());
    return true;
}

ParseResult error(std::string message) {
    return {ParseStatus::Error, std::move(message)};
}

}  // namespace

bool isPngPath(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

void printRawRenderUsage(std::ostream& out) {
    out << "usage: kx_host render <plugin> --synthetic [options]\n"
           "       kx_host render <plugin> <frames.rgba> --input-size WxH [options]\n"
           "\n"
           "Renders raw RGBA frames, or the built-in synthetic clip, through an FFGL 2 effect\n"
           "plug-in on a headless OpenGL 4.1 context, driving it frame by frame as a VJ host\n"
           "does. This build reads and writes no video files.\n"
           "\n"
           "  --synthetic             the built-in clip: bright squares moving over a dark\n"
           "                          gradient at 30 fps: 60 frames at 640x360 unless\n"
           "                          --frames and --size say otherwise\n"
           "  <frames.rgba>           raw frames back to back: 4 bytes a pixel (premultiplied\n"
           "                          RGBA, as hosts send), rows top first\n"
           "  --input-size WxH        the size of the raw frames (needed with a raw input)\n"
           "  --fps X                 frame rate of the raw frames (default 30)\n"
           "  -o, --output FILE       every output frame, raw RGBA back to back (premultiplied,\n"
           "                          rows top first, as the plug-in drew it)\n"
           "  --png-dir DIR           every output frame as DIR/frame_00001.png ...,\n"
           "                          composited over black\n"
           "  --last-frame FILE       the final output frame only: PNG when FILE ends in .png\n"
           "                          (composited over black), raw RGBA otherwise\n"
           "  --size WxH              output viewport (default: the input's size)\n"
           "  --frames N              render at most N frames\n"
           "  --param NAME=VALUE      set a parameter by name (repeatable); an option takes\n"
           "                          its label or its index: --param Render_Scale=50%\n"
           "  --time-unit ms|s        unit of the SET_TIME value (default ms, as hosts send)\n"
           "  --bpm X                 tempo for SET_BEATINFO, 4 beats a bar (default 120)\n"
           "  -y                      overwrite outputs that exist without asking\n"
           "  -n                      never overwrite an output that exists\n"
           "                          (without either: ask on a terminal, else refuse)\n"
           "  --no-progress           no progress display\n"
           "  --help                  show this text\n"
           "\n"
           "At least one of -o, --png-dir and --last-frame is needed. Outputs are put in place\n"
           "only when the render has finished; Ctrl-C stops it and keeps earlier outputs.\n"
           "Exit status: 0 done, 1 failed, 2 bad arguments, 130 or 143 stopped by SIGINT or\n"
           "SIGTERM.\n";
}

ParseResult parseRawRenderArguments(const std::vector<std::string>& args,
                                    RawRenderOptions& options) {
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
        auto takeSize = [&](uint32_t& w, uint32_t& h, ParseResult& result) {
            std::string text;
            if (!takeValue(text)) {
                result = missing();
                return false;
            }
            if (!parseSize(text, w, h)) {
                result = error("bad " + arg + " '" + text + "': expected WxH, 1.." +
                               std::to_string(kMaxSide) + " each");
                return false;
            }
            return true;
        };

        ParseResult failed;
        if (arg == "--help" || arg == "-h") return {ParseStatus::Help, {}};
        if (arg == "--no-progress") {
            options.progress = false;
        } else if (arg == "-y" || arg == "-n") {
            if (!takeOverwriteFlag(arg, options.overwrite))
                return error("-y and -n contradict each other: give one of them");
        } else if (arg == "--synthetic") {
            options.synthetic = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue(options.rawPath) || options.rawPath.empty()) return missing();
        } else if (arg == "--png-dir") {
            if (!takeValue(options.pngDir) || options.pngDir.empty()) return missing();
        } else if (arg == "--last-frame") {
            if (!takeValue(options.lastFramePath) || options.lastFramePath.empty())
                return missing();
        } else if (arg == "--size") {
            if (!takeSize(options.width, options.height, failed)) return failed;
        } else if (arg == "--input-size") {
            if (!takeSize(options.inputWidth, options.inputHeight, failed)) return failed;
        } else if (arg == "--frames") {
            std::string text;
            long long n = 0;
            if (!takeValue(text)) return missing();
            if (!parseCount(text, n) || n < 1)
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
            if (!parseDouble(text, options.fps) || options.fps <= 0 || options.fps > kMaxFps)
                return error("bad --fps '" + text + "': expected a rate above 0, at most 1000");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return error("unknown option '" + arg + "' (see kx_host render --help)");
        } else {
            positional.push_back(arg);
        }
    }
    const size_t wanted = options.synthetic ? 1 : 2;
    if (positional.empty()) return error("needs a plug-in path (see --help)");
    if (positional.size() < wanted)
        return error("needs an input: a raw RGBA file with --input-size, or --synthetic");
    if (positional.size() > wanted)
        return error("unexpected argument '" + positional[wanted] + "'");
    options.pluginPath = positional[0];
    if (!options.synthetic) {
        options.inputPath = positional[1];
        if (!options.inputWidth) return error("a raw input needs --input-size WxH");
    } else if (options.inputWidth) {
        return error("--input-size is for raw inputs; the synthetic clip takes --size");
    }
    if (options.rawPath.empty() && options.pngDir.empty() && options.lastFramePath.empty())
        return error("nothing to write: give -o FILE, --png-dir DIR or --last-frame FILE");
    return {};
}

}  // namespace kx
