// The render never writes over what it reads: an output naming the input file (by identity, not
// by spelling: another path, a link), PNG frames into the folder an image sequence comes from,
// or a contact sheet over one of the sequence's frames is refused before anything is opened.
#pragma once

#include <string>

#include "kx_host/render_options.h"

namespace kx {

// One line naming the clash, or empty when the outputs leave the input alone.
std::string outputClashWithInput(const RenderOptions& options);

// Whether a file name belongs to an image sequence named by a printf pattern as FFmpeg's image2
// reads it: literal text, "%%", and one number as "%d", "%Nd" or "%0Nd".
bool matchesSequencePattern(const std::string& name, const std::string& pattern);

}  // namespace kx
