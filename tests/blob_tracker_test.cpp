// The blob tracker on plain detection lists: fade in and out, removal, re-matching, the match
// distance, the 16-track limit, ids, box smoothing and age.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blobs/blob_tracker.h"

namespace {

using kx::BlobBox;
using kx::BlobDetection;
using kx::BlobTracker;

// A square detection of half-size 0.03 around (cx, cy).
BlobDetection at(float cx, float cy, float area = 0.01f) {
    return {{cx - 0.03f, cy - 0.03f, cx + 0.03f, cy + 0.03f}, area};
}

constexpr float kSmooth = 0.5f;

TEST(BlobTracker, NewBlobsFadeInWithIdsInOrderOfCreation) {
    BlobTracker tracker;
    EXPECT_EQ(tracker.nextId(), 1);
    const std::vector<BlobDetection> found = {at(0.2f, 0.2f, 0.05f), at(0.7f, 0.4f, 0.02f)};
    tracker.run(found, kSmooth);
    ASSERT_EQ(tracker.tracks().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const kx::BlobTrack& t = tracker.tracks()[i];
        EXPECT_EQ(t.id, static_cast<int>(i) + 1);
        EXPECT_FLOAT_EQ(t.alpha, 0.2f);
        EXPECT_FLOAT_EQ(t.age, 0.016666668f);
        EXPECT_EQ(t.missed, 0);
        EXPECT_EQ(t.box, found[i].box);  // starts on its detection: nothing to smooth yet
        EXPECT_EQ(t.target, found[i].box);
        EXPECT_FLOAT_EQ(t.area, found[i].area);
    }
    EXPECT_EQ(tracker.nextId(), 3);
    tracker.run(found, kSmooth);
    EXPECT_FLOAT_EQ(tracker.tracks()[0].alpha, 0.36f);
    EXPECT_FLOAT_EQ(tracker.tracks()[0].age, 2.0f / 60);
}

TEST(BlobTracker, AVanishedBlobHoldsThreeRunsThenFadesAndIsRemovedBelowTwoPercent) {
    BlobTracker tracker;
    for (int i = 0; i < 40; ++i) tracker.run({at(0.5f, 0.5f)}, kSmooth);
    float alpha = tracker.tracks().at(0).alpha;
    ASSERT_GT(alpha, 0.999f);

    // Missed runs 1 to 3: the goal is still 1, the weight does not drop.
    for (int missed = 1; missed <= 3; ++missed) {
        tracker.run({}, kSmooth);
        ASSERT_EQ(tracker.tracks().size(), 1u);
        EXPECT_EQ(tracker.tracks()[0].missed, missed);
        EXPECT_GE(tracker.tracks()[0].alpha, alpha) << "missed " << missed;
        alpha = tracker.tracks()[0].alpha;
    }
    // From the fourth it fades by a fifth per run, and goes in the run that takes it below 0.02.
    int missed = 3;
    while (!tracker.tracks().empty()) {
        ASSERT_GE(alpha, 0.02f);
        tracker.run({}, kSmooth);
        ++missed;
        const float expected = alpha * 0.8f;
        if (tracker.tracks().empty()) {
            EXPECT_LT(expected, 0.02f + 1e-6f);
            break;
        }
        EXPECT_NEAR(tracker.tracks()[0].alpha, expected, 1e-6f) << "missed " << missed;
        alpha = tracker.tracks()[0].alpha;
    }
    // From full weight that is 18 fading runs after the three held ones.
    EXPECT_EQ(missed, 21);
}

TEST(BlobTracker, ABlobThatReturnsBeforeRemovalKeepsItsId) {
    BlobTracker tracker;
    tracker.run({at(0.8f, 0.3f)}, kSmooth);  // id 1, a bystander
    for (int i = 0; i < 10; ++i) tracker.run({at(0.8f, 0.3f), at(0.3f, 0.6f)}, kSmooth);
    ASSERT_EQ(tracker.tracks().size(), 2u);
    // The second one is gone for ten runs: fading, not yet removed.
    for (int i = 0; i < 10; ++i) tracker.run({at(0.8f, 0.3f)}, kSmooth);
    ASSERT_EQ(tracker.tracks().size(), 2u);
    const float faded = tracker.tracks()[1].alpha;
    // It comes back a little off its last place.
    tracker.run({at(0.8f, 0.3f), at(0.33f, 0.58f)}, kSmooth);
    ASSERT_EQ(tracker.tracks().size(), 2u);
    const kx::BlobTrack& back = tracker.tracks()[1];
    EXPECT_EQ(back.id, 2);
    EXPECT_EQ(back.missed, 0);
    EXPECT_GT(back.alpha, faded);
    EXPECT_EQ(tracker.nextId(), 3);
}

// The match distance is compared in float: 0.12f, the float nearest to 0.12. The boxes below put
// the two centres exactly 0.12f apart: a box from 0 to 0.24f has its centre at 0.12f and one from
// 0 to 0.48f at 0.24f (doubling is exact), and 0.24f - 0.12f is exactly 0.12f. One float less on
// the wider box brings the distance just under.
TEST(BlobTracker, MatchesOnlyStrictlyCloserThanTheMatchDistance) {
    const float d = 0.12f;
    struct Case {
        const char* name;
        BlobBox track;
        BlobBox detection;
        bool matches;
    };
    const Case cases[] = {
        {"exactly 0.12 apart", {0.0f, 0.4f, 2 * d, 0.6f}, {0.0f, 0.4f, 4 * d, 0.6f}, false},
        {"one float under 0.12",
         {0.0f, 0.4f, 2 * d, 0.6f},
         {0.0f, 0.4f, std::nextafter(4 * d, 0.0f), 0.6f},
         true},
        // Euclidean: neither the larger of dx, dy nor their sum.
        {"dx 0.06, dy 0.10: 0.117", {0.4f, 0.4f, 0.6f, 0.6f}, {0.46f, 0.5f, 0.66f, 0.7f}, true},
        {"dx 0.09, dy 0.09: 0.127", {0.4f, 0.4f, 0.6f, 0.6f}, {0.49f, 0.49f, 0.69f, 0.69f}, false},
    };
    for (const Case& c : cases) {
        BlobTracker tracker;
        tracker.run({{c.track, 0.01f}}, kSmooth);
        tracker.run({{c.detection, 0.02f}}, kSmooth);
        const auto& tracks = tracker.tracks();
        if (c.matches) {
            ASSERT_EQ(tracks.size(), 1u) << c.name;
            EXPECT_EQ(tracks[0].target, c.detection) << c.name;
            EXPECT_FLOAT_EQ(tracks[0].area, 0.02f) << c.name;
        } else {
            // The old track misses; the detection starts a track of its own.
            ASSERT_EQ(tracks.size(), 2u) << c.name;
            EXPECT_EQ(tracks[0].missed, 1) << c.name;
            EXPECT_EQ(tracks[0].target, c.track) << c.name;
            EXPECT_EQ(tracks[1].id, 2) << c.name;
            EXPECT_EQ(tracks[1].target, c.detection) << c.name;
        }
    }
}

TEST(BlobTracker, EachTrackTakesTheNearestFreeDetectionInOrder) {
    BlobTracker tracker;
    tracker.run({at(0.30f, 0.5f), at(0.36f, 0.5f)}, kSmooth);  // ids 1 and 2
    // Track 1 has both within reach and takes the nearer, second one (0.02 away, not 0.08);
    // track 2 then takes the first, which is nearest to it anyway.
    tracker.run({at(0.38f, 0.5f), at(0.32f, 0.5f)}, kSmooth);
    const auto& t = tracker.tracks();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR((t[0].target.x0 + t[0].target.x1) * 0.5f, 0.32f, 1e-6f);
    EXPECT_NEAR((t[1].target.x0 + t[1].target.x1) * 0.5f, 0.38f, 1e-6f);

    // A detection already taken is not there for a later track: track 2 is left with nothing
    // within reach and misses.
    tracker.run({at(0.34f, 0.5f)}, kSmooth);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].missed, 0);
    EXPECT_EQ(t[1].missed, 1);

    // Two free detections exactly as far (dyadic centres, 0.0625 up and down): the earlier one
    // in the list wins and the other starts a track.
    const BlobBox up{0.25f, 0.3125f, 0.75f, 0.8125f}, down{0.25f, 0.1875f, 0.75f, 0.6875f};
    BlobTracker tie;
    tie.run({{{0.25f, 0.25f, 0.75f, 0.75f}, 0.01f}}, kSmooth);
    tie.run({{down, 0.01f}, {up, 0.01f}}, kSmooth);
    ASSERT_EQ(tie.tracks().size(), 2u);
    EXPECT_EQ(tie.tracks()[0].target, down);
    EXPECT_EQ(tie.tracks()[1].target, up);
    EXPECT_EQ(tie.tracks()[1].id, 2);
}

