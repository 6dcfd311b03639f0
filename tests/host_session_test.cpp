// The host session as the tools drive a plug-in through it: the call sequence a host makes, in
// its order, release included; the record checks and the messages that name a refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffgl_host/host_session.h"
#include "support/gl_fixture.h"

namespace {

constexpr const char* kPluginPath = KX_PLUGIN_PATH;

class HostSessionTest : public kx::test::GlTest {
protected:
    // Every call the session makes, by name, from here on.
    void record(kx::PluginSession& plugin) {
        plugin.host().setCallHook([this](kx::FfglHost::CallPhase phase, uint32_t code) {
            if (phase == kx::FfglHost::CallPhase::Before) calls.push_back(kx::functionCodeName(code));
        });
    }
    // The calls, with repeats of one call in a row counted once.
    std::vector<std::string> sequence() const {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (out.empty() || out.back() != call) out.push_back(call);
        return out;
    }
    std::vector<std::string> calls;
};

TEST_F(HostSessionTest, ARenderCallsInTheHostsOrderAndReleasesInReverse) {
    kx::PluginSession plugin;
    ASSERT_TRUE(plugin.load(kPluginPath).ok());
    record(plugin);
    ASSERT_TRUE(plugin.readRecord().ok());
    ASSERT_TRUE(plugin.requireEffect().ok());
    ASSERT_TRUE(plugin.initialise().ok());
    kx::ResolvedParameter scale;
    ASSERT_TRUE(plugin.resolve("Render_Scale", "50%", scale).ok());
    const kx::HostStatus unknown = plugin.resolve("No_Such", "1", scale);
    EXPECT_TRUE(unknown.badArgument);
    EXPECT_NE(unknown.error.find("unknown parameter 'No_Such'"), std::string::npos);

    kx::HostFrame frame;
    ASSERT_TRUE(frame.create(32, 18, 32, 18));
    kx::PluginInstance instance(plugin);
    ASSERT_TRUE(instance.instantiate(frame.outputViewport()).ok());
    ASSERT_TRUE(instance.setParameter(scale).ok());
    ASSERT_TRUE(frame.uploadInput(std::vector<uint8_t>(32 * 18 * 4, 200)));
    kx::FrameTime time;
    time.hostTime = 40.0;
    time.beat = true;
    time.bpm = 120.0f;
    EXPECT_TRUE(instance.renderFrame(frame, time).ok());
    EXPECT_TRUE(instance.resize({0, 0, 16, 9}));
    EXPECT_TRUE(instance.release());
    // Nothing is sent for an instance that is gone.
    const size_t callsBefore = calls.size();
    EXPECT_FALSE(instance.resize({0, 0, 16, 9}));
    EXPECT_EQ(calls.size(), callsBefore);
    frame.release();
    plugin.release();
    EXPECT_FALSE(plugin.host().loaded());

    const std::vector<std::string> seen = sequence();
    // The record, INITIALISE_V2, then what the plug-in offers; the instance, its frame and a
    // resize; the instance released before the library.
    auto at = [&](const std::string& call) {
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == call) return int(i);
        return -1;
    };
    EXPECT_EQ(at("GET_INFO"), 0);
    EXPECT_LT(at("GET_INFO"), at("INITIALISE_V2"));
    EXPECT_LT(at("INITIALISE_V2"), at("INSTANTIATE_GL"));
    EXPECT_LT(at("INSTANTIATE_GL"), at("SET_PARAMETER"));
    EXPECT_LT(at("SET_PARAMETER"), at("SET_TIME"));
    EXPECT_LT(at("SET_TIME"), at("SET_BEATINFO"));
    EXPECT_LT(at("SET_BEATINFO"), at("PROCESS_OPENGL"));
    EXPECT_LT(at("PROCESS_OPENGL"), at("RESIZE"));
    EXPECT_LT(at("RESIZE"), at("DEINSTANTIATE_GL"));
    EXPECT_EQ(seen.back(), "DEINITIALISE");
    EXPECT_EQ(at("DEINITIALISE"), int(seen.size()) - 1);
}

TEST_F(HostSessionTest, AFailedLoadOrAMissingRecordSaysSo) {
    kx::PluginSession plugin;
    const kx::HostStatus missing = plugin.load("/no/such/plugin.so");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.badArgument);
    EXPECT_NE(missing.error.find("/no/such/plugin.so"), std::string::npos) << missing.error;

    // A plugMain that answers nothing: no record, and nothing to release.
    plugin.attach(
        [](uint32_t, ffgl::FFMixed, void*) {
            ffgl::FFMixed failed{};
            failed.UIntValue = ffgl::kFail;
            return failed;
        },
        "silent");
    const kx::HostStatus record = plugin.readRecord();
    EXPECT_EQ(record.error, "'silent': GET_INFO failed");
    EXPECT_FALSE(plugin.requireEffect().ok());
    plugin.release();
}

}  // namespace
