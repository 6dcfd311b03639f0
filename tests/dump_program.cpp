// Writes the effect's complete main program, fragment and vertex stage, to two files, so that
// an offline GLSL compiler can check them without a GL context. Constructing the effect does no
// GL work.
#include <cstdio>
#include <fstream>
#include <string>

#include "effect/pixo_nexara.h"
#include "ffgl/qs_plugin.h"

namespace {

bool writeText(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "kx_dump_program: cannot write %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kx_dump_program <fragment-out> <vertex-out>\n");
        return 2;
    }
    PIXO_Nexara effect;
    const bool written = writeText(argv[1], effect.BuildMainFragmentProgram()) &&
                         writeText(argv[2], ffglqs::Plugin::MainVertexText());
    return written ? 0 : 1;
}
