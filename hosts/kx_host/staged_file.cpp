// Staged outputs: exclusive creation of a temporary name in the target's folder, plain writes
// that report errno, and a rename over the target.
#include "kx_host/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
// Puts finished files in place by way of a temporary neighbour. begin() clears leftovers of dead
// processes and creates the temporary file, write() fills it, and commit() renames it over the
// target, in that order. A non-empty temp_ is the shared state that says a temporary file is
// owned; discard() and the destructor act on it. The names built by uniqueTempSuffix() are read
// back by tempNamePid(), so their format must change in both places together.
#define KX_GETPID _getpid
#else
#include <signal.h>
#include <unistd.h>
#define KX_GETPID getpid
#endif

#ifndef O_BINARY
// With 0 the flag has no effect where the platform has no text mode. On Windows the real flag
// stops newline bytes from being translated.
#define O_BINARY 0
#endif

namespace kx {

namespace fs = std::filesystem;

namespace {

// Callers pass the target's path, not the temporary one, so messages name the file the user asked
// for.
std::string cannotWrite(const std::string& path, const std::string& why) {
    return "cannot write '" + path + "': " + why;
}

// Opens a path for the file calls below (UTF-16 names on Windows).
int openPath(const fs::path& path, int flags, int mode = 0) {
#if defined(_WIN32)
    return ::_wopen(path.c_str(), flags, mode);
#else
    return ::open(path.c_str(), flags, mode);
#endif
}

}  // namespace

namespace {

// The process id in a temporary name "<prefix><pid>-<n>-<ticks>.part"; 0 when the name is not
// one of ours.
long tempNamePid(const std::string& name, const std::string& prefix) {
    const std::string suffix = ".part";
    // Requires at least one character between prefix and suffix, which also keeps the length
    // subtraction below from wrapping around.
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    // For prefix ".out.mp4." the name ".out.mp4.4242-0-123456.part" leaves "4242-0-123456", and
    // the result is 4242.
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    long pid = 0;
    int dashes = 0;
    bool digit = false;
    for (const char c : middle) {
        if (c == '-') {
            // A dash must follow a digit, and a third dash is refused, so "12--3" and "1-2-3-4"
            // are not taken for ours.
            if (!digit || ++dashes > 2) return 0;
            digit = false;
        } else if (c >= '0' && c <= '9') {
            if (dashes == 0) {
                // Checked before multiplying: the largest result is 1000000009, which still fits a
                // 32-bit long.
                if (pid > 100000000) return 0;
                pid = pid * 10 + (c - '0');
            }
            digit = true;
        } else {
            return 0;
        }
    }
    return dashes == 2 && digit ? pid : 0;
}

// Whether the process that made a temporary name is gone (then its leftovers are nobody's).
bool processGone(long pid) {
#if defined(_WIN32)
    (void)pid;
    return false;  // not checked on Windows: leftovers stay
#else
    // This process's own temporary files may still be in use by another StagedFile. Zero must not
    // reach kill(), where it means the whole process group.
    if (pid <= 0 || pid == long(KX_GETPID())) return false;
    // Signal 0 sends nothing and only tests for the process. Only ESRCH proves it gone; EPERM
    // means it runs under another user, so its files stay.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
#endif
}

}  // namespace

void removeStaleLeftovers(const std::string& folder, const std::string& prefix) {
    std::error_code ec;
    // Paths are collected first and removed afterwards, so the folder does not change while it is
    // being iterated.
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder), ec)) {
        const long pid = tempNamePid(entry.path().filename().u8string(), prefix);
        if (pid > 0 && processGone(pid)) stale.push_back(entry.path());
    }
    // remove_all because a leftover may be a folder with contents. Errors are ignored: a leftover
    // that cannot be removed does not stop the new render.
    for (const fs::path& path : stale) fs::remove_all(path, ec);
}

