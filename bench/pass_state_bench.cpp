// kx_bench_pass_state: what the frame's pass-state guard costs. Times the guard alone (made and
// dropped, as a frame does once) against a host that keeps GL's defaults and against one that
// leaves every piece of drawing state the guard covers set; then one frame of the effect through
// the module's plugMain at 640x360, on the same context in the same run, and prints the guard's
// share of a frame. It reports figures and never judges them.
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ffgl_host/egl_context.h"
#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/host_session.h"
#include "host/pass_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsPer(int iterations, Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
}

double guardMicroseconds(int iterations) {
    glFinish();
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        ffglex::ScopedPassState guard;
    }
    glFinish();
    return microsecondsPer(iterations, start);
}

GLuint untidySampler = 0;

void setUntidy(bool on) {
    auto set = [on](GLenum cap) { on ? glEnable(cap) : glDisable(cap); };
    for (GLenum cap :
         {GLenum(GL_BLEND), GLenum(GL_CULL_FACE), GLenum(GL_DEPTH_TEST), GLenum(GL_STENCIL_TEST),
          GLenum(GL_FRAMEBUFFER_SRGB), GLenum(GL_COLOR_LOGIC_OP), GLenum(GL_PRIMITIVE_RESTART),
          GLenum(GL_CLIP_DISTANCE0), GLenum(GL_SCISSOR_TEST)})
        set(cap);
    on ? glDisable(GL_DITHER) : glEnable(GL_DITHER);
    glBlendFunc(GL_ONE, on ? GL_ONE : GL_ZERO);
    glFrontFace(on ? GL_CW : GL_CCW);
    glDepthMask(on ? GL_FALSE : GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, on ? GL_FALSE : GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL);
    if (on && !untidySampler) glGenSamplers(1, &untidySampler);
    for (GLuint u = 0; u < 16; ++u) glBindSampler(u, on ? untidySampler : 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Every frame timed is the effect's: its programs are built in INSTANTIATE_GL.
    kx::askForProgramsBeforeFirstFrame();
    const std::string pluginPath = argc > 1 ? argv[1] : KX_PLUGIN_PATH;
    kx::EglContext context;
    if (!context.create(4, 1)) {
        std::fprintf(stderr, "kx_bench_pass_state: no OpenGL 4.1 context: %s\n",
                     context.error().c_str());
        return 1;
    }
    constexpr int kGuards = 20000;
    guardMicroseconds(1000);  // warm
    const double tidy = guardMicroseconds(kGuards);
    setUntidy(true);
    const double untidy = guardMicroseconds(kGuards);
    setUntidy(false);

    kx::FfglHost host;
    if (!host.load(pluginPath) || !host.getInfo() || !host.initialise()) {
        std::fprintf(stderr, "kx_bench_pass_state: '%s' did not load: %s\n", pluginPath.c_str(),
                     host.error().c_str());
        return 1;
    }
    kx::HostFrame frame;
    constexpr uint32_t kW = 640, kH = 360;
    if (!frame.create(kW, kH, kW, kH)) return 1;
    std::vector<uint8_t> picture(size_t{kW} * kH * 4);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t((i * 2654435761u) >> 24);
    for (size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;
    frame.uploadInput(picture);
    void* instance = host.instantiateGL(frame.outputViewport());
    if (!instance) return 1;
    constexpr int kWarm = 10, kFrames = 40;
    double hostTime = 1000.0;
    auto runFrames = [&](int count) {
        glFinish();
        const auto start = Clock::now();
        for (int f = 0; f < count; ++f, hostTime += 16.7) {
            host.setTime(instance, hostTime);
            host.processFrame(instance, frame);
        }
        glFinish();
        return microsecondsPer(count, start);
    };
    runFrames(kWarm);
    const double frameUs = runFrames(kFrames);
    host.deinstantiateGL(instance);
    frame.release();
    host.deinitialise();
    if (untidySampler) glDeleteSamplers(1, &untidySampler);

    std::printf("pass-state guard, made and dropped once (as once a frame), %d times:\n", kGuards);
    std::printf("  host at GL's defaults       %8.3f us\n", tidy);
    std::printf("  host with every piece set   %8.3f us  (%.2f x the tidy host's)\n", untidy,
                untidy / tidy);
    std::printf("one frame of the effect at %ux%u, default parameters: %.1f us\n", kW, kH, frameUs);
    std::printf("guard / frame: %.2e (tidy host), %.2e (untidy host)\n", tidy / frameUs,
                untidy / frameUs);
    return 0;
}
