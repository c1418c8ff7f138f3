/*
 * Reads the system's local time as fixed-width digit strings and builds timed pauses on them. A
 * pause works out its target once, then alternates between reading the clock and idling until the
 * reading reaches the target. Since both are zero-padded with the largest unit first, comparing
 * them as text compares them as times within one day.
 */
#include "runtime/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace krv {

namespace {

struct LocalNow {
    std::tm tm{};
    int hundredths = 0;
};

LocalNow local_now() {
    using namespace std::chrono;
    // Seconds and hundredths come from this one reading, so they cannot straddle a second's turn.
    auto now = system_clock::now();
    std::time_t whole = system_clock::to_time_t(now);
    LocalNow out;
    localtime_r(&whole, &out.tm);
    auto since = now.time_since_epoch();
    out.hundredths = static_cast<int>(duration_cast<milliseconds>(since - duration_cast<seconds>(since)).count() / 10);
    // A time before the epoch would give a negative remainder.
    if (out.hundredths < 0) out.hundredths = 0;
    return out;
}

// The two digits at text[at], 0 when they are not digits.
int two_digit_value(const std::string& text, std::size_t at) {
    if (at + 2 > text.size()) return 0;
    char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return (a - '0') * 10 + (b - '0');
}

// Hundredths since midnight: "10000250" gives 3600250.
int to_hundredths(const std::string& hhmmsshh) {
    return ((two_digit_value(hhmmsshh, 0) * 60 + two_digit_value(hhmmsshh, 2)) * 60 + two_digit_value(hhmmsshh, 4)) *
               100 +
           two_digit_value(hhmmsshh, 6);
}

std::string clock_text(int a, int b, int c, int d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d%02d%02d%02d", a % 100, b % 100, c % 100, d % 100);
    return buffer;
}

}  // namespace

std::string SystemClock::date() {
    LocalNow now = local_now();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", (now.tm.tm_year + 1900) % 100, now.tm.tm_mon + 1,
                  now.tm.tm_mday);
    return buffer;
}

std::string SystemClock::time() {
    LocalNow now = local_now();
    return clock_text(now.tm.tm_hour, now.tm.tm_min, now.tm.tm_sec, now.hundredths);
}

void SystemClock::idle_until(const std::string& target) {
    int left = to_hundredths(target) - to_hundredths(time());
    if (left <= 0) return;
    // Ten milliseconds per hundredth, capped at 50 so that the caller's loop soon rereads the
    // clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left * 10, 50)));
}

std::string pause_target(const std::string& now, int seconds) {
    int hours = two_digit_value(now, 0);
    int minutes = two_digit_value(now, 2);
    int secs = two_digit_value(now, 4) + (seconds > 0 ? seconds : 0);
    // From 10:59:58, 5 seconds give 63: minute 60, second 3, then "11000300" after the next carry.
    if (secs > 59) {
        minutes += secs / 60;
        secs %= 60;
    }
    if (minutes > 59) {
        int carry = minutes / 60;
        minutes %= 60;
        if (hours + carry > 23) {
            hours = 0;
            minutes = 0;
        } else {
            hours += carry;
        }
    }
    return clock_text(hours, minutes, secs, 0);
}

void pause_seconds(Clock& clock, int seconds) {
    const std::string target = pause_target(clock.time(), seconds);
    for (;;) {
        std::string now = clock.time();
        // Started at 10:00:00.50, a 2 second pause ends at 10:00:02.00, after 1.5 seconds.
        if (now.size() >= 6) now = now.substr(0, 6) + "00";
        if (now >= target) return;
        clock.idle_until(target);
    }
}

}  // namespace krv
