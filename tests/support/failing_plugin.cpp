// A stand-in FFGL 2 effect for the render tool's tests: it answers a host's calls as an effect
// with no parameters and draws nothing, and when KX_TEST_FAIL_FRAME names a frame (1 = the first
// PROCESS_OPENGL of an instance) it logs a line through the host's log callback and fails that
// frame, as a plug-in that loses its GPU would. With KX_TEST_FAIL_INSTANTIATE set it fails
// INSTANTIATE_GL; with KX_TEST_FAIL_INITIALISE, KX_TEST_FAIL_TIME or KX_TEST_FAIL_BEAT set it
// logs a line and fails INITIALISE_V2, SET_TIME or SET_BEATINFO.
//
// It counts builds as a real effect makes them (kxTestBuilds): the first instance on a GL thread
// builds the programs, which later instances on that thread share while one of them lives. It
// counts the instances alive (kxTestLiveInstances), whose graphics memory a real effect holds,
// and keeps the times SET_TIME gave it, in order (kxTestTimes, emptied by kxTestClearTimes).
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffgl/ffgl_abi.h"

#if defined(_WIN32)
#define KX_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define KX_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

FFGLLogCallback logCallback = nullptr;

struct Instance {
    int frames = 0;
    std::thread::id thread = std::this_thread::get_id();
};

std::mutex buildsMutex;  // and the counts and times below
std::map<std::thread::id, int> liveOnThread;
int builds = 0;
int live = 0;
std::vector<double> times;

ffgl::PluginInfoStruct info() {
    ffgl::PluginInfoStruct record{};
    record.APIMajorVersion = 2;
    record.APIMinorVersion = 1;
    std::memcpy(record.PluginUniqueID, "KXTF", 4);
    std::memcpy(record.PluginName, "Failing Test", 12);
    record.PluginType = ffgl::kEffect;
    return record;
}

ffgl::FFMixed result(uint32_t value) {
    ffgl::FFMixed r{};
    r.UIntValue = value;
    return r;
}

// Success, or when the variable is set a logged line and failure.
ffgl::FFMixed unlessAsked(const char* variable, const char* call) {
    if (!std::getenv(variable)) return result(ffgl::kSuccess);
    std::string line = std::string("refused ") + call;
    if (logCallback) logCallback(line.data());
    return result(ffgl::kFail);
}

}  // namespace

KX_TEST_EXPORT int kxTestBuilds() {
    std::lock_guard<std::mutex> lock(buildsMutex);
    return builds;
}

KX_TEST_EXPORT int kxTestLiveInstances() {
    std::lock_guard<std::mutex> lock(buildsMutex);
    return live;
}

// Copies up to `capacity` of the times received; returns how many there are.
KX_TEST_EXPORT int kxTestTimes(double* out, int capacity) {
    std::lock_guard<std::mutex> lock(buildsMutex);
    for (size_t i = 0; i < times.size() && int(i) < capacity; ++i) out[i] = times[i];
    return int(times.size());
}

KX_TEST_EXPORT void kxTestClearTimes() {
    std::lock_guard<std::mutex> lock(buildsMutex);
    times.clear();
}

KX_TEST_EXPORT void FFGL_CALL SetLogCallback(FFGLLogCallback callback) {
    logCallback = callback;
}

KX_TEST_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t code, ffgl::FFMixed input,
                                                void* instance) {
    static ffgl::PluginInfoStruct record = info();
    switch (code) {
        case ffgl::kGetInfo: {
            ffgl::FFMixed r{};
            r.PointerValue = &record;
            return r;
        }
        case ffgl::kInitialiseV2:
            return unlessAsked("KX_TEST_FAIL_INITIALISE", "INITIALISE_V2");
        case ffgl::kSetTime:
            if (input.PointerValue) {
                std::lock_guard<std::mutex> lock(buildsMutex);
                times.push_back(*static_cast<const double*>(input.PointerValue));
            }
            return unlessAsked("KX_TEST_FAIL_TIME", "SET_TIME");
        case ffgl::kSetBeatInfo:
            return unlessAsked("KX_TEST_FAIL_BEAT", "SET_BEATINFO");
        case ffgl::kDeinitialise:
        case ffgl::kResize:
            return result(ffgl::kSuccess);
        case ffgl::kGetNumParameters:
            return result(0);
        case ffgl::kGetPluginCaps:
            switch (input.UIntValue) {
                case ffgl::kCapSetTime:
                    return result(1);
                case ffgl::kCapMinInputFrames:
                case ffgl::kCapMaxInputFrames:
                    return result(1);
                default:
                    return result(0);
            }
        case ffgl::kInstantiateGL: {
            ffgl::FFMixed r{};
            if (std::getenv("KX_TEST_FAIL_INSTANTIATE")) {
                r.PointerValue = ffgl::failPointer();
                return r;
            }
            auto* made = new Instance;
            {
                std::lock_guard<std::mutex> lock(buildsMutex);
                if (liveOnThread[made->thread]++ == 0) ++builds;
                ++live;
            }
            r.PointerValue = made;
            return r;
        }
        case ffgl::kDeinstantiateGL: {
            auto* self = static_cast<Instance*>(instance);
            if (self) {
                std::lock_guard<std::mutex> lock(buildsMutex);
                --liveOnThread[self->thread];
                --live;
            }
            delete self;
            return result(ffgl::kSuccess);
        }
        case ffgl::kProcessOpenGL: {
            auto* self = static_cast<Instance*>(instance);
            if (!self) return result(ffgl::kFail);
            ++self->frames;
            const char* failAt = std::getenv("KX_TEST_FAIL_FRAME");
            if (failAt && std::atoi(failAt) == self->frames) {
                std::string line = "lost the GPU at frame " + std::to_string(self->frames);
                if (logCallback) logCallback(line.data());
                return result(ffgl::kFail);
            }
            return result(ffgl::kSuccess);
        }
        default:
            return result(ffgl::kFail);
    }
}
