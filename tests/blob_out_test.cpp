// The blob outputs on plain data and files: the outputs string, frame records (velocity,
// age, enter and leave with the real tracker), TUIO splitting, the text formats, the staged
// files and the switch that follows the variable and blobs_out.txt. No GL, no receivers (those
// are in blob_receivers_test.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blobs/blob_frame_record.h"
#include "blobs/blob_out_list.h"
#include "blobs/blob_out_switch.h"
#include "blobs/blob_outputs.h"
#include "blobs/blob_text_out.h"
#include "blobs/blob_tracker.h"
#include "blobs/osc_packet.h"
#include "support/temp_folder.h"

namespace {

using kx::BlobOutKind;
using kx::FrameRecord;

// Follows blob data from the outputs string to finished files. Detections pass through a tracker
// and then a recorder, which yields one frame record per run; the records are then formatted as
// TUIO bundles, JSON lines, CSV rows or keyframe text. BlobOutputs writes such records to staged
// files, and the switch tests open, replace and close those outputs as the settings change. Small
// helpers make the input, read packets back and stand in for the log, the clock and the
// environment.
TEST(BlobOutList, GoodItemsOfEveryKind) {
    // Semicolons and line feeds both separate items. Blanks around an item, the comment line and
    // the empty items at the end are dropped without an error, which leaves seven.
    const auto list = kx::parseBlobOutList(
        " tuio:udp://127.0.0.1:3333 ; osc:udp://localhost:9000;jsonl:/tmp/a {instance}.jsonl\n"
        "# a comment line\ncsv:out.csv;aftereffects:C:\\clips\\k.txt;blender:b.py;"
        "osc:udp://[::1]:57120;;");
    // The streamed front() is evaluated only when the check fails, that is when the list has an
    // element to show.
    EXPECT_TRUE(list.errors.empty()) << list.errors.front();
    ASSERT_EQ(list.items.size(), 7u);
    EXPECT_EQ(list.items[0].kind, BlobOutKind::Tuio);
    EXPECT_EQ(list.items[0].host, "127.0.0.1");
    EXPECT_EQ(list.items[0].port, 3333);
    EXPECT_EQ(list.items[1].host, "localhost");
    EXPECT_EQ(list.items[2].path, "/tmp/a {instance}.jsonl");
    EXPECT_EQ(list.items[3].kind, BlobOutKind::Csv);
    // Only the first colon divides kind from target, so the drive letter's colon stays in the
    // path.
    EXPECT_EQ(list.items[4].path, "C:\\clips\\k.txt");
    EXPECT_EQ(list.items[5].kind, BlobOutKind::Blender);
    // The brackets are taken off the host, and the port is what follows the closing one.
    EXPECT_EQ(list.items[6].host, "::1");
    EXPECT_EQ(list.items[6].port, 57120);
    EXPECT_EQ(kx::withInstance("/x/{instance}/t{instance}.csv", 12), "/x/12/t12.csv");
}

// Each bad item sits between two good ones, so the parser must both report it and carry on to the
// item behind it.
TEST(BlobOutList, EachBadItemGivesOneLineNamingItAndTheOthersStay) {
    struct Case {
        const char* item;
        const char* why;
    };
    // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. An IPv6 address needs
    // brackets because its own colons could not be told from the one before the port.
    const Case cases[] = {
        {"midi:udp://127.0.0.1:1", "unknown kind"},
        {"tuio:udp://127.0.0.1", "no port"},
        {"osc:udp://127.0.0.1:0", "out of range"},
        {"osc:udp://127.0.0.1:65536", "out of range"},
        {"osc:udp://127.0.0.1:99999999", "out of range"},
        {"tuio:udp://127.0.0.1:33a", "not a number"},
        {"tuio:127.0.0.1:3333", "udp://"},
        {"osc:udp://:3333", "no host"},
        {"osc:udp://::1:3333", "brackets"},
        {"jsonl:", "no file path"},
        {"just words", "KIND:TARGET"},
    };
    for (const Case& c : cases) {
        const auto list =
            kx::parseBlobOutList(std::string("csv:a.csv;") + c.item + ";jsonl:b.jsonl");
        ASSERT_EQ(list.errors.size(), 1u) << c.item;
        // The message must quote the item as written, so that a user can find it in a long list.
        EXPECT_NE(list.errors[0].find(std::string("'") + c.item + "'"), std::string::npos)
            << list.errors[0];
        EXPECT_NE(list.errors[0].find(c.why), std::string::npos) << list.errors[0];
        EXPECT_EQ(list.items.size(), 2u) << c.item;
    }
}

// A square of side 0.1 (field uv, origin at the lower left) whose centre is at (cx, cy) in
// picture coordinates from the top left.
kx::BlobDetection squareAt(float cx, float cy) {
    // Detections count y from the bottom: cy = 0.3 gives fy = 0.7 and a box from 0.65 to 0.75.
    const float fy = 1.0f - cy;
    return {{cx - 0.05f, fy - 0.05f, cx + 0.05f, fy + 0.05f}, 0.01f};
}

// Running the same motion at two frame rates tells speed per second from speed per frame: the
// square steps 0.01 in x at 30 fps but 0.005 at 60, and both must report 0.3.
TEST(BlobRecorder, VelocityHasTheRightSignAndSizePerSecondAtThirtyAndSixtyFps) {
    for (double fps : {30.0, 60.0}) {
        // 0.3 of the width per second to the right, 0.15 of the height per second down.
        const float vx = 0.3f, vy = 0.15f;
        kx::BlobTracker tracker;
        kx::BlobRecorder recorder;
        FrameRecord record;
        for (int i = 0; i < 90; ++i) {
            // The clock starts at 10 s, so an age taken from the clock itself instead of from the
            // blob's first frame would show up as ten seconds too much.
            const double t = 10.0 + i / fps;
            const float s = static_cast<float>(i / fps);
            tracker.run({squareAt(0.2f + vx * s, 0.3f + vy * s)}, 0.5f);
            // The detections are declared one frame older than the picture, which is why the last
            // record has frame 89 with detections frame 88.
            recorder.update(tracker.tracks(), i, t, i - 1, 640, 360, record);
        }
        ASSERT_EQ(record.blobs.size(), 1u);
        const kx::BlobState& b = record.blobs[0];
        // The smoothed box follows the square at its speed once it has settled.
        EXPECT_NEAR(b.vx, vx, 0.01f) << fps;
        // The square moves down, so its field y falls. A positive result proves that the recorder
        // turns the axis over for speed as well as for position.
        EXPECT_NEAR(b.vy, vy, 0.01f) << fps;  // y points down
        EXPECT_NEAR(b.age, 89 / fps, 1e-4) << fps;
        // The smoothed centre trails the square by a little, on the side it came from.
        const float s = static_cast<float>(89 / fps);
        EXPECT_LT(b.x, 0.2f + vx * s);
        EXPECT_GT(b.x, 0.2f + vx * s - 0.02f);
        EXPECT_LT(b.y, 0.3f + vy * s);
        EXPECT_GT(b.y, 0.3f + vy * s - 0.01f);
        // At 30 fps the square's centre ends near x = 1.09, beyond the right edge, and the width
        // must still be 0.1: the box is not cut at the border.
        EXPECT_NEAR(b.w, 0.1f, 1e-4);
        EXPECT_EQ(record.frame, 89);
        EXPECT_EQ(record.detectionsFrame, 88);
    }
}

// The gaps run up to three frames, the length of time a missing blob is held before it begins to
// fade.
TEST(BlobRecorder, AMissedBlobKeepsItsIdAndLeavesOnlyAfterItsFade) {
    for (int gap = 1; gap <= 3; ++gap) {
        kx::BlobTracker tracker;
        kx::BlobRecorder recorder;
        FrameRecord record;
        std::vector<int32_t> entered, left;
        int frame = 0;
        // Runs one frame at 30 fps, with or without the square. The record lists only the ids that
        // entered or left in that frame, so they are gathered here over the whole test.
        auto step = [&](bool seen) {
            tracker.run(seen ? std::vector<kx::BlobDetection>{squareAt(0.5f, 0.5f)}
                             : std::vector<kx::BlobDetection>{},
                        0.5f);
            recorder.update(tracker.tracks(), frame, frame / 30.0, frame, 100, 100, record);
            ++frame;
            entered.insert(entered.end(), record.entered.begin(), record.entered.end());
            left.insert(left.end(), record.left.begin(), record.left.end());
        };
        for (int i = 0; i < 20; ++i) step(true);
        for (int i = 0; i < gap; ++i) {
            step(false);
            // An assertion that stops the test, because the next line indexes the first blob.
            ASSERT_EQ(record.blobs.size(), 1u);
            EXPECT_GT(record.blobs[0].alpha, 0.9f) << "gap " << gap;
        }
        for (int i = 0; i < 20; ++i) step(true);
        // Exactly one entry with id 1: a blob taken for a new one after the gap would add a second
        // id here.
        EXPECT_EQ(entered, std::vector<int32_t>{1}) << "gap " << gap;
        EXPECT_TRUE(left.empty()) << "gap " << gap;
        // Gone for good: it stays listed while it fades and leaves once, when it is removed.
        int framesUntilLeave = 0;
        // The limit of 100 ends the loop if the blob is never removed, and the bounds below then
        // fail instead of the test hanging.
        while (left.empty() && framesUntilLeave < 100) {
            step(false);
            ++framesUntilLeave;
            if (left.empty()) {
                // Until its leave is reported the blob must still be in the record, so receivers
                // never lose it without notice.
                ASSERT_EQ(record.blobs.size(), 1u);
            }
        }
        EXPECT_EQ(left, std::vector<int32_t>{1});
        EXPECT_TRUE(record.blobs.empty());
        EXPECT_GT(framesUntilLeave, 15);  // three held, then about eighteen fading
        EXPECT_LT(framesUntilLeave, 30);
    }
}

// One run advances the clock by half a second, so an age counted in runs or at an assumed frame
// rate would not come out as 0.5.
TEST(BlobRecorder, AgeCountsHostTimeNotRunsAndAStandingClockKeepsTheVelocity) {
    kx::BlobTracker tracker;
    kx::BlobRecorder recorder;
    FrameRecord record;
    tracker.run({squareAt(0.5f, 0.5f)}, 0.0f);
    recorder.update(tracker.tracks(), 0, 100.0, -1, 10, 10, record);
    EXPECT_EQ(record.entered, std::vector<int32_t>{1});
    EXPECT_EQ(record.blobs[0].age, 0.0f);
    tracker.run({squareAt(0.6f, 0.5f)}, 0.0f);  // k = 0.7: the centre moves 0.07
    recorder.update(tracker.tracks(), 1, 100.5, 0, 10, 10, record);
    EXPECT_NEAR(record.blobs[0].age, 0.5f, 1e-6);
    // A move of 0.07 in 0.5 s is 0.14 of the width per second.
    EXPECT_NEAR(record.blobs[0].vx, 0.14f, 1e-4);
    EXPECT_TRUE(record.entered.empty());
    tracker.run({squareAt(0.6f, 0.5f)}, 0.0f);
    recorder.update(tracker.tracks(), 2, 100.5, 1, 10, 10, record);  // the clock stood still
    // No time has passed since the last update, and a distance divided by zero would be infinite
    // or NaN, so the earlier speed has to be kept.
    EXPECT_NEAR(record.blobs[0].vx, 0.14f, 1e-4);
}

// A record of n blobs spread over the picture.
FrameRecord manyBlobs(int n) {
    // Ids start at 100 and centres at x = 0.05, in steps of 0.05. On a 1920 x 1080 picture the
    // first centre is pixel (96, 540) and the second (192, 540), the numbers the format tests look
    // for.
    FrameRecord r;
    r.frame = 7;
    r.time = 1.25;
    r.width = 1920;
    r.height = 1080;
    for (int i = 0; i < n; ++i) {
        kx::BlobState b;
        b.id = 100 + i;
        b.x = 0.05f + 0.05f * i;
        b.y = 0.5f;
        b.w = b.h = 0.04f;
        r.blobs.push_back(b);
    }
    return r;
}

// Reads the element sizes of an OSC bundle and the address + first string of each message.
std::vector<std::string> bundleContents(const kx::Packet& p) {
    std::vector<std::string> out;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data())), "#bundle");
    // The header is 16 bytes: eight for the name with its terminating zero and eight for the time
    // tag.
    size_t at = 16;
    while (at + 4 <= p.size()) {
        // OSC sizes are big-endian, so the first byte is the highest.
        const uint32_t n = (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) |
                           (uint32_t(p[at + 2]) << 8) | uint32_t(p[at + 3]);
        at += 4;
        const std::string address(reinterpret_cast<const char*>(&p[at]));
        // An OSC string ends in at least one zero byte and is padded to a multiple of four. The 11
        // characters of /tuio/2Dblb take 12 bytes, while 12 characters would take 16.
        const size_t tags = at + (address.size() / 4 + 1) * 4;
        const std::string tagText(reinterpret_cast<const char*>(&p[tags]));
        const size_t args = tags + (tagText.size() / 4 + 1) * 4;
        // Reads the first argument as text, which holds for TUIO messages because they open with a
        // command word such as alive or set.
        out.push_back(address + " " + reinterpret_cast<const char*>(&p[args]));
        at += n;
    }
    // The declared sizes must add up to the packet exactly; a wrong one would end the walk before
    // or beyond its end.
    EXPECT_EQ(at, p.size());
    return out;
}

