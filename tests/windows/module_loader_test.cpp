// Loading modules by path on Windows: LoadLibraryW on exactly the file named, UTF-8 paths with
// characters outside the ANSI code page, bare names taken from the current folder, and each
// refusal with its reason and the path.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/module_loader.h"
#include "ffgl_host/windows_text.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPluginPath = KX_PLUGIN_PATH;

class ModuleLoading : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        dir = fs::path(temp) / (L"kx_loader_" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir, ec);
    }
    static std::string utf8(const fs::path& path) { return kx::narrow(path.wstring()); }

    fs::path dir;
};

TEST_F(ModuleLoading, RefusalsNameTheirCauseAndThePath) {
    std::ofstream(dir / "not_a_library.dll") << "not a library\n";
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {utf8(dir / "missing.dll"), "cannot load"},
        {utf8(dir), "not a regular file"},
        {utf8(dir / "not_a_library.dll"), "as a library"},
        // A real library without plugMain.
        {utf8(fs::path(system) / "kernel32.dll"), "no plugMain symbol"},
    };
    for (const Case& c : cases) {
        kx::FfglHost host;
        EXPECT_FALSE(host.load(c.path)) << c.path;
        EXPECT_FALSE(host.loaded());
        EXPECT_NE(host.error().find(c.reason), std::string::npos) << host.error();
        EXPECT_NE(host.error().find(c.path), std::string::npos) << host.error();
        EXPECT_EQ(host.error().find('\n'), std::string::npos) << host.error();
    }
}

TEST_F(ModuleLoading, TheModuleLoadsFromAnyPathWithItsTwoEntryPoints) {
    // A folder name outside every ANSI code page, and a bare file name from the current folder.
    const fs::path folder = dir / L"Kelvo \u00dcn\u00efcode \u2713 \u65e5\u672c";
    fs::create_directories(folder);
    fs::copy_file(fs::u8path(kPluginPath), folder / "KelvoNexara.dll");
    for (const std::string& path : {utf8(folder / "KelvoNexara.dll"), std::string(kPluginPath)}) {
        kx::ModuleLoader loader;
        ASSERT_EQ(loader.open(path), kx::ModuleLoader::Status::Loaded)
            << path << ": " << loader.detail();
        EXPECT_NE(loader.symbol("plugMain"), nullptr);
        EXPECT_NE(loader.symbol("SetLogCallback"), nullptr);
        EXPECT_EQ(loader.symbol("glewInit"), nullptr);  // nothing else is exported
    }
    fs::current_path(folder);
    kx::FfglHost host;
    ASSERT_TRUE(host.load("KelvoNexara.dll")) << host.error();
    const auto record = host.getInfo();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->id, "KX07");
    EXPECT_TRUE(host.setLogCallback(nullptr));
    host.unload();
}

}  // namespace
