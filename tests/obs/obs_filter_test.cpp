// The OBS filter inside libobs: its registration and properties, its settings by name, its
// frames against the effect's own frames under the host library (as kx_host renders them), OBS's
// drawing after it, its pass-through and what it leaves after removal.
#include <gtest/gtest.h>

#include <obs-module.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "ffgl_host/egl_context.h"
#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/gl_objects.h"
#include "ffgl_host/pixels.h"
#include "obs/filter_settings.h"
#include "obs_harness.h"

namespace kx::test {
namespace {

// Drives the filter through libobs and checks what comes back: pixels, properties, saved settings,
// log lines, and counts of GL objects and threads. A frame test creates a test source, gives it a
// picture with setFrame, attaches the filter, renders into an off-screen target and compares
// bytes. The strictest comparison records the filter's inputs and clock times and replays them
// through a separate FFGL host, so that both runs can be held against each other frame by frame.
// The tests share one running libobs, started before the first of them, so sources and filters
// made here are released again at the end of a test.
constexpr const char* kFilterId = "kelvo_nexara_filter";

// A macro and not a function, because FAIL() returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would go on calling libobs without a running
// instance. The do/while makes it one statement that takes a semicolon.
#define REQUIRE_OBS()                          \
    do {                                       \
        if (!ObsHarness::get().valid) {        \
            FAIL() << ObsHarness::get().error; \
        }                                      \
    } while (0)

// Bright squares moving over a dark gradient, opaque except for a band at the top (half
// transparent unless `bandAlpha` says otherwise), so that orientation, alpha and motion all
// show. Straight RGBA, rows top first.
std::vector<uint8_t> movingSquares(uint32_t width, uint32_t height, int frame,
                                   uint8_t bandAlpha = 128) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(20 + x * 40 / width);
            p[1] = uint8_t(15 + y * 50 / height);
            p[2] = 40;
            p[3] = y < height / 8 ? bandAlpha : 255;
            const int sx = int(x) - (10 + frame * 4), sy = int(y) - int(height / 2);
            if (sx >= 0 && sx < 14 && sy >= 0 && sy < 14) p[0] = p[1] = p[2] = 240;
            const int tx = int(x) - int(width / 2), ty = int(y) - (8 + frame * 2);
            if (tx >= 0 && tx < 10 && ty >= 0 && ty < 10) {
                p[0] = 250;
                p[1] = 200;
                p[2] = 60;
            }
        }
    return rgba;
}

int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // 256 is more than two bytes can differ by, so a size mismatch, such as an empty read-back
    // against a picture, fails a check for a small difference.
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// The largest difference of `filtered` from `reference`, apart for pixels whose alpha in the
// reference is whole (0 or 255) and those where it is partial. OBS hands its filters the
// picture premultiplied in 8 bits (in linear light): at partial alpha the straight colour comes
// back from it within about two levels.
struct Differences {
    int whole = 0, partial = 0;
};

Differences differences(const std::vector<uint8_t>& filtered,
                        const std::vector<uint8_t>& reference) {
    if (filtered.size() != reference.size()) return {256, 256};
    Differences d;
    for (size_t i = 0; i + 3 < reference.size(); i += 4) {
        int& most = reference[i + 3] == 0 || reference[i + 3] == 255 ? d.whole : d.partial;
        for (size_t c = 0; c < 4; ++c)
            most = std::max(most, std::abs(int(filtered[i + c]) - int(reference[i + c])));
    }
    return d;
}

// Returns the reference from creation, which the caller must give back through removeFilter; the
// parent holds one of its own once the filter is added. Null when libobs cannot create the filter,
// and then nothing is attached.
obs_source_t* addFilter(obs_source_t* parent, obs_data_t* settings = nullptr) {
    obs_source_t* filter = obs_source_create_private(kFilterId, "Kelvo Nexara", settings);
    if (filter) obs_source_filter_add(parent, filter);
    return filter;
}

// OBS destroys released sources on a thread of its own, and a source's destruction releases its
// filters, which queues their destruction behind it: wait until the queue has run dry.
void waitForDestruction() {
    // Four passes are more than the two links of that chain, a source and then its filters.
    for (int i = 0; i < 4; ++i) obs_wait_for_destroy_queue();
}

// Detaching drops the parent's reference and the release drops the one from addFilter, so the
// filter must not be used after this call. Its destruction may still be queued on return.
void removeFilter(obs_source_t* parent, obs_source_t* filter) {
    obs_source_filter_remove(parent, filter);
    obs_source_release(filter);
}

// ---------------------------------------------------------------------------------------------
// Registration, properties, settings

enum class Control { Slider, WholeSlider, List };

struct ExpectedParam {
    const char* name;
    const char* description;
    Control control;
    double min, max, defaultValue;  // lists: label count in max, default index
    const char* group;
};

