// The performance log of the DLL under Windows, through plugMain only: a "perf_on" marker in
// the user's Documents\KelvoFX\ folder (the folder the shell names, as the plug-in asks for it)
// makes the plug-in append its line to "perf.log" there. The first line comes 5 s after the
// monitor turned on, so this renders real frames for a little over 5 s.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "support/gl_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPluginPath = KX_PLUGIN_PATH;
constexpr uint32_t kSize = 64, kHeight = 36;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PerfLog : public kx::test::GlTest {
protected:
    void TearDown() override {
        std::error_code ec;
        if (madeMarker) fs::remove(folder / L"perf_on", ec);
        if (madeLog) fs::remove(folder / L"perf.log", ec);
        if (madeFolder) fs::remove(folder, ec);
    }

    fs::path folder;
    bool madeFolder = false, madeMarker = false, madeLog = false;
};

TEST_F(PerfLog, AMarkerInTheDocumentsFolderWritesTheLogThere) {
    wchar_t documents[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents)));
    folder = fs::path(documents) / L"KelvoFX";
    madeFolder = !fs::exists(folder);
    fs::create_directories(folder);
    const fs::path marker = folder / L"perf_on", log = folder / L"perf.log";
    madeMarker = !fs::exists(marker);
    if (madeMarker) std::ofstream(marker) << "\n";
    madeLog = !fs::exists(log);
    const size_t logBefore = madeLog ? 0 : readAll(log).size();

    kx::FfglHost host;
    ASSERT_TRUE(host.load(kPluginPath)) << host.error();
    ASSERT_TRUE(host.getInfo().has_value());
    ASSERT_TRUE(host.initialise());
    kx::HostFrame frame;
    ASSERT_TRUE(frame.create(kSize, kHeight, kSize, kHeight));
    ASSERT_TRUE(frame.uploadInput(std::vector<uint8_t>(size_t{kSize} * kHeight * 4, 128)));
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer());
    glViewport(0, 0, kSize, kHeight);
    void* instance = host.instantiateGL(frame.outputViewport());
    ASSERT_NE(instance, nullptr);

    // Frames until the line is there; the clock is the plug-in's own, so this takes real time.
    const auto start = std::chrono::steady_clock::now();
    const ffgl::FFGLTextureStruct input{kSize, kHeight, kSize, kHeight, frame.inputTexture()};
    std::string added;
    double hostTime = 1000.0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        host.setTime(instance, hostTime += 16.7);
        ASSERT_TRUE(host.processOpenGL(instance, &input, frame.outputFramebuffer()));
        if (fs::exists(log)) {
            added = readAll(log).substr(logBefore);
            if (added.find('\n') != std::string::npos) break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(host.deinstantiateGL(instance));
    EXPECT_TRUE(host.deinitialise());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    frame.release();

    ASSERT_NE(added.find('\n'), std::string::npos)
        << "no line in " << log.string() << " after " << seconds << " s";
    const std::string line = added.substr(0, added.find('\n'));
    const std::regex format(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  Kelvo Nexara {9}64x36 {4}scale 100%  )"
        R"([ \d.]{5} fps  gpu [ \d.-]{6,} ms \(max [ \d.]{6,}\)  cpu [ \d.]{5,} ms \(max [ \d.]{5,}\))");
    EXPECT_TRUE(std::regex_match(line, format)) << line;
    EXPECT_GE(seconds, 4.9) << "the first line comes 5 s after the monitor turned on";
}

}  // namespace
