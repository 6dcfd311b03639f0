// The field read-back on real GL: a read is collected only in a later call and only once the
// fence says the GPU is done, one read at most in flight, the pack buffer kept while the size
// holds, failures dropping the read, and the GL state put back as it was.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <vector>

#include "blobs/blob_readback.h"
#include "ffgl/scoped_bindings.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"

namespace {

using kx::FieldReadback;
using kx::test::GlTest;

// A field target (GL_RGBA16F like the real fields) with a pattern that half floats hold exactly.
class FieldTarget {
public:
    FieldTarget(int width, int height, float seed) {
        target.Create(width, height, GL_RGBA16F);
        pixels.resize(static_cast<size_t>(width) * height * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<float>((i * 7 + static_cast<size_t>(seed * 8)) % 64) / 8.0f;
        ffglex::ScopedTextureBinding texture(0, target.GetTextureID());
        ffglex::ScopedActiveTexture unit(GL_TEXTURE0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    }
    ~FieldTarget() { target.Release(); }

    ffglex::RenderTarget target;
    std::vector<float> pixels;
};

// A stand-in for the GPU's answer, switched by the test.
struct FakeFence {
    GLenum answer = GL_TIMEOUT_EXPIRED;
    int polls = 0;
    FieldReadback::FencePoll poll() {
        return [this](GLsync) {
            ++polls;
            return answer;
        };
    }
};

class BlobReadback : public GlTest {};

TEST_F(BlobReadback, AReadIsCollectedInALaterCallOnceTheFenceHasSignalled) {
    FieldTarget field(40, 24, 1.0f);
    FieldReadback readback;
    EXPECT_EQ(readback.collect(), FieldReadback::Collect::Idle);
    ASSERT_TRUE(readback.issue(field.target, 40, 24, 3));
    EXPECT_TRUE(readback.pending());
    EXPECT_EQ(readback.copy().pixels.size(), 0u);  // nothing copied when issuing

    // One read in flight at most.
    EXPECT_FALSE(readback.issue(field.target, 40, 24, 0));
    EXPECT_EQ(readback.readsIssued(), 1u);

    glFinish();
    ASSERT_EQ(readback.collect(), FieldReadback::Collect::Fresh);
    EXPECT_FALSE(readback.pending());
    const kx::FieldCopy& copy = readback.copy();
    EXPECT_EQ(copy.width, 40);
    EXPECT_EQ(copy.height, 24);
    EXPECT_EQ(copy.channel, 3);
    ASSERT_EQ(copy.pixels.size(), field.pixels.size());
    EXPECT_EQ(copy.pixels, field.pixels);
    EXPECT_EQ(readback.collect(), FieldReadback::Collect::Idle);
    readback.release();
}

TEST_F(BlobReadback, AReadInFlightStaysUntilThePollSaysDoneAndFailuresDropIt) {
    FieldTarget first(40, 24, 1.0f), second(40, 24, 2.0f);
    FakeFence gpu;
    FieldReadback readback(gpu.poll());
    ASSERT_TRUE(readback.issue(first.target, 40, 24, 0));
    glFinish();  // the real fence has signalled; the stand-in still says "not yet"
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(readback.collect(), FieldReadback::Collect::Pending) << frame;
        EXPECT_TRUE(readback.pending());
        EXPECT_FALSE(readback.issue(second.target, 40, 24, 0)) << frame;
    }
    EXPECT_EQ(gpu.polls, 3);
    EXPECT_EQ(readback.readsIssued(), 1u);

    gpu.answer = GL_CONDITION_SATISFIED;
    ASSERT_EQ(readback.collect(), FieldReadback::Collect::Fresh);
    EXPECT_EQ(readback.copy().pixels, first.pixels);

    // A failed wait drops the read: nothing is copied, and a new read may start at once.
    ASSERT_TRUE(readback.issue(second.target, 40, 24, 0));
    gpu.answer = GL_WAIT_FAILED;
    EXPECT_EQ(readback.collect(), FieldReadback::Collect::Lost);
    EXPECT_FALSE(readback.pending());
    EXPECT_EQ(readback.copy().pixels, first.pixels);
    EXPECT_TRUE(readback.issue(second.target, 40, 24, 0));
    glFinish();
    gpu.answer = GL_ALREADY_SIGNALED;
    ASSERT_EQ(readback.collect(), FieldReadback::Collect::Fresh);
    EXPECT_EQ(readback.copy().pixels, second.pixels);
    readback.release();
}

TEST_F(BlobReadback, ThePackBufferGetsNewStorageOnlyWhenTheSizeChanges) {
    FieldTarget small(40, 24, 1.0f), large(48, 32, 3.0f);
    FieldReadback readback;
    ASSERT_TRUE(readback.issue(small.target, 40, 24, 0));
    const GLuint buffer = readback.buffer();
    EXPECT_NE(buffer, 0u);
    EXPECT_EQ(readback.bufferSize(), 40 * 24 * 16);
    glFinish();
    ASSERT_EQ(readback.collect(), FieldReadback::Collect::Fresh);
    ASSERT_TRUE(readback.issue(small.target, 40, 24, 0));
    EXPECT_EQ(readback.buffer(), buffer);
    glFinish();
    ASSERT_EQ(readback.collect(), FieldReadback::Collect::Fresh);

    ASSERT_TRUE(readback.issue(large.target, 48, 32, 0));
    EXPECT_EQ(readback.bufferSize(), 48 * 32 * 16);
    glFinish();
    ASSERT_EQ(readback.collect(), FieldReadback::Collect::Fresh);
    EXPECT_EQ(readback.copy().pixels, large.pixels);

    // Release deletes buffer and fence; the next read makes a new buffer.
    ASSERT_TRUE(readback.issue(small.target, 40, 24, 0));
    readback.release();
    EXPECT_FALSE(readback.pending());
    EXPECT_EQ(readback.buffer(), 0u);
    EXPECT_EQ(readback.bufferSize(), 0);
    EXPECT_EQ(glIsBuffer(buffer), GL_FALSE);
    EXPECT_EQ(readback.collect(), FieldReadback::Collect::Idle);
    ASSERT_TRUE(readback.issue(small.target, 40, 24, 0));
    EXPECT_NE(readback.buffer(), 0u);
    readback.release();

    // A target without a framebuffer is not read (the default framebuffer is not a field).
    ffglex::RenderTarget none;
    EXPECT_FALSE(readback.issue(none, 40, 24, 0));
    EXPECT_FALSE(readback.pending());
}

TEST_F(BlobReadback, TheCopyHoldsExactlyTheLastFieldSize) {
    // A tall field, then a small one (the memory of the tall one goes back), then a larger one.
    FieldTarget tall(40, 480, 2.0f), small(40, 24, 1.0f), similar(48, 32, 3.0f);
    FieldReadback readback;
    for (FieldTarget* field : {&tall, &small, &similar}) {
        const GLsizei width = field->target.GetWidth(), height = field->target.GetHeight();
        ASSERT_TRUE(readback.issue(field->target, width, height, 0));
        glFinish();
        ASSERT_EQ(readback.collect(), FieldReadback::Collect::Fresh);
        EXPECT_EQ(readback.copy().pixels, field->pixels);
        EXPECT_EQ(readback.copy().pixels.capacity(), field->pixels.size())
            << width << "x" << height;
    }
    readback.release();
}

// Some other buffer on the pack target, a pack layout of its own (alignment 1, a row length and
// skipped pixels and rows that would make the read land past the end of the pack buffer) and
// different draw and read framebuffers: what a host may well have left set.
struct HostState {
    GLint packBuffer, alignment, rowLength, skipPixels, skipRows, drawFbo, readFbo;
    static HostState now() {
        HostState s{};
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s.packBuffer);
        glGetIntegerv(GL_PACK_ALIGNMENT, &s.alignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &s.rowLength);
        glGetIntegerv(GL_PACK_SKIP_PIXELS, &s.skipPixels);
        glGetIntegerv(GL_PACK_SKIP_ROWS, &s.skipRows);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFbo);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFbo);
        return s;
    }
    bool operator==(const HostState& o) const {
        return packBuffer == o.packBuffer && alignment == o.alignment && rowLength == o.rowLength &&
               skipPixels == o.skipPixels && skipRows == o.skipRows && drawFbo == o.drawFbo &&
               readFbo == o.readFbo;
    }
};

