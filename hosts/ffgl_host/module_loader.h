// Loading a plug-in module by path and finding its entry points: dlopen on Linux and macOS,
// LoadLibraryW on Windows. Paths are UTF-8 text on every platform.
#pragma once

#include <string>

namespace kx {

class ModuleLoader {
public:
    enum class Status {
        Loaded,
        Missing,      // the path names nothing that can be read (detail(): the system's reason)
        NotAFile,     // a folder or another non-regular file
        NotALibrary,  // the file exists but the system refused to load it (detail(): why)
    };

    ModuleLoader() = default;
    ~ModuleLoader();  // unloads
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Loads exactly the file named (never a module found through a search path), unloading any
    // module loaded before.
    Status open(const std::string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    // The system's reason for the last failed open, one line.
    const std::string& detail() const { return detail_; }

private:
    void* handle_ = nullptr;
    std::string detail_;
};

}  // namespace kx
