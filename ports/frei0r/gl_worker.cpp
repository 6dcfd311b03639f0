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
    if (state_ == State::Running && !stopping_) return true;
    if (thread_.joinable()) {
        lock.unlock();
        thread_.join();  // a thread that failed to start, or one stopped before
        lock.lock();
    }
    state_ = State::Starting;
    stopping_ = false;
    lingering_ = false;
    lingerLast_ = nullptr;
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
        if (!stopping_ && queue_.empty()) {
            if (!lingering_) {
                wake_.wait(lock);
                continue;
            }
            if (wake_.wait_until(lock, lingerEnd_) == std::cv_status::no_timeout) continue;
            if (!lingering_ || stopping_ || !queue_.empty()) continue;
            // Idle for the whole linger: nothing more is taken, and the thread ends.
            lingering_ = false;
            stopping_ = true;
            std::function<void()> last = std::move(lingerLast_);
            lingerLast_ = nullptr;
            lock.unlock();
            try {
                if (last) last();
            } catch (...) {
            }
            lock.lock();
            continue;
        }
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

void GlWorker::linger(std::chrono::milliseconds idle, std::function<void()> last) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Running || stopping_) return;
    lingering_ = true;
    lingerEnd_ = std::chrono::steady_clock::now() + idle;
    lingerLast_ = std::move(last);
    wake_.notify_all();
}

bool GlWorker::keep() {
    std::lock_guard<std::mutex> lock(mutex_);
    lingering_ = false;
    lingerLast_ = nullptr;
    wake_.notify_all();
    return state_ == State::Running && !stopping_;
}

bool GlWorker::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Running && !stopping_;
}

}  // namespace kx
