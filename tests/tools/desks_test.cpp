// Several desks on one installation, each a process of its own: a sharing program that takes the
// files alone only for the moment of its change.
#include <gtest/gtest.h>

#include <string>

#include "runtime/installation.h"
#include "runtime/session.h"
#include "tests/support/fixture.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TerminalProcess;

// An entering program whose change needs the files alone for a moment, as the patient delete's
// does: A asks for them, S shares them again, each answer shown on line 3.
void change_alone(Session& session) {
    Terminal& term = session.term;
    term.clear();
    term.put(1, 1, "A - ALONE   S - SHARE AGAIN");
    for (int asked = 1;; ++asked) {
        Key key = term.read_key();
        std::string answer;
        if (key.kind == KeyKind::character && key.ch == U'A')
            answer = session.take_files_alone() ? "TAKEN ALONE" : "NOT ALONE";
        else if (key.kind == KeyKind::character && key.ch == U'S')
            session.share_files_again(), answer = "SHARED AGAIN";
        term.put(3, 1, answer + " " + std::to_string(asked) + "   ");
    }
}
KRV_PROGRAM("KRVTST01", change_alone, Use::entering);

const RunningProgram* running_on(const std::vector<RunningProgram>& programs, std::string_view terminal) {
    for (const RunningProgram& p : programs)
        if (p.terminal == terminal) return &p;
    return nullptr;
}

constexpr std::string_view CHART_PROMPT = "PATIENT CHART NUMBER:";

TEST(Desks, ASharingProgramTakesTheFilesAloneForItsChangeOnlyAndSharesThemAgain) {
    TempDir dir;
    test::init_dir(dir.path());
    TerminalProcess desk(dir.path(), "KRVTST01", "desk1");
    TerminalProcess entry(dir.path(), "KRV03004", "desk2");
    ASSERT_TRUE(desk.wait_for("A - ALONE") && entry.wait_for(CHART_PROMPT));

    // It waits for the entry, which it lists; nobody new comes in meanwhile.
    desk.send("A");
    ASSERT_TRUE(desk.wait_for("1 OTHER PROGRAM IS USING THE FILES:")) << desk.last_screen();
    EXPECT_NE(desk.last_screen().find("KRVTST01 NEEDS THE FILES ALONE"), std::string::npos) << desk.last_screen();
    EXPECT_NE(desk.last_screen().find("desk2       KRV03004  ENTERING  SINCE "), std::string::npos);
    TerminalProcess late(dir.path(), "KRV03004", "desk3");
    EXPECT_EQ(late.finish(), RUN_REFUSED);
    EXPECT_NE(late.last_screen().find("KRVTST01 IS WAITING TO HAVE THE FILES ALONE"), std::string::npos)
        << late.last_screen();

    // Once the entry has left, it has them, and says so to everybody else.
    EXPECT_EQ(entry.finish(), TerminalProcess::KEYS_RAN_OUT);
    ASSERT_TRUE(desk.wait_for("TAKEN ALONE 1")) << desk.last_screen();
    EXPECT_NE(desk.last_screen().find("A - ALONE"), std::string::npos) << "its own screen is back";
    const RunningProgram* alone = running_on(programs_running(dir.path()), "desk1");
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->use, Use::alone);
    EXPECT_FALSE(alone->waiting);
    TerminalProcess refused(dir.path(), "KRV03004", "desk3");
    EXPECT_EQ(refused.finish(), RUN_REFUSED);
    EXPECT_NE(refused.last_screen().find("KRVTST01 HAS THE FILES ALONE"), std::string::npos) << refused.last_screen();

    // Shared again: the others come in beside it.
    desk.send("S");
    ASSERT_TRUE(desk.wait_for("SHARED AGAIN 2"));
    TerminalProcess next_entry(dir.path(), "KRV03004", "desk4");
    ASSERT_TRUE(next_entry.wait_for(CHART_PROMPT)) << next_entry.last_screen();

    // Esc gives up the wait and keeps the share: a posting run then waits for both desks.
    desk.send("A");
    ASSERT_TRUE(desk.wait_for("1 OTHER PROGRAM IS USING THE FILES:"));
    desk.send("{ESC}");
    ASSERT_TRUE(desk.wait_for("NOT ALONE 3")) << desk.last_screen();
    EXPECT_EQ(running_on(programs_running(dir.path()), "desk1")->use, Use::entering);
    TerminalProcess posting(dir.path(), "KRV03009", "desk5");
    ASSERT_TRUE(posting.wait_for("2 OTHER PROGRAMS ARE USING THE FILES:")) << posting.last_screen();

    // While a program waits for the files alone, the moment alone is refused, saying which.
    desk.send("A");
    ASSERT_TRUE(desk.wait_for("KRV03009 IS WAITING TO HAVE THE FILES ALONE")) << desk.last_screen();
    ASSERT_TRUE(desk.wait_for("NOT ALONE 4")) << desk.last_screen();
    posting.send("{ESC}");
    EXPECT_EQ(posting.finish(), RUN_REFUSED);
    EXPECT_EQ(desk.finish(), TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(next_entry.finish(), TerminalProcess::KEYS_RAN_OUT);
    EXPECT_TRUE(programs_running(dir.path()).empty());
}

}  // namespace
}  // namespace krv
