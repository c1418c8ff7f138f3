// The mass update of a recall date: the field and date screens, the chart entry loop, the
// posting with the "NEXT OH" computation, the report, and what a failed or stopped run leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/files.h"
#include "data/records.h"
#include "data/system_data.h"
#include "runtime/clock.h"
#include "runtime/session.h"
#include "tests/patients/patient_lists_fixture.h"
#include "tests/support/pty.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

using namespace test::lists;

using test::TempDir;
using Snap = VirtualTerminal::Snapshot;

const std::string RULE(80, '=');

std::string heading(std::string_view field, int page) {
    // The field name is filled up with spaces to column 70, so trailing spaces in the argument
    // make no difference. The page number then ends in column 80 whether it has one digit or two.
    std::string date_line = "DATE: 12/22/26" + std::string(16, ' ') + "UPDATING " + std::string(field);
    date_line.resize(70, ' ');
    date_line += "PAGE: " + std::string(page < 10 ? "   " : "  ") + std::to_string(page);
    // These are six lines with the blank one at the end, which the page count of the long report
    // builds on.
    return std::string(34, ' ') + "MASS UPDATE\n" + date_line + "\n" + RULE + "\n" +
           "CHART #   LAST NAME             FIRST NAME     DATE POSTED\n" + RULE + "\n\n";
}

// A detail line: chart, last name (20) from 11, first name (12) from 33, date from 50.
std::string detail(std::string_view chart, std::string_view last, std::string_view first, std::string_view date) {
    // Each resize fills the line up to the column where the next part starts. It does not cut a
    // name to its field width, so callers pass names already shortened to 20 and 12 characters.
    std::string line = std::string(chart) + "    " + std::string(last);
    line.resize(32, ' ');
    line += first;
    line.resize(49, ' ');
    return line + std::string(date);
}

// Works on its own copy and changes one date. Comparing a whole record with the result therefore
// also proves that the rest of the record was left alone.
std::string posted(std::string record, int date_number, std::string_view yymmdd) {
    put(record, pat_recall_date(date_number), yymmdd);
    return record;
}

// The keys from the main menu's choice 13 to the chart entry: selection, date.
std::string to_entry(std::string_view selection, std::string_view mm, std::string_view dd, std::string_view yy) {
    // The selection is one more than the number of the recall date it posts: 05 posts date 4, 10
    // posts date 9.
    return std::string(selection) + "{ENTER}" + std::string(mm) + "{TAB}" + std::string(dd) + "{TAB}" +
           std::string(yy) + "{ENTER}";
}

// Selection 02 posts date 1 and also computes date 2 from the patient's interval. Months are added
// first: November plus 6 is month 17, so May of the next year. A day past the end of the month
// then takes 30 off and moves on a month: 12/20 plus 15 is day 35, which becomes day 5 of month
// 13, January 5. For 08/31 plus 6 months, day 31 of February becomes March 1.
TEST(MassUpdate, NextOhFromTheRecallInterval) {
    struct Case {
        const char *mm, *dd, *yy, *months, *days, *next;
    } cases[] = {
        {"11", "15", "92", "06", "00", "930515"},
        {"08", "31", "92", "06", "00", "930301"},  // month 2 of 93, day 31 carried
        {"12", "20", "92", "00", "15", "930105"},  // day 35: month 13, then January 93
        {"11", "15", "92", "  ", "  ", "921115"},  // a blank interval
        {"02", "29", "92", "00", "00", "920301"},  // a posted February 29 gives March 1
        {"12", "20", "99", "00", "15", "000105"},  // the year after 99 is 00
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string p = patient("HOLM", "ANNA", "000101");
        put(p, PAT_RECALL_MONTHS, c.months);
        put(p, PAT_RECALL_DAYS, c.days);
        make_patient_files(dir, {p});
        test::Run run = test::run_program(dir.path(), "KRV01009", to_entry("02", c.mm, c.dd, c.yy) + "101{F2}y");
        EXPECT_EQ(run.last_program, "KRV01000") << c.next;
        // Keyed as month, day, year but stored as year, month, day.
        const std::string last_oh = std::string(c.yy) + c.mm + c.dd;
        // Both dates are put into the expected record, and the comparison covers the whole of it.
        EXPECT_EQ(patient_records(dir)[2], posted(posted(p, 1, last_oh), 2, c.next)) << c.next;
    }
}

