// Assembly of an effect's main fragment text from its GLSL body: the body's entry is renamed,
// its coordinate redirected to the displaced fxUV, and the framework's defines, globals, guarded
// maths, the common library and the main wrapper are joined around it. Pure text work, done once
// per instance at construction.
#pragma once

#include <string>
#include <string_view>

namespace kx {

struct AssemblyFlags {
    bool genericInertia = false;
    bool make3D = false;
    bool motionReveal = false;
};

// "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0" (no final
// line feed).
std::string defineBlock(const AssemblyFlags& flags);
// Starts with a line feed: fxUV, fxUV0, revealField, inertiaField, fxInertiaPre, restMap,
// restAspYX.
std::string globalsBlock();
// The guarded replacements of the built-ins; never rewritten itself.
std::string_view safeMathBlock();
std::string_view mainWrapperText();

// Replaces calls of smoothstep, normalize, sqrt, pow, atan, log2 and log by their guarded fx
// versions. Only calls count: a name not preceded by a letter, digit, '_' or '.', followed by
// optional blanks or tabs and '('.
std::string rewriteBuiltins(std::string text);
// Replaces the first "void main()" by "void <entry>()"; a text without one is left unchanged.
std::string renameEntry(std::string body, std::string_view entry);
// Replaces every "i_uv" by "fxUV", with no identifier-boundary test.
std::string redirectCoordinate(std::string body);

std::string assembleMainText(const std::string& body, const AssemblyFlags& flags);
std::string assemblePreText(const std::string& body);
std::string assembleStateText(const std::string& body);

}  // namespace kx
