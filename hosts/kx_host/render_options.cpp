// The options of `kx_host render` as a table, and the host clock conversions.
#include "kx_host/render_options.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "kx_host/option_table.h"

namespace kx {

namespace {

// Turns the words after `render` into a RenderOptions, and converts clip time into the clock
// values a host sends. One table of option rows serves both parsing and the usage text, so the two
// list the same options. Its rows hold references into the RenderOptions given to
// renderOptionTable and write there as values are read. parseRenderArguments runs that table
// first, then checks what no single row can see: the two positional arguments and at least one
// output. The clock functions stand apart and keep no state.
constexpr uint32_t kMaxSheetSide = 16;
// Frame numbers of a printf pattern stay within what image2 numbers (an int).
constexpr long long kMaxStartNumber = 999999999;

ParseResult error(std::string message) {
    return {ParseStatus::Error, std::move(message)};
}

}  // namespace

// Splits at the first x or X, so "640x360" gives "640" and "360", while "1x2x3" leaves "2x3" as
// the height and fails the digit check. The outputs are written only after both sides pass, so a
// refused text leaves the caller's values alone.
bool parseSize(const std::string& text, uint32_t& width, uint32_t& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    // Digits only: strtoll alone would take signs, spaces and "0x" prefixes.
    for (const std::string* part : {&w, &h}) {
        // Five characters are enough for kMaxSide (16384) and keep atol far from overflow, as the
        // largest value it can see is 99999. Leading zeros count too: "00640" passes, "000640"
        // does not.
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
    // Anything other than "-y" counts as "-n" here, so the caller must pass only those two.
    const Overwrite wanted = flag == "-y" ? Overwrite::Always : Overwrite::Never;
    // Repeating the same flag is accepted. Only a change from Always to Never or back is refused,
    // and the earlier choice then stays.
    if (overwrite != Overwrite::Ask && overwrite != wanted) return false;
    overwrite = wanted;
    return true;
}

double hostTimeValue(double clipSeconds, TimeUnit unit) {
    return unit == TimeUnit::Milliseconds ? clipSeconds * 1000.0 : clipSeconds;
}

float barPhase(double clipSeconds, double bpm) {
    // Written as !(bpm > 0.0) so that a NaN tempo is caught along with zero and negative ones; bpm
    // <= 0.0 would let NaN through.
    if (!(bpm > 0.0) || !std::isfinite(clipSeconds)) return 0.0f;
    // Beats are seconds * bpm / 60, and four beats make a bar: 3 s at 120 bpm is 6 beats, or 1.5
    // bars, which gives phase 0.5.
    const double bars = clipSeconds * bpm / 60.0 / 4.0;
    // floor rather than truncation keeps the phase positive before the clip's start: -0.25 bars
    // becomes -0.25 - (-1) = 0.75.
    double phase = bars - std::floor(bars);
    // A phase that rounds up to 1 in float belongs to the next bar.
    float result = static_cast<float>(phase);
    // A double such as 0.99999999999 is below 1 but becomes 1.0f when narrowed, which would break
    // the promise that phase < 1.
    if (result >= 1.0f) result = 0.0f;
    return result;
}

namespace {

// The options of `kx_host render`, in the order the usage text lists them.
OptionTable renderOptionTable(RenderOptions& o) {
    // The handlers capture `o` by reference, so the table must not outlive the options it was made
    // for. A handler here returns an empty string when it took the value and the error text when
    // it did not.
    OptionTable table{
        usageLine("<input>",
                  "a video file; an image sequence as a printf pattern\n"
                  "(frames/%04d.png, from its lowest number); or a folder\n"
                  "of images, taken in natural name order (frame2.png\n"
                  "before frame10.png)"),
        pathOption({"-o", "--output"}, "-o, --output FILE",
                   "encoded video: .mp4 (default container), .mov or .mkv;\n"
                   "H.264 yuv420p (MPEG-4 part 2 when no H.264 encoder),\n"
                   "with the clip's audio, frame times and aspect",
                   o.videoPath),
        switchOption("--keep-alpha",
                     "-o keeps the alpha channel: ProRes 4444 or QuickTime\n"
                     "Animation in .mov, FFV1 in .mkv",
                     o.keepAlpha, true),
        switchOption("--no-audio", "leave the clip's audio out of -o", o.audio, false),
        pathOption({"--png-dir"}, "--png-dir DIR",
                   "also write every frame as DIR/frame_00001.png ...\n"
                   "(RGBA when the input has alpha)",
                   o.pngDir),
        pathOption({"--contact-sheet"}, "--contact-sheet FILE",
                   "a grid of evenly spaced frames, FILE.png or FILE.jpg",
                   o.contactSheetPath),
        {{"--sheet-grid"}, "--sheet-grid CxR",
         "columns and rows of the contact sheet (default 4x3)", true, false,
         [&o](const std::string&, const std::string& value) {
             // Parsed into locals first, so a refused grid leaves the earlier columns and rows in
             // place.
             uint32_t c = 0, r = 0;
             // parseSize already refuses 0 but allows sides up to kMaxSide, so the tighter sheet
             // limit is checked here: "20x3" parses and is then refused for its 20 columns.
             if (!parseSize(value, c, r) || c > kMaxSheetSide || r > kMaxSheetSide)
                 return "bad --sheet-grid '" + value + "': expected CxR, 1.." +
                        std::to_string(kMaxSheetSide) + " each";
             o.sheetColumns = c;
             o.sheetRows = r;
             return std::string();
         }},
        pathOption({"--blobs-out"}, "--blobs-out LIST",
                   "send the tracked blobs out: tuio:udp://HOST:PORT,\n"
                   "osc:udp://HOST:PORT, jsonl:, csv:, aftereffects: or\n"
                   "blender:PATH, separated by ';' (see the README)",
                   o.blobsOut),
        sizeOption("output viewport (default: the clip's size, upright)", o.width, o.height),
        framesOption(o),
        paramOption(o),
        timeUnitOption(o),
        bpmOption(o),
        fpsOption("frame rate of an image sequence, 0.001 to 1000\n"
                  "(default 30; a video keeps its own frame times)",
                  o),
        {{"--start-number"}, "--start-number N",
         "first number of a printf pattern (default: the lowest\n"
         "number found)",
         true, false,
         [&o](const std::string&, const std::string& value) {
             long long n = 0;
             // Negative numbers are refused also because -1 in startNumber means that no number
             // was given.
             if (!parseWhole(value, n) || n < 0 || n > kMaxStartNumber)
                 return "bad --start-number '" + value + "': expected a whole number 0.." +
                        std::to_string(kMaxStartNumber);
             o.startNumber = n;
             return std::string();
         }},
    };
    // This helper returns several rows, so they are moved in one by one. They are appended at this
    // point to keep their place in the usage text.
    for (OptionRow& row : overwriteOptions(o)) table.push_back(std::move(row));
    table.push_back({{"--crf"}, "--crf N", "H.264 quality, 0..51, lower is better (default 20)",
                     true, false, [&o](const std::string&, const std::string& value) {
                         long long n = 0;
                         // The range is checked on the long long, so the narrowing to int below
                         // cannot change the value.
                         if (!parseWhole(value, n) || n < 0 || n > 51)
                             return "bad --crf '" + value + "': expected 0..51";
                         o.crf = static_cast<int>(n);
                         return std::string();
                     }});
    table.push_back(progressOption(o));
    table.push_back(switchOption("--verbose", "show the video libraries' own messages",
                                 o.verbose, true));
    table.push_back(helpOption());
    return table;
}

}  // namespace

void printRenderUsage(std::ostream& out) {
    out << "usage: kx_host render <plugin> <input> [-o OUT.mp4] [options]\n"
           "\n"
           "Renders a clip through an FFGL 2 effect plug-in on a headless OpenGL 4.1 context,\n"
           "driving it frame by frame as a VJ host does.\n"
           "\n";
    // The rows need an object to refer to even when they are only printed. This one lives until
    // the end of the function and so outlasts the temporary table.
    RenderOptions unused;
    printOptions(out, renderOptionTable(unused));
    out << "\n"
           "At least one of -o, --png-dir and --contact-sheet is needed. Frames are written\n"
           "composited over black, except PNG frames of an input with alpha and videos\n"
           "written with --keep-alpha. Ctrl-C stops the render and keeps earlier outputs.\n"
           "Exit status: 0 done, 1 failed, 2 bad arguments, 130, 143 or 129 stopped by\n"
           "SIGINT, SIGTERM or SIGHUP.\n";
}

// The table writes straight into `options` while parsing, so after an error some fields may
// already be changed; use them only when the status is Ok.
ParseResult parseRenderArguments(const std::vector<std::string>& args, RenderOptions& options) {
    std::vector<std::string> positional;
    const ParseResult parsed = parseOptions(renderOptionTable(options), args, positional);
    // Help leaves here as well as Error, before the positional checks, so asking for help does not
    // require a plug-in path and an input.
    if (parsed.status != ParseStatus::Ok) return parsed;
    if (positional.size() < 2) return error("needs a plug-in path and an input (see --help)");
    // Index 2 is the first argument too many: for "fx.so in.mp4 extra" the message names "extra".
    if (positional.size() > 2) return error("unexpected argument '" + positional[2] + "'");
    options.pluginPath = positional[0];
    options.inputPath = positional[1];
    // Only these three count as outputs; --blobs-out alone does not satisfy the check.
    if (options.videoPath.empty() && options.pngDir.empty() && options.contactSheetPath.empty())
        return error("nothing to write: give -o FILE, --png-dir DIR or --contact-sheet FILE");
    // A default ParseResult has status Ok and an empty error.
    return {};
}

}  // namespace kx