std::string uniqueTempSuffix() {
    static std::atomic<unsigned> counter{0};
    const auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // The process id separates running processes, the counter separates calls within one, and the
    // ticks help when a later process gets the same id.
    return std::to_string(KX_GETPID()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(ticks % 1000000);
}

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::begin(const std::string& target, std::string& error) {
    // Reusing the object drops its uncommitted temporary file first, which would otherwise lose
    // its owner.
    discard();
    const fs::path path = fs::u8path(target);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = cannotWrite(target, "it is a folder");
        return false;
    }
    // A bare name such as "out.mp4" has an empty parent path, which means the current folder.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (!fs::is_directory(folder, ec)) {
        error = cannotWrite(target, "its folder does not exist");
        return false;
    }
    // What an earlier render into the same place left when it was killed.
    removeStaleLeftovers(folder.u8string(), "." + path.filename().u8string() + ".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temp = folder / fs::u8path("." + path.filename().u8string() + "." +
                                                  uniqueTempSuffix() + ".part");
        // O_EXCL makes creation fail with EEXIST if the name is taken, so a file belonging to
        // someone else is never opened or overwritten.
        const int fd = openPath(temp, O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
        if (fd >= 0) {
            ::close(fd);
            // Both names are set only once the file exists, so discard() cannot remove a file this
            // object did not create.
            target_ = target;
            temp_ = temp.u8string();
            return true;
        }
        // Only a taken name is worth another attempt, which gets a new suffix; other causes, such
        // as missing permission, end the loop at once.
        if (errno != EEXIST) {
            error = cannotWrite(target, std::strerror(errno));
            return false;
        }
    }
    error = cannotWrite(target, "no free temporary name in its folder");
    return false;
}

// A failed write leaves the temporary file active and perhaps partly filled, so the caller must
// not go on to commit() after it.
bool StagedFile::write(const void* data, size_t size, std::string& error) {
    if (!active()) {
        error = cannotWrite(target_, "no temporary file");
        return false;
    }
    // O_TRUNC makes a second call replace the content rather than add to it. Without O_CREAT, a
    // temporary file that has vanished is an error.
    const int fd = openPath(fs::u8path(temp_), O_WRONLY | O_TRUNC | O_BINARY);
    if (fd < 0) {
        error = cannotWrite(target_, std::strerror(errno));
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // Pieces of at most 1 MiB keep the count within `unsigned`: 2500000 bytes go out as
        // 1048576, 1048576 and 402848 if each write is complete.
        const size_t chunk = std::min<size_t>(size - done, 1 << 20);
        const auto n = ::write(fd, bytes + done, static_cast<unsigned>(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close() can change it. A write of 0 bytes sets no errno, so it
            // is reported as EIO instead of looping forever.
            const int cause = n < 0 ? errno : EIO;
            ::close(fd);
            error = cannotWrite(target_, std::strerror(cause));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) {
        error = cannotWrite(target_, std::strerror(errno));
        return false;
    }
    return true;
}

bool StagedFile::commit(std::string& error) {
    if (!active()) {
        error = cannotWrite(target_, "no temporary file");
        return false;
    }
    std::error_code ec;
    // Both names are in the same folder, so the rename does not have to cross file systems.
    fs::rename(fs::u8path(temp_), fs::u8path(target_), ec);
    if (ec) {
        error = cannotWrite(target_, ec.message());
        return false;
    }
    // Gives up ownership, so the destructor has nothing left to remove. After a failed rename
    // temp_ stays set and the file is still cleaned up.
    temp_.clear();
    return true;
}

void StagedFile::discard() {
    if (temp_.empty()) return;
    std::error_code ec;
    fs::remove(fs::u8path(temp_), ec);
    temp_.clear();
}

bool writeFileStaged(const std::string& path, const void* data, size_t size, std::string& error) {
    StagedFile file;
    // && stops at the first failure, and the destructor of `file` then removes the temporary file.
    // A size of 0 commits an empty file.
    return file.begin(path, error) && file.write(data, size, error) && file.commit(error);
}

}  // namespace kx
