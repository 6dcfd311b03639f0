// The info mode and the render's outcome, shared by kx_host and the raw kx_host.
#include "kx_host/host_command.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "ffgl_host/headless_context.h"
#include "ffgl_host/host_session.h"
#include "kx_host/plugin_report.h"
#include "kx_host/render_options.h"

namespace kx {

namespace {

// Runs the info command and turns a render's result into messages and an exit code. infoCommand
// parses its arguments into this struct, makes an OpenGL context, loads the plug-in, gathers a
// report and prints it as text or JSON. Results go to standard output and errors to standard
// error. Exit codes are 0 for success or help, 1 for a failure and 2 for bad arguments, while a
// render stopped by a signal has its own.
struct InfoOptions {
    std::string pluginPath;
    bool json = false;
    uint32_t width = 1280;
    uint32_t height = 720;
};

void printUsage(std::ostream& out, const std::string& renderUsage) {
    out << "usage: kx_host <plugin path> [--json] [--size WxH]\n"
        << renderUsage
        << "       (kx_host render --help lists the render options)\n"
           "\n"
           "Loads an FFGL 2 plug-in, prints its record, capabilities and parameters, then\n"
           "instantiates it on a headless OpenGL 4.1 context and releases it.\n"
           "\n"
           "  --json        print one JSON document instead of text\n"
           "  --size WxH    viewport of the test instance (default 1280x720)\n"
           "  --help        show this text\n";
}

// 0: parsed; 1: help shown; 2: error (message written).
int parseInfoArguments(const std::vector<std::string>& args, const std::string& renderUsage,
                       InfoOptions& options) {
    // Arguments are taken left to right and the first help or error ends the parse, so a bad
    // option before --help still gives 2.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout, renderUsage);
            return 1;
        }
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--size" || arg.rfind("--size=", 0) == 0) {
            std::string value;
            if (arg == "--size") {
                if (i + 1 >= args.size()) {
                    std::cerr << "kx_host: --size needs a value WxH\n";
                    return 2;
                }
                // Advancing i consumes the value, so the loop does not take it for the plug-in
                // path.
                value = args[++i];
            } else {
                // Skips the 7 characters of "--size=".
                value = arg.substr(7);
            }
            if (!parseSize(value, options.width, options.height)) {
                std::cerr << "kx_host: bad size '" << value << "': expected WxH, 1.." << kMaxSide
                          << " each\n";
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "kx_host: unknown option '" << arg << "'\n";
            printUsage(std::cerr, renderUsage);
            return 2;
        } else if (options.pluginPath.empty()) {
            options.pluginPath = arg;
        } else {
            std::cerr << "kx_host: more than one plug-in path given\n";
            return 2;
        }
    }
    if (options.pluginPath.empty()) {
        printUsage(std::cerr, renderUsage);
        return 2;
    }
    return 0;
}

int fail(const std::string& message) {
    std::cerr << "kx_host: " << message << "\n";
    return 1;
}

}  // namespace

int infoCommand(const std::vector<std::string>& args, const std::string& renderUsage) {
    InfoOptions options;
    const int parsed = parseInfoArguments(args, renderUsage, options);
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;

    // Declared before the plug-in session, so it is destroyed after it and the context outlives
    // the session on each return path.
    HeadlessContext context;
    if (!context.create(4, 1)) return fail("no OpenGL 4.1 core context: " + context.error());
    PluginSession plugin;
    // The report reads what the plug-in says of itself; its log is left where it goes.
    if (const HostStatus loaded = plugin.load(options.pluginPath, false); !loaded.ok())
        return fail(loaded.error);
    PluginReport report;
    std::string error;
    const bool ok = readPluginReport(plugin, options.width, options.height, report, error);
    // Released before the result is checked, so a failed report gives up the plug-in as well,
    // while the context still exists.
    plugin.release();
    // The report goes out only when every step succeeded.
    if (!ok) return fail(error);
    if (options.json)
        printReportJson(std::cout, options.pluginPath, options.width, options.height, report);
    else
        printReportText(std::cout, options.pluginPath, options.width, options.height, report);
    return 0;
}

int renderOutcome(const RenderResult& result) {
    // Checked before ok, so a stopped render reports the signal by the shell's convention: SIGINT,
    // 2, gives 130.
    if (result.stopSignal) {
        std::cerr << "kx_host: " << result.error << "\n";
        return 128 + result.stopSignal;
    }
    if (!result.ok) {
        std::cerr << "kx_host: " << result.error << "\n";
        // Tells a bad argument, 2, from a render that failed, 1, with the same meaning as in
        // infoCommand.
        return result.badArgument ? 2 : 1;
    }
    for (const auto& path : result.written) std::cout << "wrote " << path << "\n";
    return 0;
}

bool stdinIsTerminal() {
#if defined(_WIN32)
    // The Windows call reports a terminal as some nonzero value and the POSIX one as exactly 1,
    // hence the different comparisons.
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) == 1;
#endif
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace kx
