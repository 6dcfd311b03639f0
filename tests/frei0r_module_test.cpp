// The frei0r module kelvo_nexara.so loaded as a frei0r host loads it (dlopen, the f0r_* calls
// only): its parameters, frames of two sizes from two threads, refusals, and exit without
// clean-up. The frei0r layer over the stand-in failing effect: a frame that fails, an effect that
// fails to instantiate, and the GL thread's lifetime.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/host_session.h"
#include "ffgl_host/module_loader.h"
#include "frei0r/frei0r_api.h"
#include "frei0r/frei0r_filter.h"
#include "support/gl_fixture.h"
#include "support/loaded_plugin.h"

namespace kx::test {

namespace {

// The module's entry points, resolved by name as frei0r hosts do.
struct Frei0rModule {
    ModuleLoader loader;
    decltype(&f0r_init) init = nullptr;
    decltype(&f0r_deinit) deinit = nullptr;
    decltype(&f0r_get_plugin_info) pluginInfo = nullptr;
    decltype(&f0r_get_param_info) paramInfo = nullptr;
    decltype(&f0r_construct) construct = nullptr;
    decltype(&f0r_destruct) destruct = nullptr;
    decltype(&f0r_set_param_value) setParam = nullptr;
    decltype(&f0r_get_param_value) getParam = nullptr;
    decltype(&f0r_update) update = nullptr;
    decltype(&f0r_update2) update2 = nullptr;

    bool open() {
        if (loader.open(KX_FREI0R_MODULE) != ModuleLoader::Status::Loaded) return false;
        auto bind = [this](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(loader.symbol(name));
            return entry != nullptr;
        };
        return bind(init, "f0r_init") && bind(deinit, "f0r_deinit") &&
               bind(pluginInfo, "f0r_get_plugin_info") && bind(paramInfo, "f0r_get_param_info") &&
               bind(construct, "f0r_construct") && bind(destruct, "f0r_destruct") &&
               bind(setParam, "f0r_set_param_value") && bind(getParam, "f0r_get_param_value") &&
               bind(update, "f0r_update") && bind(update2, "f0r_update2");
    }
};

// Loaded once and kept loaded: the driver's allocations stay named for the sanitizer's checks.
Frei0rModule& module() {
    static Frei0rModule* m = [] {
        auto* opened = new Frei0rModule;
        if (!opened->open() || !opened->init()) {
            delete opened;
            return static_cast<Frei0rModule*>(nullptr);
        }
        return opened;
    }();
    return *m;
}

// What the code under test writes to standard error meanwhile.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        char name[] = "/tmp/kx_frei0r_stderr_XXXXXX";
        file_ = mkstemp(name);
        path_ = name;
        saved_ = dup(2);
        dup2(file_, 2);
    }
    ~StderrCapture() { end(); }
    std::string end() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            close(file_);
            saved_ = -1;
            std::ifstream in(path_);
            text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            std::remove(path_.c_str());
        }
        return text_;
    }

private:
    int file_ = -1, saved_ = -1;
    std::string path_, text_;
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

using Frame = std::vector<uint32_t>;

// Straight RGBA, rows top first: a dark gradient with a bright square that moves each frame and a
// half-transparent band, so that blobs, motion and alpha all take part.
Frame picture(uint32_t width, uint32_t height, int index) {
    Frame frame(size_t(width) * height);
    auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
    const uint32_t side = std::max<uint32_t>(4, height / 4);
    const uint32_t left = (uint32_t(index) * 5) % (width - side);
    const uint32_t top = height / 3;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = bytes + (size_t(y) * width + x) * 4;
            const bool square = x >= left && x < left + side && y >= top && y < top + side;
            p[0] = square ? 250 : uint8_t(20 + 40 * x / width);
            p[1] = square ? 240 : uint8_t(20 + 30 * y / height);
            p[2] = square ? 230 : 50;
            p[3] = y > height * 3 / 4 ? 128 : 255;
        }
    return frame;
}

// Frames through one new instance; times in milliseconds, as FFmpeg sends them. `setUp` sets
// the instance's parameters; by default blobs come from "Bright".
using TimeOf = std::function<double(int)>;
double millisecondsAt30(int frame) {
    return frame * 1000.0 / 30.0;
}

std::vector<Frame> render(uint32_t width, uint32_t height, int frames,
                          const std::function<void(f0r_instance_t)>& setUp = {},
                          const TimeOf& timeOf = millisecondsAt30, bool update2 = false) {
    Frei0rModule& m = module();
    std::vector<Frame> out;
    f0r_instance_t instance = m.construct(width, height);
    if (!instance) return out;
    if (setUp) {
        setUp(instance);
    } else {
        const char* source = "Bright";
        m.setParam(instance, &source, 0);
    }
    for (int i = 0; i < frames; ++i) {
        const Frame in = picture(width, height, i);
        Frame result(in.size(), 0xdeadbeef);
        if (update2)
            m.update2(instance, timeOf(i), in.data(), nullptr, nullptr, result.data());
        else
            m.update(instance, timeOf(i), in.data(), result.data());
        out.push_back(std::move(result));
    }
    m.destruct(instance);
    return out;
}

