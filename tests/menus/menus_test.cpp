/*
 * Drives the main, utility and accounts receivable menus with scripted keys and checks the
 * snapshots that each run leaves behind. A wait for a key and a timed pause each leave a snapshot,
 * and a script that runs out of keys ends the run at the wait it has reached, so the last snapshot
 * tells which program and screen the keys led to. The tests choose the registry of programs for a
 * run, which lets them put a stub behind a menu code or take its program away.
 */
#include <gtest/gtest.h>

#include "runtime/session.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::TempDir;

// A stand-in program: waits for a key, so the run shows that it was started.
void waiting_program(Session& session) { session.term.read_key(); }

// Removals come after the stubs, so an id named in both lists ends up missing from the registry.
Registry programs_with(std::initializer_list<const char*> stubs, std::initializer_list<const char*> removed = {}) {
    Registry r = suite_programs();
    for (const char* id : stubs) r.add(id, waiting_program);
    for (const char* id : removed) r.remove(id);
    return r;
}

// The options hold only a pointer to the registry, so it has to live until run_program returns. A
// temporary from suite_programs() in the call does, as it lasts to the end of the full expression.
test::Run run_menu(const TempDir& dir, const char* menu, const char* keys, const Registry& programs) {
    test::RunOptions options;
    options.programs = &programs;
    return test::run_program(dir.path(), menu, keys, options);
}

std::string at(const VirtualTerminal::Snapshot& s, int line, int column, int length) {
    return test::text_at(s.screen, line, column, length);
}

// The bell is left out of this test because the menus differ in it: accounts receivable refuses
// silently, the utility menu rings.
bool is_not_available_pause(const VirtualTerminal::Snapshot& s) {
    return s.pause && s.seconds == 3 && at(s, 8, 26, 30) == "REQUESTED OPTION NOT AVAILABLE";
}

// What the user saw after typing a selection of `keys` keys: each key typed is a wait of its own.
std::vector<VirtualTerminal::Snapshot> after_keys(const test::Run& run, std::size_t keys) {
    // For "12{ENTER}" the snapshots 0 to 2 are the waits for the three keys, and the result starts
    // at 3. A run that stopped earlier gives an empty list, so the size checks of the callers fail
    // instead of an iterator running past the end.
    if (run.snapshots.size() < keys) return {};
    return {run.snapshots.begin() + static_cast<std::ptrdiff_t>(keys), run.snapshots.end()};
}

TEST(AccountsReceivableMenu, ShowsItsChoicesAndWaitsAtTheSelection) {
    TempDir dir;
    test::Run run = run_menu(dir, "KRV03000", "", suite_programs());
    ASSERT_TRUE(run.keys_ran_out);
    // Without keys the first wait already ends the run, so the one snapshot is the menu as it was
    // first drawn.
    ASSERT_EQ(run.snapshots.size(), 1u);
    const auto& s = run.snapshots[0];
    EXPECT_EQ(s.heading(), "--- KRV03000 waiting at 23,45");
    EXPECT_EQ(test::Run::line(s, 1), std::string(36, ' ') + "KORVENDA" + std::string(36, ' '));
    EXPECT_EQ(at(s, 3, 27, 27), " ACCOUNTS RECEIVABLE  MENU ");
    EXPECT_EQ(at(s, 5, 5, 18), " 11  ENTER CHARGES");
    EXPECT_EQ(at(s, 5, 45, 32), " 21  LOOK UP AN ACCOUNT BALANCE ");
    EXPECT_EQ(at(s, 11, 45, 18), " 39  CLOSE PERIOD ");
    EXPECT_EQ(at(s, 14, 36, 9), " REPORTS ");
    EXPECT_EQ(at(s, 18, 45, 28), " 49  OPEN INSURANCE PAYMENTS");
    EXPECT_EQ(at(s, 21, 33, 24), " 99  RETURN TO MAIN MENU");
    EXPECT_EQ(at(s, 23, 35, 12), "SELECTION   ");
}

// The attributes are read from the cells of the terminal itself, so this test builds its own
// Session and keeps the terminal after the run is over.
TEST(AccountsReceivableMenu, DrawsItsFrameAndTextsInTheirAttributes) {
    TempDir dir;
    VirtualTerminal term;
    TestClock clock;
    Session session(dir.path(), term, clock);
    // With no key to give, the first wait throws. By then the menu is drawn, and the cells below
    // are read from what it left on the terminal.
    EXPECT_THROW(session.run("KRV03000"), KeysRanOut);
    // Both ends and a middle cell of the top and bottom lines stand for the horizontal edges, the
    // next loop for the vertical ones.
    for (int column : {1, 40, 80}) {
        EXPECT_TRUE(term.cell(1, column).attr.reverse) << column;
        EXPECT_TRUE(term.cell(25, column).attr.reverse) << column;
    }
    for (int line : {2, 12, 24}) {
        EXPECT_TRUE(term.cell(line, 1).attr.reverse) << line;
        EXPECT_TRUE(term.cell(line, 80).attr.reverse) << line;
    }
    EXPECT_TRUE(term.cell(5, 5).attr.reverse);    // " 11 "
    EXPECT_FALSE(term.cell(5, 10).attr.reverse);  // "ENTER CHARGES"
    EXPECT_TRUE(term.cell(23, 35).attr.highlight);
    EXPECT_TRUE(term.cell(23, 35).attr.blink);
    EXPECT_EQ(term.cell(23, 45).attr, NORMAL);
}

