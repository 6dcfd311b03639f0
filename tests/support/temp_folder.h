// A fresh folder under the system's temporary folder for one test, removed with everything in
// it when the test ends. Paths end with a separator, as the performance log's folders do.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace kx::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx_test_XXXXXX").string();
        if (mkdtemp(pattern.data())) root_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool valid() const { return !root_.empty(); }
    // root/name/ (made when `make`), with a trailing separator.
    std::string folder(const std::string& name, bool make = true) const {
        const std::filesystem::path path = std::filesystem::path(root_) / name;
        if (make) std::filesystem::create_directories(path);
        return path.string() + "/";
    }
    static void touch(const std::string& path) { std::ofstream(path).put('\n'); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

private:
    std::string root_;
};

}  // namespace kx::test
