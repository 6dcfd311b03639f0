// The host clock reaches the framework in seconds whatever unit the host sends.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "ffgl/host_clock.h"

namespace {

struct ClockCase {
    const char* name;
    std::vector<double> raw;  // what the host sends, in order
    double expectSeconds;     // seconds() after the last value
    bool expectMilliseconds;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class HostClockCases : public ::testing::TestWithParam<ClockCase> {};

TEST_P(HostClockCases, ReportsSeconds) {
    const ClockCase& c = GetParam();
    kx::HostClock clock;
    for (double raw : c.raw) ASSERT_TRUE(clock.set(raw));
    ASSERT_TRUE(clock.seconds().has_value());
    EXPECT_NEAR(*clock.seconds(), c.expectSeconds, 1e-9);
    EXPECT_EQ(clock.milliseconds(), c.expectMilliseconds);
}

INSTANTIATE_TEST_SUITE_P(
    Units, HostClockCases,
    ::testing::Values(
        ClockCase{
            "SecondsAt60Hz", {10.0, 10.0 + 1.0 / 60, 10.0 + 2.0 / 60}, 10.0 + 2.0 / 60, false},
        // Resolume: milliseconds since launch, 16 to 100 a frame.
        ClockCase{"MillisecondsAt60Hz", {58000.0, 58016.0, 58033.0, 58050.0}, 58.050, true},
        ClockCase{"MillisecondsSlowFrames", {1000.0, 1100.0, 1190.0}, 1.190, true},
        // One long pause of a seconds clock does not turn it into milliseconds.
        ClockCase{
            "SecondsWithOnePause", {1.0, 1.016, 1.033, 1.05, 4.05, 4.066, 4.083}, 4.083, false},
        // Stalls and rewinds say nothing about the unit.
        ClockCase{"MillisecondsWithStall", {5000.0, 5016.0, 5016.0, 5016.0, 5033.0}, 5.033, true},
        ClockCase{"SingleValueIsSeconds", {12.5}, 12.5, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(HostClock, NoTimeBeforeTheFirstSetTime) {
    kx::HostClock clock;
    EXPECT_FALSE(clock.seconds().has_value());
    EXPECT_FALSE(clock.secondsSinceFirst().has_value());
}

TEST(HostClock, RefusesValuesThatAreNotFinite) {
    kx::HostClock clock;
    EXPECT_FALSE(clock.set(std::nan("")));
    EXPECT_FALSE(clock.set(INFINITY));
    EXPECT_FALSE(clock.seconds().has_value());
    ASSERT_TRUE(clock.set(2.0));
    EXPECT_FALSE(clock.set(-INFINITY));
    EXPECT_DOUBLE_EQ(*clock.seconds(), 2.0);
}

TEST(HostClock, SecondsSinceFirstFollowsTheDetectedUnit) {
    kx::HostClock clock;
    for (double raw : {60000.0, 60016.0, 60032.0, 60048.0}) clock.set(raw);
    EXPECT_NEAR(*clock.secondsSinceFirst(), 0.048, 1e-12);
}

// For times written out as text: a host's milliseconds divided, not scaled, so that 36 ms is
// the double nearest 0.036 (36 x 0.001 is 0.036000000000000004). Seconds pass as they are.
TEST(HostClock, ExactSecondsAreTheNearestDoubleToTheHostsDecimal) {
    kx::HostClock ms;
    for (double raw : {0.0, 36.0, 72.0}) ASSERT_TRUE(ms.set(raw));
    EXPECT_EQ(*ms.exactSeconds(), 0.072);
    ASSERT_TRUE(ms.set(9.0));
    EXPECT_EQ(*ms.exactSeconds(), 0.009);
    EXPECT_NE(*ms.seconds(), 0.009);  // the frame's clock keeps its own rounding
    kx::HostClock seconds;
    for (double raw : {1.0, 1.0 + 1.0 / 30}) ASSERT_TRUE(seconds.set(raw));
    EXPECT_EQ(*seconds.exactSeconds(), 1.0 + 1.0 / 30);
    EXPECT_FALSE(kx::HostClock().exactSeconds().has_value());
}

}  // namespace
