// The ncurses back-end in a pseudo-terminal: keys as a terminal sends them, the size check,
// and the terminal settings given back however the program ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "runtime/terminal.h"
#include "tests/support/key_reporter.h"
#include "tests/support/pty.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::key_reporter;
using test::PtyChild;

TEST(NcursesTerminal, KeysAsTheTerminalSendsThemAndKillNineLeavesNoRawMode) {
    PtyChild child(100, 30, key_reporter);
    ASSERT_TRUE(child.started());
    // The child runs at its own pace, so its READY is awaited before its terminal settings are
    // looked at.
    ASSERT_EQ(child.next_report(), "READY");
    EXPECT_TRUE(child.raw_mode());
    EXPECT_TRUE(child.output_shows("\x1b[?1049h"));  // the alternate screen
    EXPECT_TRUE(child.output_shows("READY ╔═╗"));

    // Bytes sent and the report expected. With nullptr no report is awaited; the b that follows
    // proves it, since a report for the control character would arrive in place of "char 98". The
    // two bytes of é must come out as one key, 233.
    const std::pair<const char*, const char*> keys[] = {
        {"a", "char 97"},   {"\xc3\xa9", "char 233"}, {"\x1bOP", "f1"},       {"\x1b[15~", "f5"}, {"\x1b[21~", "f10"},
        {"\x1bOA", "up"},   {"\x1bOB", "down"},       {"\x1b[Z", "back_tab"}, {"\x1bOH", "home"}, {"\x1bOF", "end"},
        {"\x1b[3~", "del"}, {"\x7f", "backspace"},    {"\x08", "backspace"},  {"\r", "enter"},    {"\t", "tab"},
        {"\x03", nullptr},  {"b", "char 98"},  // a control character is no key
    };
    for (const auto& [bytes, expected] : keys) {
        child.send(bytes);
        if (expected) {
            EXPECT_EQ(child.next_report(), expected) << "bytes " << bytes;
        }
    }

    // Esc is also the first byte of the sequences above, so the reader can wait only briefly for
    // more bytes before it takes it as a key.
    auto sent = Clock::now();
    child.send("\x1b");
    EXPECT_EQ(child.next_report(), "esc");
    EXPECT_LT(Clock::now() - sent, 400ms) << "Esc must answer at once";

    child.resize(70, 20);
    EXPECT_TRUE(child.output_shows("at least 80 x 25"));
    child.send("z");  // not taken while the screen cannot be seen
    // Gives the child time to meet the z while the window is too small. The next report must then
    // be the c, "char 99".
    child.pump_for(200ms);
    // READY is already in the output from the start, so the search for the new drawing begins at
    // this point.
    std::size_t small = child.output.size();
    child.resize(100, 30);
    EXPECT_TRUE(child.output_shows("READY ╔═╗", 3000ms, small)) << "drawn again";
    child.send("c");
    EXPECT_EQ(child.next_report(), "char 99");

    std::size_t before_kill = child.output.size();
    // SIGKILL cannot be caught, so the killed process has no chance to tidy up: the settings and
    // the normal screen must be given back by something that outlives it.
    int status = child.end_by(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(child.settings_restored());
    EXPECT_TRUE(child.output_shows("\x1b[?1049l", 1000ms, before_kill)) << "alternate screen left";
}

// 0 stands for a normal end, asked for with q. After a signal the status must still name that
// signal, so restoring the terminal may not turn the death into an ordinary exit.
TEST(NcursesTerminal, SettingsRestoredOnEveryEnd) {
    for (int signal_number : {0, SIGTERM, SIGINT, SIGSEGV}) {
        PtyChild child(80, 25, key_reporter);
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.next_report(), "READY") << signal_number;
        ASSERT_TRUE(child.raw_mode());
        if (signal_number == 0) child.send("q");
        int status = child.end_by(signal_number);
        if (signal_number == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(child.reports.back(), "CLOSED");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
        }
        EXPECT_TRUE(child.settings_restored()) << signal_number;
        EXPECT_NE(child.output.find("\x1b[?1049l"), std::string::npos) << signal_number;
    }
}

// One column short, one line short, and no terminal at all. Both small windows get the same
// request, 25 lines by 80 columns, as max raises only the side that is short; without a terminal
// nothing is sent.
TEST(NcursesTerminal, RefusesASmallTerminalOrNoneWithoutDrawing) {
    struct Case {
        int columns, lines;
        bool no_terminal;
        const char* message;
    };
    for (const Case& c :
         {Case{79, 25, false, "80 x 25"}, Case{80, 24, false, "80 x 25"}, Case{100, 30, true, "no terminal here"}}) {
        // A small window is asked to grow (to 25 lines and 80 columns at least) and then refused.
        const std::string request = c.no_terminal ? ""
                                                  : "\x1b[8;" + std::to_string(std::max(c.lines, 25)) + ";" +
                                                        std::to_string(std::max(c.columns, 80)) + "t";
        PtyChild child(c.columns, c.lines, key_reporter, c.no_terminal);
        ASSERT_TRUE(child.started());
        std::string line = child.next_report();
        EXPECT_EQ(line.rfind("ERROR ", 0), 0u) << line;
        EXPECT_NE(line.find(c.message), std::string::npos) << line;
        // Every line of the message fits the 80 columns it asks for, after "korvenda: ".
        EXPECT_LE(line.size() - 6 + 10, 80u) << line;
        // Takes the remaining lines of the message until none comes for 100 ms.
        for (std::string more; !(more = child.next_report(100ms)).empty();) EXPECT_LE(more.size(), 80u) << more;
        int status = child.end_by(0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
        child.pump_for(50ms);
        // The whole output is compared, so a single byte beyond the request fails the test.
        EXPECT_EQ(child.output, request) << "nothing is drawn";
        EXPECT_TRUE(child.settings_restored(0ms));
    }
}

// A terminal that honours the window-size request grows, and the suite starts.
TEST(NcursesTerminal, ASmallWindowThatGrowsWhenAskedIsTaken) {
    // The test plays the part of the terminal: it waits for the request and only then resizes.
    // Resizing sooner could let the child find 25 lines at once and never ask.
    PtyChild child(80, 24, key_reporter);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.output_shows("\x1b[8;25;80t", 1000ms));
    child.resize(80, 25);
    EXPECT_EQ(child.next_report(), "READY");
    EXPECT_TRUE(child.output_shows("READY"));
    child.send("q");
    EXPECT_EQ(child.next_report(), "char 113");
}

}  // namespace
}  // namespace krv
