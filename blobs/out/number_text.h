// Numbers as text, the same in every locale: the shortest text that reads back as the same value
// (std::to_chars' plain form: fixed or scientific, whichever is shorter, fixed on a tie), and a
// float read from the front of a text (std::from_chars' general form). number_text.cpp gives
// them from the standard library; the browser build, whose C++ library has no floating-point
// to_chars or from_chars, from number_text_web.cpp.
#pragma once

#include <string>

namespace kx {

void appendShortest(std::string& out, double value);
void appendShortest(std::string& out, float value);

// Reads a float at the front of [first, last): the end of what was read, or null when no number
// starts there (also for a leading blank or '+', as from_chars has it).
const char* readFloat(const char* first, const char* last, float& value);

}  // namespace kx
