// The render mode's command line: `kx_host render <plugin> <input> [options]`, parsed into plain
// data, plus the two clock conversions a host applies every frame (SET_TIME value, bar phase).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kx {

constexpr uint32_t kMaxSide = 16384;

// The unit of the value sent with SET_TIME. Hosts in the field send milliseconds.
enum class TimeUnit { Milliseconds, Seconds };

// What happens to an output that is already there, as FFmpeg does it: -y replaces it, -n keeps
// it, and without either a terminal is asked and no terminal means no.
enum class Overwrite { Ask, Always, Never };

struct ParameterAssignment {
    std::string name;   // as typed: a parameter name, or its display name
    std::string value;  // as typed: a number, an option label or an option index
};

// What both renderers take from the command line.
struct SharedRenderOptions {
    std::string pluginPath;
    std::string pngDir;              // --png-dir; empty: no PNG frames
    uint32_t width = 0, height = 0;  // --size; 0: the input's size
    int64_t maxFrames = -1;          // --frames; -1: all
    std::vector<ParameterAssignment> parameters;
    TimeUnit timeUnit = TimeUnit::Milliseconds;
    double bpm = 120.0;
    double fps = 30.0;      // --fps: the frame rate of an input without frame times of its own
    bool fpsGiven = false;  // --fps was given
    Overwrite overwrite = Overwrite::Ask;
    bool progress = true;
};

struct RenderOptions : SharedRenderOptions {
    std::string inputPath;  // a video file, a printf pattern (frames/%04d.png) or a folder
    std::string videoPath;  // -o; empty: no video
    std::string contactSheetPath;
    uint32_t sheetColumns = 4, sheetRows = 3;
    int64_t startNumber = -1;  // --start-number; -1: the pattern's lowest number
    bool audio = true;         // --no-audio: false
    bool keepAlpha = false;    // --keep-alpha: -o keeps the alpha channel (.mov, .mkv)
    int crf = 20;
    bool verbose = false;  // FFmpeg's own log lines
    std::string blobsOut;  // --blobs-out: the plug-in's KELVO_NEXARA_BLOBS_OUT for this render
};

enum class ParseStatus { Ok, Help, Error };

struct ParseResult {
    ParseStatus status = ParseStatus::Ok;
    std::string error;  // one line, without the program name
};

// Parses the arguments that follow the word "render".
ParseResult parseRenderArguments(const std::vector<std::string>& args, RenderOptions& options);
void printRenderUsage(std::ostream& out);

// "WxH" with both sides 1..kMaxSide; nothing else accepted (no sign, no trailing text).
bool parseSize(const std::string& text, uint32_t& width, uint32_t& height);

// Takes "-y" or "-n" into `overwrite`; false when the other one was given before.
bool takeOverwriteFlag(const std::string& flag, Overwrite& overwrite);

// The value a host sends with SET_TIME for a clip time in seconds.
double hostTimeValue(double clipSeconds, TimeUnit unit);
// Position inside the current 4-beat bar, 0 <= phase < 1; 0 when bpm is not positive.
float barPhase(double clipSeconds, double bpm);

}  // namespace kx
