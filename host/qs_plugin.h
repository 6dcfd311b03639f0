// ffglqs::Plugin and ffglqs::Effect: the quick-start layer. A plug-in declares parameters and a
// fragment text; this layer builds and compiles the main program (header, one float uniform per
// parameter, the text), owns the screen quad, drives the per-frame uniforms, and calls the
// Init / Render / Clean hooks that derived classes override.
//
// The programs are built in steps (BuildSteps): the main program's, then those Init adds. With
// StartMode::WaitForPrograms InitGL runs them all; with BuildAcrossFrames it runs what fits in
// its budget, and every frame runs some more before it draws, passing the input through
// (PassThrough) until the last step is done. The first frame the effect draws says so in the
// effect's log, with how long the build took.
//
// Each instance knows its GL context: the one current at GL initialisation, with a mark of it
// (context_mark.h). Every later GL call first asks where it runs: in that context, in another
// that shares its objects (the frame draws there, with framebuffers and vertex arrays of that
// context's own), or in neither (no context current, or one that shares nothing: the frame
// fails, drawing nothing, and the release deletes nothing, as the instance's objects went with
// their context). Each of these is said once in the effect's log.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "build_steps.h"
#include "gl_call.h"
#include "plugin.h"
#include "screen_quad.h"
#include "shader.h"

namespace ffglqs {

class Plugin : public CFFGLPlugin {
public:
    ffgl::FFResult InitGL(const ffgl::FFGLViewportStruct& viewport) final;
    ffgl::FFResult DeInitGL() final;
    ffgl::FFResult ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) final;

    // The full text the GPU compiles for the main program: header, parameter uniforms and the
    // fragment text. Pure text; also used to check the program offline.
    std::string BuildMainFragmentProgram() const;
    static std::string FragmentHeader();
    // Any other fragment text of the effect made into a full program the same way: header,
    // parameter uniforms, then `text`.
    std::string BuildFragmentProgram(const std::string& text) const;
    static const char* MainVertexText();
    // The effect's fragment text as stored by the plug-in (without header and uniforms).
    const std::string& GetFragmentShader() const { return fragmentText_; }

    // Seconds since the instance started (the `time` uniform) and the frame counter.
    float GetTimeSeconds() const { return time_; }
    int GetFrameCount() const { return frame_; }

    // How much of a call the build steps take while the programs are built across frames (the
    // step under way excepted); tests and benchmarks set others (a step a call: 1 ns).
    static constexpr std::chrono::milliseconds kBuildBudget{10};
    void SetBuildBudget(std::chrono::nanoseconds budget) { buildBudget_ = budget; }
    // Where the build stands (every program built: the frames draw the effect), and the frames
    // that passed the input through before.
    bool ProgramsBuilt() const { return startSteps_.done(); }
    ProgramBuild GetProgramBuild() const override;
    ProgramBuild ContinueProgramBuild(std::chrono::nanoseconds budget) override;
    const ffglex::BuildSteps& BuildProgress() const { return startSteps_; }
    int FramesPassedThrough() const { return passedThrough_; }

protected:
    Plugin();

    void AddParam(std::shared_ptr<Param> param) { AddParamToList(std::move(param)); }
    void SetParamDisplayName(size_t index, std::string name);
    // Puts the parameters from `first` to `last` (by name, in host order, both included) in
    // `group`. Neighbours only: the host order never changes for a group.
    void SetParamGroup(const char* group, const char* first, const char* last);
    void SetFragmentShader(std::string text) { fragmentText_ = std::move(text); }

    // Hooks. Init runs after the quad exists, with the main program's build steps queued; it
    // adds the steps of the other programs (StartSteps) and does at once only what every frame
    // needs, the pass-through's program among it. Render runs, once every step is done, with the
    // main program bound and its standard and parameter uniforms set; PassThrough draws the
    // frames before (the input into the host's framebuffer); Clean releases what Init, the steps
    // and Render made.
    virtual ffgl::FFResult Init() { return ffgl::kSuccess; }
    virtual ffgl::FFResult Render(const ffgl::ProcessOpenGLStruct& frame) = 0;
    virtual ffgl::FFResult PassThrough(const ffgl::ProcessOpenGLStruct&) { return ffgl::kFail; }
    virtual void Clean() {}
    virtual void Update() {}

    ffglex::BuildSteps& StartSteps() { return startSteps_; }

    ffglex::Shader& MainShader() { return mainShader_; }
    // Whether the host had the scissor test on when the frame began (the pass state holds it
    // off for the frame).
    bool HostScissor() const { return hostScissor_; }
    // One line in the effect's log, once per instance for each `cause` (0 .. 31).
    void SayOnce(int cause, const std::string& line);
    // Sends the standard uniforms and every parameter uniform to `shader`, which must be bound:
    // what the main program receives each frame, for the effect's other programs.
    void SendHostUniforms(ffglex::Shader& shader) const;
    const ffglex::ScreenQuad& Quad() const { return quad_; }

private:
    void advanceClock();
    // The build steps of a frame before the effect draws; true once every one is done.
    bool buildBeforeFrame();
    // Where a GL call runs now: the handle current and how it reaches the instance's objects.
    kx::ContextReach reachNow(void*& context) const;

    std::string fragmentText_;
    void* home_ = nullptr;  // the context current at GL initialisation
    std::shared_ptr<kx::ContextMark> mark_;
    uint32_t said_ = 0;  // causes already said, one bit each
    bool hostScissor_ = false;
    ffglex::Shader mainShader_;
    ffglex::ScreenQuad quad_;
    ffglex::BuildSteps startSteps_;
    std::chrono::nanoseconds buildBudget_ = kBuildBudget;
    int passedThrough_ = 0;
    bool saidBuildFailed_ = false;
    bool saidBuilt_ = false;

    std::chrono::steady_clock::time_point started_;
    float time_ = 0.0f;
    float deltaTime_ = 0.0f;
    int frame_ = 0;
};

// An effect: one input texture.
class Effect : public Plugin {
protected:
    Effect();
};

}  // namespace ffglqs
