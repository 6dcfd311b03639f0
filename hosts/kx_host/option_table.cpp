// Parsing and usage text by the option table, and the rows both renderers share.
#include "kx_host/option_table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace kx {

namespace {

// Inclusive limit. The bounds for tempo and rate are also spelled out in the error texts of
// bpmOption() and fpsOption(), so change both together.
constexpr double kMaxBpm = 1000.0;
// Rates are kept in thousandths of a frame a second: a smaller rate would round to 0.
constexpr double kMinFps = 0.001;
constexpr double kMaxFps = 1000.0;
constexpr size_t kUsageColumn = 24;  // the help text starts after "  " and this many

ParseResult error(std::string message) {
    return {ParseStatus::Error, std::move(message)};
}

// Matches the whole flag, and the first row that has it wins. Rows from usageLine() have no flags
// and are never found.
const OptionRow* findRow(const OptionTable& table, const std::string& flag) {
    for (const OptionRow& row : table)
        if (std::find(row.flags.begin(), row.flags.end(), flag) != row.flags.end()) return &row;
    return nullptr;
}

}  // namespace

bool parseNumber(const std::string& text, double& value) {
    // Without this test an empty text would pass as 0, because the end pointer would equal both
    // the start and the end of the text.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text has to be used up: "12x" stops at the x and fails. "nan" and "inf" parse but
    // are not finite. On failure value keeps what it had.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parseWhole(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" is ten and "0x10" fails at the x. "1.5" stops at the dot, and a
    // number too large for long long sets errno.
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    value = v;
    return true;
}

// Goes through the arguments once, left to right, and stops at the first error or help flag; rows
// taken before that have already stored their values.
ParseResult parseOptions(const OptionTable& table, const std::vector<std::string>& args,
                         std::vector<std::string>& positional) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Only the first '=' splits, so "--param=Render_Scale=50%" passes on
            // "Render_Scale=50%". Flags with one dash are not split.
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        const OptionRow* row = findRow(table, arg);
        if (!row) {
            // A lone "-" is a positional argument, while anything longer that starts with a dash
            // must be a known flag.
            if (arg.size() > 1 && arg[0] == '-')
                return error("unknown option '" + arg + "' (see kx_host render --help)");
            positional.push_back(arg);
            continue;
        }
        // Returns before the row's handler is called, which is why helpOption() can leave it
        // empty.
        if (row->showsHelp) return {ParseStatus::Help, {}};
        if (row->takesValue && !hasInlineValue) {
            if (i + 1 >= args.size()) return error(arg + " needs a value");
            // The next argument is taken as it is, even when it starts with a dash, and the loop
            // then skips it.
            value = args[++i];
        }
        // A handler returns an empty string for success and the error text otherwise.
        if (std::string failed = row->take(arg, value); !failed.empty())
            return error(std::move(failed));
    }
    return {};
}

