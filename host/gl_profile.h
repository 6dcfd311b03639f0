// The GL profile the build is made for: desktop OpenGL 4.1 core (the plug-in and the programs
// that link it) or WebGL2 (the browser module). The passes are written once; what differs is
// answered here, one answer per profile in gl_profile_desktop.cpp or gl_profile_web.cpp, of
// which the build compiles one: capabilities as values the passes ask for, the GLSL head of
// every stage, and the few calls that differ (entry points, reading a pack buffer back).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/gl_api.h"

namespace kx {

struct GlProfile {
    const char* name;
    bool hasTimerQueries;        // GL_TIME_ELAPSED and GL_TIMESTAMP queries
    bool hasPolygonMode;         // glPolygonMode and GL_POLYGON_MODE
    bool hasIndexedColourMasks;  // glColorMaski and GL_COLOR_WRITEMASK per draw buffer
    bool hasMappedReadBack;      // glMapBufferRange for reading a pack buffer
    // Whether two contexts can share objects (desktop share groups). WebGL contexts never do:
    // an object is its own context's alone, and that context knows it without reading it.
    bool hasSharedContexts;
    // Whether a host may hand the effect an sRGB input texture. Desktop hosts may; in the browser
    // the input is always the module's own RGBA8 texture.
    bool hasSrgbHostInputs;
};

const GlProfile& glProfile();

// Whether glPixelStorei and glGetIntegerv know this pixel store parameter (WebGL2 has no swap
// bytes or LSB first).
bool hasPixelStore(GLenum parameter);
// The value the host left a pixel store parameter at, for a guard to put back. On the desktop
// GL is asked. In the browser the host is the module itself, which leaves every one at GL's
// default, and WebGL2 answers some of these queries only after the GPU has run every command
// before them: the default is given without asking.
GLint hostPixelStore(GLenum parameter);

// Whether glEnable, glDisable and glIsEnabled know this switch in this profile (WebGL2 has no
// logic op, clip distances, sRGB write switch or primitive restart switch).
bool hasCapabilitySwitch(GLenum capability);

// State that only some profiles keep per draw buffer or at all. On WebGL2 one colour mask
// serves every draw buffer (buffer 0 reads and sets it; the others read as all on and are not
// set), and the polygon mode is always GL_FILL (read as GL_FILL, never set).
void getColourMask(GLuint buffer, GLboolean mask[4]);
void setColourMask(GLuint buffer, GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha);
// A core context answers one value, a compatibility one front and back: `mode` holds two.
void getPolygonMode(GLint mode[2]);
void setPolygonMode(GLenum mode);

// Whether a compile or link may go on after its call returns, GL_COMPLETION_STATUS_KHR saying
// without waiting whether it has ended; without it, asking for a program's link status waits for
// the link. Asked of the current context: on the desktop GL_KHR_parallel_shader_compile or
// GL_ARB_parallel_shader_compile among its extensions (read once per context); on WebGL2
// KHR_parallel_shader_compile, an extension that works only once enabled, enabled on the context
// each time it is asked (a context the browser restores after a loss has it off again).
bool hasParallelShaderCompile();

// Waits until the GL work asked for so far has run, where a call only queues it, so that a build
// step that compiles or draws is timed with its work. In the browser a WebGL call hands its work
// to the GPU process and returns, and the renderer there runs it later (SwiftShader makes a
// program's machine code when it first runs a draw); whatever is still queued when the page
// next reads the canvas (as a CPU compositor does for every frame it shows) is waited for on the
// page's thread, so that without this one part of the build could hold the page for the work of
// many. On the desktop nothing: the driver
// does the work the budget is for (a compile, llvmpipe's machine code at a first draw) inside
// the call or when its status is asked.
void finishQueuedWork();

// Makes the GL entry points callable on the current context (GLEW on the desktop); true when
// those the effect calls are there.
bool loadGlEntryPoints();

// One GLSL stage's text as this profile compiles it. Every stage is written for the desktop,
// opening with "#version 410 core"; the desktop compiles it as it stands, WebGL2 with that line
// replaced by the GLSL ES 3.00 head (shader_head.h).
std::string profileStageText(std::string_view text);

// Reads the first bytes of the buffer bound to GL_PIXEL_PACK_BUFFER, once its read has finished
// (a fence said so): mapped on the desktop, copied with glGetBufferSubData on WebGL2, which maps
// nothing. Made and dropped with that buffer bound.
class PackBufferReader {
public:
    explicit PackBufferReader(size_t bytes);
    ~PackBufferReader();
    PackBufferReader(const PackBufferReader&) = delete;
    PackBufferReader& operator=(const PackBufferReader&) = delete;

    // False when the bytes cannot be had (the map failed): nothing is copied then.
    bool ready() const { return ready_; }
    // Copies the bytes into `target`, which holds at least that many.
    void copyTo(void* target) const;
    // Ends the read: false when the contents were lost meanwhile (an unmap that fails).
    bool finish();

private:
    size_t bytes_;
    const void* mapped_ = nullptr;
    bool ready_ = false;
    bool finished_ = false;
};

}  // namespace kx
