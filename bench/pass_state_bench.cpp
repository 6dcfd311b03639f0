// kx_bench_pass_state: what the frame's guards cost. Times the pass-state guard alone (made and
// dropped, as a frame does once) against a host that keeps GL's defaults and against one that
// leaves every piece of drawing state the guard covers set (a transform feedback capturing
// among them); the check every call makes of its context (the instance's mark); then one frame
// of the effect through the module's plugMain at 640x360, on the same context in the same run,
// and prints the guards' share of a frame. It reports figures and never judges them.
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ffgl_host/egl_context.h"
#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/host_session.h"
#include "host/context_key.h"
#include "host/context_mark.h"
#include "host/gl_call.h"
#include "host/pass_state.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock is read on entry, so callers must call glFinish first or GL work still queued is left
// out of the mean.
double microsecondsPer(int iterations, Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
}

// The first glFinish keeps earlier GL work out of the measurement, and the second brings the
// guards' own work into it.
double guardMicroseconds(int iterations) {
    glFinish();
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        // The guard lives for one turn of the loop, so every turn pays for both its construction
        // and its destruction.
        ffglex::ScopedPassState guard;
    }
    glFinish();
    return microsecondsPer(iterations, start);
}

// The check a plug-in call makes of its context: the call's scope and the mark asked of GL.
double contextCheckMicroseconds(int iterations, const kx::ContextMark& mark) {
    glFinish();
    int reached = 0;
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        const kx::ScopedGlCall call(kx::currentGlContext(), kx::ContextReach::Own, nullptr);
        reached += mark.reachable() ? 1 : 0;
    }
    glFinish();
    const double us = microsecondsPer(iterations, start);
    if (reached != iterations) std::fprintf(stderr, "kx_bench_pass_state: the mark was not seen\n");
    return us;
}

// Made by the first setUntidy(true) and kept for reuse; main deletes it while the context is still
// there.
GLuint untidySampler = 0;

// A transform feedback capturing, as a host may leave it: the guard pauses and resumes it.
struct Feedback {
    GLuint program = 0, buffer = 0;
    void begin() {
        if (!program) {
            const char* text =
                "#version 410 core\nout float captured;\n"
                "void main() { captured = 1.0; gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
            const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
            glShaderSource(vertex, 1, &text, nullptr);
            glCompileShader(vertex);
            program = glCreateProgram();
            glAttachShader(program, vertex);
            const char* varyings[] = {"captured"};
            glTransformFeedbackVaryings(program, 1, varyings, GL_INTERLEAVED_ATTRIBS);
            glLinkProgram(program);
            glDeleteShader(vertex);
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
            glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 4096, nullptr, GL_STREAM_READ);
        }
        glUseProgram(program);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
        glBeginTransformFeedback(GL_POINTS);
    }
    void end() {
        glEndTransformFeedback();
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
        glUseProgram(0);
    }
    void release() {
        if (program) glDeleteProgram(program);
        if (buffer) glDeleteBuffers(1, &buffer);
    }
} feedback;

void setUntidy(bool on) {
    auto set = [on](GLenum cap) { on ? glEnable(cap) : glDisable(cap); };
    for (GLenum cap :
         {GLenum(GL_BLEND), GLenum(GL_CULL_FACE), GLenum(GL_DEPTH_TEST), GLenum(GL_STENCIL_TEST),
          GLenum(GL_FRAMEBUFFER_SRGB), GLenum(GL_COLOR_LOGIC_OP), GLenum(GL_PRIMITIVE_RESTART),
          GLenum(GL_CLIP_DISTANCE0), GLenum(GL_SCISSOR_TEST), GLenum(GL_SAMPLE_ALPHA_TO_COVERAGE),
          GLenum(GL_SAMPLE_ALPHA_TO_ONE), GLenum(GL_SAMPLE_COVERAGE), GLenum(GL_SAMPLE_MASK),
          GLenum(GL_SAMPLE_SHADING)})
        set(cap);
    on ? glDisable(GL_DITHER) : glEnable(GL_DITHER);
    on ? glDisable(GL_MULTISAMPLE) : glEnable(GL_MULTISAMPLE);
    on ? feedback.begin() : feedback.end();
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
    feedback.release();
    const auto mark = kx::ContextMark::make();
    contextCheckMicroseconds(1000, *mark);  // warm
    const double check = contextCheckMicroseconds(kGuards, *mark);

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
    std::printf("the context check of a call (its scope and the mark) %8.3f us\n", check);
    std::printf("one frame of the effect at %ux%u, default parameters: %.1f us\n", kW, kH, frameUs);
    std::printf("guard / frame: %.2e (tidy host), %.2e (untidy host)\n", tidy / frameUs,
                untidy / frameUs);
    std::printf("guard and check / frame: %.2e (tidy host), %.2e (untidy host)\n",
                (tidy + check) / frameUs, (untidy + check) / frameUs);
    return 0;
}
