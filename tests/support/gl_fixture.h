// One headless OpenGL 4.1 core context (EGL surfaceless; WGL on Windows) shared by every GL test
// of a test binary.
#pragma once

#include <gtest/gtest.h>

#include "ffgl_host/headless_context.h"

namespace kx::test {

// The shared context, created on first use and current on the calling thread.
HeadlessContext& glContext();

// Whether INSTANTIATE_GL builds every program before it returns (the tests' default, as for the
// offline tools) or the plug-in builds them across the first frames, as for a live host.
void setWaitForPrograms(bool wait);

// A live host's start for the life of the guard.
class ScopedLiveStart {
public:
    ScopedLiveStart() { setWaitForPrograms(false); }
    ~ScopedLiveStart() { setWaitForPrograms(true); }
    ScopedLiveStart(const ScopedLiveStart&) = delete;
    ScopedLiveStart& operator=(const ScopedLiveStart&) = delete;
};

class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(glContext().valid()) << glContext().error();
        ASSERT_TRUE(glContext().makeCurrent());
    }
};

}  // namespace kx::test
