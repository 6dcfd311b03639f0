// The common shader library that every effect program of the framework shares: field and memory
// uniforms with their accessors, coordinates, hashes and noises, input access, the subject mask,
// studio lighting and the premultiplied output functions.
#pragma once

#include <string_view>

namespace kx {

// The whole library text, its sections in order ("KelvoFX common" ... "end common" ...).
std::string_view commonLibraryText();

}  // namespace kx