// The largest difference of one channel between two frames.
int largestDifference(const Frame& a, const Frame& b) {
    if (a.size() != b.size()) return 256;
    const auto* x = reinterpret_cast<const uint8_t*>(a.data());
    const auto* y = reinterpret_cast<const uint8_t*>(b.data());
    int largest = 0;
    for (size_t i = 0; i < a.size() * 4; ++i) largest = std::max(largest, std::abs(x[i] - y[i]));
    return largest;
}

// The "What it does" column of the README's parameter table for one parameter.
std::string readmeText(const std::string& displayName) {
    std::ifstream readme(KX_README);
    const std::string start = "| " + displayName + " | ";
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        const size_t at = line.find(" | ", 1);  // after the group
        if (at == std::string::npos || line.compare(at + 1, start.size(), start) != 0) continue;
        const size_t last = line.rfind(" | ", line.size() - 3);
        return line.substr(last + 3, line.size() - last - 5);
    }
    return {};
}

class Frei0rModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(&module() != nullptr) << "cannot load " KX_FREI0R_MODULE; }
};

// ---------------------------------------------------------------------------------------------
// The module as hosts list it

// The module beside the plug-in loaded as an FFGL host holds it, to compare their tables.
class Frei0rModuleBesidePlugin : public LoadedPluginTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(&module() != nullptr) << "cannot load " KX_FREI0R_MODULE;
        LoadedPluginTest::SetUp();
    }
};

TEST_F(Frei0rModuleBesidePlugin, ListsTheEffectsParametersAsALiveInstanceNamesThem) {
    Frei0rModule& m = module();
    f0r_plugin_info_t info{};
    m.pluginInfo(&info);
    EXPECT_STREQ(info.name, "Kelvo Nexara");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.major_version, 1);
    EXPECT_EQ(info.minor_version, 0);

    // The table as an FFGL host reads it from a live instance of the plug-in.
    void* ffglInstance = host.instantiateGL({0, 0, 64, 48});
    ASSERT_NE(ffglInstance, nullptr);
    const std::vector<ParameterInfo> table = host.describeParameters(ffglInstance);
    host.deinstantiateGL(ffglInstance);

    ASSERT_EQ(size_t(info.num_params), table.size());
    f0r_instance_t instance = m.construct(64, 48);
    ASSERT_NE(instance, nullptr);
    for (const ParameterInfo& row : table) {
        SCOPED_TRACE(row.name);
        f0r_param_info_t p{};
        m.paramInfo(&p, int(row.index));
        EXPECT_EQ(p.name, row.displayName);
        ASSERT_NE(p.explanation, nullptr);
        // It starts with what the README's table says the parameter does.
        const std::string does = readmeText(row.displayName);
        EXPECT_FALSE(does.empty());
        EXPECT_EQ(std::string(p.explanation).rfind(does + ". ", 0), 0u) << p.explanation;
        if (row.type == ffgl::kTypeOption) {
            ASSERT_EQ(p.type, F0R_PARAM_STRING);
            char* label = nullptr;
            m.getParam(instance, &label, int(row.index));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label,
                      row.labels.at(size_t(row.defaultValue)));  // defaults are the plug-in's
            for (const std::string& l : row.labels)
                EXPECT_NE(std::string(p.explanation).find(l), std::string::npos);
        } else {
            ASSERT_EQ(p.type, F0R_PARAM_DOUBLE);
            double value = -1;
            m.getParam(instance, &value, int(row.index));
            EXPECT_NEAR(row.min + value * (row.max - row.min), row.defaultValue, 1e-6);
        }
    }
    m.destruct(instance);
}

