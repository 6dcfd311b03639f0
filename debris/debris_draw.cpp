// The debris draw pass.
#include "debris_draw.h"

#include <algorithm>
#include <string>

#include "gpu/pass_draw.h"
#include "ffgl/scoped_bindings.h"

namespace kx {

namespace {

// The text with "#define DEBRIS_SHAPE <shape>" after its #version line.
std::string withShape(const char* text, int shape) {
    std::string out = text;
    const std::string define = "#define DEBRIS_SHAPE " + std::to_string(shape) + "\n";
    const size_t afterVersion = out.rfind("#version", 0) == 0 ? out.find('\n') : std::string::npos;
    if (afterVersion == std::string::npos)
        out.insert(0, define);
    else
        out.insert(afterVersion + 1, define);
    return out;
}

}  // namespace

bool DebrisDraw::compile(const char* fragmentText) {
    for (int shape = 0; shape < kShapes; ++shape) {
        if (!programs_[shape].Compile(passVertexText(), withShape(fragmentText, shape))) {
            release();
            return false;
        }
    }
    return true;
}

void DebrisDraw::release() {
    for (auto& program : programs_) program.FreeGLResources();
}

bool DebrisDraw::ready() const {
    return std::all_of(std::begin(programs_), std::end(programs_),
                       [](const ffglex::Shader& p) { return p.IsReady(); });
}

void DebrisDraw::run(const ffglex::ScreenQuad& quad, const DebrisDrawInputs& in,
                     const DebrisState& state, const DebrisTileList* tiles) {
    if (!ready() || !state.ready() || in.material == nullptr) return;
    const DebrisMaterial& m = *in.material;
    ffglex::Shader& program = programs_[std::clamp(m.mShape, 0, kShapes - 1)];
    ffglex::ScopedShaderBinding binding(program.GetGLID());
    ffglex::ScopedTextureBinding effect(0, in.effect);
    ffglex::ScopedTextureBinding atlas(1, state.currentAtlas().GetTextureID());
    ffglex::ScopedTextureBinding s0(2, state.current(0).GetTextureID());
    ffglex::ScopedTextureBinding s1(3, state.current(1).GetTextureID());
    ffglex::ScopedTextureBinding s2(4, state.current(2).GetTextureID());
    ffglex::ScopedTextureBinding s3(5, state.current(3).GetTextureID());
    ffglex::ScopedTextureBinding tileList(6, tiles ? tiles->texture : 0);
    ffglex::ScopedTextureBinding bounds(7, tiles ? tiles->bounds : 0);
    program.Set("fxTex", 0);
    program.Set("atlasTex", 1);
    program.Set("s0Tex", 2);
    program.Set("s1Tex", 3);
    program.Set("s2Tex", 4);
    program.Set("s3Tex", 5);
    program.Set("lastDt", in.lastDt);
    program.Set("aspect", in.aspect);
    program.Set("ptime", in.ptime);
    program.Set("mLife", m.mLife);
    program.Set("mStretch", m.mStretch);
    program.Set("mExpand", m.mExpand);
    program.Set("mTwinkle", m.mTwinkle);
    program.Set("mAdditive", m.mAdditive);
    program.Set("mQuant", m.mQuant);
    program.Set("mFlutA", m.mFlutA);
    program.Set("mFlutW", m.mFlutW);
    program.Set("tileTex", 6);
    program.Set("boundsTex", 7);
    program.Set("cullTiles", tiles ? 1.0f : 0.0f);
    if (tiles) {
        program.Set("tileOrigin", static_cast<float>(tiles->originX),
                     static_cast<float>(tiles->originY));
        program.Set("tileSize", static_cast<float>(tiles->tileSize));
    }
    quad.Draw();
}

}  // namespace kx
