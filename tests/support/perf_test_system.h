// The performance log's view of the system for tests: a clock the test sets, its own candidate
// folders and FX_PERF switch, the real file system. ScopedProcessPerf hands it to the process's
// scan (the one every instance uses) and puts the real system back when it goes out of scope.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/perf_folders.h"
#include "framework/perf_switch.h"

namespace kx::test {

struct PerfTestSystem {
    double now = 500.0;
    bool perf = false;
    std::vector<std::string> folders;
    int folderLists = 0;  // times the folder list was asked for

    kx::PerfSystem system() {
        kx::PerfSystem s;
        s.monotonicSeconds = [this] { return now; };
        s.candidateFolders = [this] {
            ++folderLists;
            return folders;
        };
        s.perfRequested = [this] { return perf; };
        s.exists = kx::pathExists;
        return s;
    }
};

class ScopedProcessPerf {
public:
    explicit ScopedProcessPerf(kx::PerfSystem system) {
        kx::PerfScan::process().replaceSystem(std::move(system));
    }
    ~ScopedProcessPerf() { kx::PerfScan::process().replaceSystem(kx::PerfSystem::real()); }
    ScopedProcessPerf(const ScopedProcessPerf&) = delete;
    ScopedProcessPerf& operator=(const ScopedProcessPerf&) = delete;
};

}  // namespace kx::test