// Range values are 0 .. 1 over the parameter's range; options take a label in any case or an
// index; a refused value keeps the one in force and is said once however often it comes, and
// again only after a value has been taken in between (hosts animate values past a range).
TEST_F(Frei0rModuleTest, SetsParametersAndRefusesBadValuesOnce) {
    Frei0rModule& m = module();
    f0r_instance_t instance = m.construct(32, 24);
    ASSERT_NE(instance, nullptr);
    struct Case {
        int index;         // Blob_Source 0, Glow 6 (0 .. 2), Threshold 1 (0.02 .. 0.98)
        const char* text;  // null: a number
        double number;
        const char* expectText;
        double expectNumber;
        size_t said;  // lines on standard error
    };
    const Case cases[] = {
        {0, "bright", 0, "Bright", 0, 0},     {0, "Nope", 0, "Bright", 0, 1},
        {0, "2", 0, "Person", 0, 0},          {0, "3", 0, "Person", 0, 1},
        {0, "MOTION", 0, "Motion", 0, 0},     {0, "", 0, "Motion", 0, 1},
        {6, nullptr, 0.75, nullptr, 0.75, 0}, {6, nullptr, 1.5, nullptr, 0.75, 1},
        {6, nullptr, -0.1, nullptr, 0.75, 0}, {6, nullptr, 0.25, nullptr, 0.25, 0},
        {6, nullptr, NAN, nullptr, 0.25, 1},  {1, nullptr, 1.0, nullptr, 1.0, 0},
        {1, nullptr, 0.0, nullptr, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : std::to_string(c.number));
        StderrCapture capture;
        for (int repeat = 0; repeat < 3; ++repeat) {  // hosts set every value before each frame
            if (c.text) {
                const char* text = c.text;
                m.setParam(instance, &text, c.index);
            } else {
                double number = c.number;
                m.setParam(instance, &number, c.index);
            }
        }
        const std::string said = capture.end();
        EXPECT_EQ(count(said, "kelvo_nexara: "), c.said) << said;
        if (c.expectText) {
            char* label = nullptr;
            m.getParam(instance, &label, c.index);
            ASSERT_NE(label, nullptr);
            EXPECT_STREQ(label, c.expectText);
        } else {
            double number = -1;
            m.getParam(instance, &number, c.index);
            EXPECT_DOUBLE_EQ(number, c.expectNumber);
        }
    }
    // Unknown instances and indices are ignored, never followed.
    double number = 0.5;
    m.setParam(instance, &number, 24);
    m.setParam(instance, &number, -1);
    int notAnInstance = 0;
    m.setParam(&notAnInstance, &number, 6);
    m.destruct(instance);
}

// ---------------------------------------------------------------------------------------------
// Frames

TEST_F(Frei0rModuleTest, TwoSizesOnTwoThreadsGiveTheFramesEachGivesAlone) {
    constexpr int kFrames = 6;
    const std::vector<Frame> wideAlone = render(96, 64, kFrames);
    const std::vector<Frame> smallAlone = render(40, 56, kFrames);
    ASSERT_EQ(wideAlone.size(), size_t(kFrames));
    ASSERT_EQ(smallAlone.size(), size_t(kFrames));

    std::vector<Frame> wide, small;
    std::thread first([&] { wide = render(96, 64, kFrames); });
    std::thread second([&] { small = render(40, 56, kFrames); });
    first.join();
    second.join();
    ASSERT_EQ(wide.size(), size_t(kFrames));
    ASSERT_EQ(small.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(largestDifference(wide[size_t(i)], wideAlone[size_t(i)]), 1);
        EXPECT_LE(largestDifference(small[size_t(i)], smallAlone[size_t(i)]), 1);
    }
    // The effect ran: the picture is dimmed, not passed through.
    EXPECT_GT(largestDifference(wide.back(), picture(96, 64, kFrames - 1)), 16);
}

// Straight alpha in and out, rows top first: a frame whose effect is off ("Mix" 0, nothing
// dimmed) comes back as it went in, the half-transparent band and the top row included.
TEST_F(Frei0rModuleTest, AnEffectThatDoesNothingGivesTheInputBack) {
    Frei0rModule& m = module();
    f0r_instance_t instance = m.construct(48, 32);
    ASSERT_NE(instance, nullptr);
    double zero = 0.0;
    m.setParam(instance, &zero, 12);  // Mix
    const Frame in = picture(48, 32, 3);
    Frame out(in.size());
    m.update(instance, 0.0, in.data(), out.data());
    m.update(instance, 33.0, in.data(), out.data());
    m.destruct(instance);
    EXPECT_LE(largestDifference(out, in), 1);
}

