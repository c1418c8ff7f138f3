// State-funded coverage notice: its screen, and any key returns to the main menu.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::TempDir;

// Plays keys into KRVDEV01 and compares what it shows with the expected notice. The first test
// runs the program once per key and reads two snapshots, the notice itself and the screen of
// KRV01000 after it. The second runs a Session directly on a virtual terminal and reads the
// attributes of single cells.
TEST(CoverageNotice, ShowsTheNoticeAndAnyKeyReturnsToTheMainMenu) {
    TempDir dir;
    for (const char* key : {"x", "{ENTER}", "{ESC}", "{F1}"}) {
        test::Run run = test::run_program(dir.path(), "KRVDEV01", key);
        // A fatal check, because snapshots 0 and 1 are indexed below.
        ASSERT_EQ(run.snapshots.size(), 2u) << key;
        const auto& s = run.snapshots[0];
        EXPECT_EQ(s.heading(), "--- KRVDEV01 waiting at 16,46") << key;
        auto line = [&](int n) { return test::Run::line(s, n); };
        // 27 spaces, 8 letters and 45 spaces fill all 80 columns, so stray text anywhere on the
        // line fails.
        EXPECT_EQ(line(1), std::string(27, ' ') + "KORVENDA" + std::string(45, ' '));
        EXPECT_EQ(line(4),
                  "    A special program to process forms for state funded coverage may be" + std::string(9, ' '));
        // substr counts from 0, so offset 4 is screen column 5.
        EXPECT_EQ(line(5).substr(4), "available for your state. If you have such a need, please inquire.          ");
        EXPECT_EQ(line(6).substr(4, 66), "If state processing is currently available, it will be provided at");
        EXPECT_EQ(line(7).substr(4, 67), "no charge to registered users. If your state requires special forms");
        EXPECT_EQ(line(8).substr(4, 67), "and they are not currently available, we will be happy to work with");
        EXPECT_EQ(line(9).substr(4, 31), "you to provide this processing.");
        EXPECT_EQ(line(10), std::string(80, ' '));
        EXPECT_EQ(line(11).substr(4, 66), "We regret that we cannot provide this special processing for other");
        EXPECT_EQ(line(12).substr(4, 61), "than governmental agencies or to other than registered users.");
        EXPECT_EQ(line(16).substr(19, 25), "PRESS ANY KEY TO CONTINUE");
        EXPECT_EQ(run.snapshots[1].program, "KRV01000") << key;
    }
}

TEST(CoverageNotice, TheTitleLineIsHighlighted) {
    TempDir dir;
    VirtualTerminal term;
    TestClock clock;
    Session session(dir.path(), term, clock);
    // With no keys queued, the first wait throws KeysRanOut and the notice stays on the terminal
    // for the checks below.
    term.add_keys(test::keys(""));
    EXPECT_THROW(session.run("KRVDEV01"), KeysRanOut);
    EXPECT_TRUE(term.cell(1, 28).attr.highlight);
    EXPECT_TRUE(term.cell(1, 1).attr.highlight);
    EXPECT_EQ(term.cell(4, 5).attr, NORMAL);
}

}  // namespace
}  // namespace krv