TEST(MassUpdate, PostsEveryConfirmedChartInOrderAndPrintsTheReport) {
    TempDir dir;
    const std::string holm = patient("HOLM", "ANNA", "000101");
    const std::string berg = patient("BERGSTROM-LINDQVISTEN", "CHRISTOPHERUS", "004711");
    const std::string aho = patient("AHO", "EERO", "000222");
    // Patients are stored from record 2 on in the order given here, so records 2, 3 and 4 below
    // are Holm, Bergstrom and Aho.
    make_patient_files(dir, {holm, berg, aho});
    // BRIDGE (selection 05 = recall date 4): 4711 confirmed; 222 refused at the question;
    // 999 not on file; 000000 and 999999 asked again; 101 twice, the second with F2.
    test::Run run = test::run_program(dir.path(), "KRV01000",
                                      "13{ENTER}" + to_entry("05", "03", "07", "27") +
                                          "4711{ENTER}y222{ENTER}n999{ENTER}x{ENTER}999999{ENTER}101{ENTER}y101{F2}Y");
    EXPECT_EQ(run.last_program, "KRV01000");

    // Each match replaces the one before, so the pointer ends on the last wait at the chart field,
    // just before 101 is typed for the second time. The row then holds only the confirmed charts,
    // with the newest on the right. Charts 222 and 999 have left no trace, and unused places show
    // zeros.
    const Snap* entry = nullptr;
    for (const auto& s : run.snapshots)
        if (s.program == "KRV01009" && s.line == 10 && s.column == 48) entry = &s;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(test::Run::line(*entry, 1).substr(30, 19), "MASS UPDATE - ENTRY");
    EXPECT_EQ(test::Run::line(*entry, 4),
              "       LAST SIX ENTRIES    000000  000000  000000  000000  004711  000101       ");

    // The question for 4711 was asked first, yet the name expected below is that of chart 101: the
    // check relies on find giving the latest matching screen.
    const Snap* question = run.find("CORRECT ONE? (Y/N):");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(test::Run::line(*question, 15).substr(9, 59),
              "LAST NAME: HOLM                    FIRST NAME: ANNA        ");
    // Chart 999 has no index entry. That costs one message and a key, and the entry goes on.
    const Snap* missing = run.find("THIS CHART NOT ON FILE AT THIS TIME");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(test::text_at(missing->screen, 17, 20, 25), "Press any key to continue");

    auto records = patient_records(dir);
    // Selection 05 changes its own date and no other. Chart 101 was confirmed twice, which leaves
    // the record the same as confirming it once.
    EXPECT_EQ(records[2], posted(holm, 4, "270307"));
    EXPECT_EQ(records[3], posted(berg, 4, "270307"));
    EXPECT_EQ(records[4], aho);
    // The report follows the order of typing, not of chart number, and has a line for each
    // confirmation, so 101 appears twice. Names are cut to their fields: the 21 letters and hyphen
    // of the last name to 20, the 13 letters of the first name to 12.
    EXPECT_EQ(lpt1(dir), heading("BRIDGE", 1) + detail("004711", "BERGSTROM-LINDQVISTE", "CHRISTOPHERU", "03/07/27") +
                             "\n" + detail("000101", "HOLM", "ANNA", "03/07/27") + "\n" +
                             detail("000101", "HOLM", "ANNA", "03/07/27") + "\n\f");
}

