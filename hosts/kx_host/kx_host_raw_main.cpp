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
#endif

#include "kx_host/host_command.h"
#include "kx_host/raw_render.h"
#include "kx_host/stop_signal.h"

namespace {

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
        kx::stdinIsTerminal() ? kx::AskFunction(kx::askOnTerminal) : kx::AskFunction();
    return kx::renderOutcome(kx::runRawRender(options, std::cerr, kx::stderrIsTerminal(), ask));
}

int hostMain(const std::vector<std::string>& args) {
    // "render" as the first word picks the render mode; a plug-in file of that name is ./render.
    if (!args.empty() && args[0] == "render")
        return renderMain(std::vector<std::string>(args.begin() + 1, args.end()));
    return kx::infoCommand(args,
                           "       kx_host render <plugin path> --synthetic [options]\n"
                           "       kx_host render <plugin path> <frames.rgba> --input-size WxH "
                           "[options]\n");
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
