// One render without FFmpeg: raw RGBA frames or the built-in synthetic clip through an FFGL 2
// effect plug-in on this platform's headless GL context, frame by frame as a host drives it,
// into raw RGBA and PNG files.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "kx_host/overwrite.h"
#include "kx_host/raw_render_options.h"

namespace kx {

struct RawRenderResult {
    bool ok = false;
    std::string error;         // one line when !ok
    bool badArgument = false;  // the error is in the command line (exit status 2)
    int stopSignal = 0;        // a signal stopped the render (SIGINT, SIGTERM)
    int64_t frames = 0;
    uint32_t width = 0, height = 0;    // the output viewport
    std::vector<std::string> written;  // the files and folders made, for the summary
};

// Progress goes to `log`; `terminal` picks the redrawn bar over plain lines. `ask` puts the
// question before an existing output is replaced (empty: no terminal to ask on).
RawRenderResult runRawRender(const RawRenderOptions& options, std::ostream& log, bool terminal,
                             const AskFunction& ask = {});

}  // namespace kx
