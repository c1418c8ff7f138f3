/*
 * Checks how a pause works out its target time and how it waits for it, with times written as
 * eight digits down to hundredths. The table calls pause_target directly, while the pause tests
 * run pause_seconds on clocks with prepared times, so they need no real waiting. The last test
 * uses the system clock and therefore checks only the form of its answers and the length of one
 * idle step.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace krv {
namespace {

TEST(PauseTarget, CarriesAndMidnight) {
    struct Case {
        const char* now;
        int seconds;
        const char* target;
    };
    const Case cases[] = {
        {"10000000", 3, "10000300"},  {"10000099", 3, "10000300"},  // hundredths set to 00
        {"10005958", 3, "10010200"},                                // seconds carry into minutes
        {"10595900", 1, "11000000"},                                // minutes carry into hours
        {"22595930", 45, "23004400"}, {"23595800", 3, "00000100"},  // wrapped past midnight
        {"23595999", 1, "00000000"},  {"23590000", 59, "23595900"},
        {"12345678", 0, "12345600"},  {"10000000", 125, "10020500"},
    };
    // For "10005958" plus 3, the hundredths are dropped, 59 + 3 gives 62, and that becomes second
    // 02 of minute 01: "10010200".
    for (const Case& c : cases) EXPECT_EQ(pause_target(c.now, c.seconds), c.target) << c.now << " + " << c.seconds;
}

// A clock that reads from a list of times and counts its idle calls.
class ScriptedClock : public Clock {
public:
    explicit ScriptedClock(std::vector<std::string> times) : times_(std::move(times)) {}
    std::string date() override { return "261222"; }
    // Each call moves one time on, and the last time repeats once the list is used up. The list
    // must hold at least one time.
    std::string time() override { return times_[std::min(next_++, times_.size() - 1)]; }
    // Idling does not move this clock; only reading the time does.
    void idle_until(const std::string& target) override { targets.push_back(target); }
    std::vector<std::string> targets;

private:
    std::vector<std::string> times_;
    std::size_t next_ = 0;
};

TEST(Pause, WaitsUntilTheClockWithoutHundredthsReachesTheTarget) {
    ScriptedClock clock({"10000050", "10000199", "10000299", "10000301", "10000500"});
    pause_seconds(clock, 3);
    // The first reading sets the target 10000300. The next two count as 10000100 and 10000200 and
    // idle once each; 10000301 counts as 10000300 and ends the pause, leaving the fifth unread.
    EXPECT_EQ(clock.targets, (std::vector<std::string>{"10000300", "10000300"}));
}

TEST(Pause, StartedAt235958ForThreeSecondsEndsAtOnce) {
    // The target wraps to 00000100, and the next reading, 23595900, is already greater as a
    // string, so the pause ends without idling.
    ScriptedClock clock({"23595850", "23595900", "00000100"});
    pause_seconds(clock, 3);
    EXPECT_TRUE(clock.targets.empty());
}

TEST(Pause, TestClockJumpsToTheTarget) {
    TestClock clock("261222", "09595950");
    pause_seconds(clock, 3);
    EXPECT_EQ(clock.time(), "10000200");
}

TEST(SystemClock, FormatsAndShortSteps) {
    SystemClock clock;
    std::string date = clock.date(), time = clock.time();
    ASSERT_EQ(date.size(), 6u);
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(date.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_LT(time.substr(0, 2), "24");
    // A steady clock, so that a change of the system time cannot upset the measurement.
    auto start = std::chrono::steady_clock::now();
    clock.idle_until("23595900");  // far ahead (or passed): one short step at most
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace krv