TEST(MassUpdate, TheSelectionShowsTheOfficesNamesAndRefusesWhatIsNotARecallDate) {
    TempDir dir;
    make_patient_files(dir, {patient("HOLM", "ANNA", "000101")});
    SystemData data = starting_system_data("SECRET");
    // This is the office's own name for recall date 4. It has to appear both beside selection 5
    // and as the title of the date screen.
    put(data.records[2], sys_field_name(4), "CROWN");
    ASSERT_TRUE(write_system_data(dir.path(), data).ok());
    // 01, 11 and 15 lie outside the selections 2 to 10 and bring the same screen back; 05 is
    // taken, and Esc then leaves from the date screen.
    test::Run run = test::run_program(dir.path(), "KRV01009", "01{ENTER}11{ENTER}15{ENTER}05{ENTER}{ESC}");
    std::vector<const Snap*> selections;
    // Only the first date screen is kept, while every wait at the selection field is collected.
    const Snap* date_screen = nullptr;
    for (const Snap& s : run.snapshots) {
        if (s.line == 16 && s.column == 40) selections.push_back(&s);
        if (s.line == 6 && !date_screen) date_screen = &s;
    }
    ASSERT_EQ(selections.size(), 4u);  // shown again after 01, 11 and 15
    const std::string& screen = selections[3]->screen;
    EXPECT_EQ(test::text_at(screen, 1, 30, 21), "MASS UPDATE SELECTION");
    EXPECT_EQ(test::text_at(screen, 4, 25, 12), "  2  LAST OH");
    EXPECT_EQ(test::text_at(screen, 4, 50, 12), "  3  NEXT OH");
    EXPECT_EQ(test::text_at(screen, 6, 1, 15), "  4  EXTRACTION");
    EXPECT_EQ(test::text_at(screen, 6, 25, 10), "  5  CROWN");
    EXPECT_EQ(test::text_at(screen, 10, 1, 15), " 10  RECALL LTR");
    EXPECT_EQ(test::text_at(screen, 16, 30, 9), "SELECTION");
    ASSERT_NE(date_screen, nullptr);
    EXPECT_EQ(test::text_at(date_screen->screen, 1, 31, 16), "CROWN           ");
    EXPECT_EQ(test::text_at(date_screen->screen, 6, 28, 21), "DATE TO POST   /  /  ");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_FALSE(std::filesystem::exists(dir / "LPT1"));
}

TEST(MassUpdate, ADateThatDoesNotExistIsAskedAgainWithTheBell) {
    TempDir dir;
    const std::string holm = patient("HOLM", "ANNA", "000101");
    make_patient_files(dir, {holm});
    // month 13, April 31, February 29 of 93 (no leap year), day 00; then February 29 of 00
    test::Run run = test::run_program(dir.path(), "KRV01009",
                                      "03{ENTER}13{TAB}01{TAB}92{ENTER}04{TAB}31{ENTER}02{TAB}29{TAB}93{ENTER}"
                                      "02{TAB}00{ENTER}02{TAB}29{TAB}00{ENTER}101{F2}y");
    // After a refusal the parts not typed again keep their values. "04{TAB}31" is therefore judged
    // with the year 92 and "02{TAB}00" with the year 93. That makes four refused dates before
    // 02/29/00 is accepted.
    int refusals = 0;  // the date asked again, with the message
    for (const auto& s : run.snapshots)
        if (s.line == 6 && s.column == 41 && test::text_at(s.screen, 9, 34, 16) == "NOT A VALID DATE") ++refusals;
    EXPECT_EQ(refusals, 4);
    EXPECT_EQ(run.bells, 4 + 1);  // and the one of the Y/N question
    // The year 00 counts as a leap year, so February 29 is posted as it was typed.
    EXPECT_EQ(patient_records(dir)[2], posted(holm, 2, "000229"));
}

