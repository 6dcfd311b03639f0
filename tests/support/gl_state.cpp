// GL state snapshot and difference for the host-boundary state contract.
#include "gl_state.h"

#include <GL/glew.h>

#include <sstream>

namespace kx::test {

namespace {

struct TextureTarget {
    GLenum binding;
    const char* name;
};

// Every texture target of a 4.1 core context: the contract says no texture on any unit for
// any target, not only GL_TEXTURE_2D.
const TextureTarget kTextureTargets[] = {
    {GL_TEXTURE_BINDING_1D, "GL_TEXTURE_1D"},
    {GL_TEXTURE_BINDING_2D, "GL_TEXTURE_2D"},
    {GL_TEXTURE_BINDING_3D, "GL_TEXTURE_3D"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_1D_ARRAY"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_2D_ARRAY"},
    {GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_CUBE_MAP"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_CUBE_MAP_ARRAY"},
    {GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BUFFER"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_2D_MULTISAMPLE"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_2D_MULTISAMPLE_ARRAY"},
};
constexpr size_t kTargetCount = sizeof kTextureTargets / sizeof kTextureTargets[0];

struct Capability {
    GLenum capability;
    const char* name;
};

// Switches that change what a draw writes, beyond those GlState names on their own.
const Capability kSwitches[] = {
    {GL_RASTERIZER_DISCARD, "GL_RASTERIZER_DISCARD"},
    {GL_FRAMEBUFFER_SRGB, "GL_FRAMEBUFFER_SRGB"},
    {GL_DITHER, "GL_DITHER"},
    {GL_COLOR_LOGIC_OP, "GL_COLOR_LOGIC_OP"},
    {GL_PRIMITIVE_RESTART, "GL_PRIMITIVE_RESTART"},
    {GL_MULTISAMPLE, "GL_MULTISAMPLE"},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, "GL_SAMPLE_ALPHA_TO_COVERAGE"},
    {GL_SAMPLE_ALPHA_TO_ONE, "GL_SAMPLE_ALPHA_TO_ONE"},
    {GL_SAMPLE_COVERAGE, "GL_SAMPLE_COVERAGE"},
    {GL_SAMPLE_MASK, "GL_SAMPLE_MASK"},
    {GL_SAMPLE_SHADING, "GL_SAMPLE_SHADING"},
    {GL_CLIP_DISTANCE0, "GL_CLIP_DISTANCE0"},
    {GL_CLIP_DISTANCE0 + 1, "GL_CLIP_DISTANCE1"},
    {GL_CLIP_DISTANCE0 + 2, "GL_CLIP_DISTANCE2"},
    {GL_CLIP_DISTANCE0 + 3, "GL_CLIP_DISTANCE3"},
    {GL_CLIP_DISTANCE0 + 4, "GL_CLIP_DISTANCE4"},
    {GL_CLIP_DISTANCE0 + 5, "GL_CLIP_DISTANCE5"},
    {GL_CLIP_DISTANCE0 + 6, "GL_CLIP_DISTANCE6"},
    {GL_CLIP_DISTANCE0 + 7, "GL_CLIP_DISTANCE7"},
};

int getInt(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

bool getBool(GLenum name) {
    GLboolean value = GL_FALSE;
    glGetBooleanv(name, &value);
    return value == GL_TRUE;
}

std::string enumText(int value) {
    switch (value) {
        case GL_FILL:
            return "GL_FILL";
        case GL_LINE:
            return "GL_LINE";
        case GL_POINT:
            return "GL_POINT";
        case GL_CCW:
            return "GL_CCW";
        case GL_CW:
            return "GL_CW";
        case GL_FUNC_ADD:
            return "GL_FUNC_ADD";
        case GL_FUNC_SUBTRACT:
            return "GL_FUNC_SUBTRACT";
        case GL_FUNC_REVERSE_SUBTRACT:
            return "GL_FUNC_REVERSE_SUBTRACT";
        case GL_MIN:
            return "GL_MIN";
        case GL_MAX:
            return "GL_MAX";
        case GL_ZERO:
            return "GL_ZERO";
        case GL_ONE:
            return "GL_ONE";
        case GL_SRC_ALPHA:
            return "GL_SRC_ALPHA";
        case GL_ONE_MINUS_SRC_ALPHA:
            return "GL_ONE_MINUS_SRC_ALPHA";
        case GL_DST_ALPHA:
            return "GL_DST_ALPHA";
        case GL_ONE_MINUS_DST_ALPHA:
            return "GL_ONE_MINUS_DST_ALPHA";
        case GL_SRC_COLOR:
            return "GL_SRC_COLOR";
        case GL_ONE_MINUS_SRC_COLOR:
            return "GL_ONE_MINUS_SRC_COLOR";
        case GL_DST_COLOR:
            return "GL_DST_COLOR";
        case GL_ONE_MINUS_DST_COLOR:
            return "GL_ONE_MINUS_DST_COLOR";
        case GL_LESS:
            return "GL_LESS";
        case GL_LEQUAL:
            return "GL_LEQUAL";
        case GL_EQUAL:
            return "GL_EQUAL";
        case GL_GREATER:
            return "GL_GREATER";
        case GL_GEQUAL:
            return "GL_GEQUAL";
        case GL_NOTEQUAL:
            return "GL_NOTEQUAL";
        case GL_ALWAYS:
            return "GL_ALWAYS";
        case GL_NEVER:
            return "GL_NEVER";
        default: {
            std::ostringstream out;
            out << "0x" << std::hex << value;
            return out.str();
        }
    }
}

std::string boolText(bool value) {
    return value ? "on" : "off";
}

std::string unitText(int activeTexture) {
    return "GL_TEXTURE" + std::to_string(activeTexture - GL_TEXTURE0);
}

// Collects "name: before -> after" lines.
class Diff {
public:
    template <typename T, typename Format>
    void add(const std::string& name, const T& before, const T& after, Format format) {
        if (before != after)
            out_ << name << ": " << format(before) << " -> " << format(after) << "\n";
    }
    void addInt(const std::string& name, int before, int after) {
        add(name, before, after, [](int v) { return std::to_string(v); });
    }
    void addEnum(const std::string& name, int before, int after) {
        add(name, before, after, enumText);
    }
    void addBool(const std::string& name, bool before, bool after) {
        add(name, before, after, boolText);
    }
    std::string str() const { return out_.str(); }

private:
    std::ostringstream out_;
};

std::string viewportText(const int (&v)[4]) {
    return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " +
           std::to_string(v[3]);
}

std::string floatText(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string colourText(const float (&c)[4]) {
    return floatText(c[0]) + " " + floatText(c[1]) + " " + floatText(c[2]) + " " + floatText(c[3]);
}

std::string maskText(const bool (&m)[4]) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += m[i] ? "1" : "0";
    return text;
}

}  // namespace

const std::vector<std::string>& unitBindingNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& target : kTextureTargets) n.push_back(target.name);
        n.push_back("sampler");
        return n;
    }();
    return names;
}

