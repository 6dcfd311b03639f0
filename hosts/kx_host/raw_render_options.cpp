// The options of the raw render mode as a table.
#include "kx_host/raw_render_options.h"

#include <cctype>
#include <ostream>

#include "kx_host/option_table.h"

namespace kx {

namespace {

// Keeps the checks below to one line each; it hides no state and does not print.
ParseResult error(std::string message) {
    return {ParseStatus::Error, std::move(message)};
}

}  // namespace

bool isPngPath(const std::string& path) {
    // Without this test size() - 4 would wrap round for a shorter path and substr would throw. A
    // path that is just ".png" passes.
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // tolower is undefined for negative values other than EOF, and char may be signed, so bytes
    // above 127 go through unsigned char. "OUT.PNG" gives true, "shot.png.rgba" false.
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

namespace {

// The options of the raw `kx_host render`, in the order the usage text lists them.
OptionTable rawRenderOptionTable(RawRenderOptions& o) {
    // The rows write straight into `o` as options are parsed, so `o` has to outlive the table. The
    // same rows drive both parsing and the usage text, which keeps the two in step.
    OptionTable table{
        switchOption("--synthetic",
                     "the built-in clip: bright squares moving over a dark\n"
                     "gradient at 30 fps: 60 frames at 640x360 unless\n"
                     "--frames and --size say otherwise",
                     o.synthetic, true),
        usageLine("<frames.rgba>",
                  "raw frames back to back: 4 bytes a pixel (premultiplied\n"
                  "RGBA, as hosts send), rows top first"),
        {{"--input-size"}, "--input-size WxH", "the size of the raw frames (needed with a raw input)",
         true, false,
         [&o](const std::string&, const std::string& value) {
             // A row's handler returns an empty string when it accepts the value and the message
             // otherwise. Both sides are set from one value such as "1920x1080".
             if (parseSize(value, o.inputWidth, o.inputHeight)) return std::string();
             return "bad --input-size '" + value + "': expected WxH, 1.." +
                    std::to_string(kMaxSide) + " each";
         }},
        fpsOption("frame rate of the raw frames (default 30)", o),
        pathOption({"-o", "--output"}, "-o, --output FILE",
                   "every output frame, raw RGBA back to back (premultiplied,\n"
                   "rows top first, as the plug-in drew it)",
                   o.rawPath),
        pathOption({"--png-dir"}, "--png-dir DIR",
                   "every output frame as DIR/frame_00001.png ...,\n"
                   "composited over black",
                   o.pngDir),
        pathOption({"--last-frame"}, "--last-frame FILE",
                   "the final output frame only: PNG when FILE ends in .png\n"
                   "(composited over black), raw RGBA otherwise",
                   o.lastFramePath),
        sizeOption("output viewport (default: the input's size)", o.width, o.height),
        framesOption(o),
        paramOption(o),
        timeUnitOption(o),
        bpmOption(o),
    };
    // The shared helper yields several rows, so they are moved in one by one; progress and help
    // follow so that they end the listing.
    for (OptionRow& row : overwriteOptions(o)) table.push_back(std::move(row));
    table.push_back(progressOption(o));
    table.push_back(helpOption());
    return table;
}

}  // namespace

void printRawRenderUsage(std::ostream& out) {
    out << "usage: kx_host render <plugin> --synthetic [options]\n"
           "       kx_host render <plugin> <frames.rgba> --input-size WxH [options]\n"
           "\n"
           "Renders raw RGBA frames, or the built-in synthetic clip, through an FFGL 2 effect\n"
           "plug-in on a headless OpenGL 4.1 context, driving it frame by frame as a VJ host\n"
           "does. This build reads and writes no video files.\n"
           "\n";
    // Printing needs a table and a table needs an options object to bind to. Nothing is parsed
    // into this one, but it has to live until printOptions is done.
    RawRenderOptions unused;
    printOptions(out, rawRenderOptionTable(unused));
    out << "\n"
           "At least one of -o, --png-dir and --last-frame is needed. Outputs are put in place\n"
           "only when the render has finished; Ctrl-C stops it and keeps earlier outputs.\n"
           "Exit status: 0 done, 1 failed, 2 bad arguments, 130 or 143 stopped by SIGINT or\n"
           "SIGTERM.\n";
}

// Options are parsed first, since --synthetic decides how many positional arguments are right.
// `options` is filled along the way, so after an error it may hold part of the command line and
// should not be rendered from.
ParseResult parseRawRenderArguments(const std::vector<std::string>& args,
                                    RawRenderOptions& options) {
    std::vector<std::string> positional;
    const ParseResult parsed = parseOptions(rawRenderOptionTable(options), args, positional);
    // Anything but Ok goes back untouched, ahead of the checks for missing arguments, so those
    // cannot hide it.
    if (parsed.status != ParseStatus::Ok) return parsed;
    // The plug-in alone with --synthetic, the plug-in and a frames file without it. "fx clip.rgba
    // --synthetic" is therefore refused with clip.rgba named as unexpected.
    const size_t wanted = options.synthetic ? 1 : 2;
    if (positional.empty()) return error("needs a plug-in path (see --help)");
    if (positional.size() < wanted)
        return error("needs an input: a raw RGBA file with --input-size, or --synthetic");
    if (positional.size() > wanted)
        return error("unexpected argument '" + positional[wanted] + "'");
    // The tests above leave exactly `wanted` entries, which is what makes positional[0], and
    // positional[1] for a raw input, valid.
    options.pluginPath = positional[0];
    if (!options.synthetic) {
        options.inputPath = positional[1];
        // parseSize takes sides from 1 up, so a zero width means the option was absent.
        // RawSource::open depends on this check because it divides by the frame size.
        if (!options.inputWidth) return error("a raw input needs --input-size WxH");
    } else if (options.inputWidth) {
        return error("--input-size is for raw inputs; the synthetic clip takes --size");
    }
    // Checked last, so a mistake in the input is reported before a missing output.
    if (options.rawPath.empty() && options.pngDir.empty() && options.lastFramePath.empty())
        return error("nothing to write: give -o FILE, --png-dir DIR or --last-frame FILE");
    return {};
}

}  // namespace kx
