// FFmpeg's rule for outputs that are already there: -y replaces them, -n keeps them, and without
// either the user is asked on a terminal ("Overwrite? [y/N]") and nothing is replaced without
// one. An output is a file (the video, the contact sheet, a last frame) or a folder of PNG
// frames that holds frames of an earlier render.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kx_host/render_options.h"

namespace kx {

// Asks a yes/no question; true for yes. Empty when there is no terminal to ask on.
using AskFunction = std::function<bool(const std::string& question)>;

// The question FFmpeg puts before it replaces a file, on stderr with "[y/N]"; the answer is read
// from stdin, and only one that starts with y is yes. Ctrl-C while it waits ends the program.
bool askOnTerminal(const std::string& question);

// The PNG frame names every render writes: frame_00001.png, frame_00002.png ...
std::string frameFileName(int64_t index);
// Frames of an earlier render in a folder (names as frameFileName gives them); none when the
// folder does not exist.
std::vector<std::string> earlierFrames(const std::string& folder);

// Applies the rule to the files and the frame folder a render is about to write (empty paths
// are skipped). Returns empty when every output may be written, else one line saying what is
// kept and how to replace it.
std::string checkOverwrite(const std::vector<std::string>& files, const std::string& frameFolder,
                           Overwrite overwrite, const AskFunction& ask);

}  // namespace kx
