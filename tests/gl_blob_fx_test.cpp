// BlobFX inside the effect, frame by frame on real GL: bright squares become tracks one frame
// after they were drawn and never in the same frame, a read in flight holds the tracks on the
// last detections, the uniforms carry the tracks, the source follows "Blob_Source" and "Scope",
// and release keeps the tracking state.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl/scoped_bindings.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"
#include "support/gl_test_host.h"
#include "support/moving_squares.h"
#include "support/osc_reader.h"
#include "support/picture_diff.h"
#include "support/render_each.h"
#include "support/temp_folder.h"

namespace {

using kx::test::GlTest;

constexpr uint32_t kBlobSource = 0, kBlobSmooth = 3, kScope = 20;
constexpr float kMotion = 0.0f, kBright = 1.0f, kPerson = 2.0f;
constexpr float kFullFrame = 0.0f, kScopePerson = 1.0f;

class Probe : public PIXO_Nexara {
public:
    GLuint program() { return EffectShader().GetGLID(); }  // the last main pass's program
    const std::vector<kx::BlobTrack>& tracks() const { return Tracker().tracks(); }
    int nextId() const { return Tracker().nextId(); }
    kx::FieldReadback& readback() { return Readback(); }
    const std::vector<kx::BlobDetection>& detections() const { return LastDetections(); }
    GLuint maskFbo() const { return Mask().field().GetFBO(); }
    GLuint motionFbo() const { return Motion().field().GetFBO(); }
    void analyse() { analyseFrame(); }
    using BlobFX::UseBlobOutSource;
    const kx::BlobOutLink& out() const { return BlobOut(); }
};

// A square of the picture in input pixels, lower-left corner and size.
struct Square {
    int x, y, size;
};

// The host's side: a 64 x 36 picture, opaque black with white squares, and an output target.
// The field is then 480 x 270.
class Host {
public:
    static constexpr int kWidth = 64, kHeight = 36;
    Host() {
        input_ = kx::test::makeTexture(kWidth, kHeight, picture({}), GL_RGBA8);
        output_.Create(kWidth, kHeight, GL_RGBA8);
    }
    ~Host() {
        glDeleteTextures(1, &input_);
        output_.Release();
    }
    void show(const std::vector<Square>& squares) {
        kx::test::uploadTexture(input_, kWidth, kHeight, picture(squares));
    }
    // One frame, then the GPU is let finish, so a read issued in it has landed by the next.
    void frame(CFFGLPlugin& plugin) {
        ffgl::FFGLTextureStruct texture{kWidth, kHeight, kWidth, kHeight, input_};
        ffgl::FFGLTextureStruct* textures[] = {&texture};
        ffgl::ProcessOpenGLStruct record{1, textures, output_.GetFBO()};
        {
            ffglex::ScopedFBOBinding fbo(output_.GetFBO());
            ffglex::ScopedViewport viewport(0, 0, kWidth, kHeight);
            ASSERT_EQ(plugin.ProcessOpenGL(record), ffgl::kSuccess);
        }
        glFinish();
    }
    // The uv box of a square.
    static kx::BlobBox box(const Square& s) {
        return {static_cast<float>(s.x) / kWidth, static_cast<float>(s.y) / kHeight,
                static_cast<float>(s.x + s.size) / kWidth,
                static_cast<float>(s.y + s.size) / kHeight};
    }

private:
    static std::vector<float> picture(const std::vector<Square>& squares) {
        std::vector<float> rgba(static_cast<size_t>(kWidth) * kHeight * 4, 0.0f);
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 1.0f;
        for (const Square& s : squares)
            for (int y = s.y; y < s.y + s.size; ++y)
                for (int x = s.x; x < s.x + s.size; ++x)
                    for (int c = 0; c < 4; ++c)
                        rgba[(static_cast<size_t>(y) * kWidth + x) * 4 + c] = 1.0f;
        return rgba;
    }

