// Outputs written under a temporary name beside their target and renamed over it only when they
// are complete: a render that fails or is stopped part-way never leaves a truncated file at the
// target and never destroys a file that was there before.
#pragma once

#include <cstddef>
#include <string>

namespace kx {

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();  // removes the temporary file unless it was committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates a new, empty temporary file in the target's folder (".<name>.<unique>.part"),
    // first removing the ones of the same target that killed renders left. Paths are UTF-8.
    // Fails, with a one-line reason, when the folder cannot take it or the target is a folder.
    bool begin(const std::string& target, std::string& error);
    // Writes the whole temporary file; an error names its cause ("No space left on device").
    bool write(const void* data, size_t size, std::string& error);
    // Renames the temporary file over the target.
    bool commit(std::string& error);
    // Removes the temporary file.
    void discard();

    bool active() const { return !temp_.empty(); }
    const std::string& tempPath() const { return temp_; }
    const std::string& target() const { return target_; }

private:
    std::string target_;
    std::string temp_;
};

// Removes the temporary files and folders "<prefix><pid>-<n>-<ticks>.part" in `folder` whose
// process no longer runs: what a render that was killed (kill -9, a crash) left behind. Those of
// running processes stay. Nothing is removed on Windows.
void removeStaleLeftovers(const std::string& folder, const std::string& prefix);

// A name part no other render (or earlier attempt of this one) uses: "<pid>-<n>-<ticks>".
std::string uniqueTempSuffix();

// All or nothing: `size` bytes written to a staged file and committed over `path`.
bool writeFileStaged(const std::string& path, const void* data, size_t size, std::string& error);

}  // namespace kx
