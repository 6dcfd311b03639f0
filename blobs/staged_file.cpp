// Files under a temporary name, put in place when complete.
#include "staged_file.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kx {

namespace {

#if defined(_WIN32)
std::wstring wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    const UINT page = n > 0 ? CP_UTF8 : CP_ACP;
    const DWORD flags = n > 0 ? MB_ERR_INVALID_CHARS : 0;
    const int size = MultiByteToWideChar(page, flags, utf8.c_str(), -1, nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(page, flags, utf8.c_str(), -1, out.data(), size);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}
std::FILE* openFile(const std::string& path, const wchar_t* mode) {
    return _wfopen(wide(path).c_str(), mode);
}
#define KX_MODE(m) L##m
#else
std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}
#define KX_MODE(m) m
#endif

std::string reason() {
    return std::strerror(errno);
}

bool removeFile(const std::string& path) {
#if defined(_WIN32)
    return DeleteFileW(wide(path).c_str()) != 0;
#else
    return std::remove(path.c_str()) == 0;
#endif
}

bool renameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

StagedFile::~StagedFile() {
    abandon();
}

bool StagedFile::open(const std::string& path, std::string* error) {
    abandon();
    path_ = path;
    partPath_ = path + ".part";
    failed_ = false;
    file_ = openFile(partPath_, KX_MODE("wb"));
    if (!file_) {
        if (error) *error = "cannot write '" + partPath_ + "' (" + reason() + ")";
        return false;
    }
    return true;
}

bool StagedFile::write(const std::string& text) {
    if (!file_ || failed_) return false;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        failed_ = true;
    return !failed_;
}

void StagedFile::flush() {
    if (file_ && !failed_ && std::fflush(file_) != 0) failed_ = true;
}

bool StagedFile::rewind() {
    if (!file_) return false;
    std::fclose(file_);
    file_ = openFile(partPath_, KX_MODE("wb"));
    failed_ = file_ == nullptr;
    return file_ != nullptr;
}

bool StagedFile::commit(std::string* error) {
    if (!file_) return false;
    if (std::fflush(file_) != 0) failed_ = true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
        if (error) *error = "writing '" + partPath_ + "' failed; it is left under that name";
        return false;
    }
    if (!renameOver(partPath_, path_)) {
        if (error)
            *error =
                "cannot put '" + partPath_ + "' in place as '" + path_ + "' (" + reason() + ")";
        return false;
    }
    return true;
}

void StagedFile::abandon() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    removeFile(partPath_);
}

std::optional<std::string> readSmallFile(const std::string& utf8Path, size_t maxBytes) {
    std::FILE* f = openFile(utf8Path, KX_MODE("rb"));
    if (!f) return std::nullopt;
    std::string text;
    char buf[4096];
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        if (text.size() > maxBytes) {
            tooLarge = true;
            break;
        }
    }
    std::fclose(f);
    if (tooLarge) return std::nullopt;
    return text;
}

}  // namespace kx
