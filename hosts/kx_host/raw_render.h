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
#include "kx_host/render_loop.h"

namespace kx {

// Progress goes to `log`; `terminal` picks the redrawn bar over plain lines. `ask` puts the
// question before an existing output is replaced (empty: no terminal to ask on).
RenderResult runRawRender(const RawRenderOptions& options, std::ostream& log, bool terminal,
                          const AskFunction& ask = {});

}  // namespace kx
