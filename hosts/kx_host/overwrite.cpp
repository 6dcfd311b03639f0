// Existing outputs checked before a render opens anything.
#include "kx_host/overwrite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "kx_host/stop_signal.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

// frame_ followed by five or more digits, then .png.
bool isFrameName(const std::string& name) {
    // The name has to hold the prefix, at least five digits and the suffix side by side, 6 + 5 + 4
    // = 15 characters, which is exactly "frame_00001.png". Testing the length first also keeps the
    // start of the suffix at or after the end of the prefix in the checks below.
    const std::string prefix = "frame_", suffix = ".png";
    if (name.size() < prefix.size() + 5 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Whether an existing output may be replaced: one line why not, or empty.
std::string mayReplace(const std::string& what, const std::string& question, Overwrite overwrite,
                       const AskFunction& ask) {
    switch (overwrite) {
        case Overwrite::Always:
            return {};
        case Overwrite::Never:
            return what + " and -n keeps it: nothing was written";
        case Overwrite::Ask:
            break;
    }
    // Only Ask gets this far. An empty function means there is nobody to ask, so the answer is a
    // refusal that names the two switches.
    if (!ask) return what + ": give -y to replace it (or -n to keep it without asking)";
    if (ask(question)) return {};
    return what + ": not replaced, nothing was written";
}

}  // namespace

bool askOnTerminal(const std::string& question) {
    // Stays alive until the function returns, so it covers the whole wait in getline.
    DefaultStopSignals plainSignals;
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    // End of input or a failed read counts as no. The line feed closes the prompt line, since no
    // Enter was typed to do it.
    if (!std::getline(std::cin, answer)) {
        std::cerr << "\n";
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::string frameFileName(int64_t index) {
    char name[32];
    // Indexes count from 0 and names from 1: index 0 gives frame_00001.png. Five digits is a
    // minimum width, so index 99999 gives frame_100000.png, which is why isFrameName accepts
    // longer numbers.
    std::snprintf(name, sizeof name, "frame_%05lld.png", static_cast<long long>(index + 1));
    return name;
}

std::vector<std::string> earlierFrames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path dir = fs::u8path(folder);
    if (!fs::is_directory(dir, ec)) return names;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().u8string();
        if (isFrameName(name)) names.push_back(name);
    }
    // A directory is listed in no particular order; sorting makes front(), which checkOverwrite
    // shows in its question, the first name in text order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string checkOverwrite(const std::vector<std::string>& files, const std::string& frameFolder,
                           Overwrite overwrite, const AskFunction& ask) {
    // Outputs are checked in the order given and the first refusal ends the check. Nothing is
    // changed here, so a yes to one file followed by a no to the next leaves both as they were.
    for (const std::string& file : files) {
        if (file.empty()) continue;
        std::error_code ec;
        const fs::path path = fs::u8path(file);
        // A folder at the path is refused when the output is opened; only files are replaced.
        if (!fs::exists(path, ec) || fs::is_directory(path, ec)) continue;
        const std::string refused =
            mayReplace("'" + file + "' already exists",
                       "File '" + file + "' already exists. Overwrite?", overwrite, ask);
        if (!refused.empty()) return refused;
    }
    if (!frameFolder.empty()) {
        const auto frames = earlierFrames(frameFolder);
        // The frames are one output with one question, however many there are; the text reads "1
        // frame" or "12 frames".
        if (!frames.empty()) {
            const std::string count =
                std::to_string(frames.size()) + " frame" + (frames.size() == 1 ? "" : "s");
            const std::string refused = mayReplace(
                "the folder '" + frameFolder + "' holds " + count + " of an earlier render",
                "The folder '" + frameFolder + "' holds " + count + " of an earlier render (" +
                    frames.front() + " ...). Replace the whole set?",
                overwrite, ask);
            if (!refused.empty()) return refused;
        }
    }
    return {};
}

}  // namespace kx
