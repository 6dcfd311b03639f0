// A stand-in for the plug-in's frames, for the receiver tests: runs the real tracker, recorder
// and outputs on synthetic detections and sends them where the outputs string says, from one or
// more instances of this process (each with its own instance number and session ids, as the
// plug-in's instances have).
//   kx_blob_send OUTPUTS FRAMES BLOBS [FPS [PAUSE_MS [INSTANCES]]]
// PAUSE_MS: a pause after each frame, so receivers keep up with a burst.
// Blob i sits at x = 0.04 + 0.06 i (moving right by 0.001 a frame), y = 0.3 + 0.02 (i % 5), plus
// 0.1 down for each instance before its own.
// Prints the process's resident memory after the first 1,000 frames and at the end, in KiB.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blobs/blob_tracker.h"
#include "blobs/out/blob_frame_record.h"
#include "blobs/out/blob_out_list.h"
#include "blobs/out/blob_out_switch.h"
#include "blobs/out/blob_outputs.h"

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

struct Instance {
    kx::BlobTracker tracker;
    kx::BlobRecorder recorder;
    kx::FrameRecord record;
    std::unique_ptr<kx::BlobOutputs> outputs;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: kx_blob_send OUTPUTS FRAMES BLOBS [FPS [PAUSE_MS [INSTANCES]]]\n");
        return 2;
    }
    const auto list = kx::parseBlobOutList(argv[1]);
    const long frames = std::atol(argv[2]);
    const int blobs = std::atoi(argv[3]);
    const double fps = argc > 4 ? std::atof(argv[4]) : 30.0;
    const int pauseMs = argc > 5 ? std::atoi(argv[5]) : 0;
    const int count = argc > 6 ? std::max(1, std::atoi(argv[6])) : 1;
    std::vector<std::unique_ptr<Instance>> instances;
    for (int n = 1; n <= count; ++n) {
        auto instance = std::make_unique<Instance>();
        instance->recorder = kx::BlobRecorder(kx::sessionBaseFor(n));
        kx::BlobOutSetup setup;
        setup.instance = n;
        setup.hostName = "test";
        instance->outputs = std::make_unique<kx::BlobOutputs>(list, setup);
        instances.push_back(std::move(instance));
    }
    long early = 0;
    for (long f = 0; f < frames; ++f) {
        for (size_t n = 0; n < instances.size(); ++n) {
            Instance& in = *instances[n];
            std::vector<kx::BlobDetection> found;
            for (int i = 0; i < blobs; ++i) {
                const float x = 0.04f + 0.06f * i + 0.001f * static_cast<float>(f % 100);
                const float y = 1.0f - (0.3f + 0.02f * static_cast<float>(i % 5) +
                                        0.1f * static_cast<float>(n));  // field uv
                found.push_back({{x - 0.01f, y - 0.01f, x + 0.01f, y + 0.01f}, 0.0004f});
            }
            in.tracker.run(found, 0.5f);
            in.recorder.update(in.tracker.tracks(), f, f / fps, f - 1, 1280, 720, in.record);
            in.outputs->frame(in.record, f / fps);
        }
        if (f == 999) early = residentKiB();
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    instances.clear();  // every blob leaves, the files are put in place
    std::printf("rss_kib_after_1000 %ld\nrss_kib_end %ld\n", early, residentKiB());
    return 0;
}