const ExpectedParam kParams[] = {
    {"Blob_Source", "Blob Source", Control::List, 0, 3, 0, "Blobs"},
    {"Threshold", "Threshold", Control::Slider, 0.02, 0.98, 0.35, "Blobs"},
    {"Max_Blobs", "Max Blobs", Control::WholeSlider, 1, 16, 10, "Blobs"},
    {"Blob_Smooth", "Blob Smooth", Control::Slider, 0, 1, 0.5, "Blobs"},
    {"Link_Dist", "Link Dist", Control::Slider, 0, 1.5, 0.45, "Network"},
    {"Line", "Line", Control::Slider, 0.5, 6, 1.2, "Network"},
    {"Glow", "Glow", Control::Slider, 0, 2, 1, "Network"},
    {"Dim", "Dim", Control::Slider, 0, 1, 0.88, "Network"},
    {"Box", "Box", Control::Slider, 0.05, 1.5, 0.5, "Network"},
    {"Motion_Sens", "Motion Sens", Control::Slider, 0, 1, 0.6, "Motion"},
    {"Motion_Decay", "Motion Decay", Control::Slider, 0, 0.99, 0.92, "Motion"},
    {"Volume_3D", "Volume 3D", Control::Slider, 0, 1, 0, "Look"},
    {"Mix", "Mix", Control::Slider, 0, 1, 1, "Look"},
    {"Studio_3D", "Studio 3D", Control::Slider, 0, 1, 0, "Look"},
    {"Debris", "Debris", Control::Slider, 0, 1, 0.35, "Debris"},
    {"Collide", "Collide", Control::Slider, 0, 1, 1, "Debris"},
    {"Ground", "Ground", Control::Slider, 0, 1, 1, "Debris"},
    {"Material", "Material", Control::List, 0, 12, 0, "Debris"},
    {"Edge_Smooth", "Edge Smooth", Control::Slider, 0, 1, 0.8, "Subject"},
    {"Inertia", "Inertia", Control::Slider, 0, 2, 1, "Subject"},
    {"Scope", "Scope", Control::List, 0, 2, 0, "Subject"},
    {"Mask_Source", "Mask Source", Control::List, 0, 2, 0, "Subject"},
    {"Luma_Key", "Luma Key", Control::Slider, 0, 1, 0.12, "Subject"},
    {"Render_Scale", "Render Scale", Control::List, 0, 4, 0, "Output"},
};

TEST(ObsFilter, RegisteredAsAVideoFilter) {
    REQUIRE_OBS();
    EXPECT_STREQ(obs_source_get_display_name(kFilterId), "Kelvo Nexara");
    // Masks out the one bit in question, so the filter may carry further output flags without
    // failing here.
    EXPECT_EQ(obs_get_source_output_flags(kFilterId) & OBS_SOURCE_VIDEO,
              uint32_t(OBS_SOURCE_VIDEO));
    bool listed = false;
    const char* id = nullptr;
    // The call returns false once the index is past the last registered type, which ends the loop.
    for (size_t i = 0; obs_enum_filter_types(i, &id); ++i)
        listed = listed || std::string(id) == kFilterId;
    EXPECT_TRUE(listed);
    // Looks at the oldest line collected since the log was last cleared, so the module's own load
    // message must still be there. The tests that clear the log are declared after this one.
    const auto log = ObsHarness::get().filterLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("loaded"), std::string::npos) << log.front();
}

TEST(ObsFilter, PropertiesInTheEffectsOrderWithRangesDefaultsAndGroups) {
    REQUIRE_OBS();
    obs_properties_t* props = obs_get_source_properties(kFilterId);
    ASSERT_NE(props, nullptr);
    obs_data_t* defaults = obs_get_source_defaults(kFilterId);

    // Walk the top level: groups in order, their parameters inside.
    std::vector<std::pair<std::string, std::string>> seen;  // name, group
    for (obs_property_t* p = obs_properties_first(props); p; obs_property_next(&p)) {
        if (obs_property_get_type(p) == OBS_PROPERTY_GROUP) {
            const std::string group = obs_property_description(p);
            obs_properties_t* inner = obs_property_group_content(p);
            for (obs_property_t* q = obs_properties_first(inner); q; obs_property_next(&q))
                seen.emplace_back(obs_property_name(q), group);
        } else {
            seen.emplace_back(obs_property_name(p), "");
        }
    }
    ASSERT_EQ(seen.size(), std::size(kParams));
    for (size_t i = 0; i < std::size(kParams); ++i) {
        const ExpectedParam& e = kParams[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(seen[i].first, e.name);
        EXPECT_EQ(seen[i].second, e.group);
        obs_property_t* p = obs_properties_get(props, e.name);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(obs_property_description(p), e.description);
        if (e.control == Control::List) {
            ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_LIST);
            EXPECT_EQ(obs_property_list_format(p), OBS_COMBO_FORMAT_INT);
            ASSERT_EQ(obs_property_list_item_count(p), size_t(e.max));
            for (size_t k = 0; k < size_t(e.max); ++k)
                EXPECT_EQ(obs_property_list_item_int(p, k), (long long)k);
            EXPECT_EQ(obs_data_get_default_int(defaults, e.name), (long long)e.defaultValue);
        } else if (e.control == Control::WholeSlider) {
            // A count: whole steps, shown and stored as an integer.
            ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_INT);
            EXPECT_EQ(obs_property_int_type(p), OBS_NUMBER_SLIDER);
            EXPECT_EQ(obs_property_int_min(p), (int)e.min);
            EXPECT_EQ(obs_property_int_max(p), (int)e.max);
            EXPECT_EQ(obs_property_int_step(p), 1);
            EXPECT_EQ(obs_data_get_default_int(defaults, e.name), (long long)e.defaultValue);
        } else {
            ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_FLOAT);
            EXPECT_EQ(obs_property_float_type(p), OBS_NUMBER_SLIDER);
            EXPECT_NEAR(obs_property_float_min(p), e.min, 1e-6);
            EXPECT_NEAR(obs_property_float_max(p), e.max, 1e-6);
            EXPECT_NEAR(obs_data_get_default_double(defaults, e.name), e.defaultValue, 1e-6);
        }
    }
    // The option labels as the effect names them.
    obs_property_t* material = obs_properties_get(props, "Material");
    EXPECT_STREQ(obs_property_list_item_name(material, 1), "Auto");
    EXPECT_STREQ(obs_property_list_item_name(material, 11), "Digital");
    EXPECT_STREQ(obs_property_list_item_name(obs_properties_get(props, "Mask_Source"), 0),
                 "Alpha (KelvoAlpha)");
    EXPECT_STREQ(obs_property_list_item_name(obs_properties_get(props, "Render_Scale"), 2), "75%");
    obs_data_release(defaults);
    obs_properties_destroy(props);
}