TEST(MassUpdate, EscLeavesWithoutPostingFromEveryScreen) {
    // One set of keys for each of the three screens. In the last one a chart is already confirmed
    // when Esc comes.
    for (const char* keys : {"{ESC}", "02{ENTER}{ESC}", "02{ENTER}01{TAB}01{TAB}27{ENTER}101{ENTER}y{ESC}"}) {
        TempDir dir;
        make_patient_files(dir, {patient("HOLM", "ANNA", "000101")});
        const std::string before = test::read_bytes(dir / "PATIENT.DAT");
        test::Run run = test::run_program(dir.path(), "KRV01009", keys);
        EXPECT_EQ(run.last_program, "KRV01000") << keys;
        // Confirming a chart only puts it on the list; the patient file stays the same to the byte
        // until F2 posts.
        EXPECT_EQ(test::read_bytes(dir / "PATIENT.DAT"), before) << keys;
        EXPECT_FALSE(std::filesystem::exists(dir / "LPT1")) << keys;
    }
}

TEST(MassUpdate, The495thChartIsRefusedAndThe494ArePostedOnNinePages) {
    TempDir dir;
    const std::string holm = patient("HOLM", "ANNA", "000101");
    make_patient_files(dir, {holm});
    std::string keys = to_entry("10", "06", "30", "26");
    // The same chart fills the list, because repeated charts are not merged. One patient is
    // therefore enough to reach the limit of 494.
    for (int i = 0; i < 494; ++i) keys += "101{ENTER}y";
    // The 495th chart is refused with Enter and with F2 alike, and each x answers a message. The
    // last F2 comes with the chart field empty and posts the list as it stands.
    keys += "101{ENTER}x101{F2}x{F2}";
    test::Run run = test::run_program(dir.path(), "KRV01009", keys);
    const Snap* full = run.find("THE LIST IS FULL");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(test::text_at(full->screen, 16, 20, 54), "THE LIST IS FULL (494 CHARTS): F2 POSTS IT, ESC LEAVES");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_EQ(patient_records(dir)[2], posted(holm, 9, "260630"));

    // 55 lines a page: the 56th line finds 61 lines on its page and starts page 2
    const std::string line = detail("000101", "HOLM", "ANNA", "06/30/26") + "\n";
    std::string expected;
    // 494 lines are eight pages of 55 and a ninth of 54. Before each new heading the newline of
    // the line above is replaced by a form feed, so a full page does not end with both.
    for (int i = 0; i < 494; ++i) {
        if (i % 55 == 0) {
            if (i > 0) expected.back() = '\f';
            expected += heading("RECALL LTR", i / 55 + 1);
        }
        expected += line;
    }
    EXPECT_EQ(lpt1(dir), expected + "\f");
}

TEST(MassUpdate, AMissingMasterRecordAtEntryEndsTheRunWithTheRelativeFileStatus) {
    TempDir dir;
    make_patient_files(dir, {patient("HOLM", "ANNA", "000101")});
    // Chart 300 is in the index, but record 77 is not in the patient file. Unlike a chart that is
    // not on file, this ends the run, and it does so at entry, before anything is posted.
    test::load(dir / "PATCHART.DAT", {"00010100002", "00030000077"});
    test::Run run = test::run_program(dir.path(), "KRV01009", to_entry("02", "01", "01", "27") + "300{ENTER}");
    EXPECT_EQ(run.return_code, 1);
    EXPECT_EQ(run.final_screen.substr(0, 27), "RELATIVE FILE - STATUS = 23");
}

