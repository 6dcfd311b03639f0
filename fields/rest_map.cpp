// The rest map's two draws.
#include "rest_map.h"

#include <algorithm>
#include <cmath>

#include "ffgl/scoped_bindings.h"
#include "glsl/fields/rest_block.frag.glsl.h"
#include "glsl/fields/rest_spread.frag.glsl.h"
#include "gpu/pass_draw.h"

namespace kx {

namespace {

bool powerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}
int blocksOver(int texels) {
    return (std::max(texels, 1) + RestMap::kBlock - 1) / RestMap::kBlock;
}
int reachInBlocks(float texels) {
    const int reach = static_cast<int>(std::ceil(texels)) + 3;
    return (reach + RestMap::kBlock - 1) / RestMap::kBlock;
}

}  // namespace

bool RestMap::compile() {
    return blockProgram_.Compile(passVertexText(), glsl::fields_rest_block_frag_glsl) &&
           spreadProgram_.Compile(passVertexText(), glsl::fields_rest_spread_frag_glsl);
}

void RestMap::releaseProgram() {
    blockProgram_.FreeGLResources();
    spreadProgram_.FreeGLResources();
}

Size RestMap::blocksOf(Size field) {
    return {blocksOver(field.width), blocksOver(field.height)};
}

Size RestMap::mapSizeOf(Size field) {
    const Size b = blocksOf(field);
    return {b.width + (powerOfTwo(b.width) ? 1 : 0), b.height + (powerOfTwo(b.height) ? 1 : 0)};
}

Size RestMap::reachOf(Size field, float aspYX) {
    // A tap reaches kTapRadius * aspYX in u and kTapRadius in v from the pixel's uv0.
    return {reachInBlocks(kTapRadius * std::max(aspYX, 0.0f) * static_cast<float>(field.width)),
            reachInBlocks(kTapRadius * static_cast<float>(field.height))};
}

bool RestMap::allocate(Size field) {
    const Size size = mapSizeOf(field);
    if (!blocks_.Create(size.width, size.height, GL_R32F) ||
        !map_.Create(size.width, size.height, GL_R32F)) {
        releaseTargets();
        return false;
    }
    ffglex::ScopedViewport keepViewport(0, 0, size.width, size.height);
    blocks_.Clear();
    map_.Clear();
    field_ = field;
    return true;
}

void RestMap::releaseTargets() {
    blocks_.Release();
    map_.Release();
    field_ = {};
}

bool RestMap::run(const FieldFrame& frame, GLuint physicsField, Size field, float aspYX) {
    if (!ready() || !programReady() || frame.quad == nullptr || physicsField == 0 ||
        field != field_ || !(aspYX >= 0.0f) || !std::isfinite(aspYX))
        return false;
    {
        ffglex::ScopedShaderBinding program(blockProgram_.GetGLID());
        ffglex::ScopedTextureBinding physics(0, physicsField);
        blockProgram_.Set("physTex", 0);
        drawInto(blocks_, *frame.quad);
    }
    const Size blocks = blocksOf(field);
    const Size reach = reachOf(field, aspYX);
    ffglex::ScopedShaderBinding program(spreadProgram_.GetGLID());
    ffglex::ScopedTextureBinding block(0, blocks_.GetTextureID());
    spreadProgram_.Set("blockTex", 0);
    glUniform2i(spreadProgram_.GetUniformLocation("blocks"), blocks.width, blocks.height);
    glUniform2i(spreadProgram_.GetUniformLocation("reach"), reach.width, reach.height);
    drawInto(map_, *frame.quad);
    return true;
}

}  // namespace kx