TEST(AccountsReceivableMenu, SelectionsBelowElevenShowTheMenuAgainWithoutAMessage) {
    TempDir dir;
    // A low number, an empty selection and two keys that are no digits all lead back to the menu.
    for (const char* keys : {"5{ENTER}", "{ENTER}", "{ESC}", "{F1}"}) {
        test::Run run = run_menu(dir, "KRV03000", keys, suite_programs());
        ASSERT_FALSE(run.snapshots.empty());
        const auto& last = run.snapshots.back();
        EXPECT_EQ(last.heading(), "--- KRV03000 waiting at 23,45") << keys;
        // The field is blank again, so the 5 typed before does not stay to be joined by the next
        // digit.
        EXPECT_EQ(at(last, 23, 45, 2), "  ") << keys;
        EXPECT_EQ(run.find("REQUESTED OPTION"), nullptr) << keys;
        // Every snapshot is looked at, not just the last, so a message shown briefly on the way
        // would be found too.
        for (const auto& s : run.snapshots) EXPECT_FALSE(s.pause) << keys;
    }
}

TEST(AccountsReceivableMenu, UnknownCodesAreNotAvailableForThreeSeconds) {
    TempDir dir;
    for (const char* keys : {"15{ENTER}", "22{ENTER}", "98{ENTER}"}) {
        test::Run run = run_menu(dir, "KRV03000", keys, suite_programs());
        auto rest = after_keys(run, 3);
        // Two digits and ENTER take three waits. What follows is the three-second pause and then
        // the menu waiting again.
        ASSERT_EQ(rest.size(), 2u) << keys;
        EXPECT_TRUE(is_not_available_pause(rest[0])) << keys;
        EXPECT_EQ(rest[1].heading(), "--- KRV03000 waiting at 23,45") << keys;
        EXPECT_EQ(run.bells, 0) << keys;
    }
}

TEST(AccountsReceivableMenu, StartsTheProgramOfTheCodeAfterTheLoadingScreen) {
    TempDir dir;
    Registry programs = programs_with({"KRV03008"});
    test::Run run = run_menu(dir, "KRV03000", "12{ENTER}", programs);
    auto rest = after_keys(run, 3);
    // The stub draws nothing, so the snapshot of its wait still shows the loading screen. That
    // screen takes no key and leaves no snapshot of its own.
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].program, "KRV03008");
    EXPECT_EQ(at(rest[0], 12, 32, 15), "LOADING PROGRAM");
}

TEST(AccountsReceivableMenu, NinetyNineStartsTheMainMenu) {
    TempDir dir;
    test::Run run = run_menu(dir, "KRV03000", "99{ENTER}", suite_programs());
    auto rest = after_keys(run, 3);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].heading(), "--- KRV01000 waiting at 23,45");
    EXPECT_EQ(at(rest[0], 3, 35, 11), " MAIN MENU ");
}

TEST(UtilityMenu, ShowsItsChoicesAndWaitsAtTheSelection) {
    TempDir dir;
    test::Run run = run_menu(dir, "KRV02000", "", suite_programs());
    ASSERT_EQ(run.snapshots.size(), 1u);
    const auto& s = run.snapshots[0];
    EXPECT_EQ(s.heading(), "--- KRV02000 waiting at 22,45");
    EXPECT_EQ(at(s, 3, 35, 15), " UTILITY  MENU ");
    EXPECT_EQ(at(s, 5, 30, 27), " 41   DELETE PATIENT RECORD");
    EXPECT_EQ(at(s, 9, 30, 24), " 91   CHANGE SYSTEM DATA");
    EXPECT_EQ(at(s, 10, 30, 25), " 99   RETURN TO MAIN MENU");
    EXPECT_EQ(at(s, 22, 35, 9), "SELECTION");
}

