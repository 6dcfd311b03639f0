// What the blob outputs cost a frame: two instances of the effect built into the benchmark track
// the same 16 bright squares ("Blob_Source" "Bright", "Max_Blobs" 16) frame by frame in one run,
// one with its outputs off, the other with every kind on: TUIO, OSC (to two sockets of this
// benchmark on 127.0.0.1, never read), JSON lines, CSV, After Effects keyframes and a Blender
// script; which goes first alternates. Each frame is timed on
// the wall clock (fenced with glFinish) and in process CPU time, and every fifth frame the two
// pictures are compared byte for byte. Then the outputs' own CPU time alone: the check a frame
// makes when they are off, and one frame record sent to every output.
//   kx_bench_blob_out [--size WxH] [--frames N]
#include <GL/glew.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blobs/blob_out_switch.h"
#include "effect/pixo_nexara.h"
#include "fenced_clock.h"
#include "ffgl_host/egl_context.h"
#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/host_session.h"
#include "host/scoped_bindings.h"
#include "synthetic_pictures.h"

namespace {

enum Param : unsigned { kBlobSource = 0, kMaxBlobs = 2, kRenderScale = 23 };

class Instance : public PIXO_Nexara {
public:
    const kx::BlobTracker& tracker() const { return Tracker(); }
    using BlobFX::UseBlobOutSource;
};

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// A UDP port on 127.0.0.1 that nobody reads: the sender's cost is the same as with a receiver,
// and the kernel drops what does not fit.
int boundPort(int& fd) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

kx::BlobOutSystem systemWith(const std::string& outputs) {
    kx::BlobOutSystem s = kx::BlobOutSystem::real();
    s.candidateFolders = [] { return std::vector<std::string>{}; };
    s.env = [outputs](const char*) -> std::optional<std::string> {
        if (outputs.empty()) return std::nullopt;
        return outputs;
    };
    return s;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
    // Every frame timed is the effect's: its programs are built in INSTANTIATE_GL.
    kx::askForProgramsBeforeFirstFrame();
    uint32_t w = 640, h = 360;
    int frames = 240;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size")
            std::sscanf(argv[i + 1], "%ux%u", &w, &h);
        else if (a == "--frames")
            frames = std::max(1, std::atoi(argv[i + 1]));
    }
    kx::EglContext context;
    if (!context.create(4, 1)) {
        std::fprintf(stderr, "kx_bench_blob_out: no OpenGL 4.1 context: %s\n",
                     context.error().c_str());
        return 1;
    }
    int tuioFd = -1, oscFd = -1;
    const int tuioPort = boundPort(tuioFd), oscPort = boundPort(oscFd);
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("kx_bench_blob_out_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    auto outputsNamed = [&](const std::string& name) {
        return "tuio:udp://127.0.0.1:" + std::to_string(tuioPort) +
               ";osc:udp://127.0.0.1:" + std::to_string(oscPort) + ";jsonl:" + dir + "/" + name +
               ".jsonl;csv:" + dir + "/" + name + ".csv;aftereffects:" + dir + "/" + name +
               ".txt;blender:" + dir + "/" + name + ".py";
    };
    const std::string outputs = outputsNamed("tracks");
    kx::BlobOutSource offSource(systemWith("")), onSource(systemWith(outputs));

    kx::HostFrame host;
    if (!host.create(w, h, w, h)) return 1;
    std::unique_ptr<Instance> effects[2] = {std::make_unique<Instance>(),
                                            std::make_unique<Instance>()};
    effects[0]->UseBlobOutSource(&offSource);
    effects[1]->UseBlobOutSource(&onSource);
    for (auto& effect : effects) {
        effect->ApplyDefaults();
        if (effect->InitGL({0, 0, w, h}) != ffgl::kSuccess) return 1;
        effect->SetFloatParameter(kBlobSource, 1.0f);
        effect->SetFloatParameter(kMaxBlobs, 16.0f);
        effect->SetFloatParameter(kRenderScale, 1.0f);
    }
    kx::bench::BlobCluster clip(w, h, 16);

