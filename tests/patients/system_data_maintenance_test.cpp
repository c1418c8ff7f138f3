// KRV02004: STATIC.DAT byte for byte after each kind of change, the screens and the windows,
// and passwords that never show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "data/layouts.h"
#include "tests/patients/patient_fixture.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

using namespace test::patients;
using test::TempDir;

// Each {TAB} is five characters long, so a cut at a multiple of five keeps whole keys: substr(0, 5
// * 7) below leaves seven tabs.
constexpr const char* TO_ANSWERS = "{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}";  // to the first yes/no answer

// The three records, with every position no program names filled, so that a save that
// does not carry them shows.
std::string system_bytes(std::string_view master = "MASTER01") {
    // Every position starts blank, and each put() below fills one field of one record. The tests
    // compare whole files, so a byte that a save drops or moves shows up even where no test names
    // it.
    std::string identity = blank_record(SYSTEM_LENGTH), options = blank_record(SYSTEM_LENGTH),
                names = blank_record(SYSTEM_LENGTH);
    put(identity, SYS_DENTIST_NAME, "DR. ADA NORLUND");
    put(identity, SYS_DENTIST_ADDRESS, "1 MAIN STREET");
    put(identity, SYS_DENTIST_CITY, "SAMPLETOWN, OR 97000");
    put(options, SYS_TAXPAYER_ID, "93-1234567");
    put(options, SYS_LICENSE, "DDS 4411");
    put(options, SYS_PHONE, "5035550142");
    put(options, SYS_AR_PASSWD, "ARPASS01");
    put(options, SYS_PASSWD_2, "SLOT2PWD");
    put(options, SYS_PASSWD_3, "SLOT3PWD");
    put(options, SYS_DELETE_PASSWD, "DELPASS1");
    put(options, SYS_MASTER_PASSWD, master);
    put(options, SYS_PREPRINTED_CLAIMS, "N");
    // This answer is stored as X for yes and O for no, while the screen shows and takes Y and N. A
    // typed Y therefore leaves the X alone, and a typed N is expected as O at position 76.
    put(options, SYS_BILLING_INTERFACE, "X");
    // Positions 77 to 80 here, and 86 to 120 below, belong to no named field. Their text must come
    // through every save unchanged.
    put(options, {77, 4}, "abcd");
    put(options, SYS_PREPRINTED_STATEMENTS, "Y");
    put(options, SYS_BILLING_HISTORY, "Y");
    // The period state is not typed in any of these tests; one of them changes it on disk, as
    // another terminal would, to see that a save does not put the old value back.
    put(options, SYS_PERIOD_STATE, "P");
    put(options, SYS_STATEMENT_COUNTS, "C");
    put(options, SYS_ZERO_BALANCE, "N");
    put(options, {86, 35}, "kept as it is by every save of this");
    // The nine names take ten characters each, so name 2 starts at position 11 and name 9 ends at
    // 90, just before the tail filled next.
    for (int n = 1; n <= 9; ++n) put(names, sys_field_name(n), "FIELD " + std::to_string(n));
    put(names, {91, 30}, "and so is this tail of record3");
    // The order fixes the record numbers that changed() takes: 1 for the dentist, 2 for the
    // options, 3 for the field names.
    return identity + options + names;
}

// The bytes with `text` at 1-based position `position` of record `record`.
std::string changed(std::string bytes, int record, std::size_t position, std::string_view text) {
    // Record 2, position 75 becomes offset SYSTEM_LENGTH + 74. Just text.size() bytes are
    // replaced, so the file keeps its length, but a shorter value must be padded by the caller:
    // "NEWAR   " needs its three spaces to cover the whole of ARPASS01.
    bytes.replace(static_cast<std::size_t>(record - 1) * SYSTEM_LENGTH + position - 1, text.size(), text);
    return bytes;
}

// An installation of its own for each test, with STATIC.DAT written after the directory is set up.
// The directory lasts as long as the fixture, so a second run() starts from what the first one
// saved, and file() reads the disk anew at each call.
struct Fixture {
    TempDir dir;
    explicit Fixture(const std::string& bytes = system_bytes()) {
        test::init_dir(dir.path());
        test::write_bytes(dir / "STATIC.DAT", bytes);
    }
    test::Run run(std::string_view keys) { return test::run_program(dir.path(), "KRV02004", keys); }
    std::string file() const { return test::read_bytes(dir / "STATIC.DAT"); }
};

