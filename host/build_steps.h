// BuildSteps: the GL work an instance does before its first frame, in small steps that can run
// across the host's calls. A step compiles a program, or looks whether a driver that compiles on
// threads of its own has finished one, or draws a program once so that a renderer which makes
// machine code at a program's first draw (llvmpipe) has made it. Run with a budget, the steps
// take at most about that much of a call, the step under way excepted: a host's frame then never
// waits for the whole build, only for one step.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ffglex {

class BuildSteps {
public:
    enum class Result {
        Done,     // next step
        Waiting,  // the driver is still at it: the same step again in a later call
        Failed,   // the instance cannot draw: the build ends
    };
    // `wait`: the caller wants the step done now (a waiting step then waits for the driver).
    using Step = std::function<Result(bool wait)>;

    void clear();
    void add(Step step);
    // Called after each step run within a budget, before the time is looked at: where the GL
    // work of a step runs after its calls return, this waits for it, so that the step is timed
    // with its work (kept across clear()).
    void setAfterStep(std::function<void()> afterStep) { afterStep_ = std::move(afterStep); }

    // Runs the steps from where the last call left off, in order: every one (a budget of zero:
    // each step asked to wait), or while less than `budget` of this call has gone (at least one
    // step is run; a step that is Waiting ends the call). Returns done().
    bool run(std::chrono::duration<double> budget);

    bool done() const { return !failed_ && next_ == steps_.size(); }
    bool failed() const { return failed_; }
    size_t total() const { return steps_.size(); }
    size_t left() const { return steps_.size() - next_; }
    // Calls of run() that ran a step, and the time they took, since clear().
    int calls() const { return calls_; }
    double seconds() const { return seconds_; }

private:
    std::vector<Step> steps_;
    std::function<void()> afterStep_;
    size_t next_ = 0;
    bool failed_ = false;
    int calls_ = 0;
    double seconds_ = 0;
};

}  // namespace ffglex
