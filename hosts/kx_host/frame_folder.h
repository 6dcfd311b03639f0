// PNG frames written as one set. The frames go into a hidden staging folder inside the target
// folder and are moved in only when the render has finished, where they replace every frame of
// an earlier render (frame_00001.png ...; other files are left alone): the folder never holds
// frames of two renders, and a render that fails or is stopped leaves it as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class FrameFolder {
public:
    FrameFolder() = default;
    ~FrameFolder();  // removes the staging folder and its frames unless they were moved in
    FrameFolder(const FrameFolder&) = delete;
    FrameFolder& operator=(const FrameFolder&) = delete;

    // Makes the folder (and its parents) and the staging folder in it, first removing staging
    // folders that killed renders left there. Folders it makes are removed again (when still
    // empty) unless the frames are moved in. Paths are UTF-8.
    bool begin(const std::string& folder, std::string& error);
    // Where frame `index` (0 first) is written until commit().
    std::string framePath(int64_t index) const;
    // Moves the `count` staged frames in and removes the earlier render's frames beyond them.
    bool commit(int64_t count, std::string& error);
    void discard();

    bool active() const { return !staging_.empty(); }

private:
    void removeCreated();

    std::vector<std::string> created_;  // folders begin() made, deepest first
    std::string folder_;
    std::string staging_;
};

}  // namespace kx