TEST(ObsFilter, SettingsAreSavedAndLoadedByParameterName) {
    REQUIRE_OBS();
    obs_data_t* settings = obs_data_create();
    // Both values differ from the defaults in kParams (0.88 and 0), so a setting lost on the way
    // cannot pass for a kept one. Glow is left unset on purpose, for the check of a default below.
    obs_data_set_double(settings, "Dim", 0.25);
    obs_data_set_int(settings, "Material", 9);
    obs_source_t* filter = obs_source_create_private(kFilterId, "Kelvo Nexara", settings);
    obs_data_release(settings);
    ASSERT_NE(filter, nullptr);

    // Saved as a scene collection saves a filter: its settings under the parameter names.
    obs_data_t* saved = obs_save_source(filter);
    // obs_data_get_obj hands out a reference of its own, so it is released separately from saved.
    obs_data_t* savedSettings = obs_data_get_obj(saved, "settings");
    EXPECT_DOUBLE_EQ(obs_data_get_double(savedSettings, "Dim"), 0.25);
    EXPECT_EQ(obs_data_get_int(savedSettings, "Material"), 9);
    // A getter falls back to the default when no value was set, so this holds although the test
    // never set Glow.
    EXPECT_DOUBLE_EQ(obs_data_get_double(savedSettings, "Glow"), 1.0);  // the default
    std::string json = obs_data_get_json(savedSettings);
    EXPECT_NE(json.find("\"Dim\""), std::string::npos) << json;
    obs_data_release(savedSettings);
    // The first filter is given up before loading, so the second one has only the saved data to
    // take its settings from. That data is released last.
    obs_source_release(filter);

    // Loaded back into a new filter.
    obs_source_t* loaded = obs_load_private_source(saved);
    ASSERT_NE(loaded, nullptr);
    obs_data_t* loadedSettings = obs_source_get_settings(loaded);
    EXPECT_DOUBLE_EQ(obs_data_get_double(loadedSettings, "Dim"), 0.25);
    EXPECT_EQ(obs_data_get_int(loadedSettings, "Material"), 9);
    obs_data_release(loadedSettings);
    obs_source_release(loaded);
    obs_data_release(saved);
}

// A count is sent to the effect as a whole number, whatever a scene collection stored: an
// integer from the whole-step slider, or a double from an earlier version's slider. Other ranges
// keep their values.
TEST(ObsFilter, CountsAreSentAsWholeNumbers) {
    ParameterInfo maxBlobs, glow;
    maxBlobs.index = 2;
    maxBlobs.name = "Max_Blobs";
    maxBlobs.type = ffgl::kTypeStandard;
    maxBlobs.defaultValue = 10;
    maxBlobs.hasRange = true;
    maxBlobs.min = 1;
    maxBlobs.max = 16;
    glow = maxBlobs;
    glow.index = 6;
    glow.name = "Glow";
    glow.defaultValue = 1;
    glow.min = 0;
    glow.max = 2;
    const auto params = filterParams({maxBlobs, glow});
    ASSERT_EQ(params.size(), 2u);
    EXPECT_TRUE(params[0].count);
    EXPECT_FALSE(params[1].count);

    struct Case {
        const char* what;
        void (*store)(obs_data_t*);
        float maxBlobs, glow;
    };
    const Case cases[] = {
        {"defaults", [](obs_data_t*) {}, 10.0f, 1.0f},
        {"integers", [](obs_data_t* d) { obs_data_set_int(d, "Max_Blobs", 7); }, 7.0f, 1.0f},
        {"an earlier slider's doubles",
         [](obs_data_t* d) {
             obs_data_set_double(d, "Max_Blobs", 10.6);
             obs_data_set_double(d, "Glow", 1.37);
         },
         11.0f, 1.37f},
        {"just below a half", [](obs_data_t* d) { obs_data_set_double(d, "Max_Blobs", 10.4); },
         10.0f, 1.0f},
        {"beyond the range",
         [](obs_data_t* d) {
             obs_data_set_int(d, "Max_Blobs", 40);
             obs_data_set_double(d, "Glow", -3.0);
         },
         16.0f, 0.0f},
        {"below the range", [](obs_data_t* d) { obs_data_set_double(d, "Max_Blobs", 0.2); }, 1.0f,
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        obs_data_t* settings = obs_data_create();
        setDefaults(settings, params);
        c.store(settings);
        const std::vector<float> values = readValues(settings, params);
        obs_data_release(settings);
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0], c.maxBlobs);
        EXPECT_EQ(values[1], c.glow);
    }
}

