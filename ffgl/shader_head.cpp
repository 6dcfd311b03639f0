// The GLSL ES 3.00 head.
#include "shader_head.h"

namespace kx {

std::string_view esStageHead() {
    // ES gives fragment stages no default float precision and no sampler precision beyond
    // sampler2D's lowp; every value here is meant at full 32-bit precision, as on the desktop.
    // `precise` (GLSL 4.00) has no ES 3.00 form: a stage that writes it gets the plain
    // arithmetic. findLSB is ES 3.10's; the stand-in is exact for every uint: the lowest set bit
    // alone is a power of two, which a float holds exactly, and its exponent is the bit's index.
    return "#version 300 es\n"
           "precision highp float;\n"
           "precision highp int;\n"
           "precision highp sampler2D;\n"
           "precision highp usampler2D;\n"
           "#define precise\n"
           "int fxFindLSB( uint x )\n"
           "{\n"
           "    if ( x == 0u ) return -1;\n"
           "    return int( ( floatBitsToUint( float( x & ( ~x + 1u ) ) ) >> 23u ) - 127u );\n"
           "}\n"
           "#define findLSB fxFindLSB\n";
}

std::string esStageText(std::string_view text) {
    if (text.substr(0, kDesktopVersionLine.size()) != kDesktopVersionLine) return std::string(text);
    std::string out(esStageHead());
    out += text.substr(kDesktopVersionLine.size());
    return out;
}

}  // namespace kx