const std::vector<std::string>& switchNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& s : kSwitches) n.push_back(s.name);
        return n;
    }();
    return names;
}

GlState captureGlState() {
    GlState s;
    s.program = getInt(GL_CURRENT_PROGRAM);

    s.activeTexture = getInt(GL_ACTIVE_TEXTURE);
    const int units = getInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    s.unitBindings.resize(static_cast<size_t>(units));
    for (int unit = 0; unit < units; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        auto& bindings = s.unitBindings[static_cast<size_t>(unit)];
        for (const auto& target : kTextureTargets) bindings.push_back(getInt(target.binding));
        bindings.push_back(getInt(GL_SAMPLER_BINDING));
    }
    glActiveTexture(static_cast<GLenum>(s.activeTexture));

    s.arrayBuffer = getInt(GL_ARRAY_BUFFER_BINDING);
    s.pixelPackBuffer = getInt(GL_PIXEL_PACK_BUFFER_BINDING);
    s.pixelUnpackBuffer = getInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
    s.uniformBuffer = getInt(GL_UNIFORM_BUFFER_BINDING);
    s.drawIndirectBuffer = getInt(GL_DRAW_INDIRECT_BUFFER_BINDING);
    s.transformFeedbackBuffer = getInt(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING);
    s.copyReadBuffer = getInt(GL_COPY_READ_BUFFER_BINDING);
    s.copyWriteBuffer = getInt(GL_COPY_WRITE_BUFFER_BINDING);
    s.transformFeedback = getInt(GL_TRANSFORM_FEEDBACK_BINDING);
    s.transformFeedbackActive = getBool(GL_TRANSFORM_FEEDBACK_ACTIVE);
    s.transformFeedbackPaused = getBool(GL_TRANSFORM_FEEDBACK_PAUSED);
    // The element-array binding belongs to the bound vertex array, the host's (a plug-in that
    // left its own bound shows as a changed vertex array as well).
    s.vertexArray = getInt(GL_VERTEX_ARRAY_BINDING);
    s.elementArrayBuffer = getInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);

    GLint polygonMode[2] = {0, 0};  // some drivers answer front and back
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    s.polygonMode = polygonMode[0];
    s.cullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    s.frontFace = getInt(GL_FRONT_FACE);
    s.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
    s.blendEquationRgb = getInt(GL_BLEND_EQUATION_RGB);
    s.blendEquationAlpha = getInt(GL_BLEND_EQUATION_ALPHA);
    s.blendSrcRgb = getInt(GL_BLEND_SRC_RGB);
    s.blendDstRgb = getInt(GL_BLEND_DST_RGB);
    s.blendSrcAlpha = getInt(GL_BLEND_SRC_ALPHA);
    s.blendDstAlpha = getInt(GL_BLEND_DST_ALPHA);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    s.depthFunc = getInt(GL_DEPTH_FUNC);
    s.depthWriteMask = getBool(GL_DEPTH_WRITEMASK);
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) s.colorWriteMask[i] = mask[i] == GL_TRUE;
    glGetBooleani_v(GL_COLOR_WRITEMASK, 1, mask);
    for (int i = 0; i < 4; ++i) s.colorWriteMask1[i] = mask[i] == GL_TRUE;
    for (const auto& sw : kSwitches) s.switches.push_back(glIsEnabled(sw.capability) == GL_TRUE);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
    s.stencilTest = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
    GLint sampleMask = 0;
    glGetIntegeri_v(GL_SAMPLE_MASK_VALUE, 0, &sampleMask);
    s.sampleMaskValue = sampleMask;
    glGetFloatv(GL_SAMPLE_COVERAGE_VALUE, &s.sampleCoverageValue);
    s.sampleCoverageInvert = getBool(GL_SAMPLE_COVERAGE_INVERT);
    glGetFloatv(GL_MIN_SAMPLE_SHADING_VALUE, &s.minSampleShading);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);

    s.drawFramebuffer = getInt(GL_DRAW_FRAMEBUFFER_BINDING);
    s.readFramebuffer = getInt(GL_READ_FRAMEBUFFER_BINDING);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.packAlignment = getInt(GL_PACK_ALIGNMENT);
    s.packRowLength = getInt(GL_PACK_ROW_LENGTH);
    s.packSkipPixels = getInt(GL_PACK_SKIP_PIXELS);
    s.packSkipRows = getInt(GL_PACK_SKIP_ROWS);
    s.packSwapBytes = getBool(GL_PACK_SWAP_BYTES);
    s.packLsbFirst = getBool(GL_PACK_LSB_FIRST);
    s.unpackAlignment = getInt(GL_UNPACK_ALIGNMENT);
    s.unpackRowLength = getInt(GL_UNPACK_ROW_LENGTH);
    s.unpackSkipPixels = getInt(GL_UNPACK_SKIP_PIXELS);
    s.unpackSkipRows = getInt(GL_UNPACK_SKIP_ROWS);
    s.unpackImageHeight = getInt(GL_UNPACK_IMAGE_HEIGHT);
    s.unpackSkipImages = getInt(GL_UNPACK_SKIP_IMAGES);
    s.unpackSwapBytes = getBool(GL_UNPACK_SWAP_BYTES);
    s.unpackLsbFirst = getBool(GL_UNPACK_LSB_FIRST);
    return s;
}