// ---------------------------------------------------------------------------------------------
// Frames

TEST(ObsFilter, HarnessDrawsTheTestFramesAsGiven) {
    REQUIRE_OBS();
    const uint32_t w = 64, h = 40;
    obs_source_t* source = createFramesSource("frames", w, h);
    const auto picture = movingSquares(w, h, 3);
    setFrame(source, picture);
    // Opaque rows exactly; the half-transparent band straight as given.
    EXPECT_LE(maxDifference(renderSource(source, w, h), picture), 1);
    obs_source_release(source);
}

// The effect's frames of the same input at the same host times, rendered as kx_host renders:
// straight input premultiplied with rows bottom first, SET_TIME, PROCESS_OPENGL into a cleared
// output, read back and made straight with rows top first. A frame of another size than the one
// before it is preceded by RESIZE and drawn at its own size, as the filter follows its source.
struct FrameSize {
    uint32_t width, height;
};

std::vector<std::vector<uint8_t>> effectFrames(const std::vector<std::vector<uint8_t>>& inputs,
                                               const std::vector<double>& times,
                                               const std::vector<FrameSize>& sizes) {
    std::vector<std::vector<uint8_t>> out;
    EglContext context;
    if (!context.create(4, 1)) {
        ADD_FAILURE() << context.error();
        return out;
    }
    {
        FfglHost host;
        if (!host.load(effectModulePath()) || !host.getInfo() || !host.initialise()) {
            ADD_FAILURE() << "cannot drive " << effectModulePath() << ": " << host.error();
            return out;
        }
        HostFrame frame;
        uint32_t w = sizes.front().width, h = sizes.front().height;
        void* instance = nullptr;
        if (frame.create(w, h, w, h)) instance = host.instantiateGL(frame.outputViewport());
        if (!instance) {
            ADD_FAILURE() << "the reference instance did not start";
            frame.release();
            return out;
        }
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (sizes[i].width != w || sizes[i].height != h) {
                w = sizes[i].width;
                h = sizes[i].height;
                frame.release();
                if (!frame.create(w, h, w, h) || !host.resize(instance, frame.outputViewport())) {
                    ADD_FAILURE() << "the reference instance did not follow to " << w << "x" << h;
                    break;
                }
            }
            std::vector<uint8_t> pm(size_t(w) * h * 4);
            premultiplyFlipped(inputs[i].data(), pm.data(), w, h);
            frame.uploadInput(pm);
            host.setTime(instance, times[i]);
            frame.clearOutput();
            host.processFrame(instance, frame);
            const auto result = frame.readOutput();
            std::vector<uint8_t> straight(result.size());
            unpremultiplyFlipped(result.data(), straight.data(), w, h);
            out.push_back(std::move(straight));
        }
        host.deinstantiateGL(instance);
        frame.release();
        host.deinitialise();
    }
    // The reference's own display ends too, so that its driver threads stop with it.
    context.shutdown();
    return out;
}

std::vector<std::vector<uint8_t>> effectFrames(const std::vector<std::vector<uint8_t>>& inputs,
                                               const std::vector<double>& times, uint32_t w,
                                               uint32_t h) {
    return effectFrames(inputs, times, std::vector<FrameSize>(inputs.size(), FrameSize{w, h}));
}

// Frames through the filter on `source`, one a tick of OBS's clock: each picture given, drawn,
// and the host time the effect drew it at. `sizes` (when given) resizes the source before a frame.
struct FilteredRun {
    std::vector<std::vector<uint8_t>> inputs, filtered;
    std::vector<double> times;
    std::vector<FrameSize> sizes;
};

void runFrames(obs_source_t* source, obs_source_t* filter, const std::vector<FrameSize>& sizes,
               uint8_t bandAlpha, FilteredRun& run, bool still = false) {
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        if (i > 0 && (w != sizes[i - 1].width || h != sizes[i - 1].height))
            setFrameSize(source, w, h);
        run.inputs.push_back(movingSquares(w, h, still ? 0 : int(i), bandAlpha));
        setFrame(source, run.inputs.back());
        ASSERT_TRUE(waitForTick(filter)) << "OBS's clock stands still";
        run.filtered.push_back(renderSource(source, w, h));
        FrameClock c;
        ASSERT_TRUE(frameClock(filter, c));
        ASSERT_EQ(c.frames, static_cast<long long>(i) + 1) << "the effect did not draw frame " << i;
        run.times.push_back(c.seconds);
        run.sizes.push_back(sizes[i]);
    }
}

