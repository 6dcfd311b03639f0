// Starting and stopping the private Xvfb.
#include "xvfb_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kx::test {

// Xvfb chooses a free display number itself and writes it, ended by a newline, into the pipe named
// by -displayfd; the parent collects it byte by byte until the newline, end of file or the
// deadline. A call while a child is still held returns true and starts nothing.
bool XvfbServer::start(int width, int height, double timeoutSeconds) {
    if (pid_ > 0) return true;
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "no pipe for Xvfb's display number";
        return false;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid_ == 0) {
        // The server ends with the test process, even when that is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test process died between fork and prctl, the death signal would never come; a
        // changed parent id shows that case.
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers copied from the test
        // process.
        _exit(127);
    }
    // While the parent held its own write end, read could not report end of file after Xvfb's
    // death.
    close(fds[1]);
    std::string number;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char c = 0;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            number += c;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "Xvfb ended before it gave a display (is it installed?)";
            close(fds[0]);
            return false;
        }
    }
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb gave no display number in time";
        stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XvfbServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Fifty tries 100 ms apart give SIGTERM about 5 s; after SIGKILL the blocking waitpid reaps
    // the child, so no zombie stays.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(100 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace kx::test
