// The blob outputs' files as the Windows build writes them: the temporary file made new
// (CREATE_NEW) and shared with no other writer, so a second writer of the name is told it is
// taken and writes NAME-2.EXT; shared for reading, so a live reader follows it; renamed in place
// while still open; a leftover no writer holds taken over; a failed rename leaving nothing; a
// render that says it is still running leaving the earlier file; UTF-8 paths outside the ANSI
// code page.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "blobs/out/blob_frame_record.h"
#include "blobs/out/blob_out_list.h"
#include "blobs/out/blob_out_switch.h"
#include "blobs/out/blob_outputs.h"
#include "blobs/out/staged_file.h"

namespace {

namespace fs = std::filesystem;

std::string utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
    text.resize(static_cast<size_t>(n) - 1);
    return text;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t parts(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == L".part";
    return n;
}

class BlobFilesOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        // Greek, Cyrillic and an accent: outside any single ANSI code page.
        root = fs::path(temp) /
               (L"kx_blobs_Zo\u00eb_\u03a9\u0436_" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(root);
        dir = utf8(root.wstring()) + "\\";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::string dir;
};

kx::FrameRecord frameOf(int i) {
    kx::FrameRecord r;
    r.frame = i;
    r.time = i / 25.0;
    r.width = 640;
    r.height = 360;
    kx::BlobState b;
    b.id = 1;
    b.x = 0.25f;
    b.y = 0.5f;
    r.blobs.push_back(b);
    return r;
}

TEST_F(BlobFilesOnWindows, OneWriterANameAReaderFollowsAndTheFileGoesInPlaceWhileOpen) {
    const std::string path = dir + "t.jsonl";
    std::ofstream(root / L"t.jsonl") << "an earlier run\n";
    kx::StagedFile first;
    ASSERT_EQ(first.open(path, nullptr), kx::StagedFile::Opened::Yes);
    ASSERT_TRUE(first.write("line one\n") && first.flush());
    {
        kx::StagedFile second;
        EXPECT_EQ(second.open(path, nullptr), kx::StagedFile::Opened::Taken);
    }
    // A reader opens it while it is written.
    const auto live = kx::readSmallFile(path + ".part", 1 << 20);
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(*live, "line one\n");
    ASSERT_TRUE(first.rewind() && first.write("whole\n"));
    std::string error;
    ASSERT_TRUE(first.commit(&error)) << error;
    EXPECT_EQ(readAll(root / L"t.jsonl"), "whole\n");
    EXPECT_EQ(parts(root), 0u);

    // What a crashed writer left is taken over, empty.
    std::ofstream(root / L"t.jsonl.part") << "half a line";
    kx::StagedFile again;
    ASSERT_EQ(again.open(path, nullptr), kx::StagedFile::Opened::Yes);
    ASSERT_TRUE(again.write("new\n"));
    ASSERT_TRUE(again.commit(nullptr));
    EXPECT_EQ(readAll(root / L"t.jsonl"), "new\n");

    // A name that became a folder: said, and nothing stays.
    kx::StagedFile late;
    ASSERT_EQ(late.open(dir + "late.csv", nullptr), kx::StagedFile::Opened::Yes);
    ASSERT_TRUE(late.write("x\n"));
    fs::create_directory(root / L"late.csv");
    EXPECT_FALSE(late.commit(&error));
    EXPECT_NE(error.find("cannot put '" + dir + "late.csv.part' in place"), std::string::npos)
        << error;
    EXPECT_EQ(parts(root), 0u);
    EXPECT_EQ(kx::StagedFile().open(dir + "late.csv", &error), kx::StagedFile::Opened::Failed);
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

TEST_F(BlobFilesOnWindows, ASecondInstanceWritesNameTwoAndARunningRenderKeepsTheEarlierFile) {
    std::vector<std::string> said;
    kx::BlobOutSetup setup;
    setup.folder = dir;
    setup.hostName = "here";
    setup.log = [&said](const std::string& line) { said.push_back(line); };
    const auto list = kx::parseBlobOutList("jsonl:same.jsonl;csv:same.csv");
    {
        kx::BlobOutputs one(list, setup);
        setup.instance = 2;
        kx::BlobOutputs two(list, setup);
        for (int i = 0; i < 3; ++i) {
            one.frame(frameOf(i), i * 0.1);
            two.frame(frameOf(i), i * 0.1);
        }
    }
    EXPECT_TRUE(fs::exists(root / L"same.jsonl"));
    EXPECT_TRUE(fs::exists(root / L"same-2.jsonl"));
    EXPECT_TRUE(fs::exists(root / L"same-2.csv"));
    EXPECT_EQ(said.size(), 2u);
    EXPECT_EQ(parts(root), 0u);

    // Through the switch, with the render still running when the instance ends.
    const std::string before = readAll(root / L"same.jsonl");
    kx::BlobOutSystem system;
    double now = 10.0;
    system.monotonicSeconds = [&now] { return now; };
    system.candidateFolders = [] { return std::vector<std::string>{}; };
    const std::string outputs = "jsonl:" + dir + "same.jsonl";
    system.env = [&outputs](const char* name) -> std::optional<std::string> {
        if (std::string(name) == kx::kBlobsOutVariable) return outputs;
        if (std::string(name) == kx::kRenderStateVariable) return std::string(kx::kRenderRunning);
        return std::nullopt;
    };
    system.readFile = [](const std::string&) { return std::nullopt; };
    system.log = setup.log;
    kx::BlobOutSource source(system);
    kx::BlobOutLink link;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(link.check(source));
        link.send({}, i, i / 30.0, i - 1, 64, 36);
        now += 0.1;
    }
    link.end(source);
    EXPECT_EQ(readAll(root / L"same.jsonl"), before);
    EXPECT_EQ(parts(root), 0u);
}

}  // namespace
