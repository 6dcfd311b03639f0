// Running the build steps within a budget.
#include "build_steps.h"

namespace ffglex {

void BuildSteps::clear() {
    steps_.clear();
    next_ = 0;
    failed_ = false;
    calls_ = 0;
    seconds_ = 0;
}

void BuildSteps::add(Step step) {
    steps_.push_back(std::move(step));
}

bool BuildSteps::run(std::chrono::duration<double> budget) {
    if (failed_ || next_ == steps_.size()) return done();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool wait = budget.count() <= 0.0;
    ++calls_;
    do {
        const Result result = steps_[next_](wait);
        if (result == Result::Failed) {
            failed_ = true;
            break;
        }
        if (result == Result::Waiting) {
            if (wait) continue;  // a step asked to wait has no reason to; asked again
            break;
        }
        ++next_;
        if (!wait && afterStep_) afterStep_();
    } while (next_ < steps_.size() && (wait || Clock::now() - start < budget));
    seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    return done();
}

}  // namespace ffglex
