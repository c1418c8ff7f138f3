#pragma once
// Date and time of day. The system clock serves people; a TestClock is set by tests and by
// headless runs, and a pause moves it forward at once.
#include <string>

namespace krv {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::string date() = 0;  // YYMMDD
    virtual std::string time() = 0;  // HHMMSShh
    // Called by a pause while the clock is below target (HHMMSS00): the system clock sleeps a
    // little, a test clock jumps to the target.
    virtual void idle_until(const std::string& target) = 0;
};

class SystemClock : public Clock {
public:
    std::string date() override;
    std::string time() override;
    void idle_until(const std::string& target) override;
};

class TestClock : public Clock {
public:
    explicit TestClock(std::string date = "261222", std::string time = "10000000")
        : date_(std::move(date)), time_(std::move(time)) {}
    std::string date() override { return date_; }
    std::string time() override { return time_; }
    void idle_until(const std::string& target) override { time_ = target; }
    void set(std::string date, std::string time) { date_ = std::move(date), time_ = std::move(time); }

private:
    std::string date_, time_;
};

// The target time (HHMMSS00) of a pause of n seconds started at time HHMMSShh: hundredths set
// to 00, seconds above 59 carried into minutes, minutes above 59 into hours; when the minutes
// overflow at hour 23, hours and minutes become 00 (so the pause ends at once).
std::string pause_target(const std::string& now, int seconds);

// Pause n seconds: wait until the clock (hundredths set to 00) is not lower than the target.
void pause_seconds(Clock& clock, int seconds);

}  // namespace krv
