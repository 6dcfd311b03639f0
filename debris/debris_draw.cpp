// The debris draw pass.
#include "debris_draw.h"

#include "gpu/pass_draw.h"
#include "host/scoped_bindings.h"

namespace kx {

bool DebrisDraw::compile(const char* fragmentText) {
    return program_.Compile(passVertexText(), fragmentText);
}

void DebrisDraw::release() {
    program_.FreeGLResources();
}

void DebrisDraw::run(const ffglex::ScreenQuad& quad, const DebrisDrawInputs& in,
                     const DebrisState& state, const DebrisTileList* tiles) {
    if (!program_.IsReady() || !state.ready() || in.material == nullptr) return;
    const DebrisMaterial& m = *in.material;
    ffglex::ScopedShaderBinding program(program_.GetGLID());
    ffglex::ScopedTextureBinding effect(0, in.effect);
    ffglex::ScopedTextureBinding atlas(1, state.currentAtlas().GetTextureID());
    ffglex::ScopedTextureBinding s0(2, state.current(0).GetTextureID());
    ffglex::ScopedTextureBinding s1(3, state.current(1).GetTextureID());
    ffglex::ScopedTextureBinding s2(4, state.current(2).GetTextureID());
    ffglex::ScopedTextureBinding s3(5, state.current(3).GetTextureID());
    ffglex::ScopedTextureBinding tileList(6, tiles ? tiles->texture : 0);
    program_.Set("fxTex", 0);
    program_.Set("atlasTex", 1);
    program_.Set("s0Tex", 2);
    program_.Set("s1Tex", 3);
    program_.Set("s2Tex", 4);
    program_.Set("s3Tex", 5);
    program_.Set("lastDt", in.lastDt);
    program_.Set("aspect", in.aspect);
    program_.Set("ptime", in.ptime);
    program_.Set("mLife", m.mLife);
    program_.Set("mStretch", m.mStretch);
    program_.Set("mExpand", m.mExpand);
    program_.Set("mTwinkle", m.mTwinkle);
    program_.Set("mAdditive", m.mAdditive);
    program_.Set("mQuant", m.mQuant);
    program_.Set("mFlutA", m.mFlutA);
    program_.Set("mFlutW", m.mFlutW);
    program_.Set("mShape", m.mShape);
    program_.Set("tileTex", 6);
    program_.Set("cullTiles", tiles ? 1.0f : 0.0f);
    if (tiles) {
        program_.Set("tileOrigin", static_cast<float>(tiles->originX),
                     static_cast<float>(tiles->originY));
        program_.Set("tileSize", static_cast<float>(tiles->tileSize));
    }
    quad.Draw();
}

}  // namespace kx
