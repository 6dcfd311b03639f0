// Writes a GLSL stage as the browser's WebGL2 profile compiles it (its desktop version line
// replaced by the GLSL ES 3.00 head), so that the reference compiler can check the browser's
// program texts offline, without a browser:
//   kx_es_stage IN.glsl OUT.glsl
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ffgl/shader_head.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kx_es_stage IN.glsl OUT.glsl\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kx_es_stage: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind(kx::kDesktopVersionLine, 0) != 0) {
        std::fprintf(stderr, "kx_es_stage: %s does not open with the desktop version line\n",
                     argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << kx::esStageText(text);
    out.close();
    if (!out) {
        std::fprintf(stderr, "kx_es_stage: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
