// A file written under a temporary name (the real name + ".part") and put in place under the
// real name only when it is complete, so a crash never leaves half a file under the real name.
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

    // Creates (or empties) path + ".part". False, with the reason in *error, when it cannot.
    bool open(const std::string& path, std::string* error);
    bool isOpen() const { return file_ != nullptr; }
    // False once any write has failed (the file is then kept open but nothing more is written).
    bool write(const std::string& text);
    void flush();
    // Closes the file and renames it over the real name.
    bool commit(std::string* error);
    // Closes and removes the temporary file.
    void abandon();
    // Empties the temporary file, to write it again from the start (the keyframe files).
    bool rewind();

    const std::string& path() const { return path_; }
    const std::string& partPath() const { return partPath_; }
    bool failed() const { return failed_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string partPath_;
    bool failed_ = false;
};

// A whole file's bytes, at most maxBytes; empty when it cannot be read or is larger.
std::optional<std::string> readSmallFile(const std::string& utf8Path, size_t maxBytes);

}  // namespace kx
