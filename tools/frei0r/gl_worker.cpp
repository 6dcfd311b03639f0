// The GL thread. Its context is made, used and destroyed on the thread itself; the EGL display
// is left initialised when the thread ends, since a host in the same process may share it.
#include "frei0r/gl_worker.h"

#include "ffgl_host/egl_context.h"

namespace kx {

GlWorker::~GlWorker() {
    stop();
}

bool GlWorker::start() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::Running) return true;
    if (thread_.joinable()) {
        lock.unlock();
        thread_.join();  // a thread that failed to start, or one stopped before
        lock.lock();
    }
    state_ = State::Starting;
    stopping_ = false;
    error_.clear();
    thread_ = std::thread(&GlWorker::loop, this);
    finished_.wait(lock, [this] { return state_ != State::Starting; });
    return state_ == State::Running;
}

void GlWorker::loop() {
    EglContext context;
    {
        const bool made = context.create(4, 1);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!made) {
            error_ = context.error();
            state_ = State::Stopped;
        } else {
            state_ = State::Running;
        }
        finished_.notify_all();
        if (!made) {
            context.endThread();
            return;
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping, and every task handed over has run
        Task* task = queue_.front();
        queue_.pop_front();
        lock.unlock();
        try {
            (*task->work)();
        } catch (...) {
            // A task reports its own failures; nothing may end the thread early.
        }
        lock.lock();
        task->done = true;
        finished_.notify_all();
    }
    state_ = State::Stopped;
    finished_.notify_all();
    lock.unlock();
    context.endThread();
}

bool GlWorker::run(const std::function<void()>& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ != State::Running || stopping_) return false;
    Task entry{&task};
    queue_.push_back(&entry);
    wake_.notify_one();
    finished_.wait(lock, [&entry] { return entry.done; });
    return true;
}

void GlWorker::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) return;  // from a task: never joins itself
    // One caller joins; another one waits until the loop has ended.
    std::thread thread = std::move(thread_);
    if (!thread.joinable()) {
        finished_.wait(lock, [this] { return state_ != State::Running; });
        return;
    }
    lock.unlock();
    thread.join();
}

bool GlWorker::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Running && !stopping_;
}

}  // namespace kx