void printOptions(std::ostream& out, const OptionTable& table) {
    for (const OptionRow& row : table) {
        std::string left = "  " + row.usage;
        // Pads to 26 characters, the two leading spaces included. A usage text that reaches past
        // the column still gets one space before its help.
        left.resize(std::max(left.size() + 1, kUsageColumn + 2), ' ');
        size_t start = 0;
        while (true) {
            const size_t end = row.help.find('\n', start);
            // Only the first help line carries the usage; later ones are indented by the same 26
            // spaces.
            out << (start == 0 ? left : std::string(kUsageColumn + 2, ' '))
                << row.help.substr(start, end - start) << "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
}

OptionRow pathOption(std::vector<std::string> flags, std::string usage, std::string help,
                     std::string& target) {
    return {std::move(flags), std::move(usage), std::move(help), true, false,
            [&target](const std::string& flag, const std::string& value) {
                // An empty value can still arrive, as in "--flag=" or a quoted empty argument. The
                // target is held by reference, here and in the other rows, so it must outlive the
                // table.
                if (value.empty()) return flag + " needs a value";
                target = value;
                return std::string();
            }};
}

// The value to store is a parameter so that a "--no-" flag can store false.
OptionRow switchOption(std::string flag, std::string help, bool& target, bool value) {
    return {{flag}, flag, std::move(help), false, false,
            [&target, value](const std::string&, const std::string&) {
                target = value;
                return std::string();
            }};
}

OptionRow usageLine(std::string usage, std::string help) {
    // Shows in the usage text only: without flags no argument reaches it, so the missing handler
    // is never called.
    return {{}, std::move(usage), std::move(help), false, false, {}};
}

OptionRow sizeOption(std::string help, uint32_t& width, uint32_t& height) {
    return {{"--size"}, "--size WxH", std::move(help), true, false,
            [&width, &height](const std::string&, const std::string& value) {
                if (parseSize(value, width, height)) return std::string();
                return "bad size '" + value + "': expected WxH, 1.." + std::to_string(kMaxSide) +
                       " each";
            }};
}

OptionRow fpsOption(std::string help, SharedRenderOptions& options) {
    return {{"--fps"}, "--fps X", std::move(help), true, false,
            [&options](const std::string&, const std::string& value) {
                // The range tests read options.fps, which parseNumber() has just filled, so the
                // order of the conditions matters.
                if (!parseNumber(value, options.fps) || options.fps < kMinFps ||
                    options.fps > kMaxFps)
                    return "bad --fps '" + value + "': expected a rate from 0.001 to 1000";
                // Sets a rate given by the user apart from the default, even when both are the
                // same number.
                options.fpsGiven = true;
                return std::string();
            }};
}

OptionRow framesOption(SharedRenderOptions& options) {
    return {{"--frames"}, "--frames N", "render at most N frames", true, false,
            [&options](const std::string&, const std::string& value) {
                // Parsed into a local first, so a refused value never reaches maxFrames.
                long long n = 0;
                if (!parseWhole(value, n) || n < 1)
                    return "bad --frames '" + value + "': expected a whole number >= 1";
                options.maxFrames = n;
                return std::string();
            }};
}

OptionRow paramOption(SharedRenderOptions& options) {
    return {{"--param"},
            "--param NAME=VALUE",
            "set a parameter by name (repeatable); an option takes\n"
            "its label or its index: --param Render_Scale=50%",
            true,
            false,
            [&options](const std::string&, const std::string& value) {
                const size_t eq = value.find('=');
                // The name may not be empty but the value may: "=5" is refused and "A=" is
                // accepted. Repeated names are all kept in the order given; whether a name exists
                // is not checked here.
                if (eq == std::string::npos || eq == 0)
                    return "bad --param '" + value + "': expected NAME=VALUE";
                options.parameters.push_back({value.substr(0, eq), value.substr(eq + 1)});
                return std::string();
            }};
}

OptionRow timeUnitOption(SharedRenderOptions& options) {
    return {{"--time-unit"}, "--time-unit ms|s",
            "unit of the SET_TIME value (default ms, as hosts send)", true, false,
            [&options](const std::string&, const std::string& value) {
                // The match is exact, so "MS" is refused.
                if (value == "ms")
                    options.timeUnit = TimeUnit::Milliseconds;
                else if (value == "s")
                    options.timeUnit = TimeUnit::Seconds;
                else
                    return "bad --time-unit '" + value + "': expected ms or s";
                return std::string();
            }};
}

OptionRow bpmOption(SharedRenderOptions& options) {
    return {{"--bpm"}, "--bpm X", "tempo for SET_BEATINFO, 4 beats a bar (default 120)", true,
            false, [&options](const std::string&, const std::string& value) {
                if (!parseNumber(value, options.bpm) || options.bpm <= 0 || options.bpm > kMaxBpm)
                    return "bad --bpm '" + value + "': expected a tempo above 0, at most 1000";
                return std::string();
            }};
}

std::vector<OptionRow> overwriteOptions(SharedRenderOptions& options) {
    // Both rows share this handler and differ by the flag it is passed. takeOverwriteFlag() sees
    // the choice made so far in options.overwrite, so a refusal is reported as a conflict of the
    // two flags.
    auto take = [&options](const std::string& flag, const std::string&) {
        if (takeOverwriteFlag(flag, options.overwrite)) return std::string();
        return std::string("-y and -n contradict each other: give one of them");
    };
    return {{{"-y"}, "-y", "overwrite outputs that exist without asking", false, false, take},
            {{"-n"},
             "-n",
             "never overwrite an output that exists\n"
             "(without either: ask on a terminal, else refuse)",
             false,
             false,
             take}};
}

OptionRow progressOption(SharedRenderOptions& options) {
    return switchOption("--no-progress", "no progress display", options.progress, false);
}

OptionRow helpOption() {
    // "-h" works as well, though the usage text lists only "--help".
    return {{"--help", "-h"}, "--help", "show this text", false, true, {}};
}

}  // namespace kx
