// The blob outputs on plain data: the outputs string and its log lines, frame records (enter and
// leave with the real tracker), TUIO's bundles, frame numbers and session ids, the text formats,
// every field of what TUIO, OSC, JSON lines and CSV carry read back and compared, and the switch
// that follows the variable and blobs_out.txt. The files' own rules are in blob_files_test.cpp;
// the receivers that no one here wrote in blob_receivers_test.py.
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

#include "blobs/blob_tracker.h"
#include "blobs/out/blob_frame_record.h"
#include "blobs/out/blob_out_list.h"
#include "blobs/out/blob_out_switch.h"
#include "blobs/out/blob_outputs.h"
#include "blobs/out/blob_text_out.h"
#include "blobs/out/osc_packet.h"
#include "support/json_value.h"
#include "support/osc_reader.h"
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

TEST(BlobRecorder, AMissedBlobKeepsItsIdAndLeavesOnlyAfterItsFade) {
    for (int gap = 1; gap <= 3; ++gap) {
        kx::BlobTracker tracker;
        kx::BlobRecorder recorder;
        FrameRecord record;
        std::vector<int32_t> entered, left;
        int frame = 0;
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
            ASSERT_EQ(record.blobs.size(), 1u);
            EXPECT_GT(record.blobs[0].alpha, 0.9f) << "gap " << gap;
        }
        for (int i = 0; i < 20; ++i) step(true);
        EXPECT_EQ(entered, std::vector<int32_t>{1}) << "gap " << gap;
        EXPECT_TRUE(left.empty()) << "gap " << gap;
        // Gone for good: it stays listed while it fades and leaves once, when it is removed.
        int framesUntilLeave = 0;
        while (left.empty() && framesUntilLeave < 100) {
            step(false);
            ++framesUntilLeave;
            if (left.empty()) {
                ASSERT_EQ(record.blobs.size(), 1u);
            }
        }
        EXPECT_EQ(left, std::vector<int32_t>{1});
        EXPECT_TRUE(record.blobs.empty());
        EXPECT_GT(framesUntilLeave, 15);  // three held, then about eighteen fading
        EXPECT_LT(framesUntilLeave, 30);
        // Once: the frames after it say nothing more of it.
        for (int i = 0; i < 40; ++i) step(false);
        EXPECT_EQ(left, std::vector<int32_t>{1}) << "gap " << gap;
        EXPECT_EQ(entered, std::vector<int32_t>{1}) << "gap " << gap;
    }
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

TEST(TuioBundles, EveryBundleFitsOneDatagramAndTakesEverySetThatFitsAtAnyHostNameLength) {
    // 16 blobs need two bundles; the host name in the source message moves where the split
    // falls. Every length a machine name can have, each message counted with its 4-byte size.
    FrameRecord r = manyBlobs(16);
    for (size_t i = 0; i < r.blobs.size(); ++i) r.blobs[i].session = 2000000000 + int32_t(i);
    kx::OscMessage aSet("/tuio/2Dblb");
    aSet.add(std::string("set")).add(int32_t(1));
    for (int i = 0; i < 11; ++i) aSet.add(0.0f);
    const size_t setElement = 4 + aSet.size();  // every set has the same types
    size_t splits[3] = {};
    for (size_t length = 1; length <= 255; ++length) {
        const std::string source = kx::tuioSourceName(4194303, 12, std::string(length, 'h'));
        const auto bundles = kx::tuioBundles(r, source, 123456789);
        size_t set = 0;
        for (size_t k = 0; k < bundles.size(); ++k) {
            const kx::Packet& b = bundles[k];
            EXPECT_LE(b.size(), kx::kMaxDatagramBytes) << "host name of " << length;
            const auto messages = kx::test::readOscBundle(b);
            ASSERT_GE(messages.size(), 4u) << "host name of " << length;
            EXPECT_EQ(messages.front().args.at(1).s, source);
            EXPECT_EQ(messages[1].args.size(), 17u);  // "alive" and every session id
            EXPECT_EQ(messages.back().args.at(1).i, 123456789);
            for (size_t m = 2; m + 1 < messages.size(); ++m, ++set)
                EXPECT_EQ(messages[m].args.at(1).i, r.blobs.at(set).session);
            // A bundle that went out before the last had no room for the next set.
            if (k + 1 < bundles.size()) {
                EXPECT_GT(b.size() + setElement, kx::kMaxDatagramBytes)
                    << "host name of " << length << ": bundle " << k << " of " << b.size()
                    << " bytes had room for another set";
            }
        }
        EXPECT_EQ(set, 16u) << "host name of " << length;
        ++splits[std::min<size_t>(bundles.size(), 2)];
    }
    EXPECT_EQ(splits[2], 255u);  // never one bundle, never a set lost
    // A small frame is one bundle; a limit with room for one set still sends every set.
    EXPECT_EQ(kx::tuioBundles(manyBlobs(3), "s@h", 1).size(), 1u);
    EXPECT_EQ(kx::tuioBundles(manyBlobs(3), "s@h", 1, 10).size(), 3u);
    const auto empty = kx::test::readOscBundle(kx::tuioEmptyBundle("s@h"));
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[1].args.size(), 1u);  // "alive" with no one
    EXPECT_EQ(empty[2].args.at(1).i, -1);
}

