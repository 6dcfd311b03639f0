// The build steps as a live start runs them: in order, each once, within a budget per call (at
// least one step), a waiting step taken again by the next call, a failure the end; with no
// budget, every step in one call.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/build_steps.h"

namespace {

using ffglex::BuildSteps;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A step that is busy for `work` (a compile or a first draw), noting when each call of it
// started and on which call of run().
struct Log {
    std::vector<std::string> steps;    // "name@call"
    std::vector<double> startedAfter;  // seconds into its call of run()
    Clock::time_point callStart;
    int call = 0;
};

BuildSteps::Step busy(Log& log, std::string name, std::chrono::microseconds work,
                      BuildSteps::Result result = BuildSteps::Result::Done) {
    return [&log, name, work, result](bool) {
        log.steps.push_back(name + "@" + std::to_string(log.call));
        log.startedAfter.push_back(
            std::chrono::duration<double>(Clock::now() - log.callStart).count());
        const auto until = Clock::now() + work;
        while (Clock::now() < until) {
        }
        return result;
    };
}

bool run(BuildSteps& steps, Log& log, std::chrono::duration<double> budget) {
    ++log.call;
    log.callStart = Clock::now();
    return steps.run(budget);
}

TEST(BuildSteps, WithoutABudgetEveryStepRunsInOneCall) {
    BuildSteps steps;
    Log log;
    for (const char* name : {"a", "b", "c"}) steps.add(busy(log, name, 0us));
    EXPECT_TRUE(run(steps, log, 0s));
    EXPECT_EQ(log.steps, (std::vector<std::string>{"a@1", "b@1", "c@1"}));
    EXPECT_TRUE(steps.done());
    EXPECT_EQ(steps.calls(), 1);
    EXPECT_TRUE(run(steps, log, 0s));  // nothing runs twice
    EXPECT_EQ(log.steps.size(), 3u);
}

TEST(BuildSteps, ABudgetSpreadsTheStepsOverCallsWithAtLeastOneEach) {
    BuildSteps steps;
    Log log;
    for (int i = 0; i < 12; ++i) steps.add(busy(log, std::to_string(i), 3ms));
    const auto budget = 7ms;
    int calls = 0;
    while (!run(steps, log, budget)) {
        ASSERT_LT(++calls, 100);
        EXPECT_FALSE(steps.failed());
    }
    ASSERT_EQ(log.steps.size(), 12u);
    // In order, each once; every call ran one step or more, and a step other than a call's
    // first started within the budget.
    int previousCall = 0;
    for (size_t i = 0; i < log.steps.size(); ++i) {
        const std::string& s = log.steps[i];
        EXPECT_EQ(s.substr(0, s.find('@')), std::to_string(i));
        const int call = std::stoi(s.substr(s.find('@') + 1));
        EXPECT_TRUE(call == previousCall || call == previousCall + 1) << s;
        if (call == previousCall) {
            EXPECT_LT(log.startedAfter[i], 0.007) << s;
        }
        previousCall = call;
    }
    EXPECT_GT(steps.calls(), 1);
    EXPECT_EQ(steps.calls(), previousCall);
}

TEST(BuildSteps, AWaitingStepEndsTheCallAndIsTakenAgainUntilDone) {
    BuildSteps steps;
    Log log;
    int asked = 0;
    steps.add(busy(log, "submit", 0us));
    steps.add([&](bool wait) {
        log.steps.push_back("finish@" + std::to_string(log.call));
        // The driver is done at the third look, or at once when asked to wait.
        return wait || ++asked == 3 ? BuildSteps::Result::Done : BuildSteps::Result::Waiting;
    });
    steps.add(busy(log, "draw", 0us));
    EXPECT_FALSE(run(steps, log, 1s));
    EXPECT_FALSE(run(steps, log, 1s));
    EXPECT_TRUE(run(steps, log, 1s));
    EXPECT_EQ(log.steps,
              (std::vector<std::string>{"submit@1", "finish@1", "finish@2", "finish@3", "draw@3"}));
}

TEST(BuildSteps, AFailureEndsTheBuild) {
    BuildSteps steps;
    Log log;
    steps.add(busy(log, "a", 0us));
    steps.add(busy(log, "b", 0us, BuildSteps::Result::Failed));
    steps.add(busy(log, "c", 0us));
    EXPECT_FALSE(run(steps, log, 0s));
    EXPECT_TRUE(steps.failed());
    EXPECT_FALSE(steps.done());
    EXPECT_FALSE(run(steps, log, 0s));
    EXPECT_EQ(log.steps, (std::vector<std::string>{"a@1", "b@1"}));
    steps.clear();
    EXPECT_FALSE(steps.failed());
    EXPECT_TRUE(steps.done());  // nothing left to build
}

}  // namespace