    std::vector<double> wall[2], cpu[2];
    size_t fewest = SIZE_MAX;
    int compared = 0, differing = 0;
    constexpr int kSettle = 30;
    for (int f = 0; f < kSettle + frames; ++f) {
        host.uploadInput(clip.frame(f));
        std::vector<uint8_t> pictures[2];
        for (int k = 0; k < 2; ++k) {
            const int which = (f % 2 == 0) ? k : 1 - k;  // which instance goes first alternates
            Instance& effect = *effects[which];
            effect.SetTime(f / 30.0 * 1000.0);
            host.clearOutput();
            ffgl::FFGLTextureStruct input{w, h, w, h, host.inputTexture()};
            ffgl::FFGLTextureStruct* inputs[] = {&input};
            ffgl::ProcessOpenGLStruct record{1, inputs, host.outputFramebuffer()};
            ffglex::ScopedFBOBinding fbo(host.outputFramebuffer());
            ffglex::ScopedViewport vp(0, 0, GLsizei(w), GLsizei(h));
            const double c0 = cpuMs();
            const double ms = kx::bench::fencedMs([&] { effect.ProcessOpenGL(record); });
            const double c1 = cpuMs();
            if (f >= kSettle) {
                wall[which].push_back(ms);
                cpu[which].push_back(c1 - c0);
                fewest = std::min(fewest, effect.tracker().tracks().size());
            }
            if (f % 5 == 0) pictures[which] = host.readOutput();
        }
        if (f % 5 == 0) {
            ++compared;
            if (pictures[0] != pictures[1]) ++differing;
        }
    }

    // The outputs' own CPU time. Off: the check of a frame. On: one record to the three outputs.
    kx::BlobOutLink link;
    constexpr int kChecks = 1000000;
    auto t0 = std::chrono::steady_clock::now();
    int open = 0;
    for (int i = 0; i < kChecks; ++i) open += link.check(offSource) ? 1 : 0;
    const double checkNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        kChecks;
    kx::BlobOutSource aloneSource(systemWith(outputsNamed("alone")));
    kx::BlobOutLink sender;
    if (!sender.check(aloneSource)) return 1;
    constexpr int kSends = 20000;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSends; ++i)
        sender.send(effects[1]->tracker().tracks(), i, i / 30.0, i - 1, int(w), int(h));
    const double sendUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        kSends;
    sender.close();

    for (auto& effect : effects) effect->DeInitGL();
    effects[0].reset();
    effects[1].reset();
    host.release();
    close(tuioFd);
    close(oscFd);
    std::filesystem::remove_all(dir);

    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "Blob outputs at %ux%u, 16 bright squares tracked as \"Bright\" blobs (at least %zu\n"
        "tracked in every measured frame); two instances on the same %d frames after %d to\n"
        "settle, one with the outputs off, one with every kind on (TUIO, OSC, JSON lines, CSV,\n"
        "After Effects, Blender), taking turns to go first. wall: one PROCESS_OPENGL fenced\n"
        "with glFinish; cpu: the process's CPU\n"
        "time over it (llvmpipe's threads included)\n",
        w, h, fewest, frames, kSettle);
    std::printf("  %-16s %10s %10s %10s %10s\n", "", "wall mean", "wall med", "cpu mean",
                "cpu med");
    const char* names[2] = {"outputs off", "outputs on"};
    for (int k = 0; k < 2; ++k)
        std::printf("  %-16s %10.3f %10.3f %10.3f %10.3f\n", names[k], mean(wall[k]),
                    median(wall[k]), mean(cpu[k]), median(cpu[k]));
    std::printf(
        "  on / off: wall mean %.4f, median %.4f; cpu mean %.4f, median %.4f"
        "   (target <= 1.02)\n",
        ratio(mean(wall[1]), mean(wall[0])), ratio(median(wall[1]), median(wall[0])),
        ratio(mean(cpu[1]), mean(cpu[0])), ratio(median(cpu[1]), median(cpu[0])));
    std::printf("  pictures compared: %d, differing: %d\n", compared, differing);
    const double frameMs = median(wall[0]) > 0 ? median(wall[0]) : 1.0;
    std::printf(
        "  the outputs alone: off, the check of a frame %.1f ns (%.2g of a frame);\n"
        "  on, one frame of 16 blobs to every output %.1f us (%.2g of a frame)\n",
        checkNs, checkNs * 1e-6 / frameMs, sendUs, sendUs * 1e-3 / frameMs);
    return open == 0 && differing == 0 ? 0 : 1;
}
