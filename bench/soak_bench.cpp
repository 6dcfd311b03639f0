// kx_bench_soak: one instance driven through plugMain for many frames, as a host that never stops
// would: every parameter set to a random valid value every frame (options by their element
// values), "Render_Scale" cycling through its options, and a resize every few hundred frames
// across sizes from 1 x 1 to 3840 x 2160, tall and wide ones included. It reports the resident
// memory, the bytes the C heap holds live and the GL objects alive at the start, the middle and
// the end (each measured at the end of a segment of the same size, after a few frames with every
// parameter at its default), a line per segment, and every frame that failed. It reports and
// never judges: it fails only when it cannot run.
//
// glibc keeps the pages of freed blocks of changing sizes, so plain resident memory drifts up
// without any leak; run it with MALLOC_MMAP_THRESHOLD_=65536 (large blocks then go back to the
// system when freed), or read the live-heap column, which counts only what is allocated. Both
// include the GL driver's caches, which grow and shrink with what it has compiled; the
// plug-in column counts only the blocks the plug-in's own code holds live.
#include <GL/glew.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ffgl_host/egl_context.h"
#include "ffgl_host/gl_objects.h"
#include "ffgl_host/host_session.h"
#include "kx_host/render_options.h"
#include "module_heap.h"

namespace {

struct Size {
    uint32_t width, height;
};

// The middle and last segments are at the first size, so the three reports compare alike.
const char* const kDefaultSizes =
    "1920x1080,1x1,32x1100,3840x2160,16x16384,8192x16,640x360,1080x1920,3840x2160,1920x1080,"
    "2x2,33x4097,7680x32,3840x2160,100x50,48x2000,1280x720,2560x1440,720x576,1920x1080";

struct Options {
    std::string pluginPath = KX_PLUGIN_PATH;
    int frames = 10000;
    int resizeEvery = 500;
    std::vector<Size> sizes;
    uint32_t seed = 1;
};

bool parseSizes(const std::string& text, std::vector<Size>& sizes) {
    sizes.clear();
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        Size s{};
        if (!kx::parseSize(item, s.width, s.height)) return false;
        sizes.push_back(s);
    }
    return !sizes.empty();
}

bool parseArguments(int argc, char** argv, Options& options) {
    std::string sizes = kDefaultSizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        auto number = [&](int& out, long minimum, long maximum) {
            std::string text;
            if (!value(text)) return false;
            char* end = nullptr;
            const long v = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || v < minimum || v > maximum) return false;
            out = int(v);
            return true;
        };
        int seed = 1;
        if (arg == "--frames") {
            if (!number(options.frames, 1, 10000000)) return false;
        } else if (arg == "--resize-every") {
            if (!number(options.resizeEvery, 1, 10000000)) return false;
        } else if (arg == "--sizes") {
            if (!value(sizes)) return false;
        } else if (arg == "--seed") {
            if (!number(seed, 0, 1 << 30)) return false;
            options.seed = uint32_t(seed);
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            options.pluginPath = arg;
        }
    }
    return parseSizes(sizes, options.sizes);
}

void printUsage() {
    std::fprintf(stderr,
                 "usage: kx_bench_soak [plugin] [--frames N] [--resize-every N] [--sizes "
                 "WxH,WxH,...] [--seed N]\n"
                 "  defaults: 10000 frames, a resize every 500, sizes %s\n"
                 "  run with MALLOC_MMAP_THRESHOLD_=65536 for a resident figure that means no "
                 "leak when flat\n",
                 kDefaultSizes);
}

// Resident memory of this process in MiB.
double residentMiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bytes the C heap holds allocated (arena blocks in use plus mmapped blocks), in MiB.
double liveHeapMiB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// GL objects alive on the current context, per kind, over the name range drivers hand out.

