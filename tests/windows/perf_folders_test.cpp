// The performance log's folder lookup and file access as the Windows build does them: the
// documents folder from the shell (looked up at run time), the environment read as UTF-16 and
// handed on as UTF-8, and UTF-8 paths with characters outside the ANSI code page opened as
// UTF-16.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/perf_folders.h"

namespace {

namespace fs = std::filesystem;

std::string utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
    text.resize(static_cast<size_t>(n) - 1);
    return text;
}

class PerfFoldersOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        // Greek, Cyrillic and an accent: outside any single ANSI code page.
        root = fs::path(temp) /
               (L"kx_perf_Zo\u00eb_\u03a9\u0436_" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(root);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"OneDrive", nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

TEST_F(PerfFoldersOnWindows, ShellAndEnvironmentInOrderAsUtf8) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"OneDrive", root.wstring().c_str()));
    const auto folders = kx::systemPerfFolders();

    wchar_t documents[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents)));
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders[0], utf8(documents) + "\\KelvoFX\\");
    EXPECT_EQ(folders[1], utf8(root.wstring()) + "\\Documents\\KelvoFX\\");
    const auto profile = kx::environmentValue("USERPROFILE");
    if (profile) {
        EXPECT_NE(std::find(folders.begin(), folders.end(), *profile + "\\Documents\\KelvoFX\\"),
                  folders.end());
    }
    EXPECT_EQ(kx::environmentValue("OneDrive"), utf8(root.wstring()));
    EXPECT_FALSE(kx::environmentValue("KX_NOT_DEFINED_ANYWHERE").has_value());
}

TEST_F(PerfFoldersOnWindows, MarkersAndTheLogUnderAFolderOutsideTheAnsiCodePage) {
    const fs::path folder = root / L"Documents" / L"KelvoFX";
    const std::string folderUtf8 = utf8(folder.wstring()) + "\\";
    EXPECT_FALSE(kx::pathExists(folderUtf8 + "perf_on"));
    // No folder is made for the log.
    EXPECT_EQ(kx::openForAppend(folderUtf8 + "perf.log"), nullptr);
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(folder);
    std::ofstream(folder / L"perf_on") << "\n";
    EXPECT_TRUE(kx::pathExists(folderUtf8 + "perf_on"));
    fs::remove(folder / L"perf_on");
    fs::create_directory(folder / L"perf_on");  // a folder counts too
    EXPECT_TRUE(kx::pathExists(folderUtf8 + "perf_on"));

    for (const char* text : {"one\n", "two\n"}) {
        std::FILE* file = kx::openForAppend(folderUtf8 + "perf.log");
        ASSERT_NE(file, nullptr);
        std::fputs(text, file);
        std::fclose(file);
    }
    std::ifstream in(folder / L"perf.log", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "one\ntwo\n");  // appended, in binary: no carriage returns
}

}  // namespace