TEST(TuioFrames, FrameNumbersFollowTheSharedClockAndRiseByOneAtLeast) {
    constexpr int64_t kWrap = int64_t(1) << 31;
    struct Case {
        const char* what;
        int32_t last;
        int64_t clock;
        int32_t next;
    };
    const Case cases[] = {
        {"the first frame takes the clock", -1, 1700000000123, int32_t(1700000000123 % kWrap)},
        {"the clock ahead", 5000, 5033, 5033},
        {"the clock standing", 5033, 5033, 5034},
        {"the clock a little behind", 5040, 5033, 5041},
        {"faster than the clock's milliseconds", 5041, 5041, 5042},
        {"across the wrap of 2^31", 2147483600, kWrap + 7, 7},
        {"one more at the top wraps to 0", 2147483647, kWrap - 1, 0},
        {"far ahead after a pause", 10, 10 + (kWrap / 2), int32_t(10 + kWrap / 2)},
        {"more than half the range behind is ahead", 10, 10 + kWrap / 2 + 1, 11},
    };
    for (const Case& c : cases) EXPECT_EQ(kx::nextTuioFseq(c.last, c.clock), c.next) << c.what;
}

TEST(TuioSessions, IdsDifferAcrossInstancesAndProcessesAndNeverRepeatWithin) {
    EXPECT_EQ(kx::sessionId(0, 1), 1);  // a base of 0 sends the tracker's ids
    EXPECT_EQ(kx::sessionId(0, 77), 77);
    // Near the top of the range the ids wrap into 1 .., never 0 or below.
    EXPECT_EQ(kx::sessionId(2147483646u, 1), 2147483647);
    EXPECT_EQ(kx::sessionId(2147483646u, 2), 1);
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= 5000; ++id) ids.push_back(kx::sessionId(2147481000u, id));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_GE(ids.front(), 1);
    // The instances of a process are 2^24 apart; the processes start at a random place.
    EXPECT_EQ((int64_t(kx::sessionBaseFor(2)) - kx::sessionBaseFor(1) + 2147483647) % 2147483647,
              int64_t(1) << 24);
    EXPECT_EQ(kx::tuioSourceName(4242, 3, "stage-pc"), "KelvoNexara#4242.3@stage-pc");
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