// A dark picture with a gradient and a bright square that moves every frame: motion and a
// blob for the analysis, at any size down to 1 x 1. Rows bottom first, premultiplied, opaque.
class Picture {
public:
    explicit Picture(Size size) : size_(size), pixels_(size_t(size.width) * size.height * 4) {
        for (uint32_t y = 0; y < size.height; ++y)
            for (uint32_t x = 0; x < size.width; ++x) background(x, y);
    }
    const std::vector<uint8_t>& frame(int n) {
        paintSquare(square_, false);
        const uint32_t side = std::max<uint32_t>(1, std::min(size_.width, size_.height) / 6);
        square_ = {uint32_t(n * 7) % std::max<uint32_t>(1, size_.width - side + 1),
                   uint32_t(n * 3) % std::max<uint32_t>(1, size_.height - side + 1), side};
        paintSquare(square_, true);
        return pixels_;
    }

private:
    struct Square {
        uint32_t x = 0, y = 0, side = 0;
    };
    void background(uint32_t x, uint32_t y) {
        uint8_t* p = &pixels_[(size_t(y) * size_.width + x) * 4];
        p[0] = uint8_t(20 + 40 * x / std::max<uint32_t>(1, size_.width));
        p[1] = 24;
        p[2] = uint8_t(30 + 50 * y / std::max<uint32_t>(1, size_.height));
        p[3] = 255;
    }
    void paintSquare(const Square& s, bool on) {
        for (uint32_t y = s.y; y < s.y + s.side && y < size_.height; ++y)
            for (uint32_t x = s.x; x < s.x + s.side && x < size_.width; ++x) {
                if (!on) {
                    background(x, y);
                    continue;
                }
                uint8_t* p = &pixels_[(size_t(y) * size_.width + x) * 4];
                p[0] = 240;
                p[1] = 230;
                p[2] = 210;
            }
    }
    Size size_;
    std::vector<uint8_t> pixels_;
    Square square_;
};

// Frames at the default parameters that end every segment, before its figures are taken.
constexpr int kSettleFrames = 3;

struct Report {
    const char* when;
    int frame;
    Size size;
    double residentMiB, heapMiB;
    kx::bench::ModuleHeap plugin;
    kx::GlObjectCounts objects;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "kx_bench_soak: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Every frame timed is the effect's: its programs are built in INSTANTIATE_GL.
    kx::askForProgramsBeforeFirstFrame();
    Options options;
    if (!parseArguments(argc, argv, options)) {
        printUsage();
        return 2;
    }
    kx::EglContext context;
    if (!context.create(4, 1)) return fail("no OpenGL 4.1 core context: " + context.error());
    kx::PluginSession plugin;
    if (const kx::HostStatus loaded = plugin.load(options.pluginPath); !loaded.ok())
        return fail(loaded.error);
    kx::FfglHost& host = plugin.host();
    const bool watched = kx::bench::watchModule(options.pluginPath);
    if (!watched) std::printf("soak: the plug-in's own heap is not counted in this build\n");
    if (!plugin.readRecord().ok() || !plugin.initialise().ok())
        return fail("the plug-in did not initialise");
    const std::vector<kx::ParameterInfo> table = plugin.parameters();
    int renderScale = -1;
    for (const auto& p : table)
        if (p.name == "Render_Scale") renderScale = int(p.index);