TEST(SystemData, MainScreenShowsTheFileAndItsAnswers) {
    Fixture f;
    test::Run run = f.run("");
    const auto& s = run.snapshots.back();
    EXPECT_EQ(s.heading(), "--- KRV02004 waiting at 05,36");
    // The border is 80 columns: two corners and 78 bars. A bar takes several bytes in UTF-8, so it
    // is appended as a string; std::string(78, c) can repeat only a single char.
    EXPECT_EQ(
        test::Run::line(s, 1), "╔" + [] {
            std::string e;
            for (int i = 0; i < 78; ++i) e += "═";
            return e;
        }() + "╗");
    EXPECT_EQ(at(s.screen, 2, 28, 25), "        KORVENDA         ");
    EXPECT_EQ(at(s.screen, 3, 28, 25), "    STATIC FILE DATA     ");
    // The text starts at column 2 and the name comes 34 characters later, at column 36, which is
    // where the heading says the cursor waits.
    EXPECT_EQ(at(s.screen, 5, 2, 49), "              Dentist Name:       DR. ADA NORLUND");
    EXPECT_EQ(at(s.screen, 8, 2, 48),
              "              Telephone Number:   (503) 555-0142");  // a telephone keeps its zeros
    EXPECT_EQ(at(s.screen, 9, 36, 12), "93-1234567  ");
    EXPECT_EQ(at(s.screen, 11, 1, 1), "╟");
    EXPECT_EQ(at(s.screen, 12, 2, 69), " Are you using pre-printed (with your name) insurance forms? (Y/N)  N");
    EXPECT_EQ(at(s.screen, 13, 70, 1), "Y");
    EXPECT_EQ(at(s.screen, 15, 70, 1), "Y") << "billing interface X shows as Y";
    EXPECT_EQ(at(s.screen, 19, 80, 1), "╢");
    EXPECT_EQ(at(s.screen, 20, 2, 20), "Default field names:");
    EXPECT_EQ(at(s.screen, 21, 64, 10), "FIELD 5   ");
    EXPECT_EQ(at(s.screen, 22, 49, 10), "FIELD 9   ");
    EXPECT_EQ(at(s.screen, 24, 4, 74), "F1 - UPDATE PASSWORDS      F2 - SAVE AND EXIT    Esc - EXIT WITHOUT SAVING");
}

