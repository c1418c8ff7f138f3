// The real korvenda on the ncurses back-end, in a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/pty.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::PtyChild;

// korvenda PROGRAM started in dir on a pseudo-terminal of the given size.
PtyChild korvenda(const std::filesystem::path& dir, const char* program, int columns = 80, int lines = 25) {
    return PtyChild(columns, lines, [dir, program](int report_fd) {
        ::close(report_fd);
        if (::chdir(dir.c_str()) != 0) return 120;
        ::execl(KORVENDA_BINARY, "korvenda", program, static_cast<char*>(nullptr));
        return 121;
    });
}

TEST(RealTerminal, TheMenusAnswerKeysAndTheSuiteEndsCleanly) {
    test::TempDir dir;
    test::init_dir(dir.path());
    PtyChild run = korvenda(dir.path(), "KRV03000");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows_next("ACCOUNTS RECEIVABLE  MENU")) << run.output;
    ASSERT_TRUE(run.shows_next("SELECTION"));

    run.send("15");
    run.pump_for(200ms);
    auto esc_sent = Clock::now();
    run.send("\x1b");  // Esc ends the entry at once, with the 15 typed
    ASSERT_TRUE(run.shows_next("REQUESTED OPTION NOT AVAILABLE", 2s)) << run.output;
    EXPECT_LT(Clock::now() - esc_sent, 600ms);
    ASSERT_TRUE(run.shows_next("SELECTION", 6s));
    run.send("99\r");
    ASSERT_TRUE(run.shows_next("MAIN MENU"));
    run.send("99\r");
    int status = run.end_by(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.output;
    EXPECT_TRUE(run.settings_restored());
}

TEST(RealTerminal, ASmallTerminalGetsAOneLineMessage) {
    test::TempDir dir;
    test::init_dir(dir.path());
    PtyChild run = korvenda(dir.path(), "KRV03000", 60, 20);
    ASSERT_TRUE(run.started());
    int status = run.end_by(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    run.pump_for(50ms);
    EXPECT_NE(run.output.find("80"), std::string::npos) << run.output;
}

// Killed as soon as the menu shows: the watchdog may not yet have run at all.
TEST(RealTerminal, KillingTheSuiteLeavesTheTerminalOutOfRawMode) {
    test::TempDir dir;
    test::init_dir(dir.path());
    PtyChild run = korvenda(dir.path(), "KRV03000");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows_next("SELECTION")) << run.output;
    EXPECT_TRUE(run.raw_mode());
    run.end_by(SIGKILL);
    // the terminal's settings come back even though the program could not restore them itself
    EXPECT_TRUE(run.settings_restored());
}

}  // namespace
}  // namespace krv
