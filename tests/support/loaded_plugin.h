// The built module as a host holds it between instances: loaded through the host session with
// its record read and INITIALISE_V2 sent, on the shared GL context, and DEINITIALISE at the end.
// No log callback is handed over, so tests of it start from none.
#pragma once

#include <gtest/gtest.h>

#include "ffgl_host/host_session.h"
#include "support/gl_fixture.h"

namespace kx::test {

class LoadedPluginTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        const HostStatus loaded = plugin.load(KX_PLUGIN_PATH, false);
        ASSERT_TRUE(loaded.ok()) << loaded.error;
        const HostStatus record = plugin.readRecord();
        ASSERT_TRUE(record.ok()) << record.error;
        ASSERT_TRUE(plugin.initialise().ok());
    }
    void TearDown() override {
        glContext().makeCurrent();
        if (plugin.initialised()) {
            EXPECT_TRUE(plugin.deinitialise());
        }
        plugin.release();
    }

    PluginSession plugin;
    FfglHost& host = plugin.host();
};

}  // namespace kx::test