// The second patient's recall interval holds letters: that patient is listed as not posted,
// with the reason, and left as it was; the others are posted.
TEST(MassUpdate, APatientWithADamagedRecallIntervalIsListedAsNotPostedAndTheOthersArePosted) {
    TempDir dir;
    const std::string holm = patient("HOLM", "ANNA", "000101");
    // The months field holds a letter, so no next date can be computed for this patient.
    const std::string aho = with(patient("AHO", "EERO", "000222"), PAT_RECALL_MONTHS, "0A");
    const std::string berg = patient("BERG", "CARL", "004711");
    make_patient_files(dir, {holm, aho, berg});
    test::Run run = test::run_program(dir.path(), "KRV01009",
                                      to_entry("02", "01", "01", "27") + "101{ENTER}y222{ENTER}y4711{F2}y");
    // The bad interval is a line in the report and not a failed run: the return code is 0 and the
    // menu comes back.
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.last_program, "KRV01000");
    auto records = patient_records(dir);
    EXPECT_EQ(get(records[2], pat_recall_date(1)), "270101");
    // Not even date 1 is posted here, although it needs no interval: a patient gets both dates or
    // neither.
    EXPECT_EQ(records[3], aho);
    EXPECT_EQ(get(records[4], pat_recall_date(1)), "270101");
    // The refused patient keeps its place in the order of typing, with the reason printed where
    // the date would be.
    EXPECT_EQ(lpt1(dir), heading("LAST OH    ", 1) + detail("000101", "HOLM", "ANNA", "01/01/27") + "\n" +
                             detail("000222", "AHO", "EERO", "NOT POSTED: BAD RECALL INTERVAL") + "\n" +
                             detail("004711", "BERG", "CARL", "01/01/27") + "\n\f");
}

TEST(MassUpdate, APrinterThatIsNotReadyCanBeLeftWithoutPosting) {
    TempDir dir;
    make_patient_files(dir, {patient("HOLM", "ANNA", "000101")});
    const std::string before = test::read_bytes(dir / "PATIENT.DAT");
    test::write_bytes(dir / "LPT1", "");
    // LPT1 exists but may not be opened, so the error box appears after the Y that confirms the
    // last chart.
    std::filesystem::permissions(dir / "LPT1", std::filesystem::perms::none);
    test::Run run = test::run_program(dir.path(), "KRV01009", to_entry("02", "01", "01", "27") + "101{F2}y{ESC}");
    EXPECT_NE(run.find("PRINTER  ERROR"), nullptr);
    EXPECT_EQ(run.last_program, "KRV01000");
    // The printer has to be tried before the patient file is changed; otherwise Esc in the error
    // box would leave patients posted without a report.
    EXPECT_EQ(test::read_bytes(dir / "PATIENT.DAT"), before);
}

// A run killed at any moment leaves either no patient posted or all of them. The kills are
// spread over the time a whole run takes, so that the later ones fall into the posting.
TEST(MassUpdate, AKilledRunPostsAllOrNothing) {
    std::vector<std::string> patients;
    for (int i = 1; i <= 300; ++i)
        patients.push_back(patient("HOLM" + std::to_string(i), "ANNA", encode_unsigned(i, 6)));
    std::string keys = to_entry("04", "05", "05", "27");
    // Every chart is confirmed with its own Enter and y, and the F2 that follows on an empty field
    // starts the posting.
    for (int i = 1; i <= 300; ++i) keys += std::to_string(i) + "{ENTER}y";
    keys += "{F2}";
    // Counts the patients whose date 3 holds the posted value. A new patient does not have this
    // value, so the result is exactly how far the posting came.
    auto posted_count = [](const TempDir& dir) {
        int changed = 0;
        for (const auto& [number, record] : patient_records(dir))
            changed += get(record, pat_recall_date(3)) == "270505";
        return changed;
    };
    // The program runs in a child process so that SIGKILL hits it and not the test. A time of 0
    // lets the child run to its end. The return value is the elapsed time in microseconds.
    auto run_in_child = [&](const TempDir& dir, long kill_after_us) {
        auto start = std::chrono::steady_clock::now();
        pid_t child = ::fork();
        if (child == 0) {
            // The child leaves by _exit right after this call, so it does not run on into the rest
            // of the tests or the clean-up of the parent's directory.
            test::run_program(dir.path(), "KRV01009", keys);
            ::_exit(0);
        }
        if (kill_after_us > 0) {
            // Splits microseconds into seconds and nanoseconds: 1500000 gives 1 and 500000000. A
            // child that finished before the kill stays a zombie until waitpid collects it, so its
            // process number cannot have passed to another process.
            timespec pause{kill_after_us / 1000000, (kill_after_us % 1000000) * 1000};
            ::nanosleep(&pause, nullptr);
            ::kill(child, SIGKILL);
        }
        ::waitpid(child, nullptr, 0);
        // Taken after waitpid, so for an unkilled run this is the time of the whole run.
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    };
    long whole = 0;
    {
        TempDir dir;
        make_patient_files(dir, patients);
        whole = static_cast<long>(run_in_child(dir, 0));
        // Proves that the keys do post all 300 patients. Without this the check for 0 or 300 below
        // would also pass if nothing was ever posted.
        ASSERT_EQ(posted_count(dir), 300);
    }
    // Most of the points lie at 70 percent and later, since the typing comes first and the posting
    // last.
    for (int percent : {20, 50, 70, 80, 85, 90, 93, 96, 98}) {
        TempDir dir;
        make_patient_files(dir, patients);
        // At least 1, because 0 would mean no kill at all.
        run_in_child(dir, std::max(1L, whole * percent / 100));
        // Which of the two results a given percentage brings depends on timing, so either is
        // accepted; only a number in between fails.
        const int changed = posted_count(dir);
        EXPECT_TRUE(changed == 0 || changed == 300) << changed << " posted after " << percent << "%";
    }
}