TEST(UtilityMenu, AnythingElseIsNotAvailableWithTheBell) {
    TempDir dir;
    // A bare ENTER is refused here, while the accounts receivable menu passes over it in silence.
    for (const char* keys : {"{ENTER}", "45{ENTER}", "90{ENTER}"}) {
        test::Run run = run_menu(dir, "KRV02000", keys, suite_programs());
        ASSERT_GE(run.snapshots.size(), 2u) << keys;
        // The scripts have one or three keys, so the pause is found from the end: the last
        // snapshot is the menu again and the one before it is the refusal.
        const auto& pause = run.snapshots[run.snapshots.size() - 2];
        EXPECT_TRUE(is_not_available_pause(pause)) << keys;
        EXPECT_EQ(pause.bells, 1) << keys;
        EXPECT_EQ(run.snapshots.back().heading(), "--- KRV02000 waiting at 22,45") << keys;
    }
}

TEST(UtilityMenu, StartsTheProgramOfTheCodeOrReturnsToTheMainMenu) {
    TempDir dir;
    Registry programs = programs_with({"KRV02001"});
    test::Run run = run_menu(dir, "KRV02000", "43{ENTER}", programs);
    auto rest = after_keys(run, 3);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].program, "KRV02001");
    EXPECT_EQ(at(rest[0], 12, 32, 15), "LOADING PROGRAM");

    test::Run back = run_menu(dir, "KRV02000", "99{ENTER}", programs);
    auto back_rest = after_keys(back, 3);
    ASSERT_EQ(back_rest.size(), 1u);
    EXPECT_EQ(back_rest[0].program, "KRV01000");
    // The utility menu's way back to the main menu rings the bell exactly once.
    EXPECT_EQ(back_rest[0].bells, 1);
}

TEST(MainMenu, ReachesBothMenusAndLeavesWithNinetyNine) {
    TempDir dir;
    test::Run ar = run_menu(dir, "KRV01000", "11{ENTER}", suite_programs());
    ASSERT_EQ(after_keys(ar, 3).size(), 1u);
    EXPECT_EQ(ar.snapshots.back().program, "KRV03000");

    test::Run utility = run_menu(dir, "KRV01000", "12{ENTER}", suite_programs());
    ASSERT_EQ(after_keys(utility, 3).size(), 1u);
    EXPECT_EQ(utility.snapshots.back().program, "KRV02000");

    test::Run leave = run_menu(dir, "KRV01000", "99{ENTER}", suite_programs());
    // Code 99 ends the suite itself, so the run returns before the keys run out, and there are
    // just the three waits of "99{ENTER}".
    EXPECT_FALSE(leave.keys_ran_out);
    EXPECT_EQ(leave.return_code, 0);
    EXPECT_EQ(leave.snapshots.size(), 3u);
}

TEST(MainMenu, OffersPatientRegistrationAndProcedureMaintenance) {
    TempDir dir;
    test::Run run = run_menu(dir, "KRV01000", "", suite_programs());
    ASSERT_EQ(run.snapshots.size(), 1u);
    EXPECT_EQ(at(run.snapshots[0], 9, 5, 25), " 15  PATIENT REGISTRATION");
    EXPECT_EQ(at(run.snapshots[0], 20, 5, 26), " 33  PROCEDURE MAINTENANCE");
    for (auto [keys, program] : {std::pair{"15{ENTER}", "KRV01010"}, std::pair{"33{ENTER}", "KRV01011"}}) {
        test::Run chosen = run_menu(dir, "KRV01000", keys, suite_programs());
        EXPECT_EQ(chosen.snapshots.back().program, program) << keys;
    }
}

TEST(Menus, AChoiceWhoseProgramCannotBeStartedIsNotAvailable) {
    TempDir dir;
    struct Case {
        const char* menu;
        const char* keys;
        const char* program;
    } cases[] = {
        {"KRV03000", "12{ENTER}", "KRV03008"},
        {"KRV01000", "21{ENTER}", "KRV01005"},
        {"KRV02000", "43{ENTER}", "KRV02001"},
    };
    for (const Case& c : cases) {
        // Taking the program out of the registry makes a valid code behave like an unknown one:
        // the pause, then the same menu. One code is tried in each of the three menus.
        Registry programs = programs_with({}, {c.program});
        test::Run run = run_menu(dir, c.menu, c.keys, programs);
        auto rest = after_keys(run, 3);
        ASSERT_EQ(rest.size(), 2u) << c.menu;
        EXPECT_TRUE(is_not_available_pause(rest[0])) << c.menu;
        EXPECT_EQ(rest[1].program, c.menu);
    }
}

TEST(Transfer, TheSuffixExeNamesTheSameProgram) {
    TempDir dir;
    // Lower case and the suffix are both dropped, as the snapshot reports the plain name in
    // capitals.
    test::Run run = run_menu(dir, "krv03000.exe", "", suite_programs());
    ASSERT_EQ(run.snapshots.size(), 1u);
    EXPECT_EQ(run.snapshots[0].program, "KRV03000");
}

}  // namespace
}  // namespace krv
