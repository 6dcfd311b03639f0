// A private X server for tests that need a display: Xvfb on the first free display number (it
// picks it itself, -displayfd), started as a child that the kernel ends with the test process
// however that ends (PR_SET_PDEATHSIG), and stopped by stop() or the destructor.
#pragma once

#include <string>

#include <sys/types.h>

namespace kx::test {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts Xvfb with one screen of the given size; waits at most `timeoutSeconds` for it.
    bool start(int width = 1280, int height = 720, double timeoutSeconds = 20);
    void stop();
    // ":N" once started.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace kx::test
