// The render never writes over what it reads: an output naming the input file (by identity, not
// by spelling: another path, a link), PNG frames into the folder an image sequence comes from,
// or a contact sheet over one of the sequence's frames is refused before anything is opened.
#pragma once

#include <string>

#include "kx_host/render_options.h"

namespace kx {

// One line naming the clash, or empty when the outputs leave the input alone.
std::string outputClashWithInput(const RenderOptions& options);

}  // namespace kx
