// kx_host: loads an FFGL 2 plug-in the way a VJ host does. Info mode prints its record,
// capabilities and parameter table (as text or JSON), then makes one instance on a headless GL
// context and releases it. Render mode (`kx_host render ...`) runs a clip through the effect.
// Exit status 0 when every step succeeded.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "kx_host/host_command.h"
#include "kx_host/media/av_helpers.h"
#include "kx_host/render_job.h"
#include "kx_host/render_options.h"
#include "kx_host/stop_signal.h"

namespace {

int fail(const std::string& message) {
    std::cerr << "kx_host: " << message << "\n";
    return 1;
}

int renderMain(const std::vector<std::string>& args) {
    kx::RenderOptions options;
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
        kx::stdinIsTerminal() ? kx::AskFunction(kx::askOnTerminal) : kx::AskFunction();
    return kx::renderOutcome(kx::runRender(options, std::cerr, kx::stderrIsTerminal(), ask));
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
        const std::vector<std::string> args(argv + 1, argv + argc);
        // "render" as the first word picks the render mode; a plug-in file of that name is
        // ./render.
        if (!args.empty() && args[0] == "render")
            return renderMain(std::vector<std::string>(args.begin() + 1, args.end()));
        return kx::infoCommand(
            args, "       kx_host render <plugin path> <input> [-o OUT.mp4] [options]\n");
    } catch (const std::bad_alloc&) {
        return fail("out of memory (a smaller --size or fewer outputs need less)");
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what());
    }
}
