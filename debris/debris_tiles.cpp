// The debris tile lists.
#include "debris_tiles.h"

#include "ffgl/scoped_bindings.h"
#include "gpu/pass_draw.h"

namespace kx {

bool DebrisTiles::compile(const char* boundsText, const char* tilesText) {
    return boundsProgram_.Compile(passVertexText(), boundsText) &&
           tilesProgram_.Compile(passVertexText(), tilesText);
}

void DebrisTiles::release() {
    boundsProgram_.FreeGLResources();
    tilesProgram_.FreeGLResources();
    bounds_.Release();
    tiles_.Release();
}

bool DebrisTiles::run(const ffglex::ScreenQuad& quad, const DebrisDrawInputs& in,
                      const DebrisState& state, int width, int height) {
    if (!ready() || !state.ready() || in.material == nullptr || width <= 0 || height <= 0)
        return false;
    const int tilesX = (width + kTileSize - 1) / kTileSize;
    const int tilesY = (height + kTileSize - 1) / kTileSize;
    if (!bounds_.IsReady() && !bounds_.Create(kDebrisPieces, 2, GL_RGBA32F)) return false;
    if ((tiles_.GetWidth() != tilesX || tiles_.GetHeight() != tilesY || !tiles_.IsReady()) &&
        !tiles_.Create(tilesX, tilesY, GL_RGBA32F))
        return false;
    const DebrisMaterial& m = *in.material;
    {
        ffglex::ScopedShaderBinding program(boundsProgram_.GetGLID());
        ffglex::ScopedTextureBinding s0(0, state.current(0).GetTextureID());
        ffglex::ScopedTextureBinding s1(1, state.current(1).GetTextureID());
        ffglex::ScopedTextureBinding s2(2, state.current(2).GetTextureID());
        ffglex::ScopedTextureBinding s3(3, state.current(3).GetTextureID());
        boundsProgram_.Set("s0Tex", 0);
        boundsProgram_.Set("s1Tex", 1);
        boundsProgram_.Set("s2Tex", 2);
        boundsProgram_.Set("s3Tex", 3);
        boundsProgram_.Set("lastDt", in.lastDt);
        boundsProgram_.Set("aspect", in.aspect);
        boundsProgram_.Set("mLife", m.mLife);
        boundsProgram_.Set("mStretch", m.mStretch);
        boundsProgram_.Set("mExpand", m.mExpand);
        boundsProgram_.Set("mFlutA", m.mFlutA);
        boundsProgram_.Set("mFlutW", m.mFlutW);
        boundsProgram_.Set("mQuant", m.mQuant);
        boundsProgram_.Set("mShape", m.mShape);
        drawInto(bounds_, quad);
    }
    ffglex::ScopedShaderBinding program(tilesProgram_.GetGLID());
    ffglex::ScopedTextureBinding bounds(0, bounds_.GetTextureID());
    tilesProgram_.Set("boundsTex", 0);
    tilesProgram_.Set("aspect", in.aspect);
    tilesProgram_.Set("outputSize", static_cast<float>(width), static_cast<float>(height));
    tilesProgram_.Set("tileSize", static_cast<float>(kTileSize));
    drawInto(tiles_, quad);
    return true;
}

}  // namespace kx
