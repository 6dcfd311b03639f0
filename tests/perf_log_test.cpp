// The performance log without GL: the line format, the candidate folders of each platform, and
// the switches (environment and markers) with a test clock instead of waiting.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/perf_folders.h"
#include "framework/perf_monitor.h"
#include "framework/perf_switch.h"
#include "support/perf_test_system.h"
#include "support/temp_folder.h"

namespace {

using kx::test::TempFolder;

TEST(PerfLine, FieldsInTheirColumns) {
    kx::PerfLine line;
    line.time = "2025-01-31 18:04:05";
    line.name = "Kelvo Nexara";
    line.width = 1920;
    line.height = 1080;
    line.scale = 0.75f;
    line.fps = 300 / 5.0;
    line.gpuAverageMs = -1.0;  // no GPU sample in the window
    line.gpuMaxMs = 0.0;
    line.cpuAverageMs = 1.234;
    line.cpuMaxMs = 12.5;
    EXPECT_EQ(kx::formatPerfLine(line),
              "2025-01-31 18:04:05  Kelvo Nexara       1920x1080  scale  75%   60.0 fps  "
              "gpu  -1.00 ms (max   0.00)  cpu  1.23 ms (max 12.50)\n");

    // The width right-aligned in five columns, the height left-aligned in five.
    line.width = 640;
    line.height = 36;
    line.scale = 1.0f;
    line.gpuAverageMs = 4.2;
    line.gpuMaxMs = 9.0;
    const std::string text = kx::formatPerfLine(line);
    EXPECT_NE(text.find("    640x36    scale 100%"), std::string::npos) << text;
    EXPECT_NE(text.find("gpu   4.20 ms (max   9.00)"), std::string::npos) << text;
}

TEST(PerfLine, LocalTimeText) {
    const std::string time = kx::localTimeText();
    ASSERT_EQ(time.size(), 19u) << time;
    EXPECT_EQ(time[4], '-');
    EXPECT_EQ(time[10], ' ');
    EXPECT_EQ(time[16], ':');
}

kx::EnvLookup envOf(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(PerfFolders, WindowsOrderFromTheShellAndTheEnvironment) {
    const auto env = envOf({{"OneDrive", "C:\\Users\\zo\xc3\xab\\OneDrive"},
                            {"USERPROFILE", "C:\\Users\\zo\xc3\xab"},
                            {"PUBLIC", "C:\\Users\\Public"}});
    EXPECT_EQ(kx::windowsPerfFolders(std::string("C:\\Users\\zo\xc3\xab\\Documents"), env),
              (std::vector<std::string>{"C:\\Users\\zo\xc3\xab\\Documents\\KelvoFX\\",
                                        "C:\\Users\\zo\xc3\xab\\OneDrive\\Documents\\KelvoFX\\",
                                        "C:\\Users\\zo\xc3\xab\\Documents\\KelvoFX\\",
                                        "C:\\Users\\Public\\Documents\\KelvoFX\\"}));
    // Each only when its source is there; an empty variable names no folder.
    EXPECT_EQ(kx::windowsPerfFolders(std::nullopt, envOf({{"OneDrive", ""}, {"PUBLIC", "P:"}})),
              (std::vector<std::string>{"P:\\Documents\\KelvoFX\\"}));
    EXPECT_TRUE(kx::windowsPerfFolders(std::nullopt, envOf({})).empty());
}

TEST(PerfFolders, LinuxAndMacOsDocumentsThenHome) {
    EXPECT_EQ(
        kx::posixPerfFolders(envOf({{"HOME", "/home/zo"}})),
        (std::vector<std::string>{"/home/zo/Documents/KelvoFX/", "/home/zo/Documents/KelvoFX/"}));
    EXPECT_EQ(
        kx::posixPerfFolders(
            envOf({{"HOME", "/home/zo"}, {"XDG_DOCUMENTS_DIR", "/home/zo/Dokumente"}})),
        (std::vector<std::string>{"/home/zo/Dokumente/KelvoFX/", "/home/zo/Documents/KelvoFX/"}));
    EXPECT_EQ(kx::posixPerfFolders(envOf({{"XDG_DOCUMENTS_DIR", "/docs"}})),
              (std::vector<std::string>{"/docs/KelvoFX/"}));
    EXPECT_TRUE(kx::posixPerfFolders(envOf({{"HOME", ""}})).empty());
}

using TestSystem = kx::test::PerfTestSystem;

TEST(PerfSwitches, OffWithoutEnvironmentOrMarker) {
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    TestSystem sys;
    sys.now = 100.0;
    sys.folders = {temp.folder("first"), temp.folder("second")};
    kx::PerfScan scan(sys.system());
    kx::PerfSwitch instance;
    bool turnedOn = false;
    for (int i = 0; i < 5; ++i, sys.now += 2.0)
        EXPECT_FALSE(instance.check(scan, sys.now, &turnedOn));
    EXPECT_FALSE(turnedOn);
    EXPECT_EQ(sys.folderLists, 1);  // the list is built once
}

TEST(PerfSwitches, TheFirstFolderWithAMarkerWinsAndANewMarkerMovesTheLogWithinThreeSeconds) {
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    TestSystem sys;
    sys.now = 100.0;
    sys.folders = {temp.folder("first"), temp.folder("second")};
    TempFolder::touch(sys.folders[1] + "perf_on");
    kx::PerfScan scan(sys.system());
    kx::PerfSwitch instance;
    bool turnedOn = false;
    EXPECT_TRUE(instance.check(scan, sys.now, &turnedOn));
    EXPECT_TRUE(turnedOn);
    EXPECT_EQ(instance.folder(), sys.folders[1]);

    // A marker (here a folder) appears in the first candidate: seen at the next check.
    std::filesystem::create_directory(sys.folders[0] + "perf_on");
    sys.now += 2.9;
    EXPECT_TRUE(instance.check(scan, sys.now, &turnedOn));
    EXPECT_FALSE(turnedOn);
    EXPECT_EQ(instance.folder(), sys.folders[1]);
    sys.now += 0.1;
    EXPECT_TRUE(instance.check(scan, sys.now, &turnedOn));
    EXPECT_FALSE(turnedOn);  // still on: the statistics window goes on
    EXPECT_EQ(instance.folder(), sys.folders[0]);

    // Both markers gone: off at the next check.
    std::filesystem::remove(sys.folders[0] + "perf_on");
    std::filesystem::remove(sys.folders[1] + "perf_on");
    sys.now += 3.0;
    EXPECT_FALSE(instance.check(scan, sys.now, &turnedOn));
}

TEST(PerfSwitches, EnvironmentAloneLogsToTheFirstCandidateOrTheWorkingFolder) {
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    TestSystem sys;
    sys.now = 100.0;
    sys.perf = true;
    sys.folders = {temp.folder("missing", /*make=*/false), temp.folder("second")};
    kx::PerfScan scan(sys.system());
    kx::PerfSwitch instance;
    bool turnedOn = false;
    EXPECT_TRUE(instance.check(scan, sys.now, &turnedOn));
    EXPECT_EQ(instance.folder(), sys.folders[0]);  // even when it does not exist

    TestSystem none;
    none.now = 100.0;
    none.perf = true;
    kx::PerfScan noFolders(none.system());
    kx::PerfSwitch other;
    EXPECT_TRUE(other.check(noFolders, none.now, &turnedOn));
    EXPECT_EQ(other.folder(), "");
    EXPECT_EQ(none.folderLists, 1);
    // An empty list is asked for again at the next scan.
    none.now += 3.0;
    other.check(noFolders, none.now, &turnedOn);
    EXPECT_EQ(none.folderLists, 2);
}

TEST(PerfSwitches, InstancesShareOneScanEveryThreeSeconds) {
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    TestSystem sys;
    sys.now = 100.0;
    sys.folders = {temp.folder("first")};
    int looks = 0;
    kx::PerfSystem counting = sys.system();
    counting.exists = [&looks](const std::string& path) {
        ++looks;
        return kx::pathExists(path);
    };
    kx::PerfScan scan(counting);
    kx::PerfSwitch a, b;
    bool turnedOn = false;
    for (int frame = 0; frame < 180; ++frame, sys.now += 1.0 / 60) {
        a.check(scan, sys.now, &turnedOn);
        b.check(scan, sys.now, &turnedOn);
    }
    EXPECT_EQ(looks, 1);  // 3 s of frames: one scan for both instances

    // A clock more than 10 s before the next scan time (a replaced clock) scans at once.
    sys.now -= 20.0;
    kx::PerfSwitch c;
    c.check(scan, sys.now, &turnedOn);
    EXPECT_EQ(looks, 2);
}

}  // namespace
