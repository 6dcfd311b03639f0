// A headless OpenGL 4.1 core context made with EGL, for the tools, the frei0r module, the tests
// and the benchmarks: on the surfaceless platform where the driver offers it (Mesa, with or
// without a GPU), else on the first EGL device. There is no window: everything renders into
// framebuffer objects.
#pragma once

#include <string>

namespace kx {

// Where the display comes from: Any tries surfaceless first, then the devices.
enum class EglPlatform { Any, Surfaceless, Device };

// For tests: the surfaceless platform taken as missing (as under drivers without it) by every
// later create(), so that Any has to find a device display; false gives it back.
void hideSurfacelessPlatform(bool hidden);

class EglContext {
public:
    EglContext() = default;
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Creates the context (sharing nothing) and makes it current on this thread. Loads the GL
    // entry points through GLEW. On failure returns false and error() says why.
    bool create(int major = 4, int minor = 1, EglPlatform platform = EglPlatform::Any);
    // The same, on the display of `share` and sharing its objects (textures, buffers, programs;
    // never framebuffers or vertex arrays), as a host with several output windows makes them.
    bool createSharing(const EglContext& share, int major = 4, int minor = 1);
    bool makeCurrent();
    void releaseCurrent();
    void destroy();
    // Destroys the context and ends this process's use of EGL: the display is terminated and the
    // calling thread's EGL state released, so the driver stops its worker threads. For the end of
    // a program, after every other context is gone.
    void shutdown();
    // Destroys the context and releases the calling thread's EGL state, leaving the display
    // initialised: other code in the process (a host that loaded this code) may use the same
    // display. For a thread of its own that ends.
    void endThread();

    bool valid() const { return context_ != nullptr; }
    void* handle() const { return context_; }
    const std::string& error() const { return error_; }

private:
    bool createOn(void* display, void* shareContext, int major, int minor);

    void* display_ = nullptr;
    void* context_ = nullptr;
    std::string error_;
};

}  // namespace kx