// The file after each case is the starting file with the named positions replaced, so a case
// proves both what a save writes and what it leaves alone. An answer other than Y or N, such as
// the X and the q in the third case, leaves the stored one standing.
TEST(SystemData, EachKindOfChangeGivesTheFileByteForByte) {
    const std::string before = system_bytes();
    const std::string tabs = TO_ANSWERS;
    // In the telephone case the parts are filled with zeros on the left to three, three and four
    // digits: 971, 5 and 12 are saved as 9710050012. Seven tabs from the licence then pass the
    // five answers and field name 1, and stop at field name 2.
    struct Case {
        const char* what;
        std::string keys;
        // For the passwords, a blank entry keeps the stored one, and a wrong master password drops
        // all the new ones. The comparison minds capitals: master01 is refused where MASTER01 is
        // taken.
        std::string after;
    } cases[] = {
        {"Esc after changes", "DR. OTHER{TAB}x{ESC}", before},
        {"F2 with nothing changed", "{F2}", before},
        {"y, X, n, N and another answer", tabs + "y{TAB}X{TAB}n{TAB}N{TAB}q{F2}",
         changed(changed(changed(before, 2, 75, "Y"), 2, 82, "N"), 2, 76, "O")},
        {"billing interface Y and zero balance y", tabs + "{TAB}{TAB}{TAB}Y{TAB}y{F2}", changed(before, 2, 85, "Y")},
        {"dentist, telephone, licence and a field name",
         "DR. BO LUND{TAB}{TAB}{TAB}971{TAB}5{TAB}12{TAB}{TAB}L-9" + tabs.substr(0, 5 * 7) + "NEXT{F2}",
         changed(
             changed(changed(changed(changed(before, 1, 1, "DR. BO LUND    "), 2, 25, "9710050012"), 2, 13, "L-9     "),
                     3, 11, "NEXT      "),
             3, 1, "FIELD 1")},  // the seventh field after the licence is field name 2
        {"F7 with a space", "{F7} {F2}", changed(before, 2, 84, " ")},
        {"F7 with a letter", "{F7}q{F2}", changed(before, 2, 84, "q")},
        {"Return, then Esc in the window saves", "DR. BO LUND{ENTER}{ESC}", changed(before, 1, 1, "DR. BO LUND    ")},
        {"new passwords with the right master password", "{F1}NEWAR{TAB}NEWDEL{TAB}NEWMAST{TAB}MASTER01{F1}{F2}",
         changed(changed(changed(before, 2, 35, "NEWAR   "), 2, 59, "NEWDEL  "), 2, 67, "NEWMAST ")},
        {"one new password, the others left blank", "{F1}{TAB}DELETE2{TAB}{TAB}MASTER01{F1}{F2}",
         changed(before, 2, 59, "DELETE2 ")},
        {"blank entries with the right master password", "{F1}{TAB}{TAB}{TAB}MASTER01{F1}{F2}", before},
        {"a wrong master password", "{F1}NEWAR{TAB}NEWDEL{TAB}NEWMAST{TAB}master01{F1}x{ESC}{F2}", before},
        {"a wrong master password, then the right one",
         "{F1}{TAB}{TAB}NEWMAST{TAB}WRONG{F1}x{TAB}{TAB}{TAB}MASTER01{F1}{F2}", changed(before, 2, 67, "NEWMAST ")},
        {"the window's other keys show it again", "{F1}NEWAR{ENTER}{F3}{TAB}{TAB}{TAB}MASTER01{F1}{F2}",
         changed(before, 2, 35, "NEWAR   ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, or the changes of one would be in the starting file of the
        // next.
        Fixture f;
        test::Run run = f.run(c.keys);
        // Several cases expect an unchanged file, which a run stuck on the screen would also
        // leave. Arriving at KRV02000 shows that the keys really led out of the program.
        EXPECT_EQ(run.last_program, "KRV02000") << run.final_screen;
        EXPECT_EQ(f.file(), c.after);
    }
}

TEST(SystemData, AnAnswerThatIsNotYesOrNoStaysOnTheScreen) {
    Fixture f;
    // One tab past the first answer is the second, on row 13. Esc closes the window without saving
    // here because F1 opened it; after Return, the same key saves and leaves, as a case above
    // shows.
    test::Run run = f.run(std::string(TO_ANSWERS) + "{TAB}X{F1}{ESC}");
    const auto& s = run.snapshots.back();
    EXPECT_EQ(s.heading(), "--- KRV02004 waiting at 05,36") << "Esc in a window opened by F1 goes back";
    EXPECT_EQ(at(s.screen, 13, 70, 1), "X");
    EXPECT_EQ(f.file(), system_bytes());
}

TEST(SystemData, PasswordsWindowAndTheInvalidMasterPasswordBox) {
    Fixture f;
    test::Run run = f.run("{F1}NEWAR{TAB}{TAB}{TAB}WRONG{F1}");
    const auto* window = first_with(run, "ACCOUNTS RECEIVABLE");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->heading(), "--- KRV02004 waiting at 08,52");
    EXPECT_EQ(at(window->screen, 5, 11, 1), "╔");
    EXPECT_EQ(at(window->screen, 5, 35, 11), " PASSWORDS ");
    // The label is 19 characters from column 26, so the 16 blanks run from column 45 to 60 and
    // take in the entry at column 52: the stored password is not shown there.
    EXPECT_EQ(at(window->screen, 8, 26, 35), "ACCOUNTS RECEIVABLE" + std::string(16, ' '));
    EXPECT_EQ(at(window->screen, 15, 26, 15), "  (TO VALIDATE)");
    EXPECT_EQ(at(window->screen, 17, 15, 46), "F1 - DONE" + std::string(27, ' ') + "Esc - EXIT");
    const auto& box = run.snapshots.back();
    EXPECT_EQ(box.heading(), "--- KRV02004 waiting at 19,39");
    EXPECT_EQ(at(box.screen, 16, 28, 23), "INVALID MASTER PASSWORD");
    EXPECT_EQ(at(box.screen, 18, 28, 25), "Press any key to continue");
    // Every snapshot is searched, not just the last, for passwords held in the file and for those
    // typed in this run, the refused one included.
    for (const auto& s : run.snapshots) {
        for (const char* secret : {"MASTER01", "ARPASS01", "DELPASS1", "SLOT2PWD", "NEWAR", "WRONG"})
            EXPECT_EQ(s.screen.find(secret), std::string::npos) << secret;
    }
}

TEST(SystemData, StatementCountsBox) {
    Fixture f;
    test::Run run = f.run("{F7}");
    const auto& s = run.snapshots.back();
    EXPECT_EQ(s.heading(), "--- KRV02004 waiting at 10,38");
    EXPECT_EQ(at(s.screen, 8, 19, 32), "        PRINT STATEMENTS COUNTS:");
    // The box opens with the cursor on the stored character, here the C at position 84 of record
    // 2.
    EXPECT_EQ(at(s.screen, 10, 38, 1), "C");
    EXPECT_EQ(at(s.screen, 12, 19, 28), "       ANY CHARACTER = PRINT");
    EXPECT_EQ(at(s.screen, 13, 19, 35), "               SPACE = DO NOT PRINT");
}

TEST(SystemData, AMissingFileShowsBlankFieldsAndTheSaveCreatesAllThreeRecords) {
    Fixture f;
    test::remove_file(f.dir / "STATIC.DAT");
    test::Run shown = f.run("");
    EXPECT_EQ(at(shown.snapshots.back().screen, 5, 36, 40), std::string(40, ' '));
    EXPECT_EQ(at(shown.snapshots.back().screen, 8, 37, 10), "   )    - ");

    // With no master password on file, a blank current master password lets the first be set.
    f.run("DR. ADA{F1}{TAB}DELPASS1{TAB}FIRSTMST{F1}{F2}");
    std::string expected(3 * SYSTEM_LENGTH, ' ');
    expected = changed(expected, 1, 1, "DR. ADA");
    // A save turns a blank telephone into ten zeros, and below a blank billing interface into O.
    // The other blank answers stay blank.
    expected = changed(expected, 2, 25, "0000000000");
    // The two passwords are neighbours, at 59 to 66 and 67 to 74, so one text of 16 characters
    // covers both.
    expected = changed(expected, 2, 59, "DELPASS1FIRSTMST");
    expected = changed(expected, 2, 76, "O");
    EXPECT_EQ(f.file(), expected);
}

TEST(SystemData, AShortFileKeepsWhatItHoldsAndIsCompletedBySaving) {
    // The cut falls exactly between records, so the file can still be read: record 1 is kept and
    // the two absent records are taken as blank. A cut inside a record is an error instead.
    Fixture f(system_bytes().substr(0, SYSTEM_LENGTH));
    f.run("{F2}");
    std::string expected = system_bytes().substr(0, SYSTEM_LENGTH) + std::string(2 * SYSTEM_LENGTH, ' ');
    expected = changed(expected, 2, 25, "0000000000");
    expected = changed(expected, 2, 76, "O");
    EXPECT_EQ(f.file(), expected);
}

// A file cut inside a record cannot be read at all: the blank screen comes with the file-error
// report, so nobody takes it for the office's data, and Esc leaves the file as it was.
TEST(SystemData, AFileThatCannotBeReadIsReportedBeforeTheBlankScreen) {
    const std::string cut = system_bytes().substr(0, 2 * SYSTEM_LENGTH + 60);
    Fixture f(cut);
    test::Run run = f.run("x{ESC}");
    ASSERT_NE(run.find("FILE ERROR ON STATIC.DAT  STATUS = 98"), nullptr) << run.final_screen;
    const VirtualTerminal::Snapshot* main = nullptr;
    // The loop runs to the end and keeps the last snapshot waiting at the dentist's name.
    for (const auto& s : run.snapshots)
        if (s.line == 5 && s.column == 36) main = &s;
    ASSERT_NE(main, nullptr) << "the main screen after the report";
    EXPECT_EQ(at(main->screen, 5, 36, 40), std::string(40, ' '));
    EXPECT_EQ(run.last_program, "KRV02000");
    EXPECT_EQ(f.file(), cut);
}

TEST(SystemData, ASaveThatCannotBeWrittenIsReportedAndLeavesTheOldFile) {
    Fixture f;
    ::chmod((f.dir / "STATIC.DAT").c_str(), 0444);
    // The x answers the file-error report; without it the run would end on the report and not on
    // the screen checked below.
    test::Run run = f.run("DR. BO{F2}x");
    ASSERT_NE(run.find("FILE ERROR ON STATIC.DAT  STATUS = 37"), nullptr) << run.final_screen;
    const auto& s = run.snapshots.back();
    EXPECT_EQ(s.heading(), "--- KRV02004 waiting at 05,36") << "back on the screen, the changes still there";
    EXPECT_EQ(at(s.screen, 5, 36, 6), "DR. BO");
    EXPECT_EQ(f.file(), system_bytes());
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// The system data changed on disk while the screen was shown (another terminal's save, a period
// close marking the period closed): the save is not made over it. The screen comes back with
// the data as it is now, and a change made again over it is saved with the other one kept.
TEST(SystemData, DataChangedOnAnotherTerminalMeanwhileIsShownAsItIsNowNeverOverwritten) {
    Fixture f;
    test::TerminalProcess b(f.dir.path(), "KRV02004", "desk-b");
    // The program must have read the file before it is changed below. If the write came first, the
    // screen would start from the new data and there would be no conflict to find.
    ASSERT_TRUE(b.wait_for("STATIC FILE DATA")) << b.last_screen();
    const std::string closed = changed(system_bytes(), 2, SYS_PERIOD_STATE.position, "C");
    const std::string renamed = changed(closed, 1, SYS_DENTIST_NAME.position, "DR. ADA NORLUND-BERG");
    test::write_bytes(f.dir / "STATIC.DAT", renamed);

    b.send("DR. BO NORLUND{F2}");
    ASSERT_TRUE(b.wait_for("SYSTEM DATA WAS CHANGED ON ANOTHER TERMINAL - SHOWN AS IT IS NOW")) << b.last_screen();
    EXPECT_TRUE(b.wait_for("DR. ADA NORLUND-BERG")) << b.last_screen();
    EXPECT_EQ(f.file(), renamed);
    b.send("DR. BO NORLUND{F2}");
    EXPECT_EQ(b.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    // Built on the closed file, so the other terminal's period state C must survive the second
    // save. The six spaces pad the name to 20 characters and cover the end of NORLUND-BERG.
    EXPECT_EQ(f.file(), changed(closed, 1, SYS_DENTIST_NAME.position, "DR. BO NORLUND      "));
}

// A file damaged while the screen was shown is reported at the save, every time, and never
// written over: the screen comes back with the changes still in hand.
TEST(SystemData, AFileDamagedWhileTheScreenIsShownIsReportedAtTheSaveAndNeverWritten) {
    Fixture f;
    test::TerminalProcess b(f.dir.path(), "KRV02004", "desk-b");
    ASSERT_TRUE(b.wait_for("STATIC FILE DATA")) << b.last_screen();
    const std::string cut = system_bytes().substr(0, 2 * SYSTEM_LENGTH + 60);
    test::write_bytes(f.dir / "STATIC.DAT", cut);

    b.send("DR. BO NORLUND{F2}");
    ASSERT_TRUE(b.wait_for("FILE ERROR ON STATIC.DAT  STATUS = 98")) << b.last_screen();
    b.send("x");
    ASSERT_TRUE(b.wait_for("DR. BO NORLUND")) << b.last_screen();
    // A second attempt must meet the same report, and the x answers it. One refusal must not make
    // the next save go through.
    b.send("{F2}x");
    EXPECT_EQ(b.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(f.file(), cut);
}

// The screens are shown with another desk entering charges; the save waits for that desk.
TEST(SystemData, TheScreensAreShownWithOtherDesksWorkingAndTheSaveWaitsForThem) {
    Fixture f;
    test::TerminalProcess entry(f.dir.path(), "KRV03004", "desk-c");
    // The entry desk has to be at work before the other one saves, or there would be nothing to
    // wait for.
    ASSERT_TRUE(entry.wait_for("PATIENT CHART NUMBER:")) << entry.last_screen();
    test::TerminalProcess b(f.dir.path(), "KRV02004", "desk-b");
    ASSERT_TRUE(b.wait_for("STATIC FILE DATA")) << b.last_screen();
    b.send("DR. BO NORLUND{F2}");
    ASSERT_TRUE(b.wait_for("1 OTHER PROGRAM IS USING THE FILES:")) << b.last_screen();
    EXPECT_EQ(f.file(), system_bytes());
    // The entry desk is ended first, since the save waits for it. Until then the file holds the
    // old bytes, as checked just above; the new name is there once both have finished.
    EXPECT_EQ(entry.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(b.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(f.file(), changed(system_bytes(), 1, SYS_DENTIST_NAME.position, "DR. BO NORLUND      "));
}

}  // namespace
}  // namespace krv
