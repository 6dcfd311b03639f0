// What both kx_host programs (with FFmpeg, and the raw one) do alike on the command line: the
// info mode, the render's outcome as exit status and summary, and whether stdin and stderr are
// terminals. Exit status 0 done, 1 failed, 2 bad arguments, 128 + the signal that stopped.
#pragma once

#include <string>
#include <vector>

#include "kx_host/render_loop.h"

namespace kx {

// `kx_host <plugin path> [--json] [--size WxH]`. `renderUsage` is the program's usage lines for
// its render mode, each starting "       kx_host render" and ending in a line feed.
int infoCommand(const std::vector<std::string>& args, const std::string& renderUsage);

// Says how a render ended: the error on stderr, or "wrote PATH" lines on stdout.
int renderOutcome(const RenderResult& result);

bool stdinIsTerminal();
bool stderrIsTerminal();

}  // namespace kx