// The real korvenda on the ncurses back-end posts and prints what a headless run does.
TEST(MassUpdate, ARealTerminalRunPostsWhatAHeadlessRunPosts) {
    using namespace std::chrono_literals;
    TempDir real, headless;
    std::string p = patient("HOLM", "ANNA", "000101");
    // Six months from 08/31/92 lead to the carried date 930301, so the two runs are compared on a
    // computed date as well as a typed one.
    put(p, PAT_RECALL_MONTHS, "06");
    for (const TempDir* dir : {&real, &headless}) make_patient_files(*dir, {p, patient("AHO", "EERO", "000222")});
    // The child works in the data directory, so that is made current before the program starts.
    // The exit codes 120 and 121 tell a failed change of directory from a program that could not
    // be started.
    test::PtyChild run(80, 25, [&](int report_fd) {
        ::close(report_fd);
        if (::chdir(real.path().c_str()) != 0) return 120;
        ::execl(KORVENDA_BINARY, "korvenda", "KRV01009", static_cast<char*>(nullptr));
        return 121;
    });
    ASSERT_TRUE(run.started());
    // From here on each group of keys waits for the screen it belongs to, so a key is not sent to
    // a screen that has yet to appear.
    ASSERT_TRUE(run.shows_next("SELECTION")) << run.output;
    run.send("02\r");
    ASSERT_TRUE(run.shows_next("DATE TO POST")) << run.output;
    run.send("08\t31\t92\r");
    ASSERT_TRUE(run.shows_next("ENTER CHART NUMBER")) << run.output;
    run.send("222\r");
    ASSERT_TRUE(run.shows_next("CORRECT ONE?")) << run.output;
    run.send("y");
    run.pump_for(100ms);
    // F2 reaches a terminal program as an escape sequence. It is sent in one piece, because an
    // Escape byte standing alone for too long would be taken as the Esc key, which leaves without
    // posting.
    run.send("101\x1bOQ");  // F2
    ASSERT_TRUE(run.shows_next("CORRECT ONE?")) << run.output;
    run.send("y");
    ASSERT_TRUE(run.shows_next("MAIN MENU")) << run.output;
    // The headless run ends at the menu by itself; the real program has to be told to leave, and
    // its exit code is expected to be 0.
    run.send("99\r");
    run.end_by(0);
    // The real program prints today's date in the heading. The headless run is given the same date
    // in place of its fixed one, or the two reports would differ.
    test::run_program(headless.path(), "KRV01009", to_entry("02", "08", "31", "92") + "222{ENTER}y101{F2}y",
                      {.date = SystemClock().date()});
    // Checks one value outright, since two runs that both posted nothing would also be equal.
    EXPECT_EQ(get(patient_records(headless)[2], pat_recall_date(2)), "930301");
    EXPECT_EQ(patient_records(real), patient_records(headless));
    EXPECT_EQ(lpt1(real), lpt1(headless));
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// Desk B types charts into the mass update while desk C enters a charge: the charge is saved.
// B's posting waits for C (Esc gives the wait up and the charts typed stay), and once C has left,
// B posts them.
TEST(MassUpdate, ChartsAreTypedWhileAnotherDeskEntersAndThePostingWaitsForIt) {
    TempDir dir;
    // Sets the billing chart to zeros; the charge below is then expected under the patient's own
    // chart, 004711.
    auto billable = [](std::string record) { return with(record, PAT_BILLING_CHART, "000000"); };
    make_patient_files(dir, {billable(patient("HOLM", "ANNA", "000101")), billable(patient("BERG", "CARL", "004711"))});
    // Desk C's charge names this procedure, so it has to be on file. The fee is in cents: 4500 is
    // the 45.00 typed below.
    test::load(dir / "PROCEDUR.DAT", {procedure_record({.number = "01110", .desc_1 = "PROPHYLAXIS", .fee = 4500})});

    // Desk B confirms its first chart before desk C starts, so it already has an unposted list
    // while C works.
    test::TerminalProcess b(dir.path(), "KRV01009", "desk-b");
    b.send(to_entry("05", "03", "07", "27") + "101{ENTER}y");
    ASSERT_TRUE(b.wait_for("LAST SIX ENTRIES")) << b.last_screen();
    test::TerminalProcess c(dir.path(), "KRV03004", "desk-c");
    ASSERT_TRUE(c.wait_for("PATIENT CHART NUMBER:")) << c.last_screen();
    c.send("4711{ENTER}Y{TAB}{TAB}{TAB}01110{TAB}45.00{ENTER}");
    // The last record is decoded again and again until it is a transaction, for up to 2000 rounds
    // of 10 ms, about 20 seconds. Looking at the file itself proves that the charge was saved
    // while B was still in its entry.
    std::optional<Transaction> charge;
    for (int i = 0; i < 2000 && !charge; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        charge = decode_transaction(test::dump(dir / "ARTRANS.DAT").back());
    }
    ASSERT_TRUE(charge) << c.last_screen();
    EXPECT_EQ(charge->bill_chart, "004711");
    EXPECT_EQ(charge->amount, 4500);

    // Desk C has saved its charge but its program is still running, and that alone is enough to
    // make the posting wait.
    b.send("4711{ENTER}y{F2}");
    ASSERT_TRUE(b.wait_for("1 OTHER PROGRAM IS USING THE FILES:")) << b.last_screen();
    b.send("{ESC}");
    ASSERT_TRUE(b.wait_for("LAST SIX ENTRIES")) << b.last_screen();
    // Both charts are in the row after the wait was given up: 101 from before desk C came and 4711
    // from after.
    EXPECT_TRUE(b.wait_for("000101  004711")) << b.last_screen();
    // The date still holds its zeros, so the attempt that was given up wrote nothing for chart
    // 101.
    EXPECT_EQ(get(patient_records(dir)[2], pat_recall_date(4)), "000000");

    // Lets desk C's program end. B's next F2 depends on this; sent any earlier, it would meet the
    // same wait again.
    EXPECT_EQ(c.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    // F2 alone, without typing a chart again: the posting has to work from the list that was kept.
    b.send("{F2}");
    ASSERT_TRUE(b.wait_for("MAIN MENU")) << b.last_screen();
    EXPECT_EQ(b.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    auto records = patient_records(dir);
    EXPECT_EQ(get(records[2], pat_recall_date(4)), "270307");
    EXPECT_EQ(get(records[3], pat_recall_date(4)), "270307");
}

}  // namespace
}  // namespace krv
