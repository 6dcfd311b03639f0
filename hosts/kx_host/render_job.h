// One render: a clip through an FFGL 2 effect plug-in on a headless GL context, frame by frame
// as a host drives it, into a video, PNG frames and a contact sheet.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "kx_host/image.h"
#include "kx_host/overwrite.h"
#include "kx_host/render_loop.h"
#include "kx_host/render_options.h"

namespace kx {

// Progress and warnings go to `log`; `terminal` picks the redrawn bar over plain lines. `ask`
// puts the question before an existing output is replaced (empty: no terminal to ask on).
RenderResult runRender(const RenderOptions& options, std::ostream& log, bool terminal,
                       const AskFunction& ask = {});

// Straight RGBA -> premultiplied, in place (rounded to nearest).
void premultiply(Image& picture);

}  // namespace kx
