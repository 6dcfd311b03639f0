// Effect program assembly.
#include "shader_assembly.h"

#include "glsl/framework/main_wrapper.glsl.h"
#include "glsl/framework/safe_math.glsl.h"
#include "shaders/library.h"

namespace kx {

namespace {

bool isNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' ||
           c == '.';
}

std::string replaceCalls(std::string text, std::string_view name, std::string_view replacement) {
    size_t at = text.find(name);
    while (at != std::string::npos) {
        bool qualifies = at == 0 || !isNameChar(text[at - 1]);
        size_t after = at + name.size();
        while (qualifies && after < text.size() && (text[after] == ' ' || text[after] == '\t'))
            ++after;
        qualifies = qualifies && after < text.size() && text[after] == '(';
        if (qualifies) {
            text.replace(at, name.size(), replacement);
            at = text.find(name, at + replacement.size());
        } else {
            at = text.find(name, at + 1);
        }
    }
    return text;
}

std::string auxiliaryText(const std::string& body, std::string_view define,
                          std::string_view mainLine) {
    std::string tail = std::string(commonLibraryText());
    tail += renameEntry(body, "fxUnusedMainKelvo");
    tail += '\n';
    tail += mainLine;
    tail += '\n';
    std::string text(define);
    text += "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n";
    text += safeMathBlock();
    text += rewriteBuiltins(std::move(tail));
    return text;
}

}  // namespace

std::string defineBlock(const AssemblyFlags& flags) {
    std::string text;
    text += "#define FX_GENERIC_INERTIA ";
    text += flags.genericInertia ? '1' : '0';
    text += "\n#define FX_MAKE_3D ";
    text += flags.make3D ? '1' : '0';
    text += "\n#define FX_MOTION_REVEAL ";
    text += flags.motionReveal ? '1' : '0';
    return text;
}

std::string globalsBlock() {
    return "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n"
           "uniform sampler2D inertiaField;\nuniform float fxInertiaPre;\n"
           "uniform sampler2D restMap;\nuniform float restAspYX;\n";
}

std::string_view safeMathBlock() {
    return glsl::framework_safe_math_glsl;
}
std::string_view mainWrapperText() {
    return glsl::framework_main_wrapper_glsl;
}

std::string rewriteBuiltins(std::string text) {
    static constexpr std::string_view kRules[][2] = {
        {"smoothstep", "fxSmoothstep"},
        {"normalize", "fxNormalize"},
        {"inversesqrt", "inversesqrt"},
        {"sqrt", "fxSqrt"},
        {"pow", "fxPow"},
        {"atan", "fxAtan"},
        {"log2", "fxLog2"},
        {"log", "fxLog"},
    };
    for (const auto& rule : kRules) text = replaceCalls(std::move(text), rule[0], rule[1]);
    return text;
}

std::string renameEntry(std::string body, std::string_view entry) {
    static constexpr std::string_view kEntry = "void main()";
    if (size_t at = body.find(kEntry); at != std::string::npos)
        body.replace(at, kEntry.size(), "void " + std::string(entry) + "()");
    return body;
}

std::string redirectCoordinate(std::string body) {
    static constexpr std::string_view kFrom = "i_uv";
    static constexpr std::string_view kTo = "fxUV";
    for (size_t at = body.find(kFrom); at != std::string::npos;
         at = body.find(kFrom, at + kTo.size()))
        body.replace(at, kFrom.size(), kTo);
    return body;
}

std::string assembleMainText(const std::string& body, const AssemblyFlags& flags) {
    const std::string converted = redirectCoordinate(renameEntry(body, "fxMainKelvo"));
    std::string tail = std::string(commonLibraryText());
    tail += converted;
    tail += mainWrapperText();
    std::string text = defineBlock(flags) + globalsBlock();
    text += safeMathBlock();
    text += rewriteBuiltins(std::move(tail));
    return text;
}

std::string assemblePreText(const std::string& body) {
    return auxiliaryText(
        body, "#define FX_PRE 1",
        "void main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), "
        "vec4( 65000.0 ) ); }");
}

std::string assembleStateText(const std::string& body) {
    return auxiliaryText(body, "#define FX_STATE 1",
                         "void main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), "
                         "vec4( 65000.0 ) ); }");
}

}  // namespace kx
