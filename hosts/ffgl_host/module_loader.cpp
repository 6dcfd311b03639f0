// Module loading per platform.
#include "ffgl_host/module_loader.h"

#if defined(_WIN32)
#include <windows.h>

#include "ffgl_host/windows_text.h"
#else
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace kx {

ModuleLoader::~ModuleLoader() {
    close();
}

#if defined(_WIN32)

ModuleLoader::Status ModuleLoader::open(const std::string& path) {
    close();
    detail_.clear();
    const std::wstring wide = widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        detail_ = systemMessage(GetLastError());
        return Status::Missing;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Status::NotAFile;
    // A full path: a bare name would send LoadLibrary through the DLL search path instead of to
    // the file the user named. The module's own folder is searched for what it imports.
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
    }
    if (length == 0) {
        detail_ = systemMessage(GetLastError());
        return Status::Missing;
    }
    full.resize(length);
    // No error dialog box when a module or one of its imports cannot be loaded.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    if (!module) {
        detail_ = systemMessage(error);
        return Status::NotALibrary;
    }
    handle_ = module;
    return Status::Loaded;
}

void ModuleLoader::close() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

void* ModuleLoader::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

ModuleLoader::Status ModuleLoader::open(const std::string& path) {
    close();
    detail_.clear();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        detail_ = std::strerror(errno);
        return Status::Missing;
    }
    if (!S_ISREG(status.st_mode)) return Status::NotAFile;
    // A name without a slash would send dlopen through the library search path instead of to
    // the file the user named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        detail_ = why ? why : "unknown error";
        return Status::NotALibrary;
    }
    return Status::Loaded;
}

void ModuleLoader::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* ModuleLoader::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return dlsym(handle_, name);
}

#endif

}  // namespace kx
