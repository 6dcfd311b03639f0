// kx_host: loads an FFGL 2 plug-in the way a VJ host does. Info mode prints its record,
// capabilities and parameter table (as text or JSON), then makes one instance on a headless GL
// context and releases it. Render mode (`kx_host render ...`) runs a clip through the effect.
// Exit status 0 when every step succeeded.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ffgl_host/egl_context.h"
#include "ffgl_host/ffgl_host.h"
#include "kx_host/av_helpers.h"
#include "kx_host/plugin_report.h"
#include "kx_host/render_job.h"
#include "kx_host/render_options.h"
#include "kx_host/stop_signal.h"

namespace {

constexpr uint32_t kDefaultWidth = 1280;
constexpr uint32_t kDefaultHeight = 720;
using kx::kMaxSide;
using kx::parseSize;

struct Options {
    std::string pluginPath;
    bool json = false;
    uint32_t width = kDefaultWidth;
    uint32_t height = kDefaultHeight;
};

void printUsage(std::ostream& out) {
    out << "usage: kx_host <plugin path> [--json] [--size WxH]\n"
           "       kx_host render <plugin path> <input> [-o OUT.mp4] [options]\n"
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
int parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return 1;
        }
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--size" || arg.rfind("--size=", 0) == 0) {
            std::string value;
            if (arg == "--size") {
                if (i + 1 >= argc) {
                    std::cerr << "kx_host: --size needs a value WxH\n";
                    return 2;
                }
                value = argv[++i];
            } else {
                value = arg.substr(7);
            }
            if (!parseSize(value, options.width, options.height)) {
                std::cerr << "kx_host: bad size '" << value << "': expected WxH, 1.." << kMaxSide
                          << " each\n";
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

int run(const Options& options) {
    kx::EglContext context;
    if (!context.create(4, 1)) return fail("no OpenGL 4.1 core context: " + context.error());

    kx::FfglHost host;
    if (!host.load(options.pluginPath)) return fail(host.error());
    kx::PluginReport report;
    std::string error;
    const bool ok = kx::readPluginReport(host, options.width, options.height, report, error);
    host.unload();
    // The report goes out only when every step succeeded.
    if (!ok) return fail(error);
    if (options.json)
        kx::printReportJson(std::cout, options.pluginPath, options.width, options.height, report);
    else
        kx::printReportText(std::cout, options.pluginPath, options.width, options.height, report);
    return 0;
}

int renderMain(int argc, char** argv) {
    kx::RenderOptions options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const kx::ParseResult parsed = kx::parseRenderArguments(args, options);
    if (parsed.status == kx::ParseStatus::Help) {
        kx::printRenderUsage(std::cout);
        return 0;
    }
    if (parsed.status == kx::ParseStatus::Error) {
        std::cerr << "kx_host: " << parsed.error << "\n";
        return 2;
    }
    // The plug-in reads its blob outputs from its process's environment when it loads.
    if (!options.blobsOut.empty()) setenv("KELVO_NEXARA_BLOBS_OUT", options.blobsOut.c_str(), 1);
    kx::av::setLibraryLogging(options.verbose);
    kx::installStopHandlers();
    const kx::AskFunction ask =
        isatty(STDIN_FILENO) == 1 ? kx::AskFunction(kx::askOnTerminal) : kx::AskFunction();
    const kx::RenderResult result =
        kx::runRender(options, std::cerr, isatty(STDERR_FILENO) == 1, ask);
    if (result.stopSignal) {
        std::cerr << "kx_host: " << result.error << "\n";
        return 128 + result.stopSignal;
    }
    if (!result.ok && result.badArgument) {
        std::cerr << "kx_host: " << result.error << "\n";
        return 2;
    }
    if (!result.ok) return fail(result.error);
    for (const auto& path : result.written) std::cout << "wrote " << path << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever goes wrong ends in one line and status 1, never in an abort. The guards of the
    // render (progress line, temporary files, the plug-in instance) unwind before the line.
#if defined(SIGXFSZ)
    // A file that reaches the size limit fails its write (and says so) instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        // "render" as the first word picks the render mode; a plug-in file of that name is
        // ./render.
        if (argc >= 2 && std::string(argv[1]) == "render") return renderMain(argc - 1, argv + 1);
        Options options;
        const int parsed = parseArguments(argc, argv, options);
        if (parsed == 1) return 0;
        if (parsed != 0) return 2;
        return run(options);
    } catch (const std::bad_alloc&) {
        return fail("out of memory (a smaller --size or fewer outputs need less)");
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what());
    }
}
