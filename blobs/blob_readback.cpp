// The read-back cycle: poll, map and copy; issue into the pack buffer and fence; release.
#include "blob_readback.h"

#include "ffgl/gl_call.h"
#include "ffgl/gl_profile.h"
#include "ffgl/scoped_bindings.h"

namespace kx {

namespace {
constexpr int64_t kBytesPerPixel = 4 * sizeof(float);  // RGBA, GL_FLOAT
}

GLenum FieldReadback::pollNow(GLsync fence) {
    return glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
}

FieldReadback::Collect FieldReadback::collect() {
    if (!fence_) return Collect::Idle;
    const GLenum status = poll_(fence_);
    if (status == GL_TIMEOUT_EXPIRED) return Collect::Pending;

    glDeleteSync(fence_);
    fence_ = nullptr;
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) return Collect::Lost;

    const int64_t bytes = static_cast<int64_t>(pendingWidth_) * pendingHeight_ * kBytesPerPixel;
    if (bytes <= 0 || bytes > bufferSize_ || buffer_ == 0) return Collect::Lost;

    ffglex::ScopedBufferBinding pack(GL_PIXEL_PACK_BUFFER, buffer_);
    PackBufferReader reader(static_cast<size_t>(bytes));
    if (!reader.ready()) return Collect::Lost;
    const size_t floats = static_cast<size_t>(bytes) / sizeof(float);
    // The copy holds one field of exactly this size: after a larger field (a tall output, say)
    // it gives that memory back. Sizes change only on a resize, so this rarely allocates.
    if (copy_.pixels.size() != floats) std::vector<float>(floats).swap(copy_.pixels);
    reader.copyTo(copy_.pixels.data());
    copy_.width = pendingWidth_;
    copy_.height = pendingHeight_;
    copy_.channel = pendingChannel_;
    // Contents lost meanwhile count as a failed read.
    return reader.finish() ? Collect::Fresh : Collect::Lost;
}

bool FieldReadback::issue(const ffglex::RenderTarget& source, int width, int height, int channel) {
    if (fence_ || width < 1 || height < 1 || !source.IsReady()) return false;

    if (buffer_ == 0) glGenBuffers(1, &buffer_);
    ffglex::ScopedBufferBinding pack(GL_PIXEL_PACK_BUFFER, buffer_);
    const int64_t bytes = static_cast<int64_t>(width) * height * kBytesPerPixel;
    if (bufferSize_ != bytes) {
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
        bufferSize_ = bytes;
    }
    {
        ffglex::ScopedFBOBinding framebuffer(source.GetFBO());
        ffglex::ScopedPackState packing(4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, nullptr);
    }
    fence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    pendingWidth_ = width;
    pendingHeight_ = height;
    pendingChannel_ = channel;
    lastSource_ = source.GetFBO();
    ++readsIssued_;
    return true;
}

void FieldReadback::release() {
    // From a call whose context no longer reaches them, the fence and the buffer went with it.
    if (callReachesObjects()) {
        if (fence_) glDeleteSync(fence_);
        if (buffer_) glDeleteBuffers(1, &buffer_);
    }
    fence_ = nullptr;
    buffer_ = 0;
    bufferSize_ = 0;
}

}  // namespace kx