    std::mt19937 random(options.seed);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    auto randomValue = [&](const kx::ParameterInfo& p) {
        if (p.type == ffgl::kTypeOption && !p.elementValues.empty())
            return p.elementValues[random() % p.elementValues.size()];
        if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent) return float(random() % 2);
        return p.hasRange ? uniform(p.min, p.max) : uniform(0.0f, 1.0f);
    };

    const int segments = (options.frames + options.resizeEvery - 1) / options.resizeEvery;
    const int middleSegment = (options.frames / 2 - 1) / options.resizeEvery;
    std::printf("soak: %s, %d frames, a resize every %d, %zu sizes, seed %u\n",
                options.pluginPath.c_str(), options.frames, options.resizeEvery,
                options.sizes.size(), options.seed);
    std::printf("%8s %11s %9s %9s %16s %7s %8s  %s\n", "frames", "size", "RSS MiB", "heap MiB",
                "plug-in KiB", "failed", "ms/frame", "live GL objects");

    kx::HostFrame frame;
    kx::PluginInstance instance(plugin);
    std::vector<Report> reports;
    std::vector<std::string> failures;
    int failed = 0;
    double hostTime = 1000.0;
    int done = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int segment = 0; segment < segments; ++segment) {
        const Size size = options.sizes[size_t(segment) % options.sizes.size()];
        if (!frame.create(size.width, size.height, size.width, size.height))
            return fail("the host cannot make a " + std::to_string(size.width) + "x" +
                        std::to_string(size.height) + " frame");
        const ffgl::FFGLViewportStruct viewport = frame.outputViewport();
        if (!instance.active()) {
            if (!instance.instantiate(viewport).ok()) return fail("INSTANTIATE_GL failed");
        } else if (!host.resize(instance.handle(), viewport)) {
            failures.push_back("RESIZE to " + std::to_string(size.width) + "x" +
                               std::to_string(size.height) + " failed");
        }
        Picture picture(size);
        const auto segmentStart = std::chrono::steady_clock::now();
        const int last = std::min(options.frames, done + options.resizeEvery);
        int segmentFailed = 0;
        for (; done < last; ++done) {
            for (const auto& p : table) {
                if (int(p.index) != renderScale) {
                    instance.setValue(p.index, randomValue(p));
                } else if (!p.elementValues.empty()) {  // cycles: Auto, Full, 75%, 50%
                    instance.setValue(p.index,
                                      p.elementValues[size_t(done) % p.elementValues.size()]);
                }
            }
            kx::FrameTime time;
            time.hostTime = hostTime;
            time.timeRequired = false;
            time.beat = true;
            time.bpm = 120.0f;
            time.barPhase = float(done % 120) / 120.0f;
            hostTime += 1000.0 / 60.0;
            frame.uploadInput(picture.frame(done));
            if (!instance.renderFrame(frame, time).ok()) {
                ++failed;
                ++segmentFailed;
                if (failures.size() < 50)
                    failures.push_back("frame " + std::to_string(done + 1) + " at " +
                                       std::to_string(size.width) + "x" +
                                       std::to_string(size.height) + " failed");
            }
        }
        glFinish();
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - segmentStart)
                              .count() /
                          std::max(1, last - segment * options.resizeEvery);
        // Measured in one fixed state: a few frames with every parameter at its default, so
        // that segments of the same size compare alike whatever the last random frame asked for.
        for (const auto& p : table) instance.setValue(p.index, p.defaultValue);
        for (int f = 0; f < kSettleFrames; ++f) {
            kx::FrameTime time;
            time.hostTime = hostTime;
            time.timeRequired = false;
            hostTime += 1000.0 / 60.0;
            frame.uploadInput(picture.frame(done + f));
            if (!instance.renderFrame(frame, time).ok()) {
                ++failed;
                ++segmentFailed;
            }
        }
        glFinish();
        const Report r{segment == 0               ? "start"
                       : segment == middleSegment ? "middle"
                       : segment == segments - 1  ? "end"
                                                  : "",
                       done,
                       size,
                       residentMiB(),
                       liveHeapMiB(),
                       kx::bench::moduleHeap(),
                       kx::countGlObjects(65536)};
        if (*r.when) reports.push_back(r);
        char sizeText[32];
        std::snprintf(sizeText, sizeof sizeText, "%ux%u", size.width, size.height);
        char pluginText[32];
        std::snprintf(pluginText, sizeof pluginText, "%.1f/%zu", double(r.plugin.bytes) / 1024.0,
                      r.plugin.blocks);
        std::printf("%8d %11s %9.1f %9.1f %16s %7d %8.1f  %s %s\n", done, sizeText, r.residentMiB,
                    r.heapMiB, pluginText, segmentFailed, ms, r.objects.text().c_str(), r.when);
        std::fflush(stdout);
        frame.release();
    }
    instance.release();
    plugin.deinitialise();
    const kx::bench::ModuleHeap released = kx::bench::moduleHeap();
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60.0;

    std::printf(
        "\nsummary (each at the end of a segment, after %d frames at the defaults; %.1f minutes "
        "in all)\n",
        kSettleFrames, minutes);
    for (const Report& r : reports)
        std::printf(
            "  %-6s frame %6d at %ux%u: RSS %.1f MiB, live heap %.1f MiB, plug-in %.1f KiB in %zu "
            "blocks, %s\n",
            r.when, r.frame, r.size.width, r.size.height, r.residentMiB, r.heapMiB,
            double(r.plugin.bytes) / 1024.0, r.plugin.blocks, r.objects.text().c_str());
    if (watched)
        std::printf("  plug-in after release: %.1f KiB in %zu blocks\n",
                    double(released.bytes) / 1024.0, released.blocks);
    std::printf("  failed frames: %d\n", failed);
    for (const auto& line : failures) std::printf("    %s\n", line.c_str());
    return 0;
}