TEST(BlobTextFormats, JsonAndCsvCarryUnitAndPixelCoordinatesAndTimesAsTheirShortestDecimal) {
    FrameRecord r = manyBlobs(2);
    r.time = 300 / 1000.0;  // a host's 300 ms, as the clock gives it for text
    r.detectionsFrame = 6;
    r.entered = {101};
    r.blobs[0].session = 1234567;
    r.blobs[0].vx = std::nanf("");  // never written as NaN
    r.blobs[0].ax = 0.25f;
    std::string json;
    kx::appendJsonLine(json, r);
    EXPECT_EQ(json.rfind("{\"frame\":7,\"time\":0.3,\"detections_frame\":6,\"lag\":1,", 0), 0u)
        << json;
    EXPECT_NE(json.find("\"id\":100,\"session\":1234567,\"x\":0.05,\"y\":0.5,\"w\":0.04,\"h\":0.04,"
                        "\"x_px\":96,\"y_px\":540,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"ax\":0.25,\"ay\":0,\"ax_px\":480,\"ay_px\":0}"), std::string::npos)
        << json;
    EXPECT_EQ(json.find("nan"), std::string::npos);
    EXPECT_NE(json.find("\"enter\":[101],\"leave\":[]}\n"), std::string::npos);
    // The last line of a file: the frame after, no blobs, every blob leaving.
    std::string end;
    kx::appendJsonEnd(end, r);
    EXPECT_EQ(end,
              "{\"frame\":8,\"time\":0.3,\"detections_frame\":6,\"lag\":2,\"width\":1920,"
              "\"height\":1080,\"blobs\":[],\"enter\":[],\"leave\":[100,101],\"end\":true}\n");
    std::string csv;
    kx::appendCsvRows(csv, r);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
    EXPECT_EQ(csv.rfind("7,0.3,6,100,0.05,0.5,0.04,0.04,96,540,", 0), 0u) << csv;
    EXPECT_NE(csv.find(",0.25,0,480,0,1234567\n"), std::string::npos) << csv;
    const std::string header = kx::csvHeader();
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

kx::BlobOutSetup setupFor(int instance, const std::string& folder, kx::BlobOutLog log) {
    kx::BlobOutSetup setup;
    setup.instance = instance;
    setup.folder = folder;
    setup.hostName = "here";
    setup.log = std::move(log);
    return setup;
}

TEST(BlobOutList, LogLinesNameAnItemInAtMost200CharactersAndStopAfter20BadItems) {
    // 15,000 bad items and one of 120,000 characters: 20 lines, then a count.
    std::string text = "midi:" + std::string(120000, 'x') + ";";
    for (int i = 0; i < 15000; ++i) text += "bogus" + std::to_string(i) + ":1;";
    for (const bool withAGoodItem : {false, true}) {
        Logged logged;
        if (withAGoodItem) {
            kx::BlobOutputs outputs(kx::parseBlobOutList(text + "osc:udp://127.0.0.1:9"),
                                    setupFor(1, "", logged.log()));
        } else {
            // Only bad items: the outputs stay off and the switch says so.
            kx::BlobOutSystem system;
            system.monotonicSeconds = [] { return 1.0; };
            system.candidateFolders = [] { return std::vector<std::string>{}; };
            system.env = [&text](const char*) -> std::optional<std::string> { return text; };
            system.readFile = [](const std::string&) { return std::nullopt; };
            system.log = logged.log();
            kx::BlobOutSource source(system);
            kx::BlobOutLink link;
            EXPECT_FALSE(link.check(source));
        }
        ASSERT_EQ(logged.lines.size(), 21u) << withAGoodItem;
        EXPECT_NE(logged.lines[0].find("'midi:xxx"), std::string::npos);
        EXPECT_LT(logged.lines[0].size(), 300u);
        EXPECT_NE(logged.lines[0].find("...'"), std::string::npos) << logged.lines[0];
        EXPECT_NE(logged.lines[19].find("'bogus18:1'"), std::string::npos) << logged.lines[19];
        EXPECT_EQ(logged.lines[20], "blobs out: 14981 more bad items not listed");
    }
    // A host name of 120,000 characters: the line that says it does not resolve is short too.
    Logged logged;
    {
        kx::BlobOutputs outputs(
            kx::parseBlobOutList("tuio:udp://" + std::string(120000, 'h') + ".invalid:3333"),
            setupFor(1, "", logged.log()));
        for (int i = 0; i < 500 && logged.lines.empty(); ++i) {
            outputs.frame(manyBlobs(1), i * 0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_FALSE(logged.lines.empty());
    for (const std::string& line : logged.lines) EXPECT_LT(line.size(), 500u) << line.size();
}

// The plain OSC messages of one frame, as a receiver reads them in arrival order.
struct OscFrame {
    std::vector<kx::test::OscArg> frame;
    std::vector<int32_t> enter, leave;
    std::vector<std::vector<kx::test::OscArg>> blobs;
};

// Three blobs on a 640 x 360 picture at 30 fps, boxes taller than wide: one moving right and
// down, one left and up at other speeds, one that comes at frame 8 and goes (fading) later.
std::vector<FrameRecord> movingBlobs(uint32_t sessionBase) {
    kx::BlobTracker tracker;
    kx::BlobRecorder recorder(sessionBase);
    std::vector<FrameRecord> records;
    for (int i = 0; i < 60; ++i) {
        const float t = float(i) / 30.0f;
        auto box = [](float cx, float cy, float w, float h) {  // centre from the top left
            return kx::BlobDetection{{cx - w / 2, 1 - cy - h / 2, cx + w / 2, 1 - cy + h / 2},
                                     w * h * 0.8f};
        };
        std::vector<kx::BlobDetection> found = {
            box(0.2f + 0.15f * t, 0.3f + 0.1f * t, 0.06f, 0.1f),
            box(0.8f - 0.05f * t, 0.8f - 0.2f * t, 0.1f, 0.14f)};
        if (i >= 8 && i < 20) found.push_back(box(0.5f, 0.2f, 0.05f, 0.08f));
        tracker.run(found, 0.5f);
        FrameRecord r;
        recorder.update(tracker.tracks(), i, 100.0 + i / 30.0, i - 1, 640, 360, r);
        records.push_back(r);
    }
    return records;
}

float asFloat(const kx::test::JsonValue& v) {
    return static_cast<float>(v.number);
}

// Every field that TUIO, OSC, the JSON lines and CSV carry, read back as their receivers read
// them, against the frame records that went in and against each other.
TEST(BlobOutputs, EveryOscArgumentTuioSetAndCsvColumnIsTheJsonRecordsValue) {
    kx::test::TempFolder temp;
    const std::string dir = temp.folder("out");
    kx::test::UdpReceiver tuio, osc;
    ASSERT_GT(tuio.port(), 0);
    ASSERT_GT(osc.port(), 0);
    Logged logged;
    const auto records = movingBlobs(2147483000u);  // session ids wrap within the run
    kx::BlobOutSetup setup = setupFor(7, "", logged.log());
    setup.hostName = "stage-pc";
    setup.processId = 31337;
    int64_t clock = 1700000000000;
    setup.clockMs = [&clock] { return clock; };
    {
        kx::BlobOutputs outputs(
            kx::parseBlobOutList("tuio:" + tuio.target() + ";osc:" + osc.target() +
                                 ";jsonl:" + dir + "t.jsonl;csv:" + dir + "t.csv"),
            setup);
        for (const FrameRecord& r : records) {
            outputs.frame(r, r.time);
            clock += 33;
            tuio.drain();
            osc.drain();
        }
    }
    tuio.drain();
    osc.drain();
    EXPECT_TRUE(logged.lines.empty()) << logged.lines.front();

    // The JSON lines: one per record, then the end.
    std::vector<kx::test::JsonValue> json;
    {
        std::ifstream in(dir + "t.jsonl");
        for (std::string line; std::getline(in, line);) {
            json.push_back(kx::test::parseJson(line));
            ASSERT_TRUE(json.back().valid()) << line;
        }
    }
    ASSERT_EQ(json.size(), records.size() + 1);
    bool diagonal = false;
    for (size_t k = 0; k < records.size(); ++k) {
        const FrameRecord& r = records[k];
        const auto& j = json[k];
        EXPECT_EQ(j["frame"].number, double(r.frame));
        EXPECT_EQ(j["time"].number, r.time);
        EXPECT_EQ(j["detections_frame"].number, double(r.detectionsFrame));
        EXPECT_EQ(j["width"].number, 640.0);
        EXPECT_EQ(j["height"].number, 360.0);
        EXPECT_FALSE(j.has("end"));
        ASSERT_EQ(j["blobs"].items.size(), r.blobs.size()) << k;
        for (size_t i = 0; i < r.blobs.size(); ++i) {
            const kx::BlobState& b = r.blobs[i];
            const auto& o = j["blobs"][i];
            EXPECT_EQ(o.fields.size(), 21u);
            EXPECT_EQ(o["id"].number, double(b.id));
            EXPECT_EQ(o["session"].number, double(b.session));
            const std::pair<const char*, float> fields[] = {{"x", b.x},
                                                            {"y", b.y},
                                                            {"w", b.w},
                                                            {"h", b.h},
                                                            {"x_px", b.x * 640},
                                                            {"y_px", b.y * 360},
                                                            {"w_px", b.w * 640},
                                                            {"h_px", b.h * 360},
                                                            {"area", b.area},
                                                            {"alpha", b.alpha},
                                                            {"age", b.age},
                                                            {"vx", b.vx},
                                                            {"vy", b.vy},
                                                            {"vx_px", b.vx * 640},
                                                            {"vy_px", b.vy * 360},
                                                            {"ax", b.ax},
                                                            {"ay", b.ay},
                                                            {"ax_px", b.ax * 640},
                                                            {"ay_px", b.ay * 360}};
            for (const auto& [name, value] : fields)
                EXPECT_EQ(asFloat(o[name]), value) << name << " of " << b.id << " in " << k;
            diagonal |= std::fabs(b.vx) > 0.01f && std::fabs(b.vy) > 0.01f && b.vx != b.vy;
        }
        std::vector<int32_t> enter, leave;
        for (const auto& v : j["enter"].items) enter.push_back(int32_t(v.number));
        for (const auto& v : j["leave"].items) leave.push_back(int32_t(v.number));
        EXPECT_EQ(enter, r.entered) << k;
        EXPECT_EQ(leave, r.left) << k;
    }
    EXPECT_TRUE(diagonal);  // the fixture moves blobs in both axes at unequal speeds
    const auto& end = json.back();
    EXPECT_TRUE(end["end"].boolean);
    EXPECT_TRUE(end["blobs"].items.empty());
    std::vector<int32_t> lastIds;
    for (const auto& b : records.back().blobs) lastIds.push_back(b.id);
    std::vector<int32_t> endLeave;
    for (const auto& v : end["leave"].items) endLeave.push_back(int32_t(v.number));
    EXPECT_EQ(endLeave, lastIds);
    // Each blob enters once and leaves once in the file.
    std::map<int32_t, int> enters, leaves;
    for (const auto& j : json) {
        for (const auto& v : j["enter"].items) ++enters[int32_t(v.number)];
        for (const auto& v : j["leave"].items) ++leaves[int32_t(v.number)];
    }
    EXPECT_EQ(enters.size(), 3u);
    EXPECT_EQ(enters, leaves);
    for (const auto& [id, n] : enters) EXPECT_EQ(n, 1) << id;

    // CSV: each column is the JSON record's value of the same name.
    std::ifstream csvIn(dir + "t.csv");
    std::string headerLine;
    std::getline(csvIn, headerLine);
    EXPECT_EQ(headerLine + "\n", kx::csvHeader());
    std::vector<std::string> columns;
    for (size_t at = 0; at <= headerLine.size();) {
        const size_t comma = std::min(headerLine.find(',', at), headerLine.size());
        columns.push_back(headerLine.substr(at, comma - at));
        at = comma + 1;
    }
    size_t rows = 0;
    for (std::string line; std::getline(csvIn, line); ++rows) {
        std::vector<std::string> cells;
        for (size_t at = 0; at <= line.size();) {
            const size_t comma = std::min(line.find(',', at), line.size());
            cells.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        ASSERT_EQ(cells.size(), columns.size()) << line;
        const size_t k = size_t(std::stoll(cells[0]));
        ASSERT_LT(k, records.size());
        const auto& j = json[k];
        const kx::test::JsonValue* blob = nullptr;
        for (const auto& o : j["blobs"].items)
            if (o["id"].number == std::stod(cells[3])) blob = &o;
        ASSERT_NE(blob, nullptr) << line;
        for (size_t c = 0; c < columns.size(); ++c) {
            const auto& value = blob->has(columns[c]) ? (*blob)[columns[c]] : j[columns[c]];
            ASSERT_TRUE(value.valid()) << columns[c];
            if (columns[c] == "time")
                EXPECT_EQ(std::stod(cells[c]), value.number) << line;
            else
                EXPECT_EQ(std::stof(cells[c]), float(value.number)) << columns[c] << ": " << line;
        }
    }
    size_t blobs = 0;
    for (const auto& r : records) blobs += r.blobs.size();
    EXPECT_EQ(rows, blobs);

    // Plain OSC: per frame the frame message, the enters, a blob message per blob with every
    // argument of the JSON record, the leaves; after the last frame a leave for each blob left.
    std::vector<OscFrame> frames;
    std::vector<int32_t> finalLeaves;
    for (const auto& p : osc.packets()) {
        const auto m = kx::test::readOscMessage(p);
        ASSERT_TRUE(m.valid);
        if (m.address == "/kelvo_nexara/frame") {
            EXPECT_EQ(m.tags, "ifi");
            frames.push_back({m.args, {}, {}, {}});
        } else if (m.address == "/kelvo_nexara/enter") {
            EXPECT_EQ(m.tags, "i");
            ASSERT_FALSE(frames.empty());
            EXPECT_TRUE(frames.back().blobs.empty());  // before the blobs
            frames.back().enter.push_back(m.args[0].i);
        } else if (m.address == "/kelvo_nexara/blob") {
            EXPECT_EQ(m.tags, "iffffffffff");
            ASSERT_FALSE(frames.empty());
            EXPECT_TRUE(frames.back().leave.empty());  // before the leaves
            frames.back().blobs.push_back(m.args);
        } else if (m.address == "/kelvo_nexara/leave") {
            EXPECT_EQ(m.tags, "i");
            ASSERT_FALSE(frames.empty());
            frames.back().leave.push_back(m.args[0].i);
        } else {
            ADD_FAILURE() << m.address;
        }
    }
    // The leaves after the last frame's own are the end's.
    ASSERT_EQ(frames.size(), records.size());
    {
        auto& last = frames.back().leave;
        const size_t own = std::min(records.back().left.size(), last.size());
        finalLeaves.assign(last.begin() + std::ptrdiff_t(own), last.end());
        last.resize(own);
    }
    EXPECT_EQ(finalLeaves, endLeave);
    for (size_t k = 0; k < records.size(); ++k) {
        const auto& j = json[k];
        const OscFrame& f = frames[k];
        EXPECT_EQ(f.frame[0].i, int32_t(j["frame"].number));
        EXPECT_EQ(f.frame[1].f, float(j["time"].number));
        EXPECT_EQ(f.frame[2].i, int32_t(j["blobs"].items.size()));
        EXPECT_EQ(f.enter, records[k].entered) << k;
        EXPECT_EQ(f.leave, records[k].left) << k;
        ASSERT_EQ(f.blobs.size(), j["blobs"].items.size()) << k;
        for (size_t i = 0; i < f.blobs.size(); ++i) {
            const auto& o = j["blobs"][i];
            const auto& a = f.blobs[i];
            EXPECT_EQ(a[0].i, int32_t(o["id"].number));
            const char* names[] = {"x", "y", "w", "h", "vx", "vy", "age", "alpha", "ax", "ay"};
            for (size_t n = 0; n < 10; ++n)
                EXPECT_EQ(a[n + 1].f, asFloat(o[names[n]])) << names[n] << " in " << k;
        }
    }

    // TUIO: bundles of source, alive (the session ids), a set per blob with the JSON record's
    // values, fseq; the empty alive with fseq -1 first and last.
    const std::string source = "KelvoNexara#31337.7@stage-pc";
    std::vector<std::vector<kx::test::OscMessageRead>> bundles;
    for (const auto& p : tuio.packets()) {
        bundles.push_back(kx::test::readOscBundle(p));
        ASSERT_GE(bundles.back().size(), 3u);
        EXPECT_EQ(bundles.back()[0].tags, "ss");
        EXPECT_EQ(bundles.back()[0].args[1].s, source);
    }
    ASSERT_EQ(bundles.size(), records.size() + 2);  // three blobs fit one bundle
    EXPECT_EQ(bundles.front()[2].args[1].i, -1);
    EXPECT_EQ(bundles.back()[2].args[1].i, -1);
    EXPECT_EQ(bundles.back()[1].args.size(), 1u);
    int32_t lastFseq = -1;
    for (size_t k = 0; k < records.size(); ++k) {
        const auto& b = bundles[k + 1];
        const auto& j = json[k];
        const int32_t fseq = b.back().args[1].i;
        EXPECT_GT(fseq, lastFseq);
        lastFseq = fseq;
        ASSERT_EQ(b.size(), j["blobs"].items.size() + 3);
        EXPECT_EQ(b[1].args.size(), j["blobs"].items.size() + 1);
        for (size_t i = 0; i < j["blobs"].items.size(); ++i) {
            const auto& o = j["blobs"][i];
            EXPECT_EQ(b[1].args[i + 1].i, int32_t(o["session"].number));
            const auto& set = b[i + 2];
            EXPECT_EQ(set.tags, "sifffffffffff");
            kx::BlobState state;
            state.vx = asFloat(o["vx"]);
            state.vy = asFloat(o["vy"]);
            state.ax = asFloat(o["ax"]);
            state.ay = asFloat(o["ay"]);
            const float want[] = {asFloat(o["x"]),
                                  asFloat(o["y"]),
                                  0.0f,
                                  asFloat(o["w"]),
                                  asFloat(o["h"]),
                                  asFloat(o["area"]),
                                  state.vx,
                                  state.vy,
                                  0.0f,
                                  kx::motionAcceleration(state),
                                  0.0f};
            EXPECT_EQ(set.args[1].i, int32_t(o["session"].number));
            for (size_t n = 0; n < 11; ++n)
                EXPECT_EQ(set.args[n + 2].f, want[n]) << "set argument " << n + 2 << " in " << k;
        }
    }
}

TEST(BlobOutputs, FramesBeforeAHostNameResolvesAreNeitherSentNorCountedAsDropped) {
    kx::test::UdpReceiver rx;
    Logged logged;
    {
        kx::BlobOutputs outputs(
            kx::parseBlobOutList("osc:udp://localhost:" + std::to_string(rx.port())),
            setupFor(1, "", logged.log()));
        // The first frames go while the name is being looked up on its thread.
        int frames = 0;
        for (; frames < 1000 && rx.packets().empty(); ++frames) {
            FrameRecord r = manyBlobs(1);
            r.frame = frames;
            outputs.frame(r, frames * 0.01);
            rx.drain();
            if (rx.packets().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(rx.packets().empty());
        EXPECT_GT(frames, 1);
    }
    EXPECT_TRUE(logged.lines.empty()) << logged.lines.front();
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

// A render that is stopped or fails says so (kx_host sets KELVO_NEXARA_RENDER to "running"
// until its outputs are in place): the instance that ends then removes its files and the
// names keep the earlier run's. Once the render is done, or in a host that says nothing, the
// files are put in place.
TEST(BlobOutSwitch, AnInstanceThatEndsWhileItsRenderRunsLeavesTheEarlierFilesAsTheyWere) {
    kx::test::TempFolder temp;
    const std::string dir = temp.folder("out");
    FakeSystem fake;
    fake.env[kx::kBlobsOutVariable] = "jsonl:" + dir + "keep.jsonl;csv:" + dir +
                                      "keep.csv;aftereffects:" + dir + "keep.txt;blender:" + dir +
                                      "keep.py;osc:udp://127.0.0.1:9";
    const char* names[] = {"keep.jsonl", "keep.csv", "keep.txt", "keep.py"};
    auto render = [&](int frames, const char* state) {
        if (state)
            fake.env[kx::kRenderStateVariable] = state;
        else
            fake.env.erase(kx::kRenderStateVariable);
        kx::BlobOutSource source(fake.system(dir));
        kx::BlobOutLink link;
        kx::BlobTracker tracker;
        for (int i = 0; i < frames; ++i) {
            tracker.run({squareAt(0.2f + 0.005f * i, 0.5f)}, 0.5f);
            if (link.check(source)) link.send(tracker.tracks(), i, i / 30.0, i - 1, 64, 36);
            fake.now += 1.0 / 30;
        }
        link.end(source);
        std::vector<std::string> contents;
        for (const char* n : names) contents.push_back(temp.read(dir + n));
        return contents;
    };
    const auto whole = render(60, nullptr);
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_FALSE(whole[i].empty()) << names[i];
    EXPECT_EQ(std::count(whole[0].begin(), whole[0].end(), '\n'), 61);
    EXPECT_TRUE(fake.logged.lines.empty());

    const auto stopped = render(20, kx::kRenderRunning);
    EXPECT_EQ(stopped, whole);  // byte for byte
    EXPECT_FALSE(std::filesystem::exists(dir + "keep.jsonl.part"));
    EXPECT_FALSE(std::filesystem::exists(dir + "keep.py.part"));
    ASSERT_EQ(fake.logged.lines.size(), 4u);
    EXPECT_EQ(fake.logged.lines[0],
              "blobs out: item 'jsonl:" + dir + "keep.jsonl': the render did not finish; '" + dir +
                  "keep.jsonl.part' is removed and '" + dir + "keep.jsonl' is left as it was");

    const auto done = render(20, "done");
    EXPECT_EQ(std::count(done[0].begin(), done[0].end(), '\n'), 21);
    EXPECT_EQ(fake.logged.lines.size(), 4u);
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(dir, ignored))
        EXPECT_NE(e.path().extension(), ".part") << e.path();
}

}  // namespace