    GLuint input_ = 0;
    ffglex::RenderTarget output_;
};

// Within a cell and a half of the field grid (120 x 67 cells).
void expectNear(const kx::BlobBox& got, const kx::BlobBox& want, const char* what) {
    EXPECT_NEAR(got.x0, want.x0, 0.015f) << what;
    EXPECT_NEAR(got.x1, want.x1, 0.015f) << what;
    EXPECT_NEAR(got.y0, want.y0, 0.025f) << what;
    EXPECT_NEAR(got.y1, want.y1, 0.025f) << what;
}

class BlobFXFrames : public GlTest {
protected:
    std::unique_ptr<Probe> make(float source) {
        auto effect = std::make_unique<Probe>();
        effect->ApplyDefaults();
        effect->SetFloatParameter(kBlobSource, source);
        effect->SetFloatParameter(kBlobSmooth, 0.0f);
        EXPECT_EQ(effect->InitGL({0, 0, Host::kWidth, Host::kHeight}), ffgl::kSuccess);
        return effect;
    }
};

const Square kSquare{16, 10, 16};

TEST_F(BlobFXFrames, ASquareIsTrackedOneFrameAfterItWasDrawnAndNeverInTheSameFrame) {
    auto effect = make(kBright);
    Host host;
    for (int i = 0; i < 3; ++i) host.frame(*effect);
    ASSERT_TRUE(effect->tracks().empty());

    // Frame N draws the square; its hook can only issue the read.
    host.show({kSquare});
    host.frame(*effect);
    EXPECT_TRUE(effect->tracks().empty()) << "analysed in the frame it was drawn";
    // Frame N + 1 collects it.
    host.frame(*effect);
    ASSERT_EQ(effect->tracks().size(), 1u);
    const kx::BlobTrack first = effect->tracks()[0];
    EXPECT_EQ(first.id, 1);
    EXPECT_FLOAT_EQ(first.alpha, 0.2f);
    expectNear(first.box, Host::box(kSquare), "square");

    // While a read is in flight nothing new is read, and the last detections are tracked again:
    // the square is gone from the picture but stays matched.
    bool gpuDone = false;
    effect->readback().setFencePoll([&gpuDone](GLsync) -> GLenum {
        return gpuDone ? GL_ALREADY_SIGNALED : GL_TIMEOUT_EXPIRED;
    });
    host.show({});
    const uint64_t reads = effect->readback().readsIssued();
    float alpha = first.alpha;
    for (int i = 0; i < 5; ++i) {
        host.frame(*effect);
        ASSERT_EQ(effect->tracks().size(), 1u);
        EXPECT_EQ(effect->tracks()[0].missed, 0) << i;
        EXPECT_GT(effect->tracks()[0].alpha, alpha) << i;
        alpha = effect->tracks()[0].alpha;
        EXPECT_TRUE(effect->readback().pending());
        EXPECT_EQ(effect->readback().readsIssued(), reads) << i;
    }
    // The GPU answers: the old read (the square) is analysed and a read of the empty picture
    // goes out in the same call; one frame later the track misses.
    gpuDone = true;
    host.frame(*effect);
    EXPECT_EQ(effect->tracks()[0].missed, 0);
    EXPECT_EQ(effect->readback().readsIssued(), reads + 1);
    host.frame(*effect);
    EXPECT_EQ(effect->tracks()[0].missed, 1);
    EXPECT_EQ(effect->tracks()[0].id, 1);
    effect->DeInitGL();
}

// The host resizes while a read is in flight: the fields are made again at the new aspect, and
// the read, when it lands, is analysed at the size it was issued at; the next read goes out at
// the new size.
TEST_F(BlobFXFrames, AReadInFlightAcrossAResizeIsAnalysedAtTheSizeItWasIssuedAt) {
    auto effect = make(kBright);
    Host host;
    host.show({kSquare});
    host.frame(*effect);  // issues a read of the 480 x 270 field
    ASSERT_EQ(effect->readback().bufferSize(), 480 * 270 * 16);
    bool gpuDone = false;
    effect->readback().setFencePoll([&gpuDone](GLsync) -> GLenum {
        return gpuDone ? GL_ALREADY_SIGNALED : GL_TIMEOUT_EXPIRED;
    });

    effect->Resize({0, 0, Host::kWidth, Host::kWidth});  // square: the field is 480 x 480
    host.frame(*effect);
    ASSERT_EQ(effect->LastFrame().field, (kx::Size{480, 480}));
    EXPECT_TRUE(effect->readback().pending());
    EXPECT_TRUE(effect->tracks().empty());

    gpuDone = true;
    host.frame(*effect);
    EXPECT_EQ(effect->readback().copy().width, 480);
    EXPECT_EQ(effect->readback().copy().height, 270);
    ASSERT_EQ(effect->detections().size(), 1u);
    expectNear(effect->detections()[0].box, Host::box(kSquare), "read before the resize");
    ASSERT_EQ(effect->tracks().size(), 1u);
    EXPECT_EQ(effect->readback().bufferSize(), 480 * 480 * 16);  // the next read, new size

    host.frame(*effect);
    EXPECT_EQ(effect->readback().copy().height, 480);
    ASSERT_EQ(effect->detections().size(), 1u);
    expectNear(effect->detections()[0].box, Host::box(kSquare), "read after the resize");
    effect->DeInitGL();
}

TEST_F(BlobFXFrames, TheUniformsCarryTheTracksAndZerosBeyondTheCount) {
    auto effect = make(kBright);
    Host host;
    const Square second{44, 20, 12};
    host.show({kSquare, second});
    for (int i = 0; i < 4; ++i) host.frame(*effect);
    ASSERT_EQ(effect->tracks().size(), 2u);
    // The second square goes; its track fades out and is removed. The hook alone, called
    // between frames, goes on reading the fields of the last frame: quicker than whole frames.
    host.show({kSquare});
    host.frame(*effect);
    for (int i = 0; i < 40 && effect->tracks().size() > 1; ++i) {
        effect->analyse();
        glFinish();
    }
    ASSERT_EQ(effect->tracks().size(), 1u);
    host.frame(*effect);  // uploads the uniforms
    ASSERT_EQ(effect->tracks().size(), 1u);

    const GLuint program = effect->program();
    GLint count = -1;
    glGetUniformiv(program, glGetUniformLocation(program, "blobCount"), &count);
    EXPECT_EQ(count, 1);
    const kx::BlobTrack& t = effect->tracks()[0];
    const std::array<float, 4> wantBox{t.box.x0, t.box.y0, t.box.x1, t.box.y1};
    const std::array<float, 4> wantInfo{t.alpha, 1.0f, t.area, t.age};
    expectNear(t.box, Host::box(kSquare), "the square that stayed");
    for (int i = 0; i < kx::kMaxBlobs; ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        std::array<float, 4> box{-1, -1, -1, -1}, info{-1, -1, -1, -1};
        glGetUniformfv(program, glGetUniformLocation(program, ("blobBox" + index).c_str()),
                       box.data());
        glGetUniformfv(program, glGetUniformLocation(program, ("blobInfo" + index).c_str()),
                       info.data());
        for (int c = 0; c < 4; ++c) {
            EXPECT_FLOAT_EQ(box[c], i == 0 ? wantBox[c] : 0.0f) << "blobBox" << index << c;
            EXPECT_FLOAT_EQ(info[c], i == 0 ? wantInfo[c] : 0.0f) << "blobInfo" << index << c;
        }
    }
    effect->DeInitGL();
}

TEST_F(BlobFXFrames, BlobSourceAndScopeChooseTheFieldAndChannel) {
    struct Case {
        const char* name;
        float source, scope;
        bool motionField;
        int channel;
    };
    const Case cases[] = {
        {"Motion", kMotion, kScopePerson, true, 0},
        {"Bright", kBright, kFullFrame, false, 3},
        {"Person, scope Person", kPerson, kScopePerson, false, 0},
        {"Person, scope Full Frame", kPerson, kFullFrame, true, 0},
    };
    Host host;
    host.show({kSquare});
    auto effect = make(kMotion);
    for (const Case& c : cases) {
        effect->SetFloatParameter(kBlobSource, c.source);
        effect->SetFloatParameter(kScope, c.scope);
        // The first frame may still collect a read of the old source; the read it issues is of
        // the new one, from the buffer that this frame's field pass wrote.
        host.frame(*effect);
        ASSERT_EQ(effect->readback().readsIssued() > 0, true);
        EXPECT_EQ(effect->readback().lastSourceFramebuffer(),
                  c.motionField ? effect->motionFbo() : effect->maskFbo())
            << c.name;
        EXPECT_EQ(effect->readback().pendingChannel(), c.channel) << c.name;
    }

    // What that means for a still picture on a fully opaque input: the subject mask is 1
    // everywhere (one region over the whole field), the motion history stays empty.
    struct Outcome {
        float source, scope;
        size_t tracks;
    };
    for (const Outcome& o : {Outcome{kPerson, kScopePerson, 1}, Outcome{kPerson, kFullFrame, 0}}) {
        auto fresh = make(o.source);
        fresh->SetFloatParameter(kScope, o.scope);
        for (int i = 0; i < 6; ++i) host.frame(*fresh);
        EXPECT_EQ(fresh->tracks().size(), o.tracks) << "scope " << o.scope;
        if (o.tracks == 1) expectNear(fresh->tracks()[0].box, {0, 0, 1, 1}, "whole field");
        fresh->DeInitGL();
    }
    effect->DeInitGL();
}

TEST_F(BlobFXFrames, HookLeavesPackBindingAlignmentAndFramebuffersAsTheyWere) {
    auto effect = make(kBright);
    Host host;
    host.show({kSquare});
    host.frame(*effect);  // the field size is known from here on

    ffglex::RenderTarget draw, read;
    draw.Create(8, 8, GL_RGBA8);
    read.Create(8, 8, GL_RGBA8);
    GLuint hostBuffer = 0;
    glGenBuffers(1, &hostBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, hostBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw.GetFBO());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read.GetFBO());
    auto state = [] {
        std::array<GLint, 4> s{};
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s[0]);
        glGetIntegerv(GL_PACK_ALIGNMENT, &s[1]);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s[2]);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s[3]);
        return s;
    };
    const auto before = state();
    // Once collecting the read of the frame and issuing a new one, once with that one in flight.
    const uint64_t reads = effect->readback().readsIssued();
    effect->analyse();
    EXPECT_EQ(effect->readback().readsIssued(), reads + 1);
    EXPECT_EQ(state(), before) << "collect and issue";
    effect->analyse();
    EXPECT_EQ(state(), before) << "in flight";

    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &hostBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    draw.Release();
    read.Release();
    effect->DeInitGL();
}