std::string diffGlState(const GlState& before, const GlState& after) {
    Diff d;
    d.addInt("GL_CURRENT_PROGRAM", before.program, after.program);
    d.add("GL_ACTIVE_TEXTURE", before.activeTexture, after.activeTexture, unitText);
    const auto& names = unitBindingNames();
    const size_t units = std::max(before.unitBindings.size(), after.unitBindings.size());
    for (size_t unit = 0; unit < units; ++unit) {
        for (size_t t = 0; t < names.size(); ++t) {
            auto binding = [&](const GlState& s) {
                return unit < s.unitBindings.size() && t < s.unitBindings[unit].size()
                           ? s.unitBindings[unit][t]
                           : 0;
            };
            d.addInt("unit " + std::to_string(unit) + " " + names[t], binding(before),
                     binding(after));
        }
    }
    d.addInt("GL_ARRAY_BUFFER_BINDING", before.arrayBuffer, after.arrayBuffer);
    d.addInt("GL_ELEMENT_ARRAY_BUFFER_BINDING", before.elementArrayBuffer,
             after.elementArrayBuffer);
    d.addInt("GL_PIXEL_PACK_BUFFER_BINDING", before.pixelPackBuffer, after.pixelPackBuffer);
    d.addInt("GL_PIXEL_UNPACK_BUFFER_BINDING", before.pixelUnpackBuffer, after.pixelUnpackBuffer);
    d.addInt("GL_UNIFORM_BUFFER_BINDING", before.uniformBuffer, after.uniformBuffer);
    d.addInt("GL_DRAW_INDIRECT_BUFFER_BINDING", before.drawIndirectBuffer,
             after.drawIndirectBuffer);
    d.addInt("GL_TRANSFORM_FEEDBACK_BUFFER_BINDING", before.transformFeedbackBuffer,
             after.transformFeedbackBuffer);
    d.addInt("GL_COPY_READ_BUFFER_BINDING", before.copyReadBuffer, after.copyReadBuffer);
    d.addInt("GL_COPY_WRITE_BUFFER_BINDING", before.copyWriteBuffer, after.copyWriteBuffer);
    d.addInt("GL_TRANSFORM_FEEDBACK_BINDING", before.transformFeedback, after.transformFeedback);
    d.addBool("GL_TRANSFORM_FEEDBACK_ACTIVE", before.transformFeedbackActive,
              after.transformFeedbackActive);
    d.addBool("GL_TRANSFORM_FEEDBACK_PAUSED", before.transformFeedbackPaused,
              after.transformFeedbackPaused);
    d.addInt("GL_VERTEX_ARRAY_BINDING", before.vertexArray, after.vertexArray);
    d.addEnum("GL_POLYGON_MODE", before.polygonMode, after.polygonMode);
    d.addBool("GL_CULL_FACE", before.cullFace, after.cullFace);
    d.addEnum("GL_FRONT_FACE", before.frontFace, after.frontFace);
    d.addBool("GL_BLEND", before.blend, after.blend);
    d.addEnum("GL_BLEND_EQUATION_RGB", before.blendEquationRgb, after.blendEquationRgb);
    d.addEnum("GL_BLEND_EQUATION_ALPHA", before.blendEquationAlpha, after.blendEquationAlpha);
    d.addEnum("GL_BLEND_SRC_RGB", before.blendSrcRgb, after.blendSrcRgb);
    d.addEnum("GL_BLEND_DST_RGB", before.blendDstRgb, after.blendDstRgb);
    d.addEnum("GL_BLEND_SRC_ALPHA", before.blendSrcAlpha, after.blendSrcAlpha);
    d.addEnum("GL_BLEND_DST_ALPHA", before.blendDstAlpha, after.blendDstAlpha);
    d.addBool("GL_DEPTH_TEST", before.depthTest, after.depthTest);
    d.addEnum("GL_DEPTH_FUNC", before.depthFunc, after.depthFunc);
    d.addBool("GL_DEPTH_WRITEMASK", before.depthWriteMask, after.depthWriteMask);
    if (maskText(before.colorWriteMask) != maskText(after.colorWriteMask))
        d.add("GL_COLOR_WRITEMASK (rgba)", maskText(before.colorWriteMask),
              maskText(after.colorWriteMask), [](const std::string& s) { return s; });
    if (maskText(before.colorWriteMask1) != maskText(after.colorWriteMask1))
        d.add("GL_COLOR_WRITEMASK of draw buffer 1 (rgba)", maskText(before.colorWriteMask1),
              maskText(after.colorWriteMask1), [](const std::string& s) { return s; });
    for (size_t i = 0; i < switchNames().size(); ++i) {
        auto on = [&](const GlState& s) { return i < s.switches.size() && s.switches[i]; };
        d.addBool(switchNames()[i], on(before), on(after));
    }
    d.addBool("GL_SCISSOR_TEST", before.scissorTest, after.scissorTest);
    if (viewportText(before.scissorBox) != viewportText(after.scissorBox))
        d.add("GL_SCISSOR_BOX", viewportText(before.scissorBox), viewportText(after.scissorBox),
              [](const std::string& s) { return s; });
    d.addBool("GL_STENCIL_TEST", before.stencilTest, after.stencilTest);
    d.addInt("GL_SAMPLE_MASK_VALUE", before.sampleMaskValue, after.sampleMaskValue);
    d.add("GL_SAMPLE_COVERAGE_VALUE", before.sampleCoverageValue, after.sampleCoverageValue,
          floatText);
    d.addBool("GL_SAMPLE_COVERAGE_INVERT", before.sampleCoverageInvert, after.sampleCoverageInvert);
    d.add("GL_MIN_SAMPLE_SHADING_VALUE", before.minSampleShading, after.minSampleShading,
          floatText);
    if (colourText(before.clearColor) != colourText(after.clearColor))
        d.add("GL_COLOR_CLEAR_VALUE", colourText(before.clearColor), colourText(after.clearColor),
              [](const std::string& s) { return s; });
    d.addInt("GL_DRAW_FRAMEBUFFER_BINDING", before.drawFramebuffer, after.drawFramebuffer);
    d.addInt("GL_READ_FRAMEBUFFER_BINDING", before.readFramebuffer, after.readFramebuffer);
    if (viewportText(before.viewport) != viewportText(after.viewport))
        d.add("GL_VIEWPORT", viewportText(before.viewport), viewportText(after.viewport),
              [](const std::string& s) { return s; });
    d.addInt("GL_PACK_ALIGNMENT", before.packAlignment, after.packAlignment);
    d.addInt("GL_PACK_ROW_LENGTH", before.packRowLength, after.packRowLength);
    d.addInt("GL_PACK_SKIP_PIXELS", before.packSkipPixels, after.packSkipPixels);
    d.addInt("GL_PACK_SKIP_ROWS", before.packSkipRows, after.packSkipRows);
    d.addBool("GL_PACK_SWAP_BYTES", before.packSwapBytes, after.packSwapBytes);
    d.addBool("GL_PACK_LSB_FIRST", before.packLsbFirst, after.packLsbFirst);
    d.addInt("GL_UNPACK_ALIGNMENT", before.unpackAlignment, after.unpackAlignment);
    d.addInt("GL_UNPACK_ROW_LENGTH", before.unpackRowLength, after.unpackRowLength);
    d.addInt("GL_UNPACK_SKIP_PIXELS", before.unpackSkipPixels, after.unpackSkipPixels);
    d.addInt("GL_UNPACK_SKIP_ROWS", before.unpackSkipRows, after.unpackSkipRows);
    d.addInt("GL_UNPACK_IMAGE_HEIGHT", before.unpackImageHeight, after.unpackImageHeight);
    d.addInt("GL_UNPACK_SKIP_IMAGES", before.unpackSkipImages, after.unpackSkipImages);
    d.addBool("GL_UNPACK_SWAP_BYTES", before.unpackSwapBytes, after.unpackSwapBytes);
    d.addBool("GL_UNPACK_LSB_FIRST", before.unpackLsbFirst, after.unpackLsbFirst);
    return d.str();
}