TEST(BlobTracker, SixteenTracksAtMostAndIdsAreNeverReused) {
    // Sixteen blobs on a 4 x 4 lattice, far apart.
    std::vector<BlobDetection> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(at(0.1f + 0.25f * (i % 4), 0.1f + 0.25f * (i / 4)));
    BlobTracker tracker;
    tracker.run(sixteen, kSmooth);
    ASSERT_EQ(tracker.tracks().size(), 16u);

    // A seventeenth region makes no track while all sixteen live, and spends no id.
    std::vector<BlobDetection> seventeen = sixteen;
    seventeen.push_back(at(0.22f, 0.22f));
    for (int i = 0; i < 5; ++i) tracker.run(seventeen, kSmooth);
    EXPECT_EQ(tracker.tracks().size(), 16u);
    EXPECT_EQ(tracker.nextId(), 17);

    // Blob 1 goes away; once it is removed the newcomer takes its place with a new id.
    std::vector<BlobDetection> without = seventeen;
    without.erase(without.begin());
    int runs = 0;
    while (tracker.tracks().front().id == 1 && runs < 100) {
        tracker.run(without, kSmooth);
        ++runs;
    }
    ASSERT_LT(runs, 100);
    // Room is made at the end of a run, after new tracks were placed: the newcomer gets its
    // track on the run after.
    ASSERT_EQ(tracker.tracks().size(), 15u);
    EXPECT_EQ(tracker.nextId(), 17);
    tracker.run(without, kSmooth);
    ASSERT_EQ(tracker.tracks().size(), 16u);
    const kx::BlobTrack& newest = tracker.tracks().back();
    EXPECT_EQ(newest.id, 17);
    EXPECT_FLOAT_EQ(newest.alpha, 0.2f);
    // The survivors kept their order of creation.
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(tracker.tracks()[i].id, static_cast<int>(i) + 2);

    // A lone blob removed and another one appearing: ids go on counting.
    BlobTracker lone;
    lone.run({at(0.5f, 0.5f)}, kSmooth);
    while (!lone.tracks().empty()) lone.run({}, kSmooth);
    lone.run({at(0.5f, 0.5f)}, kSmooth);
    ASSERT_EQ(lone.tracks().size(), 1u);
    EXPECT_EQ(lone.tracks()[0].id, 2);
}

