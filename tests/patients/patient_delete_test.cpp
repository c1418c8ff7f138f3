// KRV02003: the screens, the deletes record for record, the refusals and the hard errors, and
// a delete killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>

#include "data/files.h"
#include "data/records.h"
#include "runtime/failure.h"
#include "tests/patients/patient_fixture.h"
#include "tests/support/disk_stop.h"
#include "tests/support/terminal_process.h"
#include "tests/tools/patient_files_check.h"

namespace krv {
namespace {

using namespace test::patients;

using test::numbered;
using test::TempDir;

// SMITHERSONJ is a group of three (records 2, 3, 4); SMITH J and OLSEN A groups of one.
const std::vector<Patient> PATIENTS = {
    {2, "SMITHERSON", "Jim", "000102"},           {3, "Smithersons", "Joan", "000103"},
    {4, "smitherson-ward", "Jo", "000104"},       {5, "Smith", "John", "000105"},
    {6, "Olsen", "Ann", "000042", ' ', "601225"},
};

// The keys are the whole input of the run. When they run out at a screen that waits for a key,
// that screen is the last snapshot, so the tests below read the place the program had reached from
// snapshots.back().
test::Run delete_run(const TempDir& dir, std::string_view keys) {
    return test::run_program(dir.path(), "KRV02003", keys);
}

// No ENTER follows the answer, since the question is answered by a single key. An empty answer
// leaves the run with no key for the question, which the tests of refusals and of two terminals
// rely on.
std::string confirm_keys(std::string_view chart, std::string_view answer) {
    return "GRANITEX{ENTER}" + std::string(chart) + "{ENTER}" + std::string(answer);
}

// The keys stop in the middle of the password, so the last snapshot still shows the field with
// five characters typed into it.
TEST(PatientDelete, PasswordScreenEchoesNothingOfWhatIsTyped) {
    TempDir dir;
    install(dir, PATIENTS);
    test::Run run = delete_run(dir, "GRANI");
    // The prompt takes 25 characters after 25 spaces, columns 26 to 50, so the cursor waits in
    // column 51. Later tests use this heading as the sign that a new pass has begun.
    EXPECT_EQ(run.snapshots.front().heading(), "--- KRV02003 waiting at 05,51");
    const auto& s = run.snapshots.back();
    EXPECT_EQ(at(s.screen, 1, 30, 22), "PATIENT DELETE ROUTINE");
    // The full 80 columns are compared, 25 + 25 + 30, so a mark shown in place of a typed
    // character would fail here as well as the letters themselves.
    EXPECT_EQ(test::Run::line(s, 5), std::string(25, ' ') + "ENTER DELETE PASSWORD ==>" + std::string(30, ' '));
    EXPECT_EQ(at(s.screen, 23, 70, 8), "ESC-EXIT");
    for (const auto& snapshot : run.snapshots) {
        EXPECT_EQ(snapshot.screen.find("GRANI"), std::string::npos);
        EXPECT_EQ(snapshot.screen.find("GRANITEX"), std::string::npos);
    }
}

// One try differs from the password in case alone, the other is the password without its last
// letter: case counts, and a matching beginning is not enough.
TEST(PatientDelete, AWrongPasswordLeavesForTheMenu) {
    for (const char* keys : {"granitex{ENTER}", "GRANITE{ENTER}"}) {
        SCOPED_TRACE(keys);
        TempDir dir;
        install(dir, PATIENTS);
        test::Run run = delete_run(dir, keys);
        // find gives null when no snapshot shows the text, hence the ASSERT before the pointer is
        // used.
        const auto* message = run.find("INVALID PASSWORD");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->pause);
        EXPECT_EQ(message->seconds, 3);
        EXPECT_EQ(at(message->screen, 5, 33, 16), "INVALID PASSWORD");
        EXPECT_EQ(run.snapshots.back().program, "KRV02000");
    }
}

// Without STATIC.DAT there is no delete password to hold a typed one against: the file is
// reported and no password opens the delete.
TEST(PatientDelete, ASystemDataFileThatCannotBeReadIsReportedAndOpensNothing) {
    TempDir dir;
    install(dir, PATIENTS);
    test::remove_file(dir / "STATIC.DAT");
    const Dumps before = dumps(dir);
    // The right password is among the keys as well, and must not help: the prompt is never shown,
    // and the program goes back to the menu after the message.
    test::Run run = delete_run(dir, "x{ENTER}GRANITEX{ENTER}");
    EXPECT_NE(run.find("FILE ERROR ON STATIC.DAT  STATUS = 35"), nullptr);
    EXPECT_EQ(run.find("ENTER DELETE PASSWORD"), nullptr);
    EXPECT_EQ(run.snapshots.back().program, "KRV02000");
    EXPECT_EQ(dumps(dir), before);
}

TEST(PatientDelete, ReservedChartsAreAskedAgainAndAnUnknownChartStartsANewPass) {
    TempDir dir;
    install(dir, PATIENTS);
    const Dumps before = dumps(dir);
    // The second ENTER sends an empty chart, the first reserved one; 999999 is the other. 777 is
    // an ordinary number that no patient in the fixture has.
    test::Run run = delete_run(dir, "GRANITEX{ENTER}{ENTER}999999{ENTER}777{ENTER}");
    std::vector<const VirtualTerminal::Snapshot*> pauses;
    // The pointers lead into run.snapshots itself, so that pauses[1] + 1 further down is the
    // snapshot taken right after that message. They hold as long as run.snapshots is not changed.
    for (const auto& s : run.snapshots)
        if (s.pause) pauses.push_back(&s);
    // An ASSERT, because the lines below index all three pauses.
    ASSERT_EQ(pauses.size(), 3u);
    EXPECT_EQ(pauses[0]->seconds, 3);
    EXPECT_EQ(at(pauses[0]->screen, 22, 31, 20), "INVALID CHART NUMBER");
    EXPECT_EQ(at(pauses[1]->screen, 22, 31, 20), "INVALID CHART NUMBER");
    // The chart is shown six wide with its leading zeros as spaces, 777 as three spaces and 777.
    // substr counts from 0 where at counts from 1, so offset 25 is column 26.
    EXPECT_EQ(test::Run::line(*pauses[2], 10).substr(25, 28), "CHART    777  DOES NOT EXIST");
    // After each reserved chart the chart is asked again; after the unknown one, the password.
    EXPECT_EQ((pauses[1] + 1)->heading(), "--- KRV02003 waiting at 05,48");
    // The prompt starts in column 26 and is 22 characters long with its trailing space, which puts
    // the cursor in column 48, as the heading says.
    EXPECT_EQ(at((pauses[1] + 1)->screen, 5, 26, 22), "ENTER CHART NUMBER==> ");
    EXPECT_EQ((pauses[1] + 1)->screen.find("999999"), std::string::npos) << "the field starts empty again";
    EXPECT_EQ(run.snapshots.back().heading(), "--- KRV02003 waiting at 05,51");
    EXPECT_EQ(dumps(dir), before);
}

// The a and the x are each refused with a bell and leave nothing in the field, so 1a0x2 arrives as
// 102 and that patient is shown for confirmation.
TEST(PatientDelete, LettersInTheChartAreRefused) {
    TempDir dir;
    install(dir, PATIENTS);
    test::Run run = delete_run(dir, "GRANITEX{ENTER}1a0x2{ENTER}");
    EXPECT_EQ(run.snapshots.back().heading(), "--- KRV02003 waiting at 13,55");
    EXPECT_EQ(at(run.snapshots.back().screen, 6, 44, 15), "  CHART:    102");
    EXPECT_GE(run.bells, 2);
}

// Chart 103 leads to record 3, the one damaged. The patient file is compared byte for byte, and
// the chart index must still have its five entries.
TEST(PatientDelete, ADamagedPatientRecordIsReportedAndNothingChanges) {
    TempDir dir;
    install(dir, PATIENTS);
    test::put_damaged_record(dir / "PATIENT.DAT", "", "AB", 3);  // a record of another length
    const std::string patients_before = test::read_bytes(dir / "PATIENT.DAT");
    test::Run run = delete_run(dir, confirm_keys("103", "y"));
    EXPECT_EQ(run.return_code, FATAL_END);
    EXPECT_NE(run.find("FILE ERROR ON PATIENT.DAT  STATUS = 98"), nullptr) << run.final_screen;
    EXPECT_EQ(test::read_bytes(dir / "PATIENT.DAT"), patients_before);
    EXPECT_EQ(test::dump(dir / "PATCHART.DAT").size(), 5u);
}

// The screen is checked field by field at fixed columns. Chart 102 is stored as 000102 and shown
// with its leading zeros as spaces.
TEST(PatientDelete, ConfirmationShowsThePatientAndItsAge) {
    TempDir dir;
    install(dir, PATIENTS);
    test::Run run = delete_run(dir, "GRANITEX{ENTER}102{ENTER}");
    const auto& s = run.snapshots.back();
    EXPECT_EQ(s.heading(), "--- KRV02003 waiting at 13,55");
    // The parts add up to the 80 columns of the line: 8 + 18 + 9 + 8 + 10 + 17 + 10.
    EXPECT_EQ(test::Run::line(s, 1), " VER 2.0" + std::string(18, ' ') + std::string(9, ' ') + "KORVENDA" +
                                         std::string(10, ' ') + std::string(17, ' ') + "SCR 2.1.0 ");
    EXPECT_EQ(at(s.screen, 5, 21, 31), "LAST NAME: SMITHERSON          ");
    EXPECT_EQ(at(s.screen, 6, 20, 39), "FIRST NAME: Jim         "
                                       "  CHART:    102");
    EXPECT_EQ(at(s.screen, 7, 23, 22), "ADDRESS: 12 ELM STREET");
    EXPECT_EQ(at(s.screen, 8, 32, 14), "SAMPLETOWN, OR");
    EXPECT_EQ(at(s.screen, 10, 27, 7), "AGE: 76") << "born in 1950, seen in 2026";
    EXPECT_EQ(at(s.screen, 13, 26, 28), "IS THIS THE RIGHT ONE? (Y/N)");
    EXPECT_EQ(at(s.screen, 24, 1, 13), "F1-START OVER");
    EXPECT_EQ(at(s.screen, 24, 66, 8), "ESC-EXIT");

    // Typed as 42, the chart is found as 000042. The birthday is three days after the day of the
    // run, so the age is 66 less one: the month and day count, not just the years.
    test::Run later_birthday = delete_run(dir, "GRANITEX{ENTER}42{ENTER}");
    EXPECT_EQ(at(later_birthday.snapshots.back().screen, 10, 27, 7), "AGE: 65") << "born 12/25/60, seen 12/22/26";
}

// The age is a number on the screen like any other: a leading zero shows as a space.
TEST(PatientDelete, AChildsAgeShowsWithoutALeadingZero) {
    TempDir dir;
    install(dir, {{2, "YOUNG", "Amy", "000102", ' ', "210601"}});
    // The year 21 must be taken as 2021, which gives 5 and not 105. The age has two places after
    // "AGE: ", hence the two spaces before the 5.
    test::Run run = delete_run(dir, "GRANITEX{ENTER}102{ENTER}");
    EXPECT_EQ(at(run.snapshots.back().screen, 10, 27, 7), "AGE:  5") << "born 06/01/21, seen 12/22/26";
}

// ENTER alone and a letter that is neither y nor n count as a no; the question is not asked again.
// ESC differs from the others in going to the menu instead of the password.
TEST(PatientDelete, AnythingButYesStartsANewPassAndEscLeavesWithNothingChanged) {
    for (const char* answer : {"n", "x", "{F1}", "{ENTER}", "{ESC}"}) {
        SCOPED_TRACE(answer);
        TempDir dir;
        install(dir, PATIENTS);
        const Dumps before = dumps(dir);
        test::Run run = delete_run(dir, confirm_keys("102", answer));
        EXPECT_EQ(dumps(dir), before);
        if (std::string_view(answer) == "{ESC}") {
            EXPECT_EQ(run.last_program, "KRV02000");
        } else {
            EXPECT_EQ(run.snapshots.back().heading(), "--- KRV02003 waiting at 05,51");
        }
    }
}

// A name entry is ten characters of name, the initial, a two-digit place in the group and a
// five-digit record number: SMITHERSONJ0200003 is the second of its group and leads to record 3.
// Deleting chart 102 takes out place 01, so record 3 moves from 02 to 01 and record 4 from 03 to
// 02. The patient records themselves keep their numbers.
TEST(PatientDelete, DeletesThePatientFromAllThreeFilesAndClosesItsNameGroup) {
    struct Case {
        const char* chart;
        const char* gone;  // the record deleted
        std::vector<std::string> names;
    } cases[] = {
        {"105", "00005", {"OLSEN     A0100006", "SMITHERSONJ0100002", "SMITHERSONJ0200003", "SMITHERSONJ0300004"}},
        {"102", "00002", {"OLSEN     A0100006", "SMITH     J0100005", "SMITHERSONJ0100003", "SMITHERSONJ0200004"}},
        {"103", "00003", {"OLSEN     A0100006", "SMITH     J0100005", "SMITHERSONJ0100002", "SMITHERSONJ0200004"}},
        {"104", "00004", {"OLSEN     A0100006", "SMITH     J0100005", "SMITHERSONJ0100002", "SMITHERSONJ0200003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chart);
        TempDir dir;
        install(dir, PATIENTS);
        const Dumps before = dumps(dir);
        test::Run run = delete_run(dir, confirm_keys(c.chart, "y"));
        EXPECT_EQ(run.snapshots.back().heading(), "--- KRV02003 waiting at 05,51") << "the next pass asks again";
        Dumps after = dumps(dir);
        std::vector<std::string> patients, charts;
        // A patient line begins with its record number, a chart line with six digits of chart and
        // then the record number, hence the different offsets. The remaining lines must be
        // unchanged, the header record among them.
        for (const auto& line : before.patients)
            if (line.substr(0, 5) != c.gone) patients.push_back(line);
        for (const auto& line : before.charts)
            if (line.substr(6, 5) != c.gone) charts.push_back(line);
        EXPECT_EQ(after.patients, patients);
        EXPECT_EQ(after.charts, charts);
        EXPECT_EQ(after.names, c.names);
        test::expect_consistent_patient_files(dir.path());
    }
}

// The second delete works on the group the first one has just closed: record 3 is then in place 01
// and record 4 in 02, and deleting chart 103 brings record 4 to 01. The answers y and Y do the
// same.
TEST(PatientDelete, TwoDeletesInOneRunEachBehindThePassword) {
    TempDir dir;
    install(dir, PATIENTS);
    test::Run run = delete_run(dir, confirm_keys("102", "y") + confirm_keys("103", "Y") + "{ESC}");
    EXPECT_EQ(run.last_program, "KRV02000");
    EXPECT_EQ(dumps(dir).names,
              (std::vector<std::string>{"OLSEN     A0100006", "SMITH     J0100005", "SMITHERSONJ0100004"}));
    test::expect_consistent_patient_files(dir.path());
}

// The group of SMITHERSON J is there, but its two entries lead to records 3 and 4, none to record
// 2 of chart 102. Unlike the hard errors below, this shows a message and goes on to a new pass.
TEST(PatientDelete, ANameGroupThatDoesNotLeadToThePatientChangesNothing) {
    TempDir dir;
    install(dir, PATIENTS);
    test::load(dir / "PATNAME.DAT",
               {"OLSEN     A0100006", "SMITH     J0100005", "SMITHERSONJ0100003", "SMITHERSONJ0200004"});
    const Dumps before = dumps(dir);
    test::Run run = delete_run(dir, confirm_keys("102", "y"));
    const auto* message = run.find("NAME RECORD NOT FOUND");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->pause);
    EXPECT_EQ(test::Run::line(*message, 1), "NAME RECORD NOT FOUND" + std::string(59, ' '));
    EXPECT_EQ(run.snapshots.back().heading(), "--- KRV02003 waiting at 05,51");
    EXPECT_EQ(dumps(dir), before);
}

// A patient is kept, with a message saying why, while the account or the indexes still need it:
// an account that is not settled, a family billed to it, business not yet posted, a chart entry
// that leads to another chart's patient. Nothing is changed, and a new pass begins.
TEST(PatientDelete, APatientWhoseAccountOrIndexStillNeedsItIsKeptWithTheReason) {
    // Jim, chart 102, gets 105 as his billing chart. The patient file is written out whole, the
    // header first and each patient under its own record number, so the indexes made by install
    // still fit.
    auto billed_to_105 = [](const TempDir& dir) {
        std::string jim = record_of(PATIENTS[0]);
        put(jim, PAT_BILLING_CHART, "000105");
        test::load(dir / "PATIENT.DAT", {numbered(1, new_patient_header(6)), numbered(2, jim),
                                         numbered(3, record_of(PATIENTS[1])), numbered(4, record_of(PATIENTS[2])),
                                         numbered(5, record_of(PATIENTS[3])), numbered(6, record_of(PATIENTS[4]))});
    };
    // Gives an account of chart 105 that comes out at the given cents: 40500 brought forward, less
    // a transaction of 40500 - cents. With 40500 the transaction is 0 and 405.00 stays owing; with
    // -1250 it is 41750 and leaves a credit of 12.50; with 0 the account is settled. The inner
    // function keeps its own copy of cents, as it is called after owing has returned.
    auto owing = [](std::int64_t cents) {
        return [cents](const TempDir& dir) {
            test::load(dir / "ARBILL.DAT", {account_header_record("000105", aged_balance(0, 0, 40500)),
                                            bill_transaction_record(transaction_record({.bill_chart = "000105",
                                                                                        .date = "261201",
                                                                                        .type = '2',
                                                                                        .patient_chart = "000105",
                                                                                        .amount = 40500 - cents}),
                                                                    "01"),
                                            account_trailer_record("000105"), file_trailer_record()});
        };
    };
    // make changes the installed files to set up the hindrance; first and second are the two lines
    // of the message, the reason and what to do about it.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make;
        std::string chart;
        std::string first, second;
    } cases[] = {
        {"billing chart", billed_to_105, "105", "CHART 000105 IS THE BILLING CHART OF CHART 000102",
         "MOVE THE FAMILY TO ANOTHER BILLING CHART FIRST - NOTHING DELETED"},
        {"balance", owing(40500), "105", "THE ACCOUNT OF CHART 000105 HAS A BALANCE OF 405.00",
         "SETTLE THE ACCOUNT FIRST - NOTHING DELETED"},
        {"credit", owing(-1250), "105", "THE ACCOUNT OF CHART 000105 HAS A BALANCE OF 12.50-",
         "SETTLE THE ACCOUNT FIRST - NOTHING DELETED"},
        {"not posted",
         [](const TempDir& dir) {
             // The transaction is billed to chart 42 and has 105 as its patient alone: that is
             // enough to keep the patient.
             test::load(dir / "ARTRANS.DAT", {transaction_placeholder(), transaction_record({.bill_chart = "000042",
                                                                                             .date = "261201",
                                                                                             .patient_chart = "000105",
                                                                                             .number = "01110",
                                                                                             .amount = 4500})});
         },
         "105", "CHART 000105 HAS CHARGES OR PAYMENTS NOT YET POSTED", "RUN THE POSTING FIRST - NOTHING DELETED"},
        {"chart index",
         [](const TempDir& dir) {
             // The added entry 001010 leads to record 3, whose own chart is 000103. Going by the
             // entry alone would delete the patient of another chart.
             test::load(dir / "PATCHART.DAT",
                        {"00004200006", "00010200002", "00010300003", "00010400004", "00010500005", "00101000003"});
         },
         "1010", "CHART 001010 LEADS TO THE PATIENT OF CHART 000103", "REBUILD THE PATIENT FILES - NOTHING DELETED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        install(dir, PATIENTS);
        c.make(dir);
        const Dumps before = dumps(dir);
        // No answer is given, so the refusal has to come before one is typed.
        test::Run run = delete_run(dir, confirm_keys(c.chart, ""));
        const auto* message = run.find(c.first);
        ASSERT_NE(message, nullptr) << run.final_screen;
        EXPECT_TRUE(message->pause);
        EXPECT_GE(message->bells, 1);
        EXPECT_NE(message->screen.find(c.second), std::string::npos) << message->screen;
        EXPECT_EQ(run.snapshots.back().heading(), "--- KRV02003 waiting at 05,51");  // a new pass
        EXPECT_EQ(dumps(dir), before);
    }
    // Settled, the account is no hindrance.
    TempDir dir;
    install(dir, PATIENTS);
    // owing(0) makes the function, the second call writes the account.
    owing(0)(dir);
    delete_run(dir, confirm_keys("105", "y"));
    // The file held a header and five patients, six lines. One patient gone leaves five, the size
    // of PATIENTS.
    EXPECT_EQ(dumps(dir).patients.size(), PATIENTS.size());
}

// Chart 103 is made to lead to record 9, which the patient file does not have.
TEST(PatientDelete, AChartEntryWithoutItsPatientEndsTheRun) {
    TempDir dir;
    install(dir, PATIENTS);
    test::load(dir / "PATCHART.DAT", {"00004200006", "00010200002", "00010300009"});
    const Dumps before = dumps(dir);
    test::Run run = delete_run(dir, "GRANITEX{ENTER}103{ENTER}");
    EXPECT_EQ(run.return_code, FATAL_END);
    // The program ended by itself with the fatal code; it was not left waiting for a key.
    EXPECT_FALSE(run.keys_ran_out);
    EXPECT_EQ(test::text_at(run.final_screen, 1, 1, 15), "BAD MASTER FILE");
    EXPECT_EQ(test::text_at(run.final_screen, 2, 1, 11), "STATUS = 23");
    EXPECT_EQ(dumps(dir), before);
}

// The chart entry is already deleted and the group half shifted when the name file fails: the
// whole delete is rolled back before the message shows.
TEST(PatientDelete, AFailureWhileClosingTheNameGroupLeavesEveryFileAsItWas) {
    TempDir dir;
    install(dir, PATIENTS);
    // Place 03 is the last to move when chart 102 is deleted, so the failure comes after record 3
    // has been handled.
    test::put_damaged_record(dir / "PATNAME.DAT", "SMITHERSONJ03", "AB");
    // The names are left empty here, since the name file with its damaged record is compared by
    // its bytes instead.
    const Dumps before = {test::dump(dir / "PATIENT.DAT"), test::dump(dir / "PATCHART.DAT"), {}};
    const std::string names_before = test::read_bytes(dir / "PATNAME.DAT");
    test::Run run = delete_run(dir, confirm_keys("102", "y"));
    EXPECT_EQ(run.return_code, FATAL_END);
    EXPECT_EQ(test::text_at(run.final_screen, 1, 1, 20), "PROBLEM IN NAME FILE");
    EXPECT_EQ(test::text_at(run.final_screen, 2, 1, 11), "STATUS = 98");
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT"), before.patients);
    EXPECT_EQ(test::dump(dir / "PATCHART.DAT"), before.charts) << "the chart entry is back";
    EXPECT_EQ(test::read_bytes(dir / "PATNAME.DAT"), names_before);
}

// The delete stopped at each of its changes on disk, from the first to the last: the patient
// is whole, its name group as it was, or gone from all three files with the group closed.
TEST(PatientDelete, StoppedAtEveryChangeOnDiskLeavesThePatientWholeOrGone) {
    // For each chart a full run first gives the two states allowed, before and after. Then n
    // counts up from 1, each time on fresh files, with the run stopped at its nth change.
    for (const char* chart : {"102", "105"}) {  // first of a group of three, only one of its group
        SCOPED_TRACE(std::string("chart ") + chart);
        Dumps before, after;
        {
            TempDir dir;
            install(dir, PATIENTS);
            before = dumps(dir);
            delete_run(dir, confirm_keys(chart, "y"));
            after = dumps(dir);
            ASSERT_NE(after, before);
        }
        int stopped = 0, gone = 0;
        // The loop has no upper limit: it ends with the first n that is beyond the last change of
        // the run.
        for (int n = 1;; ++n) {
            SCOPED_TRACE("stopped at change " + std::to_string(n));
            TempDir dir;
            install(dir, PATIENTS);
            // The run goes in a child because the stop ends the whole process. The stop is set
            // after install and in the child, so the changes made by install are not counted.
            // _exit leaves without running the exit handlers the child has taken over from the
            // test program.
            pid_t child = ::fork();
            if (child == 0) {
                test::stop_at_disk_change(n);
                delete_run(dir, confirm_keys(chart, "y"));
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            // A stop is an ordinary exit with the code DISK_STOPPED, so death by a signal is a
            // failure of the test.
            ASSERT_TRUE(WIFEXITED(status));
            Dumps found = dumps(dir);
            EXPECT_TRUE(found == before || found == after);
            // The child was not stopped, so it made all its changes and the delete must be
            // complete.
            if (WEXITSTATUS(status) != test::DISK_STOPPED) {
                EXPECT_EQ(found, after);
                break;
            }
            ++stopped;
            if (found == after) ++gone;
        }
        // These guard the test itself: there were more than ten stops, and they fell on both sides
        // of the point from which the delete stands.
        EXPECT_GT(stopped, 10);
        EXPECT_GT(gone, 0);
        EXPECT_LT(gone, stopped);
    }
}

// A run deleting one patient after another is killed at a random moment: every patient is
// whole or gone, the ones gone are the first ones of the run, and the files agree.
TEST(PatientDelete, KilledAtRandomMomentsLeavesEachPatientWholeOrGone) {
    // Twenty-four patients, records 2 to 25 with charts of the same numbers. The 8 whose number
    // divides by three have a name of their own; the other 16 are all GROUPED, Ann, so most
    // deletes have a group to close.
    std::vector<Patient> many;
    for (std::uint32_t n = 2; n <= 25; ++n)
        many.push_back({n, n % 3 ? "GROUPED" : "OTHER" + std::to_string(n), "Ann", encode_unsigned(n, 6)});
    std::string keys;
    for (const Patient& p : many) keys += confirm_keys(p.chart, "y");
    auto make = [&](const TempDir& dir) { install(dir, many); };
    // Whole runs in a child, as the killed ones go (on a database with connections of their own):
    // one that only starts, and one that deletes them all; the kills fall between the two ends.
    auto run_in_child = [&](const std::string& run_keys) {
        TempDir dir;
        make(dir);
        // The clock starts before the fork, so the time of starting the child is in the measure,
        // as it is in the delay before a kill.
        auto start = std::chrono::steady_clock::now();
        pid_t child = ::fork();
        if (child == 0) {
            delete_run(dir, run_keys);
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        // Gives the microseconds taken and the number of chart entries left.
        return std::pair(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count(),
            dumps(dir).charts.size());
    };
    const auto [start_up, left_by_none] = run_in_child("GRANITEX{ENTER}");
    const auto [duration, left] = run_in_child(keys);
    // Both ends have to be what they are taken for, none deleted and all deleted, before a delay
    // is drawn between them.
    ASSERT_EQ(left_by_none, many.size());
    ASSERT_EQ(left, 0u);
    // The seed is fixed, but the delays still differ from run to run, because their bounds are
    // measured each time.
    std::mt19937 random(5);
    std::set<std::size_t> deleted_counts;
    for (int trial = 0; trial < 12; ++trial) {
        long delay = std::uniform_int_distribution<long>(start_up, duration)(random);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " microseconds");
        TempDir dir;
        make(dir);
        pid_t child = ::fork();
        if (child == 0) {
            delete_run(dir, keys);
            ::_exit(0);
        }
        // The delay is split into seconds and nanoseconds: 1250000 microseconds become 1 second
        // and 250000000 nanoseconds. A child that has finished early keeps its process id until
        // waitpid, so the kill cannot reach another process. waitpid also makes sure the child is
        // gone before the files are read.
        timespec pause{delay / 1000000, (delay % 1000000) * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        test::expect_consistent_patient_files(dir.path());
        std::vector<std::string> charts = dumps(dir).charts;
        // The charts left must be the tail of many. With three gone, the first one left is
        // many[3], chart 000005. A gap in the middle would show as a chart out of step.
        std::size_t gone = many.size() - charts.size();
        for (std::size_t i = 0; i < charts.size(); ++i)
            EXPECT_EQ(charts[i].substr(0, 6), many[gone + i].chart) << "patients go in the order of the run";
        // A set, so trials that end with the same number deleted count once; more than four of the
        // twelve have to differ.
        deleted_counts.insert(gone);
    }
    EXPECT_GT(deleted_counts.size(), 4u) << "the kills fell at different moments";
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// The password, the chart and the confirmation are typed while another desk enters charges; the
// delete itself waits for that desk, and is made once it has left.
TEST(PatientDelete, OtherDesksWorkWhileTheDeleteIsTypedAndItWaitsForThemOnlyForTheDelete) {
    TempDir dir;
    install(dir, PATIENTS);
    // The other desk must be at its first question before the delete is begun, otherwise it might
    // not yet be using the files when the Y is sent.
    test::TerminalProcess entry(dir.path(), "KRV03004", "desk-c");
    ASSERT_TRUE(entry.wait_for("PATIENT CHART NUMBER:")) << entry.last_screen();
    test::TerminalProcess desk(dir.path(), "KRV02003", "desk-b");
    desk.send(confirm_keys("105", ""));
    // The question appears while the other desk is still at work, which shows that password, chart
    // and lookup do not wait for it.
    ASSERT_TRUE(desk.wait_for("IS THIS THE RIGHT ONE?")) << desk.last_screen();
    const Dumps before = dumps(dir);

    desk.send("Y");
    ASSERT_TRUE(desk.wait_for("1 OTHER PROGRAM IS USING THE FILES:")) << desk.last_screen();
    // The message is up and the Y has been given, yet nothing has changed: the wait comes before
    // the first change.
    EXPECT_EQ(dumps(dir), before);
    // Ending the input of the entry desk makes it leave, and that lets the delete go ahead.
    EXPECT_EQ(entry.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    // The password prompt of the next pass is the sign that the delete is finished, so the files
    // are not read too early.
    ASSERT_TRUE(desk.wait_for("ENTER DELETE PASSWORD")) << desk.last_screen();  // the next pass
    EXPECT_EQ(desk.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(dumps(dir).charts,
              (std::vector<std::string>{"00004200006", "00010200002", "00010300003", "00010400004"}));
}

// The patient confirmed was changed on another terminal before the delete could be made: it is
// looked up again once the files are held, and nothing is deleted.
TEST(PatientDelete, APatientChangedSinceItWasConfirmedIsNotDeleted) {
    TempDir dir;
    install(dir, PATIENTS);
    // The confirmation is on the screen before the record is changed, so what was confirmed is the
    // old address.
    test::TerminalProcess desk(dir.path(), "KRV02003", "desk-b");
    desk.send(confirm_keys("105", ""));
    ASSERT_TRUE(desk.wait_for("IS THIS THE RIGHT ONE?")) << desk.last_screen();
    {
        // The test plays the other terminal and rewrites record 5 directly; PATIENTS starts at
        // record 2, so that is PATIENTS[3]. Chart and name stay as they were: a new address alone
        // is enough to stop the delete. The file is closed again before the Y is sent.
        RelativeFile patients = patient_file(dir.path());
        ASSERT_TRUE(patients.open(OpenMode::io).ok());
        std::string smith = record_of(PATIENTS[3]);
        put(smith, PAT_ADDRESS, "9 OAK AVE");
        ASSERT_TRUE(patients.rewrite(5, smith).ok());
        ASSERT_TRUE(patients.close().ok());
    }
    // Taken after the rewrite, so the new address has to survive the refused delete too.
    const Dumps before = dumps(dir);
    desk.send("Y");
    ASSERT_TRUE(desk.wait_for("CHART 000105 WAS CHANGED ON ANOTHER TERMINAL")) << desk.last_screen();
    EXPECT_TRUE(desk.wait_for("NOTHING DELETED")) << desk.last_screen();
    EXPECT_EQ(desk.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(dumps(dir), before);
}

}  // namespace
}  // namespace krv