std::string contractViolations(const GlState& s) {
    // The contract's values written as a state, with the snapshot's own framebuffers, viewport
    // and sampler bindings (which the contract leaves to the host).
    GlState expected = s;
    expected.program = 0;
    expected.activeTexture = GL_TEXTURE0;
    for (auto& bindings : expected.unitBindings)
        for (size_t t = 0; t < kTargetCount && t < bindings.size(); ++t) bindings[t] = 0;
    expected.arrayBuffer = expected.elementArrayBuffer = 0;
    expected.pixelPackBuffer = expected.pixelUnpackBuffer = 0;
    expected.uniformBuffer = expected.drawIndirectBuffer = expected.transformFeedbackBuffer = 0;
    expected.vertexArray = 0;
    expected.polygonMode = GL_FILL;
    expected.cullFace = false;
    expected.frontFace = GL_CCW;
    expected.blend = false;
    expected.blendEquationRgb = expected.blendEquationAlpha = GL_FUNC_ADD;
    expected.blendSrcRgb = expected.blendSrcAlpha = GL_ONE;
    expected.blendDstRgb = expected.blendDstAlpha = GL_ZERO;
    expected.depthTest = false;
    expected.depthFunc = GL_LESS;
    expected.depthWriteMask = true;
    for (bool& m : expected.colorWriteMask) m = true;
    return diffGlState(expected, s);
}

}  // namespace kx::test
