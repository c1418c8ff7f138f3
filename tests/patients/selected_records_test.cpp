// The selected records listing: every criterion, the address and telephone listings line by
// line, the page break, a cancelled report, entries that are not patients, and a listing that
// cannot read on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/system_data.h"
#include "runtime/clock.h"
#include "tests/patients/patient_lists_fixture.h"
#include "tests/support/pty.h"

namespace krv {
namespace {

using namespace test::lists;
using test::TempDir;

// Exactly 80 characters, the same width as the date and page line that heading_lines pads out.
const std::string RULE(80, '=');

// The fullest record, so the expected lines can show each column filled. Dates are stored as year,
// month, day: 501205 prints as 12/05/50. The telephone number is ten bare digits and prints as
// (503) 555-0137.
std::string smith() {
    std::string p = patient("SMITH", "JOHN", "000101");
    put(p, PAT_ADDRESS, "12 MAIN STREET");
    put(p, PAT_CITY_LINE, "SALEM, OR 97201");
    put(p, PAT_ZIP, "97201");
    put(p, PAT_BIRTH_DATE, "501205");
    put(p, PAT_HOME_PHONE, "5035550137");
    put(p, PAT_WORK_PHONE, "5035550199");
    put(p, PAT_WORK_EXT, "12");
    put(p, PAT_PRIMARY_COMPANY, "003");
    put(p, PAT_REFERRED_BY, "DR. BROWN");
    put(p, PAT_EMPLOYER, "ACME TOOLS");
    put(p, PAT_RECALL_CODE, "6MO");
    put(p, pat_recall_date(1), "920615");
    return p;
}

// Holds company 003 and ACME TOOLS only in the secondary fields, so finding this patient proves
// that both plans are searched. The values sit just outside the ranges used below: ZIP 97301 is
// past 97299, and recall date 01/05/93 is past 12/31/92. No telephone number is set, which gives
// the blank columns of the telephone listing.
std::string adams() {
    std::string p = patient("ADAMS", "MARY ANN", "000102");
    put(p, PAT_ADDRESS, "4 ELM COURT");
    put(p, PAT_CITY_LINE, "EUGENE, OR 97301");
    put(p, PAT_ZIP, "97301");
    put(p, PAT_BIRTH_DATE, "640101");
    put(p, PAT_SECONDARY_COMPANY, "003");
    put(p, PAT_OTHER_EMPLOYER, "ACME TOOLS");
    put(p, pat_recall_date(1), "930105");
    return p;
}

// Sits on the upper edge of two ranges: birthday 12/31 and recall date 12/31/92 must both count as
// inside. Without an address or city, its two lines in the address listing end after the name and
// the chart number.
std::string baker() {
    std::string p = patient("BAKER", "BOB", "000104");
    put(p, PAT_ZIP, "97205");
    put(p, PAT_BIRTH_DATE, "721231");
    put(p, PAT_REFERRED_BY, "DR. GREEN");
    put(p, PAT_RECALL_CODE, "3MO");
    put(p, pat_recall_date(1), "921231");
    return p;
}

// Matches every criterion but is inactive.
std::string inactive() {
    // Starts from smith() so that it shares the ZIP, company, employer and referral; the birthday
    // moves to 12/10, still inside the December range. If chart 000103 turns up in a result, the
    // inactive code was ignored.
    std::string p = smith();
    put(p, PAT_LAST_NAME, "INACTIVE");
    put(p, PAT_FIRST_NAME, "IDA");
    put(p, PAT_CHART, "000103");
    put(p, PAT_BIRTH_DATE, "501210");
    put(p, PAT_INACTIVE_CODE, "D");
    return p;
}

// The records are given in neither name nor chart order. By name they run ADAMS 000102, BAKER
// 000104, INACTIVE 000103, SMITH 000101, so a listing in file or chart order would fail the
// comparisons.
void make_office(const TempDir& dir) { make_patient_files(dir, {smith(), adams(), inactive(), baker()}); }

// The charts of an address listing, in the order printed.
std::vector<std::string> charts_listed(const std::string& lpt1) {
    std::vector<std::string> charts;
    // The searched text is 13 characters long, five blanks and "CHART # ", so the six-digit chart
    // number starts at at + 13. Text without a match gives an empty vector.
    for (std::size_t at = lpt1.find("     CHART # "); at != std::string::npos; at = lpt1.find("     CHART # ", at + 1))
        charts.push_back(lpt1.substr(at + 13, 6));
    return charts;
}

// Builds the eight lines at the top of a page, the same count for both listings: the telephone
// form has one column line and a blank line before it, where the address form has two column
// lines. The page break tests depend on that count.
std::string heading_lines(std::string_view criterion, bool telephone, int page = 1) {
    std::string date_line = "DATE:  12/22/26";
    // The date part is padded to 69 characters and "PAGE:     1" adds 11, which makes 80. A
    // one-digit page number is assumed.
    date_line.resize(69, ' ');
    date_line += "PAGE:     " + std::to_string(page);
    std::string columns = telephone
                              ? "\nDATE      NAME" + std::string(29, ' ') + "HOME PHONE       WORK PHONE      EXT.\n"
                              : "DATE      NAME" + std::string(36, ' ') + "ADDRESS\n" + std::string(50, ' ') +
                                    "CITY / STATE / ZIP\n";
    return std::string(32, ' ') + "SELECTED RECORDS\n" + std::string(15, ' ') +
           "LISTING OF: " + std::string(criterion) + "\n" + date_line + "\n" + RULE + "\n" + columns + RULE + "\n\n";
}

TEST(SelectedRecords, EachCriterionListsTheActivePatientsItTakesInNameOrder) {
    // The keys hold the criterion number and its values, with TAB between fields and ENTER at the
    // end. Birthdays are compared by month and day without the year, so 1950 and 1972 both match
    // December. A range that runs backwards takes nobody: 12/15 to 01/15 lists neither BAKER
    // (12/31) nor ADAMS (01/01). Both ends of a range are included, and a company typed as 3 finds
    // the stored 003.
    struct Case {
        const char* keys;
        std::vector<std::string> charts;
    } cases[] = {
        {"01{ENTER}12{TAB}01{TAB}12{TAB}31{ENTER}", {"000104", "000101"}},                // born in December
        {"01{ENTER}12{TAB}15{TAB}01{TAB}15{ENTER}", {}},                                  // across the year end
        {"02{ENTER}01{TAB}01{TAB}92{TAB}12{TAB}31{TAB}92{ENTER}", {"000104", "000101"}},  // not 01/05/93
        {"11{ENTER}97201{TAB}97299{ENTER}", {"000104", "000101"}},
        {"11{ENTER}97299{TAB}97201{ENTER}", {}},      // from above to
        {"12{ENTER}3{ENTER}", {"000102", "000101"}},  // either plan
        {"13{ENTER}DR. BROWN{ENTER}", {"000101"}},
        {"14{ENTER}ACME TOOLS{ENTER}", {"000102", "000101"}},  // the other plan's employer
        {"15{ENTER}3MO{ENTER}", {"000104"}},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, because LPT1 keeps the output of earlier runs in the
        // same directory.
        TempDir dir;
        make_office(dir);
        // The last key answers the question for the listing type: a for addresses, t for
        // telephones.
        test::Run run = test::run_program(dir.path(), "KRV01012", std::string(c.keys) + "a");
        EXPECT_EQ(run.last_program, "KRV01000") << c.keys;
        const std::string printed = lpt1(dir);
        EXPECT_EQ(charts_listed(printed), c.charts) << c.keys;
        // The heading comes with the first entry, so a selection that finds nobody leaves just the
        // closing blank line and form feed.
        if (c.charts.empty()) {
            EXPECT_EQ(printed, "\n\f") << c.keys;
        }
    }
}

TEST(SelectedRecords, TheAddressListingLineByLine) {
    TempDir dir;
    make_office(dir);
    // Starts at the main menu, where 14 leads to this listing, so the way in is tested too. The
    // other headless runs for this listing start KRV01012 directly.
    test::run_program(dir.path(), "KRV01000", "14{ENTER}01{ENTER}12{TAB}01{TAB}12{TAB}31{ENTER}a");
    // The DATE column shows the birth date with its year, although the criterion line gives month
    // and day alone. BAKER precedes SMITH by name, not by date.
    EXPECT_EQ(lpt1(dir), heading_lines("BIRTHDAY     FROM 12/01     TO 12/31", false) +
                             "12/31/72  BOB  BAKER\n"
                             "               CHART # 000104\n"
                             "12/05/50  JOHN  SMITH                             12 MAIN STREET\n"
                             "               CHART # 000101                     SALEM, OR 97201\n"
                             "\n\f");
}

TEST(SelectedRecords, TheTelephoneListingLeavesMissingNumbersBlank) {
    TempDir dir;
    make_office(dir);
    test::run_program(dir.path(), "KRV01012", "12{ENTER}3{ENTER}t");
    // The criterion's name takes 13 columns, as in "ZIP CODE" plus five blanks; for a company
    // these stay blank, and so does the unused TO value. A company has no date to show, so each
    // entry starts with ten blanks. ADAMS has no numbers and the line ends at the name, without
    // trailing blanks.
    EXPECT_EQ(lpt1(dir), heading_lines(std::string(13, ' ') + "FROM 003       TO", true) +
                             "          MARY ANN  ADAMS\n"
                             "          JOHN  SMITH                      (503) 555-0137   (503) 555-0199  12\n"
                             "\n\f");
}

TEST(SelectedRecords, TheCriterionLineOfARecallRangeAndOfAText) {
    TempDir dir;
    make_office(dir);
    test::run_program(dir.path(), "KRV01012", "02{ENTER}06{TAB}01{TAB}92{TAB}05{TAB}31{TAB}93{ENTER}a");
    // The second run adds to the same LPT1, so both headings can be looked for in one text. Each
    // selection must match someone, or its heading would not be printed. The capital T checks that
    // either case is accepted.
    test::run_program(dir.path(), "KRV01012", "14{ENTER}ACME TOOLS{ENTER}T");
    const std::string printed = lpt1(dir);
    EXPECT_NE(printed.find("               LISTING OF: LAST OH      FROM 06/01/92  TO 05/31/93\n"), std::string::npos);
    EXPECT_NE(printed.find("               LISTING OF: EMPLOYER     ACME TOOLS\n"), std::string::npos);
}

TEST(SelectedRecords, The25thAddressEntryStartsPageTwo) {
    TempDir dir;
    std::vector<std::string> patients;
    // Adding 100 keeps the numbers at three digits, so name order equals number order; with plain
    // numbers PATIENT10 would sort before PATIENT2. The names are then ten characters, the width
    // of the last name in the name index.
    for (int i = 1; i <= 25; ++i)
        patients.push_back(
            with(patient("PATIENT" + std::to_string(100 + i), "A", encode_unsigned(i, 6)), PAT_ZIP, "97000"));
    make_patient_files(dir, patients);
    test::run_program(dir.path(), "KRV01012", "11{ENTER}97000{TAB}97000{ENTER}a");
    // A ZIP selection has no date and these patients have no address, so an entry is ten blanks
    // and the name, then the chart line.
    auto entry = [](int i) {
        std::string first = "          A  PATIENT" + std::to_string(100 + i) + "\n";
        return first + "               CHART # " + encode_unsigned(i, 6) + "\n";
    };
    const std::string criterion = "ZIP CODE     FROM 97000     TO 97000";
    std::string expected = heading_lines(criterion, false);
    // 8 heading lines and 24 entries of two lines make 56 lines on page one.
    for (int i = 1; i <= 24; ++i) expected += entry(i);
    // Between pages there is a bare form feed; the blank line before it belongs to the end of the
    // report alone.
    expected += "\f" + heading_lines(criterion, false, 2) + entry(25) + "\n\f";
    EXPECT_EQ(lpt1(dir), expected);
}

// One line a patient: 8 heading lines and 47 entries fill a page, the 48th starts page two.
TEST(SelectedRecords, The48thTelephoneEntryStartsPageTwo) {
    TempDir dir;
    std::vector<std::string> patients;
    for (int i = 1; i <= 48; ++i)
        patients.push_back(
            with(patient("PATIENT" + std::to_string(100 + i), "A", encode_unsigned(i, 6)), PAT_ZIP, "97000"));
    make_patient_files(dir, patients);
    test::run_program(dir.path(), "KRV01012", "11{ENTER}97000{TAB}97000{ENTER}t");
    auto entry = [](int i) { return "          A  PATIENT" + std::to_string(100 + i) + "\n"; };
    const std::string criterion = "ZIP CODE     FROM 97000     TO 97000";
    std::string expected = heading_lines(criterion, true);
    for (int i = 1; i <= 47; ++i) expected += entry(i);
    expected += "\f" + heading_lines(criterion, true, 2) + entry(48) + "\n\f";
    EXPECT_EQ(lpt1(dir), expected);
}

TEST(SelectedRecords, EscWhileItPrintsCancelsTheReport) {
    TempDir dir;
    make_office(dir);
    // The range takes every active patient, yet no entry comes before the message: the waiting ESC
    // is noticed before the first one is printed.
    test::Run run = test::run_program(dir.path(), "KRV01012", "11{ENTER}00000{TAB}99999{ENTER}a{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_EQ(lpt1(dir), "REPORT CANCELLED BY OPERATOR REQUEST\n\n\f");
}

TEST(SelectedRecords, AnEmptyPatientFileListsNobody) {
    TempDir dir;
    make_patient_files(dir, {});
    test::Run run = test::run_program(dir.path(), "KRV01012", "01{ENTER}01{TAB}01{TAB}12{TAB}31{ENTER}a");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_EQ(lpt1(dir), "\n\f");
}

TEST(SelectedRecords, EscAtTheListingTypeEndsTheReportAtOnce) {
    TempDir dir;
    make_office(dir);
    // Here ESC answers the listing type question itself. Unlike ESC during printing, it leaves no
    // cancellation message, just the normal end of the report.
    test::Run run = test::run_program(dir.path(), "KRV01012", "11{ENTER}00000{TAB}99999{ENTER}{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_EQ(lpt1(dir), "\n\f");
}

TEST(SelectedRecords, EntriesAndRecordsThatAreNotPatientsArePassedOver) {
    TempDir dir;
    std::string not_a_patient = with(smith(), PAT_CHART, "000777");
    // Two leading FF bytes mark the record as not a patient. The rest is a copy of SMITH with a
    // ZIP in range, so chart 000777 would be listed if the mark were missed.
    not_a_patient[0] = not_a_patient[1] = '\xFF';
    make_patient_files(dir, {smith(), not_a_patient});
    IndexedFile names = name_index(dir.path());
    ASSERT_TRUE(names.open(OpenMode::io).ok());
    // An index entry is 18 bytes: 13 for the name part, then the five-digit record number. The
    // zero bytes sort before all names and the FF bytes of the next entry sort after them, so both
    // ends of the index are covered. Record 00099 was never written; following either entry to it
    // would not pass quietly, as the next test shows for 00077.
    ASSERT_TRUE(names.write(std::string(13, '\0') + "00099").ok());
    ASSERT_TRUE(names.write(std::string(10, '\xFF') + "X0100099").ok());
    ASSERT_TRUE(names.close().ok());
    test::run_program(dir.path(), "KRV01012", "11{ENTER}00000{TAB}99999{ENTER}a");
    EXPECT_EQ(charts_listed(lpt1(dir)), std::vector<std::string>{"000101"});
}

TEST(SelectedRecords, AListingThatCannotReadOnSaysItIsIncomplete) {
    TempDir dir;
    make_office(dir);
    IndexedFile names = name_index(dir.path());
    ASSERT_TRUE(names.open(OpenMode::io).ok());
    // A normal looking name whose record 00077 does not exist. CARTER sorts after ADAMS and BAKER
    // and before SMITH, so the listing stops halfway: two charts are printed and 000101 is not
    // reached.
    ASSERT_TRUE(names.write("CARTER    C0100077").ok());
    ASSERT_TRUE(names.close().ok());
    // The final ENTER acknowledges the error message, after which the main menu follows.
    test::Run run = test::run_program(dir.path(), "KRV01012", "11{ENTER}00000{TAB}99999{ENTER}a{ENTER}");
    EXPECT_NE(run.find("DAMAGED RECORD IN PATIENT.DAT  KEY 00077"), nullptr);
    EXPECT_EQ(run.last_program, "KRV01000");
    const std::string printed = lpt1(dir);
    EXPECT_EQ(charts_listed(printed), (std::vector<std::string>{"000102", "000104"}));
    // What was printed before the failure stays, and the notice follows the last entry directly,
    // so the paper itself shows that patients are missing.
    EXPECT_NE(printed.find("CHART # 000104\nLISTING INCOMPLETE: RECORD 00077 OF PATIENT.DAT COULD NOT BE READ\n\n\f"),
              std::string::npos);
}

// The office's names of the recall dates come from STATIC.DAT. Without the file, or with fewer
// than its three records, both programs go on with the built-in names, unreported; a file that
// cannot be read (cut inside a record) is reported and the main menu follows.
TEST(SelectedRecords, WithoutTheSystemDataFileBothListsGoOnWithTheBuiltInNames) {
    const std::string one_record(SYSTEM_LENGTH, ' ');
    for (const char* program : {"KRV01012", "KRV01009"}) {
        for (std::string_view kept : {"none", "one record"}) {
            SCOPED_TRACE(std::string(program) + ", " + std::string(kept));
            TempDir dir;
            make_office(dir);
            if (kept == "none")
                test::remove_file(dir / "STATIC.DAT");
            else
                test::write_bytes(dir / "STATIC.DAT", one_record);
            // With no keys the run stops at the first question. That it is the selection, with no
            // file error shown before it, proves that the program went on.
            test::Run run = test::run_program(dir.path(), program, "");
            EXPECT_EQ(run.find("FILE ERROR ON STATIC.DAT"), nullptr);
            EXPECT_TRUE(run.keys_ran_out);
            EXPECT_EQ(run.snapshots.back().line, 16);  // the selection
            EXPECT_EQ(test::text_at(run.final_screen, 4, 30, 7), "LAST OH");
        }
        TempDir dir;
        make_office(dir);
        // One whole record and seven bytes of a second: the length is no multiple of
        // SYSTEM_LENGTH, which is reported as status 98, unlike a file that is merely short of
        // records.
        test::write_bytes(dir / "STATIC.DAT", std::string(SYSTEM_LENGTH + 7, ' '));
        test::Run run = test::run_program(dir.path(), program, "x");
        EXPECT_NE(run.find("FILE ERROR ON STATIC.DAT  STATUS = 98"), nullptr);
        EXPECT_EQ(run.last_program, "KRV01000");
        EXPECT_EQ(lpt1(dir), "");
    }
}

TEST(SelectedRecords, TheSelectionShowsEveryChoiceAndRefusesTheOthers) {
    TempDir dir;
    make_office(dir);
    ASSERT_TRUE(write_system_data(dir.path(), starting_system_data("GRANITEX")).ok());  // the built-in names
    // 00 and 16 lie just outside the choices and are refused, so the selection is asked three
    // times. 13 is then accepted and ESC leaves the referral screen.
    test::Run run = test::run_program(dir.path(), "KRV01012", "00{ENTER}16{ENTER}13{ENTER}{ESC}");
    std::vector<const VirtualTerminal::Snapshot*> selections;
    for (const auto& s : run.snapshots)
        if (s.line == 16 && s.column == 40) selections.push_back(&s);
    ASSERT_EQ(selections.size(), 3u);
    const std::string& screen = selections[2]->screen;
    EXPECT_EQ(test::text_at(screen, 1, 30, 22), "SELECT RECORDS LISTING");
    EXPECT_EQ(test::text_at(screen, 4, 1, 24), "  1    BIRTHDAY         ");
    EXPECT_EQ(test::text_at(screen, 4, 25, 15), "  2  LAST OH   ");
    EXPECT_EQ(test::text_at(screen, 10, 25, 24), " 11    ZIP CODE         ");
    EXPECT_EQ(test::text_at(screen, 10, 50, 24), " 12    INSURANCE COMPANY");
    EXPECT_EQ(test::text_at(screen, 12, 1, 24), " 13    REFERRED BY      ");
    EXPECT_EQ(test::text_at(screen, 12, 50, 24), " 15    RECALL CODE      ");
    // The run ends in the main menu, so the last snapshot overall is not the one wanted; the last
    // one taken in KRV01012 is the referral screen.
    const VirtualTerminal::Snapshot* last_screen = nullptr;
    for (const auto& s : run.snapshots)
        if (s.program == "KRV01012") last_screen = &s;
    ASSERT_NE(last_screen, nullptr);
    const auto& referral = *last_screen;
    EXPECT_EQ(test::text_at(referral.screen, 1, 32, 18), "SELECT BY REFERRAL");
    EXPECT_EQ(test::text_at(referral.screen, 6, 28, 11), "REFERRED BY");
    EXPECT_EQ(referral.column, 41);
    EXPECT_EQ(run.last_program, "KRV01000");
    // Leaving before a criterion is complete does not even create LPT1. ESC at the later listing
    // type question does leave a closing form feed.
    EXPECT_FALSE(test::file_exists(dir / "LPT1"));
}

TEST(SelectedRecords, APrinterThatIsNotReadyCanBeLeft) {
    TempDir dir;
    make_office(dir);
    test::write_bytes(dir / "LPT1", "");
    // Without permissions the file cannot be opened, which stands for a printer that is not ready.
    // This needs a user bound by file permissions, which root is not.
    std::filesystem::permissions(dir / "LPT1", std::filesystem::perms::none);
    test::Run run = test::run_program(dir.path(), "KRV01012", "15{ENTER}6MO{ENTER}{ESC}");
    EXPECT_NE(run.find("PRINTER  ERROR"), nullptr);
    EXPECT_EQ(run.last_program, "KRV01000");
    // Reading must be allowed again before lpt1 can show that nothing was written.
    std::filesystem::permissions(dir / "LPT1", std::filesystem::perms::owner_read);
    EXPECT_EQ(lpt1(dir), "");
}

// The real korvenda on the ncurses back-end prints the same listing as a headless run.
TEST(SelectedRecords, ARealTerminalRunPrintsWhatAHeadlessRunPrints) {
    using namespace std::chrono_literals;
    TempDir real, headless;
    make_office(real);
    make_office(headless);
    test::PtyChild run(80, 25, [&](int report_fd) {
        ::close(report_fd);
        // execl returns only when it fails, so 120 and 121 tell a failed change of directory from
        // a failed start.
        if (::chdir(real.path().c_str()) != 0) return 120;
        ::execl(KORVENDA_BINARY, "korvenda", "KRV01012", static_cast<char*>(nullptr));
        return 121;
    });
    ASSERT_TRUE(run.started());
    // Each answer is sent only after its question has appeared, which keeps the keys in step with
    // the screens.
    ASSERT_TRUE(run.shows_next("SELECTION")) << run.output;
    run.send("14\r");
    ASSERT_TRUE(run.shows_next("SELECT BY EMPLOYER")) << run.output;
    run.send("ACME TOOLS\r");
    ASSERT_TRUE(run.shows_next("(A/T)")) << run.output;
    run.send("t");
    ASSERT_TRUE(run.shows_next("MAIN MENU")) << run.output;
    run.send("99\r");
    run.end_by(0);
    // The real program prints today's date in the heading, so the headless run is given the system
    // date in place of its fixed 12/22/26.
    test::run_program(headless.path(), "KRV01012", "14{ENTER}ACME TOOLS{ENTER}t", {.date = SystemClock().date()});
    // Makes sure that there is a listing to compare; two empty outputs would also be equal.
    EXPECT_NE(lpt1(headless).find("MARY ANN  ADAMS"), std::string::npos);
    EXPECT_EQ(lpt1(real), lpt1(headless));
}

}  // namespace
}  // namespace krv