// "Mix" 0 gives back the input as it stands while "Inertia" (at its default) would carry the
// effect after a moving square; "Mix" 0.5 lies halfway between the input and the effect at
// "Mix" 1 (where the picture is opaque, and within the rounding of both frames).
TEST_F(Frei0rModuleTest, MixBlendsWithTheInputWhereItStands) {
    constexpr uint32_t kWidth = 64, kHeight = 48;
    constexpr int kFrames = 10;
    const auto mixAt = [&](double mix) {
        return [mix](f0r_instance_t instance) {
            double value = mix;
            module().setParam(instance, &value, 12);  // Mix
            const char* source = "Bright";
            module().setParam(instance, &source, 0);
        };
    };
    const std::vector<Frame> none = render(kWidth, kHeight, kFrames, mixAt(0.0));
    const std::vector<Frame> half = render(kWidth, kHeight, kFrames, mixAt(0.5));
    const std::vector<Frame> full = render(kWidth, kHeight, kFrames, mixAt(1.0));
    ASSERT_EQ(none.size(), size_t(kFrames));
    ASSERT_EQ(half.size(), size_t(kFrames));
    ASSERT_EQ(full.size(), size_t(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Frame in = picture(kWidth, kHeight, f);
        EXPECT_LE(largestDifference(none[size_t(f)], in), 1);
        const auto* source = reinterpret_cast<const uint8_t*>(in.data());
        const auto* h = reinterpret_cast<const uint8_t*>(half[size_t(f)].data());
        const auto* e = reinterpret_cast<const uint8_t*>(full[size_t(f)].data());
        int largest = 0;
        for (size_t i = 0; i < in.size() * 4; i += 4) {
            if (source[i + 3] != 255) continue;
            for (int c = 0; c < 4; ++c) {
                const double expected = 0.5 * source[i + c] + 0.5 * e[i + c];
                largest = std::max(largest, int(std::ceil(std::abs(h[i + c] - expected))));
            }
        }
        EXPECT_LE(largest, 1);
    }
    // The effect moved things: at "Mix" 1 the picture is far from the input.
    EXPECT_GT(largestDifference(full.back(), picture(kWidth, kHeight, kFrames - 1)), 64);
}

// The effect gets the picture upright, rows bottom first, premultiplied: the module's frames
// are the plug-in's own frames driven directly with this test's conversions. "Studio 3D" lights
// the relief from one side, so a picture turned over on its way in or out comes back different.
TEST_F(Frei0rModuleTest, TheEffectSeesThePictureUpright) {
    constexpr uint32_t kWidth = 64, kHeight = 48;
    constexpr int kFrames = 8;
    const auto setUp = [](f0r_instance_t instance) {
        const char* source = "Bright";
        module().setParam(instance, &source, 0);
        double studio = 1.0;
        module().setParam(instance, &studio, 13);  // Studio 3D
    };
    const std::vector<Frame> viaModule = render(kWidth, kHeight, kFrames, setUp);
    ASSERT_EQ(viaModule.size(), size_t(kFrames));
    // The case is decisive: the effect run on the picture turned over (as it would be with no
    // row flip on either side), then turned back, gives other frames.
    {
        const auto turned = [&](const Frame& f) {
            Frame t(f.size());
            for (uint32_t y = 0; y < kHeight; ++y)
                std::copy_n(f.begin() + long(y * kWidth), kWidth,
                            t.begin() + long((kHeight - 1 - y) * kWidth));
            return t;
        };
        Frei0rModule& m = module();
        f0r_instance_t instance = m.construct(kWidth, kHeight);
        ASSERT_NE(instance, nullptr);
        setUp(instance);
        Frame out(size_t(kWidth) * kHeight);
        for (int f = 0; f < kFrames; ++f) {
            const Frame in = turned(picture(kWidth, kHeight, f));
            m.update(instance, millisecondsAt30(f), in.data(), out.data());
        }
        m.destruct(instance);
        EXPECT_GT(largestDifference(turned(out), viaModule.back()), 8);
    }

    ASSERT_TRUE(glContext().valid()) << glContext().error();
    ASSERT_TRUE(glContext().makeCurrent());
    PluginSession plugin;
    ASSERT_TRUE(plugin.load(KX_PLUGIN_PATH).ok());
    ASSERT_TRUE(plugin.readRecord().ok());
    ASSERT_TRUE(plugin.initialise().ok());
    HostFrame frame;
    ASSERT_TRUE(frame.create(kWidth, kHeight, kWidth, kHeight));
    PluginInstance effect(plugin);
    ASSERT_TRUE(effect.instantiate(frame.outputViewport()).ok());
    for (const auto& [name, value] :
         {std::pair<const char*, const char*>{"Blob_Source", "Bright"}, {"Studio_3D", "1"}}) {
        ResolvedParameter p;
        ASSERT_TRUE(plugin.resolve(name, value, p).ok()) << name;
        ASSERT_TRUE(effect.setParameter(p).ok()) << name;
    }
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Frame in = picture(kWidth, kHeight, f);
        const auto* straight = reinterpret_cast<const uint8_t*>(in.data());
        std::vector<uint8_t> upload(in.size() * 4);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint8_t* p = straight + (size_t(y) * kWidth + x) * 4;
                uint8_t* q = upload.data() + (size_t(kHeight - 1 - y) * kWidth + x) * 4;
                for (int c = 0; c < 3; ++c) q[c] = uint8_t(std::lround(p[c] * p[3] / 255.0));
                q[3] = p[3];
            }
        ASSERT_TRUE(frame.uploadInput(upload));
        FrameTime time;
        time.hostTime = f * 1000.0 / 30.0;
        ASSERT_TRUE(effect.renderFrame(frame, time).ok());
        const std::vector<uint8_t> result = frame.readOutput();
        const auto* got = reinterpret_cast<const uint8_t*>(viaModule[size_t(f)].data());
        int largest = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint8_t* p = got + (size_t(y) * kWidth + x) * 4;
                const uint8_t* q = result.data() + (size_t(kHeight - 1 - y) * kWidth + x) * 4;
                // The module's straight colour, premultiplied again, against the plug-in's.
                for (int c = 0; c < 3; ++c)
                    largest =
                        std::max(largest, std::abs(int(std::lround(p[c] * p[3] / 255.0)) - q[c]));
                largest = std::max(largest, std::abs(p[3] - q[3]));
            }
        EXPECT_LE(largest, 1);
    }
    effect.release();
    frame.release();
    plugin.release();
}