void expectSameFrames(const FilteredRun& run, const std::vector<std::vector<uint8_t>>& reference) {
    ASSERT_EQ(reference.size(), run.filtered.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i) + " at " + std::to_string(run.sizes[i].width) +
                     "x" + std::to_string(run.sizes[i].height));
        const Differences d = differences(run.filtered[i], reference[i]);
        EXPECT_LE(d.whole, 1);
        EXPECT_LE(d.partial, 2);
    }
}

TEST(ObsFilter, FramesEqualTheEffectsFramesAtTheSameTimes) {
    REQUIRE_OBS();
    const uint32_t w = 128, h = 72;
    obs_source_t* source = createFramesSource("moving", w, h);
    setFrame(source, movingSquares(w, h, 0));
    obs_source_t* filter = addFilter(source);
    ASSERT_NE(filter, nullptr);
    FilteredRun run;
    runFrames(source, filter, std::vector<FrameSize>(10, FrameSize{w, h}), 128, run);
    removeFilter(source, filter);
    obs_source_release(source);
    ASSERT_FALSE(HasFatalFailure());
    for (size_t i = 1; i < run.times.size(); ++i) EXPECT_GT(run.times[i], run.times[i - 1]);

    expectSameFrames(run, effectFrames(run.inputs, run.times, w, h));
    // The effect did change the picture (dimmed, with its marks).
    EXPECT_GT(maxDifference(run.filtered.back(), run.inputs.back()), 40);
}

// A source that changes one side only (a window capture made taller) resizes the effect as one
// that changes both.
TEST(ObsFilter, ASourceThatChangesOneSideResizesTheEffect) {
    REQUIRE_OBS();
    obs_source_t* source = createFramesSource("one side", 64, 36);
    setFrame(source, movingSquares(64, 36, 0));
    obs_source_t* filter = addFilter(source);
    const std::vector<FrameSize> sizes = {{64, 36}, {64, 36}, {64, 48}, {64, 48},
                                          {80, 48}, {80, 48}, {80, 48}};
    FilteredRun run;
    runFrames(source, filter, sizes, 128, run);
    removeFilter(source, filter);
    obs_source_release(source);
    ASSERT_FALSE(HasFatalFailure());

    expectSameFrames(run, effectFrames(run.inputs, run.times, run.sizes));
}

// ---------------------------------------------------------------------------------------------
// Every kind of source

struct KindCase {
    const char* name;
    SourceKind kind;
    // The band's alpha in the pictures compared with the effect's frames. A source drawing
    // premultiplied colour (as OBS's Image source) gives OBS's filters that colour at partial
    // alpha, not the straight picture it was made from: its half-transparent band is held by
    // the scene test below instead.
    uint8_t bandAlpha;
    // One picture for every frame: OBS shows an asynchronous source's frames by their times
    // against its own clock, so which of them a draw shows varies by a tick or two.
    bool still;
};

const KindCase kKinds[] = {
    {"CustomDrawn", SourceKind::CustomDraw, 128, false},
    {"PlainAsTheImageSource", SourceKind::Plain, 0, false},
    {"Asynchronous", SourceKind::Async, 128, true},
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class EverySourceKind : public ::testing::TestWithParam<KindCase> {};

INSTANTIATE_TEST_SUITE_P(ObsFilter, EverySourceKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_P(EverySourceKind, DrawsTheEffectsFramesWithNoErrorInOBSsLog) {
    REQUIRE_OBS();
    const KindCase& c = GetParam();
    const uint32_t w = 96, h = 54;
    obs_source_t* source = createSource(c.kind, "kind", w, h);
    setFrame(source, movingSquares(w, h, 0, c.bandAlpha));
    ASSERT_TRUE(waitUntilShown(source, w, h, movingSquares(w, h, 0, c.bandAlpha)));
    ObsHarness::get().clearErrorLog();
    obs_source_t* filter = addFilter(source);
    FilteredRun run;
    runFrames(source, filter, std::vector<FrameSize>(6, FrameSize{w, h}), c.bandAlpha, run,
              c.still);
    removeFilter(source, filter);
    obs_source_release(source);
    ASSERT_FALSE(HasFatalFailure());
    const auto errors = ObsHarness::get().errorLog();
    EXPECT_TRUE(errors.empty()) << errors.size() << " error lines, the first: " << errors.front();

    expectSameFrames(run, effectFrames(run.inputs, run.times, w, h));
}

// "Mix" 0 gives the effect's input back: in a scene the filtered source looks as it does without
// the filter, its half-transparent and transparent parts included, whichever way the source
// hands OBS its alpha.
TEST_P(EverySourceKind, AtMixZeroASceneShowsTheSourceAsWithoutTheFilter) {
    REQUIRE_OBS();
    const KindCase& c = GetParam();
    const uint32_t w = 64, h = 40;
    auto picture = movingSquares(w, h, 2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = w - 12; x < w; ++x) picture[(size_t(y) * w + x) * 4 + 3] = 0;
    obs_source_t* source = createSource(c.kind, "mix 0", w, h);
    setFrame(source, picture);
    ASSERT_TRUE(waitUntilShown(source, w, h, picture));
    const auto alone = renderInScene(source, w, h);

    obs_data_t* settings = obs_data_create();
    obs_data_set_double(settings, "Mix", 0.0);
    obs_source_t* filter = addFilter(source, settings);
    obs_data_release(settings);
    FrameClock clock;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitForTick(filter));
        const auto filtered = renderInScene(source, w, h);
        ASSERT_TRUE(frameClock(filter, clock));
        ASSERT_EQ(clock.frames, i + 1);
        // Within the rounding of OBS's 8-bit premultiplied pictures at partial alpha.
        EXPECT_LE(maxDifference(filtered, alone), 2) << "frame " << i;
    }
    removeFilter(source, filter);
    obs_source_release(source);
}

