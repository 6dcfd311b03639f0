// Files under a temporary name of their writer's alone, put in place when complete.
#include "staged_file.h"

#include <cerrno>
#include <cstring>

#include "log_text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kx {

namespace {

// A temporary file that vanishes or changes hands while it is being opened is looked at again.
constexpr int kOpenTries = 4;
// A frame of 16 blobs is several kilobytes of JSON: a buffer of many frames keeps the writes
// to the file system to one every few frames (and the flush for live readers).
constexpr size_t kBufferBytes = size_t(1) << 16;

std::string errnoText(int error) {
    return std::strerror(error);
}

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

std::string systemText(DWORD error) {
    char buffer[256] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "Windows error " + std::to_string(error) : text;
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Shared for reading (live readers, the keyframe files' read-back) and for renaming and
// removing through this handle's own name; never for another writer.
HANDLE openPart(const std::wstring& part, DWORD disposition) {
    return CreateFileW(part.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

StagedFile::Opened openExclusive(const std::string& part, std::FILE*& file, std::string& error) {
    const std::wstring name = wide(part);
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        HANDLE h = openPart(name, CREATE_NEW);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
                error = systemText(e);
                return StagedFile::Opened::Failed;
            }
            h = openPart(name, OPEN_EXISTING);
            if (h == INVALID_HANDLE_VALUE) {
                const DWORD again = GetLastError();
                if (again == ERROR_SHARING_VIOLATION || again == ERROR_ACCESS_DENIED)
                    return StagedFile::Opened::Taken;  // written, or being removed, by another
                if (again == ERROR_FILE_NOT_FOUND) continue;
                error = systemText(again);
                return StagedFile::Opened::Failed;
            }
            // No writer holds it: a crashed run's leftover, taken over from its start.
            SetFilePointer(h, 0, nullptr, FILE_BEGIN);
            SetEndOfFile(h);
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            error = "no file descriptor";
            return StagedFile::Opened::Failed;
        }
        file = _fdopen(fd, "wb");
        if (!file) {
            _close(fd);
            error = "no file stream";
            return StagedFile::Opened::Failed;
        }
        return StagedFile::Opened::Yes;
    }
    return StagedFile::Opened::Taken;
}

bool truncateFile(std::FILE* f) {
    return _chsize(_fileno(f), 0) == 0;
}

bool removeName(const std::string& path) {
    return DeleteFileW(wide(path).c_str()) != 0;
}

// The handle stays open while its file is renamed (it shares renaming), so no other writer can
// take the temporary file over in between.
bool renameOver(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = systemText(GetLastError());
    return false;
}

std::FILE* openForReading(const std::string& path) {
    return _wfopen(wide(path).c_str(), L"rb");
}

#else

bool isFolder(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool sameFile(int fd, const std::string& path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && S_ISREG(held.st_mode) &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

StagedFile::Opened openExclusive(const std::string& part, std::FILE*& file, std::string& error) {
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        bool takenOver = false;
        if (fd < 0) {
            if (errno != EEXIST) {
                error = errnoText(errno);
                return StagedFile::Opened::Failed;
            }
            // Never through a link: a leftover is only ever a file of our own making.
            fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) {
                if (errno == ENOENT) continue;  // its writer just put it in place
                error = errnoText(errno);
                return StagedFile::Opened::Failed;
            }
            takenOver = true;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            if (errno == EWOULDBLOCK) return StagedFile::Opened::Taken;
            error = errnoText(errno);
            return StagedFile::Opened::Failed;
        }
        // Held now: the name must still be this file (its writer may have renamed it in place
        // just before letting go), and a leftover starts empty.
        if (!sameFile(fd, part)) {
            ::close(fd);
            continue;
        }
        if (takenOver && ftruncate(fd, 0) != 0) {
            error = errnoText(errno);
            ::close(fd);
            return StagedFile::Opened::Failed;
        }
        file = fdopen(fd, "wb");
        if (!file) {
            error = errnoText(errno);
            ::close(fd);
            return StagedFile::Opened::Failed;
        }
        return StagedFile::Opened::Yes;
    }
    return StagedFile::Opened::Taken;
}

bool truncateFile(std::FILE* f) {
    return ftruncate(fileno(f), 0) == 0;
}

bool removeName(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

// Renamed while the lock is held, so no other writer can take the temporary file over between
// the rename and the close.
bool renameOver(const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errnoText(errno);
    return false;
}

std::FILE* openForReading(const std::string& path) {
    return std::fopen(path.c_str(), "rb");
}

#endif

}  // namespace

StagedFile::~StagedFile() {
    abandon();
}

StagedFile::Opened StagedFile::open(const std::string& path, std::string* error) {
    abandon();
    path_ = path;
    partPath_ = path + ".part";
    failure_.clear();
    if (isFolder(path)) {
        if (error) *error = "'" + shortForLog(path) + "' is a folder";
        return Opened::Failed;
    }
    std::string why;
    const Opened opened = openExclusive(partPath_, file_, why);
    if (opened == Opened::Yes) std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
    if (opened == Opened::Failed && error)
        *error = "cannot write '" + shortForLog(partPath_) + "' (" + why + ")";
    if (opened != Opened::Yes) file_ = nullptr;
    return opened;
}

bool StagedFile::write(const std::string& text) {
    if (!file_ || failed()) return false;
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        failure_ = errno ? errnoText(errno) : "a short write";
    return !failed();
}

bool StagedFile::flush() {
    if (!file_ || failed()) return false;
    errno = 0;
    if (std::fflush(file_) != 0) failure_ = errno ? errnoText(errno) : "a failed flush";
    return !failed();
}

bool StagedFile::rewind() {
    if (!flush()) return false;
    if (!truncateFile(file_)) {
        failure_ = errnoText(errno);
        return false;
    }
    std::rewind(file_);
    return true;
}

bool StagedFile::commit(std::string* error) {
    if (!file_) return false;
    const std::string part = shortForLog(partPath_), real = shortForLog(path_);
    const std::string kept = "; it is removed and '" + real + "' is left as it was";
    std::string why;
    if (!flush()) {
        if (error) *error = "cannot write '" + part + "' (" + failure_ + ")" + kept;
    } else if (renameOver(partPath_, path_, why)) {
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (closed) return true;
        if (error) *error = "closing '" + real + "' failed (" + errnoText(errno) + ")";
        return false;
    } else if (error) {
        *error = "cannot put '" + part + "' in place as '" + real + "' (" + why + ")" + kept;
    }
    abandon();
    return false;
}

void StagedFile::abandon() {
    if (!file_) return;
    // Removed while still held, so no other writer takes it over in between.
    removeName(partPath_);
    std::fclose(file_);
    file_ = nullptr;
}

std::optional<std::string> readSmallFile(const std::string& utf8Path, size_t maxBytes) {
    std::FILE* f = openForReading(utf8Path);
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
