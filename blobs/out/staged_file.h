// A file written under a temporary name (the real name + ".part") and put in place under the
// real name only when it is complete, so a crash never leaves half a file under the real name.
// The temporary file is its writer's alone: it is made new (O_EXCL, CREATE_NEW) and held while
// it is written (a lock on Linux and macOS; no shared writing on Windows), so a second writer of
// the same name, in this process or another, hears that it is taken; a temporary file that no
// writer holds (what a crashed run left) is taken over. A write that fails leaves nothing behind.
// Paths are UTF-8; on Windows they go to the file system as UTF-16.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kx {

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();  // abandons a file that was not committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    enum class Opened { Yes, Taken, Failed };
    // Makes path + ".part" for this writer. Taken: another writer holds it. Failed, with the
    // reason in *error: `path` is a folder, the folder is missing or cannot be written.
    Opened open(const std::string& path, std::string* error);
    bool isOpen() const { return file_ != nullptr; }
    // False once a write has failed; failure() says why ("No space left on device").
    bool write(const std::string& text);
    bool flush();
    // Empties the temporary file, to write it again from the start (the keyframe files).
    bool rewind();
    // Renames the temporary file over the real name and closes it. On failure, with the reason
    // in *error, the temporary file is removed and the real name keeps what it had.
    bool commit(std::string* error);
    // Removes the temporary file and closes it.
    void abandon();

    const std::string& path() const { return path_; }
    const std::string& partPath() const { return partPath_; }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string partPath_;
    std::string failure_;
};

// A whole file's bytes, at most maxBytes; empty when it cannot be read or is larger.
std::optional<std::string> readSmallFile(const std::string& utf8Path, size_t maxBytes);

}  // namespace kx
