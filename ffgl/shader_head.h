// The head of a GLSL stage in each profile, as plain text. Every stage of the system is written
// with the desktop line "#version 410 core" first and, past it, in the GLSL that both GLSL 4.10
// and GLSL ES 3.00 accept; for WebGL2 that first line becomes the ES head, which sets the
// precisions ES needs and supplies the little that GLSL ES 3.00 lacks. The desktop texts stay
// exactly as written.
#pragma once

#include <string>
#include <string_view>

namespace kx {

inline constexpr std::string_view kDesktopVersionLine = "#version 410 core\n";

// "#version 300 es", the default precisions, and the stand-ins for what ES 3.00 lacks.
std::string_view esStageHead();

// `text` with its first line, when it is the desktop version line, replaced by the ES head; a
// text that opens otherwise is given back unchanged.
std::string esStageText(std::string_view text);

}  // namespace kx
