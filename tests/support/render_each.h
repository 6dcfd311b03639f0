// One frame through several instances on one TestHost, for tests that hold instances of
// different settings to the same picture.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "gl_test_host.h"

namespace kx::test {

// Renders the host's input through each instance in turn at the host time `time`, each frame
// finished before its output is read (so that a blob read-back is also ready for the instance's
// next frame), and returns their outputs in order. A frame that fails is a test failure and ends
// the list there: the caller checks the count.
inline std::vector<std::vector<float>> renderEach(TestHost& host,
                                                  std::initializer_list<CFFGLPlugin*> instances,
                                                  double time) {
    std::vector<std::vector<float>> out;
    for (CFFGLPlugin* instance : instances) {
        instance->SetTime(time);
        const ffgl::FFResult result = host.frame(*instance);
        if (result != ffgl::kSuccess) {
            ADD_FAILURE() << "instance " << out.size() << "'s frame returned " << result;
            break;
        }
        glFinish();
        out.push_back(host.pixels());
    }
    return out;
}

}  // namespace kx::test
