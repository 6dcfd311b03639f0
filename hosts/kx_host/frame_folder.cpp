// The PNG frame set: a staging folder beside the frames, renamed in frame by frame at the end.
#include "kx_host/frame_folder.h"

#include <cstdlib>
#include <filesystem>

#include "kx_host/overwrite.h"
#include "kx_host/staged_file.h"

namespace kx {

namespace fs = std::filesystem;

FrameFolder::~FrameFolder() {
    discard();
}

bool FrameFolder::begin(const std::string& folder, std::string& error) {
    discard();
    const fs::path dir = fs::u8path(folder);
    std::error_code ec;
    // The folders this render makes, deepest first: a render that does not finish removes them.
    created_.clear();
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        created_.push_back(p.u8string());
        if (p == p.parent_path()) break;
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        removeCreated();
        error =
            "cannot write to the folder '" + folder + "': " + (ec ? ec.message() : "not a folder");
        return false;
    }
    removeStaleLeftovers(folder, ".frames.");  // what killed renders left
    const fs::path staging = dir / fs::u8path(".frames." + uniqueTempSuffix() + ".part");
    if (!fs::create_directory(staging, ec) || ec) {
        error = "cannot write to the folder '" + folder +
                "': " + (ec ? ec.message() : "its staging folder exists");
        removeCreated();
        return false;
    }
    folder_ = folder;
    staging_ = staging.u8string();
    return true;
}

std::string FrameFolder::framePath(int64_t index) const {
    return (fs::u8path(staging_) / frameFileName(index)).u8string();
}

bool FrameFolder::commit(int64_t count, std::string& error) {
    if (!active()) {
        error = "cannot write to the folder '" + folder_ + "': no frames staged";
        return false;
    }
    const fs::path dir = fs::u8path(folder_);
    std::error_code ec;
    // New frames replace the earlier ones of the same name; the earlier render's later frames
    // go after.
    for (int64_t i = 0; i < count; ++i) {
        fs::rename(fs::u8path(framePath(i)), dir / frameFileName(i), ec);
        if (ec) {
            error = "cannot write '" + (dir / frameFileName(i)).u8string() + "': " + ec.message();
            return false;
        }
    }
    for (const std::string& name : earlierFrames(folder_)) {
        const fs::path frame = dir / name;
        const long long number = std::atoll(name.c_str() + 6);  // the digits after "frame_"
        if (number >= 1 && number <= count && frameFileName(number - 1) == name)
            continue;  // one of this render's frames
        fs::remove(frame, ec);
        if (ec) {
            error = "cannot remove the earlier frame '" + frame.u8string() + "': " + ec.message();
            return false;
        }
    }
    created_.clear();  // the folder holds the frames now
    discard();
    return true;
}

void FrameFolder::discard() {
    if (staging_.empty()) return;
    std::error_code ec;
    fs::remove_all(fs::u8path(staging_), ec);
    staging_.clear();
    removeCreated();
}

void FrameFolder::removeCreated() {
    // Only while empty: anything put there meanwhile stays, and so does its folder.
    std::error_code ec;
    for (const std::string& folder : created_) fs::remove(fs::u8path(folder), ec);
    created_.clear();
}

}  // namespace kx