// OBS draws a source once for every view of it (preview and program, projectors, several
// scenes): the effect runs once per tick of OBS's clock and the later draws show its picture.
TEST(ObsFilter, DrawnTwiceInOneFrameOfOBSsTheEffectRunsOnce) {
    REQUIRE_OBS();
    const uint32_t w = 64, h = 36;
    obs_source_t* source = createFramesSource("views", w, h);
    setFrame(source, movingSquares(w, h, 0));
    obs_source_t* filter = addFilter(source);
    bool checked = false;
    // Both draws must fall within one tick, which lasts 250 ms at the harness's 4 ticks a second.
    // A slow machine can miss that, hence up to 20 attempts.
    for (int attempt = 0; attempt < 20 && !checked; ++attempt) {
        ASSERT_TRUE(waitForTick(filter));
        const auto first = renderSource(source, w, h);
        FrameClock a, b;
        ASSERT_TRUE(frameClock(filter, a));
        // A new picture goes in between the two draws. Within the same tick the second draw must
        // still return the pixels of the first.
        setFrame(source, movingSquares(w, h, 7));
        const auto second = renderSource(source, w, h);
        ASSERT_TRUE(frameClock(filter, b));
        // A tick after the first draw's effect frame: try again.
        if (a.clock != a.seconds || b.clock != a.clock) continue;
        // Reached only if the first draw's effect frame carries the time of the current tick and
        // the clock had not moved when read after the second draw. Only then must the frame count
        // stand still.
        EXPECT_EQ(b.frames, a.frames);
        EXPECT_EQ(maxDifference(first, second), 0);
        checked = true;
    }
    EXPECT_TRUE(checked) << "no two draws within one tick of OBS's clock";
    // The next tick runs the effect again, on the new picture.
    ASSERT_TRUE(waitForTick(filter));
    FrameClock before, after;
    // Read after the wait and before the draw, so that exactly one run of the effect lies between
    // the two readings.
    ASSERT_TRUE(frameClock(filter, before));
    renderSource(source, w, h);
    ASSERT_TRUE(frameClock(filter, after));
    EXPECT_EQ(after.frames, before.frames + 1);
    removeFilter(source, filter);
    obs_source_release(source);
}

TEST(ObsFilter, OBSsOwnDrawingAfterTheFilterIsUnchanged) {
    REQUIRE_OBS();
    const uint32_t w = 96, h = 54;
    obs_source_t* filtered = createFramesSource("filtered", w, h);
    obs_source_t* plain = createFramesSource("plain", w, h);
    setFrame(filtered, movingSquares(w, h, 1));
    auto picture = movingSquares(w, h, 5);
    // Sets each alpha byte to 255. Opaque and of the same size, the plain picture covers the
    // filtered one completely, so drawing both must give the same bytes as drawing the plain one
    // alone.
    for (size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;
    setFrame(plain, picture);
    // The expected picture is taken before this test attaches its filter.
    const auto alone = renderSource(plain, w, h);
    obs_source_t* filter = addFilter(filtered);
    // There is no wait for a tick, so a round may run the effect or show its stored picture. Both
    // kinds of draw must leave OBS's graphics state as they found it.
    for (int i = 0; i < 3; ++i) {
        const auto both = renderTwo(filtered, plain, w, h);
        EXPECT_EQ(maxDifference(both, alone), 0) << "after filtered frame " << i;
    }
    removeFilter(filtered, filter);
    obs_source_release(filtered);
    obs_source_release(plain);
}

// Sampler objects bound in OBS's context when the filter draws (OBS binds none itself; a source
// or another plug-in may) are bound again when it returns.
TEST(ObsFilter, SamplerBindingsAreGivenBack) {
    REQUIRE_OBS();
    const uint32_t w = 64, h = 36;
    obs_source_t* source = createFramesSource("samplers", w, h);
    setFrame(source, movingSquares(w, h, 0));
    obs_source_t* filter = addFilter(source);
    obs_source_t* probe = createSamplerProbe(kFilterId);
    obs_source_filter_add(source, probe);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitForTick(filter));
        renderSource(source, w, h);
    }
    FrameClock c;
    ASSERT_TRUE(frameClock(filter, c));
    EXPECT_EQ(c.frames, 3);
    const SamplerProbe seen = samplerProbeResult(probe);
    EXPECT_EQ(seen.draws, 3) << "the probe did not wrap the filter";
    EXPECT_EQ(seen.kept, seen.draws) << seen.found;
    removeFilter(source, probe);
    removeFilter(source, filter);
    obs_source_release(source);
}

// The effect's own lines (here: a blob output item it refuses) go to OBS's log with the module's
// prefix, each once, and none to standard error.
TEST(ObsFilter, TheEffectsLinesGoToOBSsLog) {
    REQUIRE_OBS();
    const uint32_t w = 64, h = 36;
    ::setenv("KELVO_NEXARA_BLOBS_OUT", "midi:udp://127.0.0.1:5000", 1);
    obs_source_t* source = createFramesSource("effect lines", w, h);
    setFrame(source, movingSquares(w, h, 0));
    ObsHarness::get().clearFilterLog();
    const std::string expected =
        "[kelvo-nexara] blobs out: item 'midi:udp://127.0.0.1:5000' ignored: unknown kind "
        "'midi' (tuio, osc, jsonl, csv, aftereffects or blender)";
    const auto said = [&] {
        int lines = 0;
        for (const auto& line : ObsHarness::get().filterLog())
            if (line.find("blobs out") != std::string::npos) ++lines;
        return lines;
    };
    testing::internal::CaptureStderr();
    obs_source_t* filter = addFilter(source);
    // The effect looks for the variable every 3 s, process-wide: an earlier test may have
    // looked just before it was set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said() == 0 && std::chrono::steady_clock::now() < deadline) {
        if (!waitForTick(filter)) break;
        renderSource(source, w, h);
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitForTick(filter));
        renderSource(source, w, h);
    }
    removeFilter(source, filter);
    obs_source_release(source);
    const std::string printed = testing::internal::GetCapturedStderr();
    ::unsetenv("KELVO_NEXARA_BLOBS_OUT");
    std::vector<std::string> lines;
    for (const auto& line : ObsHarness::get().filterLog())
        if (line.find("blobs out") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected);
    EXPECT_EQ(printed.find("\nKelvo Nexara:"), std::string::npos) << printed;
    EXPECT_NE(printed.rfind("Kelvo Nexara:", 0), 0u) << printed;
}

// In OBS itself the effect builds its programs across its first frames, which show the source as
// it is; then the effect draws, and OBS's log says so once.
TEST(ObsFilter, TheEffectStartsAcrossFramesShowingTheSourceUntilItDraws) {
    REQUIRE_OBS();
    setWaitForPrograms(false);
    const uint32_t w = 64, h = 36;
    obs_source_t* source = createFramesSource("live start", w, h);
    const auto picture = movingSquares(w, h, 2);
    setFrame(source, picture);
    ObsHarness::get().clearFilterLog();
    const auto started = [] {
        int lines = 0;
        for (const auto& line : ObsHarness::get().filterLog())
            if (line.find("its programs are built") != std::string::npos) ++lines;
        return lines;
    };
    obs_source_t* filter = addFilter(source);
    int passedThrough = 0;
    std::vector<uint8_t> drawn;
    for (int frame = 0; frame < 2000 && started() == 0; ++frame) {
        ASSERT_TRUE(waitForTick(filter));
        drawn = renderSource(source, w, h);
        if (started() == 0) {
            ++passedThrough;
            const Differences d = differences(drawn, picture);
            EXPECT_LE(d.whole, 1) << "frame " << frame;
            EXPECT_LE(d.partial, 2) << "frame " << frame;
        }
    }
    setWaitForPrograms(true);
    ASSERT_EQ(started(), 1);
    EXPECT_GE(passedThrough, 1);
    // The frame that said so is the effect's, and so is the next.
    EXPECT_GT(maxDifference(drawn, picture), 40);
    ASSERT_TRUE(waitForTick(filter));
    EXPECT_GT(maxDifference(renderSource(source, w, h), picture), 40);
    EXPECT_EQ(started(), 1);
    removeFilter(source, filter);
    obs_source_release(source);
}

TEST(ObsFilter, ResizedSourceResizesTheEffect) {
    REQUIRE_OBS();
    obs_source_t* small = createFramesSource("small", 64, 36);
    obs_source_t* large = createFramesSource("large", 80, 60);
    setFrame(small, movingSquares(64, 36, 2));
    setFrame(large, movingSquares(80, 60, 2));
    obs_source_t* filter = addFilter(small);
    const auto first = renderSource(small, 64, 36);
    // The same filter moved onto a source of another size.
    obs_source_filter_remove(small, filter);
    obs_source_filter_add(large, filter);
    const auto second = renderSource(large, 80, 60);
    FrameClock c;
    ASSERT_TRUE(frameClock(filter, c));
    // One effect frame for each size. The test does not wait for a tick between the draws, so a
    // new size has to run the effect even when the clock has not moved.
    EXPECT_EQ(c.frames, 2);
    EXPECT_GT(maxDifference(second, movingSquares(80, 60, 2)), 40);
    removeFilter(large, filter);
    obs_source_release(small);
    obs_source_release(large);
}

