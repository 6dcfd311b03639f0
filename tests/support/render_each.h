// One frame through several instances on one TestHost, for tests that hold instances of
// different settings to the same picture.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "gl_test_host.h"

namespace kx::test {

// Starts each instance as a host does, at width x height: the defaults, then `values` (parameter
// index, value) in order, then InitGL. False, with a test failure naming the instance, when an
// InitGL fails.
template <class Param>
bool initEach(std::initializer_list<CFFGLPlugin*> instances,
              const std::vector<std::pair<Param, float>>& values, int width, int height) {
    int k = 0;
    for (CFFGLPlugin* instance : instances) {
        instance->ApplyDefaults();
        for (const auto& [param, value] : values)
            instance->SetFloatParameter(static_cast<uint32_t>(param), value);
        const ffgl::FFResult result =
            instance->InitGL({0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)});
        if (result != ffgl::kSuccess) {
            ADD_FAILURE() << "instance " << k << "'s InitGL returned " << result;
            return false;
        }
        ++k;
    }
    return true;
}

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