// A datagram can be lost or read alone, so each part repeats the source, alive and fseq messages
// around its share of the sets.
TEST(TuioBundles, AFrameTooLargeForOneDatagramIsSplitIntoCompleteBundles) {
    const FrameRecord r = manyBlobs(16);
    const auto bundles = kx::tuioBundles(r, "KelvoNexara#1@here", 41);
    ASSERT_GE(bundles.size(), 2u);
    size_t sets = 0;
    for (const kx::Packet& b : bundles) {
        EXPECT_LE(b.size(), kx::kMaxDatagramBytes);
        const auto parts = bundleContents(b);
        // Three framing messages and at least one set. This also keeps the unsigned subtraction
        // below from wrapping round.
        ASSERT_GE(parts.size(), 4u);
        EXPECT_EQ(parts.front(), "/tuio/2Dblb source");
        EXPECT_EQ(parts[1], "/tuio/2Dblb alive");
        EXPECT_EQ(parts.back(), "/tuio/2Dblb fseq");
        sets += parts.size() - 3;
    }
    EXPECT_EQ(sets, 16u);
    // A small frame is one bundle; a limit with room for one set still sends every set.
    EXPECT_EQ(kx::tuioBundles(manyBlobs(3), "s@h", 1).size(), 1u);
    // Ten bytes cannot hold even the bundle header, so the splitter has to exceed the limit with
    // one set per bundle: three blobs, three bundles.
    EXPECT_EQ(kx::tuioBundles(manyBlobs(3), "s@h", 1, 10).size(), 3u);
    // With no blobs the three framing messages remain, and a receiver can clear its list from the
    // empty alive message.
    EXPECT_EQ(bundleContents(kx::tuioEmptyBundle("s@h")).size(), 3u);
}