TEST_F(BlobReadback, PackBindingLayoutAndFramebuffersAreAsTheyWere) {
    FieldTarget field(40, 24, 1.0f), draw(8, 8, 0.0f), read(8, 8, 0.0f);
    GLuint hostBuffer = 0;
    glGenBuffers(1, &hostBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, hostBuffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 100);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 3);
    glPixelStorei(GL_PACK_SKIP_ROWS, 2);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw.target.GetFBO());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read.target.GetFBO());
    const HostState before = HostState::now();
    ASSERT_EQ(before.packBuffer, static_cast<GLint>(hostBuffer));
    ASSERT_EQ(before.rowLength, 100);

    FieldReadback readback;
    EXPECT_TRUE(readback.issue(field.target, 40, 24, 0));  // creates the buffer
    EXPECT_TRUE(HostState::now() == before) << "first issue";
    glFinish();
    EXPECT_EQ(readback.collect(), FieldReadback::Collect::Fresh);
    EXPECT_TRUE(HostState::now() == before) << "collect";
    EXPECT_EQ(readback.copy().pixels, field.pixels);  // the host's layout played no part
    EXPECT_TRUE(readback.issue(field.target, 40, 24, 0));
    EXPECT_TRUE(HostState::now() == before) << "second issue";
    glFinish();
    EXPECT_EQ(readback.collect(), FieldReadback::Collect::Fresh);
    EXPECT_EQ(readback.copy().pixels, field.pixels);
    readback.release();

    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &hostBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace
