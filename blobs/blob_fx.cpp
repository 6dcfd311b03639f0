// BlobFX's frame: source choice, read-back cycle, detection, tracking, uniforms.
#include "blob_fx.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ffgl/gl_call.h"
#include "ffgl/scoped_bindings.h"
#include "framework/param_table.h"

namespace {

// The blob layer's parameters of one frame, read once, each with the value it reads as when
// the effect does not declare it.
struct BlobParams {
    float source = 0.0f;
    float scope = 0.0f;
    float threshold = 0.0f;
    float maxBlobs = 0.0f;
    float blobSmooth = 0.0f;
};

constexpr std::array<kx::ParamRow<BlobParams>, 5> kBlobParamRows{{
    {"Blob_Source", 0.0f, &BlobParams::source},  // "Motion"
    {"Scope", 1.0f, &BlobParams::scope},         // "Person"
    {"Threshold", 0.5f, &BlobParams::threshold},
    {"Max_Blobs", 8.0f, &BlobParams::maxBlobs},
    {"Blob_Smooth", 0.5f, &BlobParams::blobSmooth},
}};

// The table's texels are GL_RGBA32UI: a tile's eight words lie in two texels side by side.
constexpr int kTexelsPerTile = kx::NetworkTiles::kWords / 4;
constexpr int kSourceMotion = 0;
constexpr int kSourceBright = 1;
constexpr int kSourcePerson = 2;
constexpr int kChannelRed = 0;
constexpr int kChannelAlpha = 3;

// An option index: value + 0.5, truncated toward zero.
int optionIndex(float value) {
    const float v = value + 0.5f;
    if (!std::isfinite(v) || std::fabs(v) > 1e6f) return -1;
    return static_cast<int>(v);
}

}  // namespace

BlobFX::Source BlobFX::chooseSource(float blobSource, float scope) {
    int s = optionIndex(blobSource);
    if (s == kSourcePerson && scope < 0.5f) s = kSourceMotion;
    // Motion history, the mask field's alpha-weighted luma, or (Person, and anything out of
    // range) the subject mask.
    if (s == kSourceMotion) return {true, kChannelRed};
    if (s == kSourceBright) return {false, kChannelAlpha};
    return {false, kChannelRed};
}

void BlobFX::analyseFrame() {
    const kx::Size field = FieldSize();
    if (field.width < 1 || field.height < 1) return;  // tracks stay frozen
    BlobParams p;
    kx::readParamRows(
        kBlobParamRows, [this](const char* name) { return ParamIfDeclared(name); }, p);
    const Source source = chooseSource(p.source, p.scope);

    if (readback_.collect() == kx::FieldReadback::Collect::Fresh) {
        const kx::FieldCopy& copy = readback_.copy();
        detectionsFrame_ = readFrame_;
        lastDetections_ = kx::detectBlobs(copy.pixels, copy.width, copy.height, copy.channel,
                                          p.threshold, p.maxBlobs, scratch_);
    }
    // Without a fresh read-back the last detections are tracked again.
    tracker_.run(lastDetections_, p.blobSmooth);

    if (!readback_.pending()) {
        const ffglex::RenderTarget& target = source.motionField ? Motion().field() : Mask().field();
        if (readback_.issue(target, field.width, field.height, source.channel))
            readFrame_ = frameIndex_;
    }

    // The blob outputs: off unless the user named them, and then only the tracks go out; the
    // same record to a program that watches them (the browser module's page). They are sent
    // once the frame's draws are on their way (Render), so that the GPU draws meanwhile.
    const bool outputsOpen = out_.check(outSource_ ? *outSource_ : kx::BlobOutSource::process());
    if (outputsOpen || kx::blobRecordsWatched()) {
        const auto hostSeconds = GetHostClock().exactSeconds();
        pendingSend_ = PendingSend{frameIndex_, hostSeconds ? *hostSeconds : GetTimeSeconds(),
                                   detectionsFrame_};
    }
    ++frameIndex_;
}

ffgl::FFResult BlobFX::Render(const ffgl::ProcessOpenGLStruct& frame) {
    pendingSend_.reset();
    const ffgl::FFResult result = FXBase::Render(frame);
    if (pendingSend_) {
        glFlush();
        const auto& viewport = GetViewport();
        out_.send(tracker_.tracks(), pendingSend_->frame, pendingSend_->time,
                  pendingSend_->detectionsFrame, static_cast<int>(viewport.width),
                  static_cast<int>(viewport.height));
        pendingSend_.reset();
    }
    return result;
}

