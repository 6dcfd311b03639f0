// FieldReadback: brings a field texture to the CPU without stalling the GL pipeline. One
// pixel-pack buffer and one fence: a read issued in one frame is collected in a later frame, once
// a zero-time-out poll says the GPU has finished it; while it is in flight no other read starts.
// The finished buffer is mapped on the desktop and copied out with glGetBufferSubData on WebGL2
// (the GL profile's PackBufferReader).
//
// GL state this file touches, each put back before a call returns:
//   - the GL_PIXEL_PACK_BUFFER binding
//   - GL_PACK_ALIGNMENT (4 while reading), GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS,
//     GL_PACK_SKIP_ROWS, GL_PACK_SWAP_BYTES and GL_PACK_LSB_FIRST (0 while reading)
//   - the draw and read framebuffer bindings (the field's framebuffer while reading)
#pragma once

#include "ffgl/gl_api.h"

#include <cstdint>
#include <functional>
#include <vector>

#include "ffgl/render_target.h"

namespace kx {

// A field as it was read: RGBA floats, rows from the bottom, and which channel is wanted.
struct FieldCopy {
    std::vector<float> pixels;  // exactly width x height x 4 after a collect
    int width = 0;
    int height = 0;
    int channel = 0;
};

class FieldReadback {
public:
    // How a fence is asked whether the GPU is done: glClientWaitSync with
    // GL_SYNC_FLUSH_COMMANDS_BIT and a zero time-out, unless a test stands in for the GPU.
    using FencePoll = std::function<GLenum(GLsync)>;
    static GLenum pollNow(GLsync fence);

    FieldReadback() = default;
    explicit FieldReadback(FencePoll poll) : poll_(std::move(poll)) {}
    // GL objects go in release(), never here: the context may not be current.
    ~FieldReadback() = default;
    FieldReadback(const FieldReadback&) = delete;
    FieldReadback& operator=(const FieldReadback&) = delete;

    enum class Collect {
        Idle,     // no read was in flight
        Pending,  // the read is still in flight; it stays
        Fresh,    // copy() holds the finished read
        Lost,     // the wait or the read of the buffer failed; the read is dropped
    };
    // Polls the read in flight once, without waiting. When the GPU has finished it, copies
    // the buffer into copy().
    Collect collect();

    // Starts a read of the width x height lower-left rectangle of `source` into the pack buffer,
    // unless a read is in flight or the source has no framebuffer. `channel` travels with it to
    // copy(). True when a read was issued.
    bool issue(const ffglex::RenderTarget& source, int width, int height, int channel);

    bool pending() const { return fence_ != nullptr; }
    const FieldCopy& copy() const { return copy_; }

    // Deletes the fence and the buffer; the copy and the counters stay.
    void release();

    // For tests and diagnostics.
    GLuint buffer() const { return buffer_; }
    int64_t bufferSize() const { return bufferSize_; }
    GLuint lastSourceFramebuffer() const { return lastSource_; }
    int pendingChannel() const { return pendingChannel_; }
    uint64_t readsIssued() const { return readsIssued_; }
    void setFencePoll(FencePoll poll) { poll_ = std::move(poll); }

private:
    FencePoll poll_ = &FieldReadback::pollNow;
    GLuint buffer_ = 0;
    int64_t bufferSize_ = 0;  // bytes given to the buffer's storage; 0 = none
    GLsync fence_ = nullptr;
    int pendingWidth_ = 0;
    int pendingHeight_ = 0;
    int pendingChannel_ = 0;
    GLuint lastSource_ = 0;
    uint64_t readsIssued_ = 0;
    FieldCopy copy_;
};

}  // namespace kx
