// Procedure maintenance: adding, changing and removing procedures of PROCEDUR.DAT, the reserved
// keys, numbers already on file or not on file, F1 and Esc.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "runtime/failure.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

using test::procedure;
using test::TempDir;

// Drives the program with scripted keys, then checks the records left in the file, the text at
// fixed screen positions and how the run ended. Most tests go through maintain, which prepares a
// directory and runs the keys to their end in one call. The test with two terminals uses it only
// to lay down the file, then keeps one live process waiting between keys while whole runs in the
// same directory change the record under it.
const std::string PROPHYLAXIS = procedure("01110", "PROPHYLAXIS", "ADULT", 5000, 4250);

// Sets up the directory and loads the file on each call, so a further run over the same records
// must call run_program directly.
test::Run maintain(const TempDir& dir, const std::vector<std::string>& procedures, std::string_view keys) {
    test::init_dir(dir.path());
    test::load(dir / "PROCEDUR.DAT", procedures);
    return test::run_program(dir.path(), "KRV01011", keys);
}

std::string at(const VirtualTerminal::Snapshot& s, int line, int column, int length) {
    return test::text_at(s.screen, line, column, length);
}

TEST(ProcedureMaintenance, AddsAProcedureAndTheMainMenuFollowsEsc) {
    TempDir dir;
    // Numbers are filled with zeros on the left, so 1110 is stored as 01110, and amounts become
    // cents: 50 gives 5000 and 42.5 gives 4250. The second add shows that a small letter picks the
    // option too, and that fields passed over are stored as an empty line and a zero fee.
    test::Run run = maintain(dir, {},
                             "A1110{ENTER}PROPHYLAXIS{TAB}ADULT{TAB}50{TAB}42.5{ENTER}"
                             "a2750{ENTER}CROWN{TAB}{TAB}1234.56{ENTER}{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"),
              (std::vector<std::string>{PROPHYLAXIS, procedure("02750", "CROWN", "", 123456, 0)}));

    const auto& options = run.snapshots.front();
    EXPECT_EQ(options.heading(), "--- KRV01011 waiting at 14,46");
    EXPECT_EQ(at(options, 3, 29, 23), " PROCEDURE MAINTENANCE ");
    EXPECT_EQ(at(options, 7, 24, 20), " A   ADD A PROCEDURE");
    EXPECT_EQ(at(options, 9, 24, 23), " C   CHANGE A PROCEDURE");
    EXPECT_EQ(at(options, 11, 24, 23), " R   REMOVE A PROCEDURE");

    const auto* add = run.find("PROPHYLAXIS");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(at(*add, 3, 33, 17), " ADD A PROCEDURE ");
    // The label and its space take 18 columns from column 20, so the number itself starts at
    // column 38, where the cursor waits when a refused number is asked again.
    EXPECT_EQ(at(*add, 6, 20, 23), "PROCEDURE NUMBER: 01110");
    EXPECT_EQ(at(*add, 8, 18, 31), "DESCRIPTION LINE 1: PROPHYLAXIS");
    EXPECT_EQ(at(*add, 11, 33, 12), "FEE:   50.00");
    EXPECT_EQ(at(*add, 24, 1, 17), "F1-PROCEDURE MENU");
}

TEST(ProcedureMaintenance, RefusesReservedKeysAndNumbersThatCannotTakeTheChange) {
    // The second case types no number at all: the empty field counts as 00000 and is refused as
    // reserved.
    struct Case {
        const char* keys;
        const char* message;
    } cases[] = {
        {"A99999{ENTER}", "00000 AND 99999 ARE RESERVED: NOT PROCEDURE NUMBERS"},
        {"A{ENTER}", "00000 AND 99999 ARE RESERVED: NOT PROCEDURE NUMBERS"},
        {"A1110{ENTER}", "PROCEDURE 01110 IS ALREADY ON FILE"},
        {"C2750{ENTER}", "PROCEDURE 02750 IS NOT ON FILE"},
        {"R99999{ENTER}", "00000 AND 99999 ARE RESERVED: NOT PROCEDURE NUMBERS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TempDir dir;
        test::Run run = maintain(dir, {PROPHYLAXIS}, c.keys);
        const auto* message = run.find(c.message);
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->pause);
        // the number is asked again
        EXPECT_EQ(run.snapshots.back().heading(), "--- KRV01011 waiting at 06,38");
        EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"), std::vector<std::string>{PROPHYLAXIS});
    }
}

