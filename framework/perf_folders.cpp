// Candidate folders of the performance log, environment and file access, per platform.
#include "perf_folders.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <cstdlib>
#endif

namespace kx {

namespace {

// A defined but empty variable names no folder.
std::optional<std::string> nonEmpty(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

#ifdef _WIN32

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // Text that is not valid UTF-8 is taken in the system's ANSI code page instead.
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int length = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (length <= 0) {
        codePage = CP_ACP;
        flags = 0;
        length = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
        if (length <= 0) return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<size_t>(length) - 1);  // the terminating NUL
    return text;
}

// The user's documents folder from the shell. shell32.dll is loaded only here, so the plug-in
// does not import it: hosts load the module without pulling the shell in.
std::optional<std::string> shellDocumentsFolder() {
    using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    constexpr int kPersonalFolder = 5;  // CSIDL_PERSONAL
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell) return std::nullopt;
    std::optional<std::string> folder;
    if (FARPROC proc = GetProcAddress(shell, "SHGetFolderPathW")) {
        auto getFolderPath = reinterpret_cast<GetFolderPath>(reinterpret_cast<void (*)()>(proc));
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(getFolderPath(nullptr, kPersonalFolder, nullptr, 0, path)) && path[0])
            folder = narrow(path);
    }
    FreeLibrary(shell);
    return folder;
}

#endif

}  // namespace

std::vector<std::string> windowsPerfFolders(const std::optional<std::string>& documents,
                                            const EnvLookup& env) {
    std::vector<std::string> folders;
    if (documents && !documents->empty()) folders.push_back(*documents + "\\KelvoFX\\");
    for (const char* name : {"OneDrive", "USERPROFILE", "PUBLIC"})
        if (auto base = nonEmpty(env, name)) folders.push_back(*base + "\\Documents\\KelvoFX\\");
    return folders;
}

std::vector<std::string> posixPerfFolders(const EnvLookup& env) {
    std::vector<std::string> folders;
    const auto home = nonEmpty(env, "HOME");
    if (auto documents = nonEmpty(env, "XDG_DOCUMENTS_DIR"))
        folders.push_back(*documents + "/KelvoFX/");
    else if (home)
        folders.push_back(*home + "/Documents/KelvoFX/");
    if (home) folders.push_back(*home + "/Documents/KelvoFX/");
    return folders;
}

std::vector<std::string> systemPerfFolders() {
#ifdef _WIN32
    static const std::optional<std::string> documents = shellDocumentsFolder();
    return windowsPerfFolders(documents, environmentValue);
#else
    return posixPerfFolders(environmentValue);
#endif
}

#ifdef _WIN32

std::optional<std::string> environmentValue(const char* name) {
    const std::wstring wideName = widen(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;  // not defined (an empty value reports 1)
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length >= size) return std::nullopt;  // changed in between
    value.resize(length);
    return narrow(value.c_str());
}

bool pathExists(const std::string& utf8Path) {
    struct _stat64 status;
    return _wstat64(widen(utf8Path).c_str(), &status) == 0;
}

std::FILE* openForAppend(const std::string& utf8Path) {
    return _wfopen(widen(utf8Path).c_str(), L"ab");
}

#else

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool pathExists(const std::string& utf8Path) {
    struct stat status;
    return stat(utf8Path.c_str(), &status) == 0;
}

std::FILE* openForAppend(const std::string& utf8Path) {
    return std::fopen(utf8Path.c_str(), "ab");
}

#endif

}  // namespace kx
