// One thread that owns a headless OpenGL 4.1 core context and runs every task handed to it on
// that context, one at a time and in the order given. Callers wait for their task: the worker is
// how code on a host's threads, which may have GL contexts of their own current, reaches GL
// without touching theirs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kx {

class GlWorker {
public:
    GlWorker() = default;
    ~GlWorker();  // stops the worker when it still runs
    GlWorker(const GlWorker&) = delete;
    GlWorker& operator=(const GlWorker&) = delete;

    // Starts the thread and makes the context current on it. False when no context could be
    // made: error() says why and the thread has ended.
    bool start();
    // Runs `task` on the worker's thread and returns once it has run. False, with the task not
    // run, when the worker is not running (never started, or stopped).
    bool run(const std::function<void()>& task);
    // Lets the tasks already handed over finish, destroys the context on its thread and joins the
    // thread. Later run() calls are refused. Safe to call more than once.
    void stop();
    bool running() const;
    // Lets the thread end by itself once no task has come for `idle`: `last` runs on the thread
    // first (to release what was kept on the context), then the context and the thread end, as
    // after stop(). Tasks run meanwhile do not move the end; keep() takes the linger back.
    void linger(std::chrono::milliseconds idle, std::function<void()> last);
    // Takes back a linger. False when the thread has already begun to end: start() again.
    bool keep();
    const std::string& error() const { return error_; }

private:
    struct Task {
        const std::function<void()>* work;
        bool done = false;
    };
    enum class State { Idle, Starting, Running, Stopped };
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;      // a task or the stop request arrived
    std::condition_variable finished_;  // a task has run
    std::deque<Task*> queue_;
    State state_ = State::Idle;
    bool stopping_ = false;
    bool lingering_ = false;
    std::chrono::steady_clock::time_point lingerEnd_;
    std::function<void()> lingerLast_;
    std::thread thread_;
    std::string error_;
};

}  // namespace kx
