// Writes the headless host's built-in synthetic clip as raw RGBA frames (rows top first,
// premultiplied, back to back), so that the browser tests can give the browser module exactly
// the frames that kx_host_raw --synthetic renders.
//   kx_web_synthetic_frames OUT.rgba WIDTH HEIGHT FRAMES
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kx_host/synthetic_clip.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kx_web_synthetic_frames OUT.rgba WIDTH HEIGHT FRAMES\n");
        return 2;
    }
    const long width = std::atol(argv[2]), height = std::atol(argv[3]), frames = std::atol(argv[4]);
    if (width < 1 || height < 1 || frames < 1 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "kx_web_synthetic_frames: bad size or frame count\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (long i = 0; i < frames && out; ++i) {
        const kx::Image image = kx::syntheticFrame(uint32_t(width), uint32_t(height), i);
        out.write(reinterpret_cast<const char*>(image.rgba.data()),
                  std::streamsize(image.rgba.size()));
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "kx_web_synthetic_frames: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
