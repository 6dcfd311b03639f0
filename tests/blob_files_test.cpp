// The blob outputs' files: written under the name + ".part", which is its writer's alone (a
// second writer of the name, in this process or another, writes NAME-2.EXT and says so; a
// leftover no writer holds is taken over, never through a link), flushed with the first frame
// for live readers, put in place at the end; a folder named as the file, a write that fails and
// a name that cannot be taken say their cause and leave no temporary file, and the name keeps
// what it had.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blobs/out/blob_frame_record.h"
#include "blobs/out/blob_out_list.h"
#include "blobs/out/blob_outputs.h"
#include "blobs/out/staged_file.h"
#include "support/temp_folder.h"

namespace {

using kx::FrameRecord;
using kx::test::TempFolder;

struct Logged {
    std::vector<std::string> lines;
    kx::BlobOutLog log() {
        return [this](const std::string& l) { lines.push_back(l); };
    }
    bool said(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

kx::BlobOutSetup setupFor(int instance, const std::string& folder, kx::BlobOutLog log) {
    kx::BlobOutSetup setup;
    setup.instance = instance;
    setup.folder = folder;
    setup.hostName = "here";
    setup.log = std::move(log);
    return setup;
}

// Frame i of n blobs spread over a 1920 x 1080 picture, at 25 fps.
FrameRecord frameOf(int i, int n) {
    FrameRecord r;
    r.frame = i;
    r.time = i / 25.0;
    r.width = 1920;
    r.height = 1080;
    for (int k = 0; k < n; ++k) {
        kx::BlobState b;
        b.id = 100 + k;
        b.x = 0.05f + 0.05f * k;
        b.y = 0.5f;
        b.w = b.h = 0.04f;
        r.blobs.push_back(b);
    }
    return r;
}

size_t lines(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> partsIn(const std::string& dir) {
    std::vector<std::string> parts;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().extension() == ".part") parts.push_back(e.path().string());
    return parts;
}

TEST(BlobFiles, StayUnderTemporaryNamesUntilTheEndAndALiveReaderHasTheFirstFrameAtOnce) {
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    const std::string dir = temp.folder("out");
    Logged logged;
    auto outputs = std::make_unique<kx::BlobOutputs>(
        kx::parseBlobOutList("jsonl:" + dir +
                             "t{instance}.jsonl;csv:t.csv;aftereffects:ae.txt;"
                             "blender:b.py"),
        setupFor(3, dir, logged.log()));
    outputs->frame(frameOf(0, 2), 0.0);
    // A live reader of the JSON lines has the first frame's line before the second frame.
    EXPECT_EQ(lines(temp.read(dir + "t3.jsonl.part")), 1u);
    EXPECT_EQ(temp.read(dir + "t3.jsonl.part").rfind("{\"frame\":0,", 0), 0u);
    EXPECT_EQ(lines(temp.read(dir + "t.csv.part")), 3u);  // the header and two rows
    for (int i = 1; i < 5; ++i) outputs->frame(frameOf(i, 2), i * 0.04);
    // And at least every half second after.
    outputs->frame(frameOf(5, 2), 0.6);
    EXPECT_EQ(lines(temp.read(dir + "t3.jsonl.part")), 6u);
    EXPECT_FALSE(temp.exists(dir + "t3.jsonl"));
    EXPECT_FALSE(temp.exists(dir + "ae.txt"));
    outputs.reset();
    EXPECT_TRUE(partsIn(dir).empty());
    EXPECT_EQ(lines(temp.read(dir + "t3.jsonl")), 7u);  // six frames and the end
    EXPECT_EQ(lines(temp.read(dir + "t.csv")), 13u);    // the header and 6 x 2 rows
    const std::string ae = temp.read(dir + "ae.txt");
    EXPECT_NE(ae.find("\tUnits Per Second\t25\n"), std::string::npos) << ae;
    EXPECT_NE(ae.find("\t4\t192\t540\t0\n"), std::string::npos) << ae;
    EXPECT_NE(temp.read(dir + "b.py").find("(5, 0.08888888888888889, -0.5), "), std::string::npos);
    EXPECT_TRUE(logged.lines.empty());
}

TEST(BlobFiles, ASecondWriterOfOneNameWritesTheNextNumberedNameAndSaysSo) {
    TempFolder temp;
    const std::string dir = temp.folder("out");
    Logged logged;
    const auto list = kx::parseBlobOutList("csv:same.csv;jsonl:same.jsonl;aftereffects:ae.txt");
    std::vector<std::unique_ptr<kx::BlobOutputs>> writers;
    for (int instance = 1; instance <= 3; ++instance)
        writers.push_back(
            std::make_unique<kx::BlobOutputs>(list, setupFor(instance, dir, logged.log())));
    for (int i = 0; i < 5; ++i)
        for (size_t w = 0; w < writers.size(); ++w) writers[w]->frame(frameOf(i, int(w) + 1), 0.0);
    writers.clear();
    EXPECT_TRUE(partsIn(dir).empty());
    // Each file is one writer's whole run: its own blob count on every row, nothing mixed.
    const char* names[] = {"same", "same-2", "same-3"};
    for (size_t w = 0; w < 3; ++w) {
        const std::string csv = temp.read(dir + names[w] + ".csv");
        EXPECT_EQ(lines(csv), 1 + 5 * (w + 1)) << names[w];
        const std::string jsonl = temp.read(dir + names[w] + ".jsonl");
        EXPECT_EQ(lines(jsonl), 6u) << names[w];
        EXPECT_EQ(std::count(jsonl.begin(), jsonl.end(), '{'), 5 * (1 + int(w + 1)) + 1)
            << names[w];
    }
    EXPECT_TRUE(temp.exists(dir + "ae-2.txt"));
    EXPECT_TRUE(temp.exists(dir + "ae-3.txt"));
    ASSERT_EQ(logged.lines.size(), 6u);  // the second and the third writer, for each file
    EXPECT_NE(logged.lines[0].find("'" + dir +
                                   "same.csv' is being written by another writer; "
                                   "this one writes '" +
                                   dir + "same-2.csv'"),
              std::string::npos)
        << logged.lines[0];
    // Once the name is free again, the next writer takes it.
    Logged later;
    { kx::BlobOutputs again(list, setupFor(4, dir, later.log())); }
    EXPECT_TRUE(later.lines.empty());
    EXPECT_EQ(lines(temp.read(dir + "same.csv")), 1u);
}

TEST(StagedFile, AWriterInAnotherProcessKeepsItsNameAndALeftoverIsTakenOverNeverThroughALink) {
    TempFolder temp;
    const std::string dir = temp.folder("out");
    const std::string path = dir + "t.jsonl";
    // Another process holds the name: "taken" here until it has put its file in place.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kx::StagedFile file;
        char c = 0;
        const bool ok = file.open(path, nullptr) == kx::StagedFile::Opened::Yes &&
                        file.write("the other process\n") && file.flush();
        (void)!write(ready[1], ok ? "y" : "n", 1);
        (void)!read(go[0], &c, 1);
        _exit(file.commit(nullptr) ? 0 : 1);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    {
        kx::StagedFile file;
        std::string error;
        EXPECT_EQ(file.open(path, &error), kx::StagedFile::Opened::Taken) << error;
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_EQ(TempFolder::read(path + ".part"), "the other process\n");  // left alone
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TempFolder::read(path), "the other process\n");
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

    // What a killed writer left (no one holds it) is taken over and starts empty.
    std::ofstream(path + ".part") << "a crashed run's half line";
    {
        kx::StagedFile file;
        ASSERT_EQ(file.open(path, nullptr), kx::StagedFile::Opened::Yes);
        ASSERT_TRUE(file.write("new\n"));
        ASSERT_TRUE(file.commit(nullptr));
    }
    EXPECT_EQ(TempFolder::read(path), "new\n");
    EXPECT_FALSE(TempFolder::exists(path + ".part"));

    // A ".part" that is a link is never written through.
    const std::string victim = dir + "victim.txt";
    std::ofstream(victim) << "keep me";
    std::filesystem::create_symlink(victim, path + ".part");
    {
        kx::StagedFile file;
        std::string error;
        EXPECT_EQ(file.open(path, &error), kx::StagedFile::Opened::Failed);
        EXPECT_NE(error.find("cannot write '" + path + ".part' ("), std::string::npos) << error;
    }
    EXPECT_EQ(TempFolder::read(victim), "keep me");
}

TEST(BlobFiles, AFolderNamedAsTheFileOrOneMissingSaysSoAndLeavesNothing) {
    TempFolder temp;
    const std::string dir = temp.folder("out");
    const std::string folder = temp.folder("out/adir");
    TempFolder::touch(folder + "inside.txt");
    Logged logged;
    {
        kx::BlobOutputs outputs(
            kx::parseBlobOutList("jsonl:adir;csv:fine.csv;blender:missing/x.py"),
            setupFor(1, dir, logged.log()));
        for (int i = 0; i < 3; ++i) outputs.frame(frameOf(i, 1), i * 0.1);
    }
    ASSERT_EQ(logged.lines.size(), 2u);
    EXPECT_EQ(logged.lines[0], "blobs out: item 'jsonl:adir': '" + dir + "adir' is a folder");
    EXPECT_EQ(logged.lines[1], "blobs out: item 'blender:missing/x.py': cannot write '" + dir +
                                   "missing/x.py.part' (No such file or directory)");
    EXPECT_FALSE(TempFolder::exists(dir + "missing"));
    EXPECT_TRUE(partsIn(dir).empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir + "adir"));
    EXPECT_TRUE(TempFolder::exists(folder + "inside.txt"));
    EXPECT_EQ(lines(TempFolder::read(dir + "fine.csv")), 4u);
}

// The file size limit stands in for a full disk: writes past it fail with their cause.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*old_)(int) = nullptr;
    bool ok_ = false;
};

TEST(BlobFiles, AWriteThatFailsSaysItsCauseRemovesTheTemporaryFileAndKeepsTheEarlierOne) {
    TempFolder temp;
    const std::string dir = temp.folder("out");
    std::ofstream(dir + "t.jsonl") << "an earlier run\n";
    std::ofstream(dir + "t.csv") << "an earlier table\n";
    Logged logged;
    {
        const FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.ok());
        kx::BlobOutputs outputs(kx::parseBlobOutList("jsonl:t.jsonl;csv:t.csv"),
                                setupFor(1, dir, logged.log()));
        for (int i = 0; i < 40; ++i) outputs.frame(frameOf(i, 16), i * 1.0);
        EXPECT_TRUE(partsIn(dir).empty());  // at once, not only at the end
    }
    ASSERT_EQ(logged.lines.size(), 2u);
    for (const char* name : {"t.jsonl", "t.csv"}) {
        const std::string n(name);
        EXPECT_TRUE(logged.said("cannot write '" + dir + n +
                                ".part' (File too large); it is "
                                "removed and '" +
                                dir + n + "' is left as it was"))
            << logged.lines[0];
    }
    EXPECT_TRUE(partsIn(dir).empty());
    EXPECT_EQ(TempFolder::read(dir + "t.jsonl"), "an earlier run\n");
    EXPECT_EQ(TempFolder::read(dir + "t.csv"), "an earlier table\n");

    // A name that turns into a folder before the end cannot take the file: said, and no
    // temporary file stays.
    Logged atEnd;
    {
        kx::BlobOutputs outputs(kx::parseBlobOutList("jsonl:late.jsonl;blender:late.py"),
                                setupFor(1, dir, atEnd.log()));
        for (int i = 0; i < 3; ++i) outputs.frame(frameOf(i, 2), i * 0.1);
        std::filesystem::create_directory(dir + "late.jsonl");
        std::filesystem::create_directory(dir + "late.py");
        std::filesystem::create_directory(dir + "late.py/inside");
    }
    ASSERT_EQ(atEnd.lines.size(), 2u);
    EXPECT_TRUE(atEnd.said("cannot put '" + dir + "late.jsonl.part' in place as '" + dir +
                           "late.jsonl' (Is a directory); it is removed"));
    EXPECT_TRUE(
        atEnd.said("cannot put '" + dir + "late.py.part' in place as '" + dir + "late.py' ("));
    EXPECT_TRUE(partsIn(dir).empty());
}

}  // namespace