BlobFX::~BlobFX() {
    out_.end(outSource_ ? *outSource_ : kx::BlobOutSource::process());
}

int BlobFX::DrawnBlobCount() const {
    return static_cast<int>(std::min<size_t>(tracker_.tracks().size(), kx::kMaxBlobs));
}

void BlobFX::setEffectUniforms() {
    std::array<float, 4 * kx::kMaxBlobs> boxes{};
    std::array<float, 4 * kx::kMaxBlobs> info{};
    const auto& tracks = tracker_.tracks();
    const int count = static_cast<int>(std::min<size_t>(tracks.size(), kx::kMaxBlobs));
    for (int i = 0; i < count; ++i) {
        const kx::BlobTrack& t = tracks[static_cast<size_t>(i)];
        float* box = &boxes[static_cast<size_t>(4 * i)];
        box[0] = t.box.x0;
        box[1] = t.box.y0;
        box[2] = t.box.x1;
        box[3] = t.box.y1;
        float* in = &info[static_cast<size_t>(4 * i)];
        in[0] = t.alpha;
        in[1] = static_cast<float>(t.id);
        in[2] = t.area;
        in[3] = t.age;
    }
    ffglex::Shader& program = EffectShader();
    program.SetFloat4Array("blobBox", boxes.data(), kx::kMaxBlobs);
    program.SetFloat4Array("blobInfo", info.data(), kx::kMaxBlobs);
    program.Set("blobCount", count);
    sendNetworkTiles(boxes.data(), count);
}

void BlobFX::sendNetworkTiles(const float* boxes, int count) {
    ffglex::Shader& program = EffectShader();
    if (program.GetUniformLocation("netTiles") < 0) return;  // a program without the network
    // The values the program holds this frame: the main pass's resolution and the parameter
    // uniforms, which the host interface sends as the parameters' values.
    const std::array<float, 2>& resolution = EffectResolution();
    kx::NetworkTileInput in;
    if (networkTiles_ && std::isfinite(resolution[0]) && std::isfinite(resolution[1]) &&
        resolution[0] >= 1.f && resolution[1] >= 1.f && resolution[0] < 1e6f &&
        resolution[1] < 1e6f) {
        in.width = static_cast<int>(resolution[0]);
        in.height = static_cast<int>(resolution[1]);
        in.line = ParamOr("Line", in.line);
        in.box = ParamOr("Box", in.box);
        in.linkDist = ParamOr("Link_Dist", in.linkDist);
        in.boxes = boxes;
        in.count = count;
        // A resolution of no whole number of pixels: the table skips nothing.
        if (float(in.width) != resolution[0] || float(in.height) != resolution[1]) in.count = 0;
    }
    tiles_.compute(in);

    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + kNetworkTilesUnit);
    if (tilesPrevious_ < 0) glGetIntegerv(GL_TEXTURE_BINDING_2D, &tilesPrevious_);
    if (tilesTexture_ == 0) {
        glGenTextures(1, &tilesTexture_);
        glBindTexture(GL_TEXTURE_2D, tilesTexture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        tilesColumns_ = tilesRows_ = 0;
    } else {
        glBindTexture(GL_TEXTURE_2D, tilesTexture_);
    }
    {
        // Whatever unpack state or buffer the host left: the table is read as it lies. The
        // texture is kept and only refilled while the table keeps its size.
        ffglex::ScopedUnpackState unpack(4);
        if (tiles_.columns == tilesColumns_ && tiles_.rows == tilesRows_) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kTexelsPerTile * tiles_.columns, tiles_.rows,
                            GL_RGBA_INTEGER, GL_UNSIGNED_INT, tiles_.skip.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, kTexelsPerTile * tiles_.columns,
                         tiles_.rows, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, tiles_.skip.data());
            tilesColumns_ = tiles_.columns;
            tilesRows_ = tiles_.rows;
        }
    }
    glActiveTexture(static_cast<GLenum>(active));
    program.Set("netTiles", static_cast<int>(kNetworkTilesUnit));
}

void BlobFX::afterEffectDraw() {
    if (tilesPrevious_ < 0) return;
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + kNetworkTilesUnit);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tilesPrevious_));
    glActiveTexture(static_cast<GLenum>(active));
    tilesPrevious_ = -1;
}

void BlobFX::Clean() {
    readback_.release();
    if (tilesTexture_ && kx::callReachesObjects()) glDeleteTextures(1, &tilesTexture_);
    tilesTexture_ = 0;
    tilesColumns_ = tilesRows_ = 0;
    FXBase::Clean();
}