// Times that are no clock: FFmpeg 5.1's lost time (about -9.2e20 ms on every frame), and
// others that cannot be. The instance runs on its own clock at 30 frames a second, which gives
// the frames of a host that sends 30 frames a second, and says so once for the process.
TEST_F(Frei0rModuleTest, TimesThatAreNoClockRunOnAClockOfItsOwn) {
    constexpr uint32_t kWidth = 48, kHeight = 32;
    constexpr int kFrames = 6;
    const std::vector<Frame> clocked = render(kWidth, kHeight, kFrames);
    ASSERT_EQ(clocked.size(), size_t(kFrames));
    // The same frames at other times differ: the times count.
    const std::vector<Frame> slower =
        render(kWidth, kHeight, kFrames, {}, [](int f) { return f * 400.0; });
    ASSERT_EQ(slower.size(), size_t(kFrames));
    EXPECT_GT(largestDifference(slower.back(), clocked.back()), 8);

    struct Case {
        const char* name;
        TimeOf timeOf;
    };
    const Case cases[] = {
        {"FFmpeg 5.1's lost time", [](int) { return -9.223372036854776e20; }},
        {"not a number", [](int) { return std::nan(""); }},
        {"infinite after two good frames",
         [](int f) { return f < 2 ? millisecondsAt30(f) : HUGE_VAL; }},
    };
    StderrCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> own = render(kWidth, kHeight, kFrames, {}, c.timeOf);
        ASSERT_EQ(own.size(), size_t(kFrames));
        for (int f = 0; f < kFrames; ++f)
            EXPECT_LE(largestDifference(own[size_t(f)], clocked[size_t(f)]), 1) << f;
    }
    // One time on every frame is no clock either: from the third frame the instance's own
    // clock runs on from it.
    render(kWidth, kHeight, 4, {}, [](int) { return 5000.0; });
    const std::string said = capture.end();
    EXPECT_EQ(count(said, "kelvo_nexara: the host's frame times are no clock"), 1u) << said;
    EXPECT_NE(said.find("30 frames a second"), std::string::npos) << said;
    EXPECT_NE(said.find("pad=ceil(iw/64)*64:ih"), std::string::npos) << said;
    EXPECT_NE(said.find("kx_host render"), std::string::npos) << said;
}

// f0r_update2's times are frei0r's seconds (GStreamer): at half a frame a second they are the
// same frames as f0r_update's milliseconds (FFmpeg), not steps of 2 ms.
TEST_F(Frei0rModuleTest, SecondsThroughUpdate2AreSecondsAtAnyRate) {
    constexpr uint32_t kWidth = 48, kHeight = 32;
    constexpr int kFrames = 6;
    const auto seconds = [](int f) { return f * 2.0; };
    const auto milliseconds = [](int f) { return f * 2000.0; };
    const std::vector<Frame> viaUpdate2 = render(kWidth, kHeight, kFrames, {}, seconds, true);
    const std::vector<Frame> viaUpdate = render(kWidth, kHeight, kFrames, {}, milliseconds);
    const std::vector<Frame> asMilliseconds = render(kWidth, kHeight, kFrames, {}, seconds);
    ASSERT_EQ(viaUpdate2.size(), size_t(kFrames));
    ASSERT_EQ(viaUpdate.size(), size_t(kFrames));
    ASSERT_EQ(asMilliseconds.size(), size_t(kFrames));
    for (int f = 0; f < kFrames; ++f)
        EXPECT_LE(largestDifference(viaUpdate2[size_t(f)], viaUpdate[size_t(f)]), 1) << f;
    // Steps of 2 ms give other frames: the case tells the units apart.
    EXPECT_GT(largestDifference(asMilliseconds.back(), viaUpdate.back()), 8);
}