TEST(BlobTextFormats, AfterEffectsTextHasTheHeaderUnitsAndOneBlockPerId) {
    // The rows come in mixed order on purpose: the text must group them by id and sort each group
    // by frame, so id 1 comes first with frames 0 and 1.
    const std::vector<kx::KeyframeRow> rows = {
        {2, 0, 100.5f, 50.0f}, {1, 1, 12.0f, 13.0f}, {1, 0, 10.0f, 11.0f}};
    const std::string text = kx::afterEffectsText(rows, {25.0, 1920, 1080});
    EXPECT_EQ(text,
              "Adobe After Effects 8.0 Keyframe Data\n\n"
              "\tUnits Per Second\t25\n\tSource Width\t1920\n\tSource Height\t1080\n"
              "\tSource Pixel Aspect Ratio\t1\n\tComp Pixel Aspect Ratio\t1\n\n"
              "Transform\tPosition\n\tFrame\tX pixels\tY pixels\tZ pixels\n"
              "\t0\t10\t11\t0\n\t1\t12\t13\t0\n\n"
              "Transform\tPosition\n\tFrame\tX pixels\tY pixels\tZ pixels\n"
              "\t0\t100.5\t50\t0\n\n"
              "End of Keyframe Data\n");
    // Host times in whole milliseconds make 30 fps measure 29.995.
    EXPECT_EQ(kx::snapFrameRate(29.995), 30.0);
    EXPECT_EQ(kx::snapFrameRate(29.9701), 29.97);
    EXPECT_EQ(kx::snapFrameRate(24.0), 24.0);
    // A rate that is not close to a standard one is kept as measured, while zero, when nothing
    // could be measured, falls back to 30.
    EXPECT_EQ(kx::snapFrameRate(12.5), 12.5);
    EXPECT_EQ(kx::snapFrameRate(0.0), 30.0);
    kx::KeyframeRow back;
    // The comparison after the round trip is exact, so the line must carry enough digits to
    // restore each float bit for bit, small values such as 1e-7 included.
    ASSERT_TRUE(kx::parseKeyframeRowLine(kx::keyframeRowLine({7, 1234, 0.1f, 1e-7f}), back));
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.frame, 1234);
    EXPECT_EQ(back.x, 0.1f);
    EXPECT_EQ(back.y, 1e-7f);
}