TEST_F(BlobFXFrames, ReleaseDropsTheGlObjectsAndKeepsTracksAndIds) {
    auto effect = make(kBright);
    Host host;
    host.show({kSquare});
    for (int i = 0; i < 3; ++i) host.frame(*effect);
    ASSERT_EQ(effect->tracks().size(), 1u);
    const GLuint buffer = effect->readback().buffer();
    ASSERT_NE(buffer, 0u);
    const kx::BlobTrack before = effect->tracks()[0];

    effect->DeInitGL();
    EXPECT_EQ(effect->readback().buffer(), 0u);
    EXPECT_FALSE(effect->readback().pending());
    EXPECT_EQ(glIsBuffer(buffer), GL_FALSE);
    ASSERT_EQ(effect->tracks().size(), 1u);
    EXPECT_EQ(effect->nextId(), 2);

    // With no field size (released, not yet drawn) the hook leaves everything as it is.
    const uint64_t reads = effect->readback().readsIssued();
    effect->analyse();
    EXPECT_EQ(effect->readback().readsIssued(), reads);
    EXPECT_FLOAT_EQ(effect->tracks()[0].age, before.age);
    EXPECT_FLOAT_EQ(effect->tracks()[0].alpha, before.alpha);

    // Initialised again, tracking goes on with the same blob and id.
    ASSERT_EQ(effect->InitGL({0, 0, Host::kWidth, Host::kHeight}), ffgl::kSuccess);
    for (int i = 0; i < 3; ++i) host.frame(*effect);
    ASSERT_EQ(effect->tracks().size(), 1u);
    EXPECT_EQ(effect->tracks()[0].id, 1);
    EXPECT_EQ(effect->tracks()[0].missed, 0);
    EXPECT_GT(effect->tracks()[0].alpha, before.alpha);
    EXPECT_EQ(effect->nextId(), 2);
    EXPECT_NE(effect->readback().buffer(), 0u);
    effect->DeInitGL();
}