TEST_F(Frei0rModuleTest, RefusesASizeBeyondTheContextAndCarriesOn) {
    Frei0rModule& m = module();
    StderrCapture capture;
    EXPECT_EQ(m.construct(40000, 8), nullptr);
    EXPECT_EQ(m.construct(0, 8), nullptr);
    const std::string said = capture.end();
    EXPECT_NE(said.find("kelvo_nexara: cannot make an instance of 40000x8"), std::string::npos)
        << said;
    EXPECT_NE(said.find("GL_MAX_TEXTURE_SIZE"), std::string::npos) << said;
    EXPECT_EQ(render(32, 24, 2).size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Exit without clean-up. Hosts may exit, or unload the module, with instances alive and the GL
// thread running; neither may hang or crash. Each case runs in a child process of its own.

void runFramesAndLeave(bool unload) {
    Frei0rModule m;
    if (!m.open() || !m.init()) std::_Exit(3);
    f0r_instance_t instance = m.construct(64, 48);
    if (!instance) std::_Exit(4);
    const Frame in = picture(64, 48, 0);
    Frame out(in.size());
    m.update(instance, 0.0, in.data(), out.data());
    m.update(instance, 40.0, in.data(), out.data());
    if (unload) m.loader.close();
    std::exit(0);
}

TEST(Frei0rModuleExit, ExitWithInstancesAliveEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runFramesAndLeave(false), ::testing::ExitedWithCode(0), "");
}

TEST(Frei0rModuleExit, UnloadWithInstancesAliveEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runFramesAndLeave(true), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// No GL: run by its own CTest entry, with the EGL vendor lookup pointed at nothing.

TEST(Frei0rModuleWithoutGl, PassesFramesThroughAndSaysWhyOnce) {
    if (!std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES")) GTEST_SKIP() << "run with no EGL vendor";
    StderrCapture capture;
    std::vector<Frame> outs;
    for (int instanceNumber = 0; instanceNumber < 2; ++instanceNumber) {
        Frei0rModule& m = module();
        ASSERT_TRUE(&m != nullptr);
        f0r_instance_t instance = m.construct(40, 30);
        ASSERT_NE(instance, nullptr);
        for (int i = 0; i < 3; ++i) {
            const Frame in = picture(40, 30, i);
            Frame out(in.size(), 0);
            m.update(instance, i * 40.0, in.data(), out.data());
            EXPECT_EQ(out, in);
        }
        m.destruct(instance);
    }
    const std::string said = capture.end();
    EXPECT_EQ(count(said, "kelvo_nexara: no OpenGL 4.1 core context"), 1u) << said;
}

// ---------------------------------------------------------------------------------------------
// The frei0r layer over the stand-in effect, which fails frames or instantiation on request.

class Frei0rFailingEffect : public ::testing::Test {
protected:
    void SetUp() override {
        const HostStatus loaded = filter.plugin().load(KX_FAILING_PLUGIN_PATH);
        ASSERT_TRUE(loaded.ok()) << loaded.error;
        ASSERT_TRUE(filter.init());
        filter.setLinger(std::chrono::milliseconds(0));  // the GL thread ends with its last user
        ASSERT_EQ(counter.open(KX_FAILING_PLUGIN_PATH), ModuleLoader::Status::Loaded);
        builds = reinterpret_cast<int (*)()>(counter.symbol("kxTestBuilds"));
        liveInstances = reinterpret_cast<int (*)()>(counter.symbol("kxTestLiveInstances"));
        times = reinterpret_cast<int (*)(double*, int)>(counter.symbol("kxTestTimes"));
        clearTimes = reinterpret_cast<void (*)()>(counter.symbol("kxTestClearTimes"));
        ASSERT_TRUE(builds && liveInstances && times && clearTimes);
    }
    // The times SET_TIME gave the stand-in since the last clearTimes().
    std::vector<double> timesReceived() {
        std::vector<double> received(size_t(std::max(0, times(nullptr, 0))));
        times(received.data(), int(received.size()));
        return received;
    }
    // Frames through an instance; false when it could not be made.
    bool frames(f0r_instance_t instance, int count, uint32_t width = 16, uint32_t height = 8) {
        if (!instance) return false;
        for (int i = 0; i < count; ++i) {
            const Frame in = picture(width, height, i);
            Frame out(in.size(), 1);
            filter.update(instance, i * 40.0, in.data(), out.data());
        }
        return true;
    }
    // Waits up to 10 s for the GL thread to end.
    bool threadEnds() {
        for (int i = 0; i < 1000 && filter.glThreadRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !filter.glThreadRunning();
    }
    ModuleLoader counter;  // the stand-in once more, for its count of builds
    int (*builds)() = nullptr;
    int (*liveInstances)() = nullptr;
    int (*times)(double*, int) = nullptr;
    void (*clearTimes)() = nullptr;
    void TearDown() override {
        unsetenv("KX_TEST_FAIL_FRAME");
        unsetenv("KX_TEST_FAIL_INSTANTIATE");
    }
    Frei0rFilter filter{Frei0rIdentity{"failing_test", "", "", {}}};
};

TEST_F(Frei0rFailingEffect, AFailedFramePassesItsInputThroughAndIsSaidOnce) {
    f0r_instance_t instance = filter.construct(16, 8);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(filter.glThreadRunning());
    StderrCapture capture;
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        // The stand-in draws nothing: a frame that works comes back transparent black.
        setenv("KX_TEST_FAIL_FRAME", i == 2 || i == 4 ? std::to_string(i).c_str() : "0", 1);
        const Frame in = picture(16, 8, i);
        Frame out(in.size() + 1, 0xabcdef01);  // one pixel more, to catch a write past the frame
        filter.update(instance, i * 40.0, in.data(), out.data());
        EXPECT_EQ(out.back(), 0xabcdef01u);
        out.pop_back();
        EXPECT_EQ(out, i == 2 || i == 4 ? in : Frame(in.size(), 0));
    }
    const std::string said = capture.end();
    EXPECT_EQ(count(said, "failing_test: a frame at 16x8 failed"), 1u) << said;
    filter.destruct(instance);
    EXPECT_FALSE(filter.glThreadRunning());  // the context ends with the last instance
}

TEST_F(Frei0rFailingEffect, AnEffectThatFailsToInstantiatePassesFramesThrough) {
    setenv("KX_TEST_FAIL_INSTANTIATE", "1", 1);
    StderrCapture capture;
    for (int n = 0; n < 2; ++n) {
        f0r_instance_t instance = filter.construct(16, 8);
        ASSERT_NE(instance, nullptr);
        const Frame in = picture(16, 8, n);
        Frame out(in.size(), 0);
        filter.update(instance, 0.0, in.data(), out.data());  // builds, and fails to
        EXPECT_FALSE(filter.glThreadRunning());               // nothing left that needs the context
        EXPECT_EQ(out, in);
        filter.destruct(instance);
    }
    const std::string said = capture.end();
    EXPECT_EQ(count(said, "failing_test: the effect failed to instantiate at 16x8"), 1u) << said;
    // Once the effect instantiates again, frames run through it.
    unsetenv("KX_TEST_FAIL_INSTANTIATE");
    f0r_instance_t instance = filter.construct(16, 8);
    EXPECT_TRUE(filter.glThreadRunning());
    filter.destruct(instance);
}

// GStreamer makes two instances only to read the defaults, then the one that runs: only that
// one builds. The GL thread and the last effect instance stay a while after the last instance,
// so that the next one finds the programs built; then they end.
TEST_F(Frei0rFailingEffect, OnlyAnInstanceThatRendersBuildsAndTheNextOneFindsItBuilt) {
    filter.setLinger(std::chrono::milliseconds(400));
    const int before = builds();
    for (int n = 0; n < 2; ++n) filter.destruct(filter.construct(16, 8));
    EXPECT_EQ(builds(), before);

    f0r_instance_t running = filter.construct(16, 8);
    ASSERT_TRUE(frames(running, 3));
    EXPECT_EQ(builds(), before + 1);
    filter.destruct(running);
    EXPECT_TRUE(filter.glThreadRunning());  // lingering

    f0r_instance_t next = filter.construct(24, 8);  // another size: built on the same thread
    ASSERT_TRUE(frames(next, 2, 24, 8));
    EXPECT_EQ(builds(), before + 1);
    filter.destruct(next);

    EXPECT_TRUE(threadEnds());
    f0r_instance_t later = filter.construct(16, 8);
    ASSERT_TRUE(frames(later, 1));
    EXPECT_EQ(builds(), before + 2);
    filter.destruct(later);
    EXPECT_TRUE(threadEnds());
}

// The time each frame gives the effect: the host's own when it is a clock (milliseconds through
// f0r_update, seconds through f0r_update2); otherwise the instance's own clock at 30 frames a
// second, from the frame where the host's times are seen to be no clock: at once for times that
// cannot be, at the third frame for one time that stands, on from the last good time.
TEST_F(Frei0rFailingEffect, TheEffectIsGivenTheHostsClockOrItsOwnFromTheFrameItIsNeeded) {
    constexpr double kStep = 1000.0 / 30.0;
    struct Case {
        const char* what;
        std::vector<double> sent;
        Frei0rFilter::TimeUnit unit;
        std::vector<double> given;  // milliseconds, as SET_TIME carries them
    };
    const double lost = -9.223372036854776e20;  // FFmpeg 5.1's time for frames it pads
    const auto AsSent = Frei0rFilter::TimeUnit::AsSent;
    const Case cases[] = {
        {"milliseconds", {0, 40, 80, 120, 160}, AsSent, {0, 40, 80, 120, 160}},
        {"seconds through f0r_update2",
         {0, 0.5, 1, 1.5, 2},
         Frei0rFilter::TimeUnit::Seconds,
         {0, 500, 1000, 1500, 2000}},
        {"a clock that pauses after it has run", {0, 40, 40, 40, 80}, AsSent, {0, 40, 40, 40, 80}},
        {"one time on every frame",
         {5000, 5000, 5000, 5000, 5000},
         AsSent,
         {5000, 5000, 5000 + kStep, 5000 + 2 * kStep, 5000 + 3 * kStep}},
        {"0 on every frame", {0, 0, 0, 0, 0}, AsSent, {0, 0, kStep, 2 * kStep, 3 * kStep}},
        {"FFmpeg 5.1's lost time",
         {lost, lost, lost, lost, lost},
         AsSent,
         {0, kStep, 2 * kStep, 3 * kStep, 4 * kStep}},
        {"not a number after two good frames",
         {0, 40, std::nan(""), std::nan(""), 200},
         AsSent,
         {0, 40, 40 + kStep, 40 + 2 * kStep, 40 + 3 * kStep}},
    };
    StderrCapture capture;  // the one line about a clock that is none
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f0r_instance_t instance = filter.construct(16, 8);
        ASSERT_NE(instance, nullptr);
        clearTimes();
        const Frame in = picture(16, 8, 0);
        Frame out(in.size());
        for (double time : c.sent) filter.update(instance, time, in.data(), out.data(), c.unit);
        filter.destruct(instance);
        const std::vector<double> given = timesReceived();
        ASSERT_EQ(given.size(), c.given.size());
        for (size_t i = 0; i < given.size(); ++i)
            EXPECT_NEAR(given[i], c.given[i], 1e-9) << "frame " << i;
    }
    const std::string said = capture.end();
    EXPECT_EQ(count(said, "failing_test: the host's frame times are no clock"), 1u) << said;
}

// An effect instance holds graphics memory: the one that lingers after the last instance is
// given back as soon as the next instance has built (and taken over its programs), so that two
// are never held for one running filter; a second filter running beside it holds its own.
TEST_F(Frei0rFailingEffect, ALingeringEffectIsGivenBackWhenTheNextInstanceBuilds) {
    filter.setLinger(std::chrono::milliseconds(60000));
    const int before = liveInstances();
    f0r_instance_t first = filter.construct(16, 8);
    ASSERT_TRUE(frames(first, 2));
    EXPECT_EQ(liveInstances(), before + 1);
    filter.destruct(first);
    EXPECT_EQ(liveInstances(), before + 1) << "the last one lingers";

    f0r_instance_t next = filter.construct(16, 8);
    EXPECT_EQ(liveInstances(), before + 1) << "built at its first frame, not when made";
    ASSERT_TRUE(frames(next, 2));
    EXPECT_EQ(liveInstances(), before + 1) << "the lingering one is given back";

    f0r_instance_t second = filter.construct(24, 8);  // a second filter in the same graph
    ASSERT_TRUE(frames(second, 2, 24, 8));
    EXPECT_EQ(liveInstances(), before + 2);
    filter.destruct(second);  // not the last: nothing lingers
    EXPECT_EQ(liveInstances(), before + 1);
    filter.destruct(next);  // the last: it lingers
    EXPECT_EQ(liveInstances(), before + 1);
    filter.deinit();
    EXPECT_EQ(liveInstances(), before);
    ASSERT_TRUE(filter.init());
}

// Any order of calls, from any thread, while the GL thread lingers or ends: no crash, and every
// frame either through the effect (transparent black, from the stand-in) or passed through.
TEST_F(Frei0rFailingEffect, CallsInAnyOrderAndOnAnyThread) {
    const Frame in = picture(16, 8, 0);
    const Frame drawn(in.size(), 0);
    for (const int lingerMs : {0, 1, 30}) {
        SCOPED_TRACE(lingerMs);
        filter.setLinger(std::chrono::milliseconds(lingerMs));
        for (int round = 0; round < 10; ++round) {
            f0r_instance_t a = filter.construct(16, 8);
            f0r_instance_t b = filter.construct(16, 8);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            filter.destruct(a);  // never rendered
            Frame out(in.size(), 7);
            std::thread([&] { filter.update(b, 0.0, in.data(), out.data()); }).join();
            EXPECT_EQ(out, drawn);
            filter.update(b, 40.0, nullptr, out.data());    // no frame: ignored
            filter.update(a, 40.0, in.data(), out.data());  // gone: ignored
            std::thread([&] { filter.destruct(b); }).join();
            if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
        }
    }
    // Deinit while the GL thread lingers ends it; init brings the filter back.
    filter.setLinger(std::chrono::milliseconds(60000));
    f0r_instance_t last = filter.construct(16, 8);
    ASSERT_TRUE(frames(last, 1));
    filter.destruct(last);
    EXPECT_TRUE(filter.glThreadRunning());
    filter.deinit();
    EXPECT_FALSE(filter.glThreadRunning());
    ASSERT_TRUE(filter.init());
    f0r_instance_t again = filter.construct(16, 8);
    Frame out(in.size(), 7);
    filter.update(again, 0.0, in.data(), out.data());
    EXPECT_EQ(out, drawn);
    filter.destruct(again);
}

}  // namespace

}  // namespace kx::test
