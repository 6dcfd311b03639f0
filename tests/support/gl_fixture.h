// One headless OpenGL 4.1 core context (EGL surfaceless; WGL on Windows) shared by every GL test
// of a test binary.
#pragma once

#include <gtest/gtest.h>

#include "ffgl_host/headless_context.h"

namespace kx::test {

// The shared context, created on first use and current on the calling thread.
HeadlessContext& glContext();

class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(glContext().valid()) << glContext().error();
        ASSERT_TRUE(glContext().makeCurrent());
    }
};

}  // namespace kx::test