TEST(ObsFilter, APictureBeyondTheContextsLimitsPassesThroughWithOneLogLine) {
    REQUIRE_OBS();
    // The limit belongs to OBS's own context, which is current only between entering and leaving
    // graphics.
    obs_enter_graphics();
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    obs_leave_graphics();
    // Just past the limit in one direction: with a limit of 16384 this is 16400. Two rows keep it
    // small, and no picture is ever set, so the source reports this size without owning a texture.
    const uint32_t w = uint32_t(maxTexture) + 16, h = 2;
    obs_source_t* source = createFramesSource("wide", w, h);
    // Cleared before the filter is attached, so that the count below covers this filter's lines
    // alone.
    ObsHarness::get().clearFilterLog();
    obs_source_t* filter = addFilter(source);
    // The target is only 64 by 2, so the harness itself stays within the limits. Two draws are
    // needed to show that the message is not repeated.
    for (int i = 0; i < 2; ++i) renderSource(source, 64, 2);
    FrameClock c;
    ASSERT_TRUE(frameClock(filter, c));
    EXPECT_EQ(c.frames, 0);
    int lines = 0;
    for (const auto& line : ObsHarness::get().filterLog())
        if (line.find("GL_MAX_TEXTURE_SIZE") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1);
    removeFilter(source, filter);
    obs_source_release(source);
}

TEST(ObsFilter, RemovalLeavesNoGlObjectAndNoThread) {
    REQUIRE_OBS();
    const uint32_t w = 64, h = 36;
    obs_source_t* source = createFramesSource("leaks", w, h);
    setFrame(source, movingSquares(w, h, 0));
    // What earlier tests released is gone once the counts hold still; OBS's own objects for this
    // size exist after a frame.
    GlObjectCounts before, previous;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        // Keeps the last count, so the loop ends when two counts in a row agree or after 10 s.
        previous = before;
        waitForDestruction();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        renderSource(source, w, h);
        obs_enter_graphics();
        before = countGlObjects();
        obs_leave_graphics();
    } while (before != previous && std::chrono::steady_clock::now() < settle);
    // Taken after the counts have settled, so that threads of earlier tests have had time to end.
    const int threadsBefore = threadCount();

    // The second round starts the effect again after a removal, and something left behind by each
    // filter would add up.
    for (int round = 0; round < 2; ++round) {
        obs_source_t* filter = addFilter(source);
        for (int i = 0; i < 3; ++i) renderSource(source, w, h);
        // Disabled: drawn through; then enabled again.
        obs_source_set_enabled(filter, false);
        // A disabled filter must leave the picture exactly as it is, so no tolerance is given.
        EXPECT_EQ(maxDifference(renderSource(source, w, h), movingSquares(w, h, 0)), 0);
        obs_source_set_enabled(filter, true);
        renderSource(source, w, h);
        // A copy of the filter on another source (as "Copy filters" does), then removed.
        obs_source_t* other = createFramesSource("other", w, h);
        setFrame(other, movingSquares(w, h, 1));
        obs_source_copy_filters(other, source);
        EXPECT_EQ(obs_source_filter_count(other), size_t(1));
        renderSource(other, w, h);
        // The copied filter is never removed by hand. Releasing its source is what has to destroy
        // it, unlike the explicit removal below.
        obs_source_release(other);
        removeFilter(source, filter);
    }
    // OBS destroys released sources on its own threads, some only after a later frame of its
    // own: the counts are taken until they are back, for at most 10 s.
    GlObjectCounts after;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        waitForDestruction();
        renderSource(source, w, h);
        obs_enter_graphics();
        after = countGlObjects();
        obs_leave_graphics();
        if (after == before) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // If the deadline passes, the last counts are still in after, so the failure shows which
    // numbers differ.
    EXPECT_EQ(after, before);
    EXPECT_EQ(threadCount(), threadsBefore);
    obs_source_release(source);
}

TEST(ObsFilter, PassesThroughWithOneLogLineWhenTheEffectCannotStart) {
    REQUIRE_OBS();
    const char* forced = std::getenv("KX_OBS_EXPECT_PASS_THROUGH");
    // In an ordinary run the effect does start, so the test only makes sense when the environment
    // announces that it cannot.
    if (!forced) GTEST_SKIP() << "run by obs_filter_old_gl and obs_filter_effect_fails";
    const uint32_t w = 64, h = 36;
    obs_source_t* source = createFramesSource("old", w, h);
    const auto picture = movingSquares(w, h, 4);
    setFrame(source, picture);
    // A draw without the filter first, so that objects OBS creates on first use are already in the
    // count.
    renderSource(source, w, h);
    obs_enter_graphics();
    const GlObjectCounts before = countGlObjects();
    obs_leave_graphics();
    ObsHarness::get().clearFilterLog();
    obs_source_t* filter = addFilter(source);
    // Several frames, because a filter that tried and logged again on each draw would give more
    // than one line below.
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(maxDifference(renderSource(source, w, h), picture), 1) << "frame " << i;
    // A filter that only passes the picture through keeps no GL object.
    obs_enter_graphics();
    // Counted while the filter is still attached, so it cannot rely on its destruction to clean
    // up.
    EXPECT_EQ(countGlObjects(), before);
    obs_leave_graphics();
    const auto log = ObsHarness::get().filterLog();
    int passLines = 0;
    for (const auto& line : log)
        if (line.find("passes through") != std::string::npos) ++passLines;
    EXPECT_EQ(passLines, 1) << ObsHarness::get().glVersion;
    removeFilter(source, filter);
    obs_source_release(source);
}

}  // namespace
}  // namespace kx::test
