// The frei0r module kelvo_nexara.so loaded as a frei0r host loads it (dlopen, the f0r_* calls
// only): its parameters, frames of two sizes from two threads, refusals, and exit without
// clean-up. The frei0r layer over the stand-in failing effect: a frame that fails, an effect that
// fails to instantiate, and the GL thread's lifetime.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ffgl_host/ffgl_host.h"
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
               bind(update, "f0r_update");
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

// Frames through one new instance; times in milliseconds, as FFmpeg sends them.
std::vector<Frame> render(uint32_t width, uint32_t height, int frames) {
    Frei0rModule& m = module();
    std::vector<Frame> out;
    f0r_instance_t instance = m.construct(width, height);
    if (!instance) return out;
    const char* source = "Bright";
    m.setParam(instance, &source, 0);
    for (int i = 0; i < frames; ++i) {
        const Frame in = picture(width, height, i);
        Frame result(in.size(), 0xdeadbeef);
        m.update(instance, i * 1000.0 / 30.0, in.data(), result.data());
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
    }
    void TearDown() override {
        unsetenv("KX_TEST_FAIL_FRAME");
        unsetenv("KX_TEST_FAIL_INSTANTIATE");
    }
    Frei0rFilter filter{Frei0rIdentity{"failing_test", "", ""}};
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
        EXPECT_FALSE(filter.glThreadRunning());  // nothing left that needs the context
        const Frame in = picture(16, 8, n);
        Frame out(in.size(), 0);
        filter.update(instance, 0.0, in.data(), out.data());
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

}  // namespace

}  // namespace kx::test