TEST(BlobTextFormats, JsonAndCsvCarryUnitAndPixelCoordinates) {
    FrameRecord r = manyBlobs(2);
    // Frame 7 with detections from frame 6 gives the lag of 1 expected in the JSON line.
    r.detectionsFrame = 6;
    r.entered = {101};
    r.blobs[0].vx = std::nanf("");  // never written as NaN
    std::string json;
    kx::appendJsonLine(json, r);
    EXPECT_EQ(json.rfind("{\"frame\":7,\"time\":1.25,\"detections_frame\":6,\"lag\":1,", 0), 0u)
        << json;
    EXPECT_NE(json.find("\"id\":100,\"x\":0.05,\"y\":0.5,\"w\":0.04,\"h\":0.04,\"x_px\":96,"
                        "\"y_px\":540,"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("nan"), std::string::npos);
    EXPECT_NE(json.find("\"enter\":[101],\"leave\":[]}\n"), std::string::npos);
    std::string csv;
    kx::appendCsvRows(csv, r);
    // One row per blob and no header, which the caller writes separately.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
    EXPECT_EQ(csv.rfind("7,1.25,6,100,0.05,0.5,0.04,0.04,96,540,", 0), 0u) << csv;
    const std::string header = kx::csvHeader();
    // Two rows hold twice the commas of one, so half of them must equal the header's. A column
    // added to only one of the two functions fails here.
    EXPECT_EQ(std::count(header.begin(), header.end(), ','),
              std::count(csv.begin(), csv.end(), ',') / 2);
}

struct Logged {
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this object, so the object must stay in place for
    // as long as anything may log through it.
    kx::BlobOutLog log() {
        return [this](const std::string& l) { lines.push_back(l); };
    }
};

TEST(BlobOutputs, FilesStayUnderTemporaryNamesUntilFinishAndTwoInstancesNeverShareOne) {
    kx::test::TempFolder temp;
    ASSERT_TRUE(temp.valid());
    const std::string dir = temp.folder("out");
    Logged logged;
    const auto list = kx::parseBlobOutList("jsonl:" + dir + "t{instance}.jsonl;csv:" + dir +
                                           "same.csv;aftereffects:ae.txt;blender:b.py");
    kx::BlobOutSetup one{3, dir, "here", logged.log()};
    kx::BlobOutSetup two{4, dir, "here", logged.log()};
    // Both instances are open at once. Only the name with {instance} in it differs between them;
    // the CSV, keyframe and script names clash, which gives the three log lines counted below.
    auto a = std::make_unique<kx::BlobOutputs>(list, one);
    auto b = std::make_unique<kx::BlobOutputs>(list, two);
    for (int i = 0; i < 5; ++i) {
        FrameRecord r = manyBlobs(2);
        r.frame = i;
        // Times 0.04 s apart are what the keyframe file's rate of 25 is measured from.
        r.time = i / 25.0;
        a->frame(r, i * 0.04);
        b->frame(r, i * 0.04);
    }
    EXPECT_TRUE(temp.exists(dir + "t3.jsonl.part"));
    EXPECT_FALSE(temp.exists(dir + "t3.jsonl"));
    EXPECT_FALSE(temp.exists(dir + "ae.txt"));
    // The first flush comes with the first frame, for live readers of the JSON lines.
    EXPECT_EQ(temp.read(dir + "t3.jsonl.part").rfind("{\"frame\":0,", 0), 0u);
    // Destroying the outputs finishes them: the staged files take their final names only now.
    a.reset();
    b.reset();
    EXPECT_FALSE(temp.exists(dir + "t3.jsonl.part"));
    const std::string jsonl = temp.read(dir + "t3.jsonl");
    EXPECT_EQ(std::count(jsonl.begin(), jsonl.end(), '\n'), 5);
    EXPECT_TRUE(temp.exists(dir + "t4.jsonl"));
    // The second instance was told and wrote beside the first.
    EXPECT_TRUE(temp.exists(dir + "same.csv"));
    EXPECT_TRUE(temp.exists(dir + "same-4.csv"));
    EXPECT_TRUE(temp.exists(dir + "ae-4.txt"));
    EXPECT_TRUE(temp.exists(dir + "b-4.py"));
    EXPECT_EQ(logged.lines.size(), 3u);
    const std::string ae = temp.read(dir + "ae.txt");
    EXPECT_NE(ae.find("\tUnits Per Second\t25\n"), std::string::npos) << ae;
    // Frame 4 of the second blob: 0.1 x 1920 = 192 and 0.5 x 1080 = 540.
    EXPECT_NE(ae.find("\t4\t192\t540\t0\n"), std::string::npos) << ae;
    const std::string csv = temp.read(dir + "same.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 11);  // header + 5 frames x 2 blobs
}

TEST(BlobOutputs, AnUnwritableFolderOrAnUnresolvableNameGivesOneLineAndTheOthersGoOn) {
    kx::test::TempFolder temp;
    const std::string dir = temp.folder("ok");
    Logged logged;
    const auto list = kx::parseBlobOutList(
        "csv:" + temp.folder("none", false) +
        "x/y.csv;osc:udp://no-such-host.invalid:9000;jsonl:" + dir + "fine.jsonl");
    {
        // The inner block ends the outputs before the checks, so the good file has its final name
        // by then.
        kx::BlobOutputs outputs(list, {1, "", "here", logged.log()});
        // A failed name lookup can take a while to be reported, so frames are sent for up to 200 x
        // 20 ms = 4 s, stopping as soon as both lines are there.
        for (int i = 0; i < 200; ++i) {
            outputs.frame(manyBlobs(1), i * 0.02);
            if (logged.lines.size() >= 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // More frames after both failures: the count of two below shows that a failed output does
        // not log again on every frame.
        for (int i = 0; i < 3; ++i) outputs.frame(manyBlobs(1), 5.0);
    }
    ASSERT_EQ(logged.lines.size(), 2u);  // the folder, and the name
    EXPECT_NE(logged.lines[0].find("x/y.csv"), std::string::npos) << logged.lines[0];
    EXPECT_NE(logged.lines[1].find("no-such-host.invalid"), std::string::npos) << logged.lines[1];
    EXPECT_TRUE(temp.exists(dir + "fine.jsonl"));
}

// The switch on a stand-in system: a clock, one candidate folder, an environment.
struct FakeSystem {
    double now = 100.0;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files;
    Logged logged;
    kx::BlobOutSystem system(const std::string& folder) {
        kx::BlobOutSystem s;
        // The functions read this object when they are called, so a test can change the clock or
        // the environment after the source was built. The object must outlive that source.
        s.monotonicSeconds = [this] { return now; };
        s.candidateFolders = [folder] { return std::vector<std::string>{folder}; };
        s.env = [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            // An unset variable is reported as no value, which keeps it apart from one that is set
            // but empty.
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        s.readFile = [](const std::string& path) -> std::optional<std::string> {
            if (!kx::test::TempFolder::exists(path)) return std::nullopt;
            return kx::test::TempFolder::read(path);
        };
        s.log = logged.log();
        return s;
    }
};

TEST(BlobOutSwitch, OffWithoutVariableOrFileAndFollowsTheFileWithinThreeSeconds) {
    kx::test::TempFolder temp;
    const std::string docs = temp.folder("docs");
    FakeSystem fake;
    kx::BlobOutSource source(fake.system(docs));
    kx::BlobOutLink link;
    // Plays frames at 30 fps: the link is asked first and gets data only if it is open, then the
    // clock moves on. 91 frames make 3.03 s, just past the three-second limit.
    auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            if (link.check(source)) link.send({}, i, i / 30.0, -1, 64, 36);
            fake.now += 1.0 / 30;
        }
    };
    // About 6.7 s with nothing configured must open nothing, log nothing and leave the folder
    // empty.
    run(200);
    EXPECT_FALSE(link.open());
    EXPECT_EQ(link.instance(), 0);
    EXPECT_TRUE(fake.logged.lines.empty());
    EXPECT_TRUE(std::filesystem::is_empty(docs));

    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the next frame runs.
    std::ofstream(docs + "blobs_out.txt") << "jsonl:tracks.jsonl\n# comment\nbogus:1\n";
    run(91);  // a little more than 3 s
    ASSERT_TRUE(link.open());
    EXPECT_EQ(fake.logged.lines.size(), 1u);               // the bad item, once
    EXPECT_TRUE(temp.exists(docs + "tracks.jsonl.part"));  // relative to the file's folder

    // The variable wins over the file; the file's outputs are put in place.
    fake.env[kx::kBlobsOutVariable] = "csv:" + docs + "v.csv";
    run(91);
    // Changing the source finishes the old outputs before the test looks: the tracks file has its
    // final name while the new CSV is still staged.
    EXPECT_TRUE(temp.exists(docs + "tracks.jsonl"));
    EXPECT_TRUE(temp.exists(docs + "v.csv.part"));
    // With both the variable and the file gone nothing asks for outputs, so the link must close
    // and finish the CSV.
    fake.env.clear();
    std::filesystem::remove(docs + "blobs_out.txt");
    run(91);
    EXPECT_FALSE(link.open());
    EXPECT_TRUE(temp.exists(docs + "v.csv"));
    // Still the one line from the bad item: neither the later looks nor the changes of source
    // logged anything more.
    EXPECT_EQ(fake.logged.lines.size(), 1u);
}

}  // namespace
