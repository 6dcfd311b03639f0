// The headless host without FFmpeg: kx_host.exe on Windows, kx_host_raw on Linux. Info mode
// prints the plug-in's record, capabilities and parameter table exactly as kx_host does; render
// mode runs raw RGBA frames or the built-in synthetic clip through the effect into raw RGBA or
// PNG files. Exit status 0 done, 1 failed, 2 bad arguments.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include "ffgl_host/windows_text.h"
#else
#include <unistd.h>
#endif

#include "ffgl_host/host_session.h"
#include "ffgl_host/headless_context.h"
#include "kx_host/plugin_report.h"
#include "kx_host/raw_render.h"
#include "kx_host/render_options.h"
#include "kx_host/stop_signal.h"

namespace {

struct InfoOptions {
    std::string pluginPath;
    bool json = false;
    uint32_t width = 1280;
    uint32_t height = 720;
};

void printUsage(std::ostream& out) {
    out << "usage: kx_host <plugin path> [--json] [--size WxH]\n"
           "       kx_host render <plugin path> --synthetic [options]\n"
           "       kx_host render <plugin path> <frames.rgba> --input-size WxH [options]\n"
           "       (kx_host render --help lists the render options)\n"
           "\n"
           "Loads an FFGL 2 plug-in, prints its record, capabilities and parameters, then\n"
           "instantiates it on a headless OpenGL 4.1 context and releases it.\n"
           "\n"
           "  --json        print one JSON document instead of text\n"
           "  --size WxH    viewport of the test instance (default 1280x720)\n"
           "  --help        show this text\n";
}

// 0: parsed; 1: help shown; 2: error (message written).
int parseInfoArguments(const std::vector<std::string>& args, InfoOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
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
                value = args[++i];
            } else {
                value = arg.substr(7);
            }
            if (!kx::parseSize(value, options.width, options.height)) {
                std::cerr << "kx_host: bad size '" << value << "': expected WxH, 1.."
                          << kx::kMaxSide << " each\n";
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "kx_host: unknown option '" << arg << "'\n";
            printUsage(std::cerr);
            return 2;
        } else if (options.pluginPath.empty()) {
            options.pluginPath = arg;
        } else {
            std::cerr << "kx_host: more than one plug-in path given\n";
            return 2;
        }
    }
    if (options.pluginPath.empty()) {
        printUsage(std::cerr);
        return 2;
    }
    return 0;
}

int fail(const std::string& message) {
    std::cerr << "kx_host: " << message << "\n";
    return 1;
}

int infoMain(const std::vector<std::string>& args) {
    InfoOptions options;
    const int parsed = parseInfoArguments(args, options);
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;

    kx::HeadlessContext context;
    if (!context.create(4, 1)) return fail("no OpenGL 4.1 core context: " + context.error());
    kx::PluginSession plugin;
    // The report reads what the plug-in says of itself; its log is left where it goes.
    if (const kx::HostStatus loaded = plugin.load(options.pluginPath, false); !loaded.ok())
        return fail(loaded.error);
    kx::PluginReport report;
    std::string error;
    const bool ok = kx::readPluginReport(plugin, options.width, options.height, report, error);
    plugin.release();
    // The report goes out only when every step succeeded.
    if (!ok) return fail(error);
    if (options.json)
        kx::printReportJson(std::cout, options.pluginPath, options.width, options.height, report);
    else
        kx::printReportText(std::cout, options.pluginPath, options.width, options.height, report);
    return 0;
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

bool stdinIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) == 1;
#endif
}

int renderMain(const std::vector<std::string>& args) {
    kx::RawRenderOptions options;
    const kx::ParseResult parsed = kx::parseRawRenderArguments(args, options);
    if (parsed.status == kx::ParseStatus::Help) {
        kx::printRawRenderUsage(std::cout);
        return 0;
    }
    if (parsed.status == kx::ParseStatus::Error) {
        std::cerr << "kx_host: " << parsed.error << "\n";
        return 2;
    }
    kx::installStopHandlers();
    const kx::AskFunction ask =
        stdinIsTerminal() ? kx::AskFunction(kx::askOnTerminal) : kx::AskFunction();
    const kx::RenderResult result =
        kx::runRawRender(options, std::cerr, stderrIsTerminal(), ask);
    if (result.stopSignal) {
        std::cerr << "kx_host: " << result.error << "\n";
        return 128 + result.stopSignal;
    }
    if (!result.ok) {
        std::cerr << "kx_host: " << result.error << "\n";
        return result.badArgument ? 2 : 1;
    }
    for (const auto& path : result.written) std::cout << "wrote " << path << "\n";
    return 0;
}

int hostMain(const std::vector<std::string>& args) {
    // "render" as the first word picks the render mode; a plug-in file of that name is ./render.
    if (!args.empty() && args[0] == "render")
        return renderMain(std::vector<std::string>(args.begin() + 1, args.end()));
    return infoMain(args);
}

}  // namespace

#if defined(_WIN32)
// Arguments arrive as UTF-16 and are handled as UTF-8 from here on. Output is written as bytes,
// with "\n" line ends, so that it is the same as on other platforms.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kx::narrow(argv[i]));
    return hostMain(args);
}
#else
int main(int argc, char** argv) {
    return hostMain(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
