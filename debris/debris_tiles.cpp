// The debris tile lists.
#include "debris_tiles.h"

#include "gpu/pass_draw.h"
#include "host/scoped_bindings.h"

namespace kx {

bool DebrisTiles::compile(const char* fragmentText) {
    return program_.Compile(passVertexText(), fragmentText);
}

void DebrisTiles::release() {
    program_.FreeGLResources();
    target_.Release();
}

bool DebrisTiles::run(const ffglex::ScreenQuad& quad, const DebrisDrawInputs& in,
                      const DebrisState& state, int width, int height) {
    if (!program_.IsReady() || !state.ready() || in.material == nullptr || width <= 0 ||
        height <= 0)
        return false;
    const int tilesX = (width + kTileSize - 1) / kTileSize;
    const int tilesY = (height + kTileSize - 1) / kTileSize;
    if ((target_.GetWidth() != tilesX || target_.GetHeight() != tilesY || !target_.IsReady()) &&
        !target_.Create(tilesX, tilesY, GL_RGBA32F))
        return false;
    const DebrisMaterial& m = *in.material;
    ffglex::ScopedShaderBinding program(program_.GetGLID());
    ffglex::ScopedTextureBinding s0(0, state.current(0).GetTextureID());
    ffglex::ScopedTextureBinding s1(1, state.current(1).GetTextureID());
    ffglex::ScopedTextureBinding s2(2, state.current(2).GetTextureID());
    ffglex::ScopedTextureBinding s3(3, state.current(3).GetTextureID());
    program_.Set("s0Tex", 0);
    program_.Set("s1Tex", 1);
    program_.Set("s2Tex", 2);
    program_.Set("s3Tex", 3);
    program_.Set("lastDt", in.lastDt);
    program_.Set("aspect", in.aspect);
    program_.Set("outputSize", static_cast<float>(width), static_cast<float>(height));
    program_.Set("tileSize", static_cast<float>(kTileSize));
    program_.Set("mStretch", m.mStretch);
    program_.Set("mExpand", m.mExpand);
    program_.Set("mFlutA", m.mFlutA);
    drawInto(target_, quad);
    return true;
}

}  // namespace kx