// The blob outputs of a real instance: nothing for one that is made and dropped without a frame
// (as GStreamer does while it sets a pipeline up); from the first processed frame a record per
// frame, saying which frame's field the tracks were detected in.
TEST_F(BlobFXFrames, BlobOutputsStartAtTheFirstFrameAndNameTheFrameOfTheDetections) {
    kx::test::TempFolder temp;
    const std::string dir = temp.folder("out");
    std::vector<std::string> said;
    kx::BlobOutSystem system = kx::BlobOutSystem::real();
    system.candidateFolders = [] { return std::vector<std::string>{}; };
    system.env = [dir](const char*) -> std::optional<std::string> {
        return "jsonl:" + dir + "t{instance}.jsonl";
    };
    system.log = [&said](const std::string& line) { said.push_back(line); };
    kx::BlobOutSource source(system);

    auto throwaway = make(kBright);
    throwaway->UseBlobOutSource(&source);
    throwaway->DeInitGL();
    throwaway.reset();
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    auto effect = make(kBright);
    effect->UseBlobOutSource(&source);
    Host host;
    host.show({kSquare});
    // Host times in milliseconds, as Resolume sends them: 36 ms is written 0.036 (36 x 0.001
    // is 0.036000000000000004).
    for (int i = 0; i < 4; ++i) {
        effect->SetTime(36.0 * i);
        host.frame(*effect);
    }
    const kx::FrameRecord& last = effect->out().lastRecord();
    EXPECT_EQ(last.frame, 3);
    EXPECT_EQ(last.detectionsFrame, 2);  // each read lands in the next frame here
    EXPECT_EQ(last.width, Host::kWidth);
    ASSERT_EQ(last.blobs.size(), 1u);
    // The square's centre, from the top left: (16 + 8) / 64 across, (36 - 18) / 36 down.
    EXPECT_NEAR(last.blobs[0].x, 0.375f, 0.015f);
    EXPECT_NEAR(last.blobs[0].y, 0.5f, 0.025f);
    EXPECT_NEAR(last.blobs[0].vx, 0.0f, 1e-3f);
    const int n = effect->out().instance();
    ASSERT_GT(n, 0);
    const std::string path = dir + "t" + std::to_string(n) + ".jsonl";
    EXPECT_TRUE(temp.exists(path + ".part"));
    effect->DeInitGL();
    effect.reset();  // the instance ends: the file is put in place
    ASSERT_TRUE(temp.exists(path));
    EXPECT_FALSE(temp.exists(path + ".part"));
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);  // four frames and the end
    EXPECT_EQ(lines[0].rfind("{\"frame\":0,", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("{\"frame\":1,\"time\":0.036,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("{\"frame\":2,\"time\":0.072,", 0), 0u) << lines[2];
    EXPECT_NE(lines[4].find("\"leave\":[1],\"end\":true}"), std::string::npos) << lines[4];
    EXPECT_NE(lines[0].find("\"detections_frame\":-1,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"detections_frame\":0,\"lag\":1,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"enter\":[1]"), std::string::npos) << lines[1];
    EXPECT_TRUE(said.empty());
}

// The outputs only read what the tracker has: with every kind of output on, the picture is the
// one of an instance with them off, bit for bit, frame by frame.
TEST_F(BlobFXFrames, ThePictureIsTheSameBitForBitWithEveryOutputOnAndOff) {
    kx::test::TempFolder temp;
    const std::string dir = temp.folder("out");
    kx::test::UdpReceiver tuio, osc;
    kx::BlobOutSystem on = kx::BlobOutSystem::real();
    on.candidateFolders = [] { return std::vector<std::string>{}; };
    const std::string outputs = "tuio:" + tuio.target() + ";osc:" + osc.target() + ";jsonl:" + dir +
                                "t.jsonl;csv:" + dir + "t.csv;aftereffects:" + dir +
                                "t.txt;blender:" + dir + "t.py";
    on.env = [outputs](const char* name) -> std::optional<std::string> {
        if (std::string(name) == kx::kBlobsOutVariable) return outputs;
        return std::nullopt;
    };
    std::vector<std::string> said;
    on.log = [&said](const std::string& line) { said.push_back(line); };
    kx::BlobOutSystem off = on;
    off.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    kx::BlobOutSource onSource(on), offSource(off);

    constexpr int kW = 160, kH = 90;
    Probe with, without;
    with.UseBlobOutSource(&onSource);
    without.UseBlobOutSource(&offSource);
    ASSERT_TRUE(kx::test::initEach({&with, &without},
                                   std::vector<std::pair<uint32_t, float>>{{kBlobSource, kBright}},
                                   kW, kH));
    kx::test::TestHost host(kW, kH, 0, 0, GL_RGBA32F);
    size_t tracked = 0;
    for (int i = 0; i < 24; ++i) {
        host.show(kx::test::twoSquares(kW, kH, i));
        const auto out = kx::test::renderEach(host, {&with, &without}, i / 30.0);
        ASSERT_EQ(out.size(), 2u);
        const auto diff = kx::test::diffBits(out[0], out[1], kW, "on", "off");
        EXPECT_EQ(diff.values, 0u) << "frame " << i << ": " << diff.first;
        tracked = std::max(tracked, with.tracks().size());
        tuio.drain();
        osc.drain();
    }
    EXPECT_EQ(tracked, 2u);
    EXPECT_TRUE(with.out().open());
    EXPECT_FALSE(without.out().open());
    EXPECT_GT(tuio.packets().size(), 24u);
    EXPECT_GT(osc.packets().size(), 24u);
    EXPECT_TRUE(said.empty()) << said.front();
    with.DeInitGL();
    without.DeInitGL();
}

}  // namespace