TEST(BlobTracker, BlobSmoothSetsHowFarTheBoxFollowsPerRun) {
    struct Case {
        float blobSmooth;
        float fraction;
    };
    const Case cases[] = {{1.0f, 0.08f}, {0.0f, 0.70f}, {0.5f, 0.39f}};
    const BlobBox from{0.40f, 0.40f, 0.50f, 0.50f};
    const BlobBox to{0.45f, 0.42f, 0.57f, 0.50f};  // centre 0.06 away: a match
    for (const Case& c : cases) {
        BlobTracker tracker;
        tracker.run({{from, 0.01f}}, c.blobSmooth);
        tracker.run({{to, 0.01f}}, c.blobSmooth);
        const BlobBox& b = tracker.tracks().at(0).box;
        EXPECT_NEAR(b.x0, from.x0 + (to.x0 - from.x0) * c.fraction, 1e-6f) << c.blobSmooth;
        EXPECT_NEAR(b.y0, from.y0 + (to.y0 - from.y0) * c.fraction, 1e-6f) << c.blobSmooth;
        EXPECT_NEAR(b.x1, from.x1 + (to.x1 - from.x1) * c.fraction, 1e-6f) << c.blobSmooth;
        EXPECT_FLOAT_EQ(b.y1, 0.50f) << c.blobSmooth;
        // A missed run keeps following the last target.
        tracker.run({}, c.blobSmooth);
        const float x0 = from.x0 + (to.x0 - from.x0) * c.fraction;
        EXPECT_NEAR(tracker.tracks()[0].box.x0, x0 + (to.x0 - x0) * c.fraction, 1e-6f)
            << c.blobSmooth;
    }
}

}  // namespace
