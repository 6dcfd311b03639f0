// kx_frame_diff A B WxH TOLERANCE: compares two raw RGBA8 frames of WxH pixels channel by
// channel. Prints the largest difference of each channel and how many pixels differ by more than
// TOLERANCE (in 1/255 steps); exit status 0 when none does, 1 when some do, 2 when the files
// cannot be compared (missing, or not WxH RGBA8).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool readFile(const char* path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned width = 0, height = 0;
    if (argc != 5 || std::sscanf(argv[3], "%ux%u", &width, &height) != 2 || !width || !height) {
        std::fprintf(stderr, "usage: kx_frame_diff A.rgba B.rgba WxH TOLERANCE\n");
        return 2;
    }
    const int tolerance = std::atoi(argv[4]);
    const size_t expected = size_t(width) * height * 4;
    std::vector<unsigned char> a, b;
    for (const auto& [path, bytes] : {std::pair{argv[1], &a}, std::pair{argv[2], &b}}) {
        if (!readFile(path, *bytes)) {
            std::fprintf(stderr, "kx_frame_diff: cannot read '%s'\n", path);
            return 2;
        }
        if (bytes->size() != expected) {
            std::fprintf(stderr, "kx_frame_diff: '%s' is %zu bytes, not one %ux%u RGBA8 frame\n",
                         path, bytes->size(), width, height);
            return 2;
        }
    }
    int worst[4] = {0, 0, 0, 0};
    size_t over = 0;
    for (size_t p = 0; p < expected; p += 4) {
        bool pixelOver = false;
        for (int c = 0; c < 4; ++c) {
            const int d = std::abs(int(a[p + c]) - int(b[p + c]));
            worst[c] = std::max(worst[c], d);
            pixelOver = pixelOver || d > tolerance;
        }
        over += pixelOver;
    }
    std::printf(
        "largest difference r %d g %d b %d a %d (of 255); %zu of %zu pixels differ by more "
        "than %d\n",
        worst[0], worst[1], worst[2], worst[3], over, expected / 4, tolerance);
    return over ? 1 : 0;
}