TEST(ProcedureMaintenance, ChangesAProcedureWithReturnOrF6AndF1KeepsItAsItWas) {
    // Fields passed over keep their values: in the first case 35 becomes 3500 while PROPHYLAXIS
    // and the second fee of 4250 stay. The last two cases type CHILD but leave by F1 or Esc, so it
    // must not reach the file.
    struct Case {
        const char* keys;
        std::string expected;
    } cases[] = {
        {"C1110{ENTER}{TAB}CHILD{TAB}35{ENTER}", procedure("01110", "PROPHYLAXIS", "CHILD", 3500, 4250)},
        {"C1110{ENTER}{TAB}CHILD{F2}{F6}", procedure("01110", "PROPHYLAXIS", "CHILD", 5000, 4250)},
        {"C1110{ENTER}{TAB}CHILD{F1}", PROPHYLAXIS},
        {"C1110{ENTER}{TAB}CHILD{ESC}", PROPHYLAXIS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TempDir dir;
        maintain(dir, {PROPHYLAXIS}, c.keys);
        EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"), std::vector<std::string>{c.expected});
    }
}

TEST(ProcedureMaintenance, RemovesAProcedureOnlyWhenConfirmed) {
    // A second record shows that a removal takes out the chosen procedure and no other.
    const std::string crown = procedure("02750", "CROWN", "", 123456, 0);
    struct Case {
        const char* keys;
        std::vector<std::string> expected;
    } cases[] = {
        {"R1110{ENTER}Y", {crown}},
        {"R1110{ENTER}y", {crown}},
        {"R1110{ENTER}N", {PROPHYLAXIS, crown}},
        {"R1110{ENTER}x{ESC}", {PROPHYLAXIS, crown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TempDir dir;
        test::Run run = maintain(dir, {PROPHYLAXIS, crown}, c.keys);
        EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"), c.expected);
        const auto* confirm = run.find("REMOVE THIS PROCEDURE?");
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(at(*confirm, 8, 38, 11), "PROPHYLAXIS");
        // The fee stands right-aligned in seven columns, so 5000 cents show as two spaces and
        // 50.00.
        EXPECT_EQ(at(*confirm, 11, 38, 7), "  50.00");
        EXPECT_EQ(at(*confirm, 15, 25, 28), "REMOVE THIS PROCEDURE? (Y/N)");
    }
}

// A procedure without its first description line is refused on the add and the change
// screens, the values typed kept; nothing is written.
TEST(ProcedureMaintenance, AProcedureWithoutItsFirstDescriptionLineIsRefused) {
    // The add tabs past the first description line; the change deletes the eleven letters of
    // PROPHYLAXIS one by one.
    for (const char* keys : {"A2750{ENTER}{TAB}PORCELAIN{TAB}800{ENTER}", "C1110{ENTER}{DEL}{DEL}{DEL}{DEL}{DEL}{DEL}"
                                                                          "{DEL}{DEL}{DEL}{DEL}{DEL}{ENTER}"}) {
        SCOPED_TRACE(keys);
        TempDir dir;
        test::Run run = maintain(dir, {PROPHYLAXIS}, keys);
        auto refused = std::find_if(run.snapshots.begin(), run.snapshots.end(), [](const auto& shot) {
            return shot.screen.find("DESCRIPTION LINE 1 MUST BE GIVEN") != std::string::npos;
        });
        ASSERT_NE(refused, run.snapshots.end()) << run.final_screen;
        EXPECT_TRUE(refused->pause);
        EXPECT_GE(refused->bells, 1);
        // The program must still be waiting for input after the refusal, not have ended.
        EXPECT_TRUE(run.keys_ran_out);
        EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"), std::vector<std::string>{PROPHYLAXIS});
    }
}

// Terminal B shows procedure 01110 to change it and to remove it; A changes its fee meanwhile.
// B is told and sees the new fee; B's change typed again over it is saved, and a removal is made
// only once confirmed over the procedure as it is now.
TEST(ProcedureMaintenance, AProcedureChangedOnAnotherTerminalMeanwhileIsShownAsItIsNowNeverOverwritten) {
    constexpr std::string_view TOLD = "PROCEDURE WAS CHANGED ON ANOTHER TERMINAL - SHOWN AS IT IS NOW";
    TempDir dir;
    maintain(dir, {PROPHYLAXIS}, "");
    // Runs a whole session of terminal A and returns once it is over, so the new fee is on file
    // before B gets its next key. The two tabs pass the description lines to reach the fee.
    auto a_changes_the_fee = [&](std::string_view fee) {
        test::run_program(dir.path(), "KRV01011", "C1110{ENTER}{TAB}{TAB}" + std::string(fee) + "{ENTER}{ESC}");
    };

    test::TerminalProcess b(dir.path(), "KRV01011", "desk-b");
    b.send("C1110{ENTER}");
    // B must have the old record on its screen before A changes it; otherwise B would read the new
    // fee and there would be no conflict to detect.
    ASSERT_TRUE(b.wait_for("DESCRIPTION LINE 1:")) << b.last_screen();
    a_changes_the_fee("55");
    b.send("{TAB}CHILD{ENTER}");
    ASSERT_TRUE(b.wait_for(TOLD)) << b.last_screen();
    EXPECT_TRUE(b.wait_for("55.00")) << b.last_screen();
    // B's save was turned down: the file holds A's 5500 and still ADULT, not CHILD.
    EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"),
              std::vector<std::string>{procedure("01110", "PROPHYLAXIS", "ADULT", 5500, 4250)});
    // CHILD is typed again because the screen now shows the record as A left it; saving then keeps
    // both changes, CHILD and 5500.
    b.send("{TAB}CHILD{ENTER}");
    // The options screen comes back after the save, so waiting for it keeps the dump from being
    // taken too early.
    ASSERT_TRUE(b.wait_for("PROCEDURE MAINTENANCE")) << b.last_screen();
    EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"),
              std::vector<std::string>{procedure("01110", "PROPHYLAXIS", "CHILD", 5500, 4250)});

    b.send("R1110{ENTER}");
    ASSERT_TRUE(b.wait_for("REMOVE THIS PROCEDURE?")) << b.last_screen();
    a_changes_the_fee("60");
    b.send("Y");
    ASSERT_TRUE(b.wait_for(TOLD)) << b.last_screen();
    EXPECT_TRUE(b.wait_for("60.00")) << b.last_screen();
    // The first Y confirmed a record that had since changed, so the procedure is still on file and
    // a second Y is needed.
    EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT").size(), 1u);
    b.send("Y");
    ASSERT_TRUE(b.wait_for("PROCEDURE MAINTENANCE")) << b.last_screen();
    EXPECT_EQ(b.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    EXPECT_TRUE(test::dump(dir / "PROCEDUR.DAT").empty());
}

TEST(ProcedureMaintenance, AMissingProcedureFileEndsTheRunOnAFileError) {
    TempDir dir;
    test::init_dir(dir.path());
    // Taken away after init_dir, so that only this file is missing from a directory otherwise set
    // up.
    test::remove_file(dir / "PROCEDUR.DAT");
    test::Run run = test::run_program(dir.path(), "KRV01011", "x");
    EXPECT_EQ(run.return_code, FATAL_END);
    EXPECT_NE(run.find("PROCEDUR.DAT"), nullptr);
    // The failed run must not leave a new empty file behind, which a later run could take for one
    // without procedures.
    EXPECT_FALSE(test::file_exists(dir / "PROCEDUR.DAT"));
}

}  // namespace
}  // namespace krv
