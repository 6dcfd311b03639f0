// ffglqs::Plugin and ffglqs::Effect: the quick-start layer. A plug-in declares parameters and a
// fragment text; this layer builds and compiles the main program (header, one float uniform per
// parameter, the text), owns the screen quad, drives the per-frame uniforms, and calls the
// Init / Render / Clean hooks that derived classes override.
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

protected:
    Plugin();

    void AddParam(std::shared_ptr<Param> param) { AddParamToList(std::move(param)); }
    void SetParamDisplayName(size_t index, std::string name);
    // Puts the parameters from `first` to `last` (by name, in host order, both included) in
    // `group`. Neighbours only: the host order never changes for a group.
    void SetParamGroup(const char* group, const char* first, const char* last);
    void SetFragmentShader(std::string text) { fragmentText_ = std::move(text); }

    // Hooks. Init runs after the main program and the quad exist; Render runs with the main
    // program bound and its standard and parameter uniforms set; Clean releases what Init and
    // Render made.
    virtual ffgl::FFResult Init() { return ffgl::kSuccess; }
    virtual ffgl::FFResult Render(const ffgl::ProcessOpenGLStruct& frame) = 0;
    virtual void Clean() {}
    virtual void Update() {}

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
    // Where a GL call runs now: the handle current and how it reaches the instance's objects.
    kx::ContextReach reachNow(void*& context) const;

    std::string fragmentText_;
    void* home_ = nullptr;  // the context current at GL initialisation
    std::shared_ptr<kx::ContextMark> mark_;
    uint32_t said_ = 0;  // causes already said, one bit each
    bool hostScissor_ = false;
    ffglex::Shader mainShader_;
    ffglex::ScreenQuad quad_;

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
