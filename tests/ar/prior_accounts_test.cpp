// Prior-account initialisation: amounts added to the account the patient is billed under, new
// and existing accounts, re-entry and cancel, the messages, and the fatal ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/records.h"
#include "tests/ar/helpers.h"
#include "tests/support/fixture.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

using namespace test;
using namespace test::ar;
using test::TempDir;

// The chart goes into the address as well, so a screen check can tell whose address is shown: "1
// MAIN ST 004711" is Doe's, not Van der Berg's. A billing chart of "000000" leaves the patient
// billed under their own chart, which the tests on 000200 rely on.
std::string patient(std::string_view last, std::string_view first, std::string_view chart,
                    std::string_view billing_chart) {
    return patient_record({.last_name = std::string(last),
                           .first_name = std::string(first),
                           .address = "1 MAIN ST " + std::string(chart),
                           .city_line = "SPRINGFIELD IL",
                           .chart = std::string(chart),
                           .billing_chart = std::string(billing_chart)});
}

// Patients 000123 (billed to 004711), 004711 and 000200; chart 000300 points at no record.
void make_fixture(const TempDir& dir, const std::vector<std::string>& bills = {}) {
    test::init_dir(dir.path());
    test::load(dir / "PATIENT.DAT",
               {"00001 " + new_patient_header(5), "00002 " + patient("VAN DER BERG", "ANNA", "000123", "004711"),
                "00003 " + patient("DOE", "JOHN", "004711", "000000"),
                "00004 " + patient("ROE", "RICHARD", "000200", "000000")});
    // Six digits of chart, then five of record number: "00012300002" sends chart 000123 to record
    // 00002 of PATIENT.DAT. The entry for 000300 names record 00009, which is not loaded.
    test::load(dir / "PATCHART.DAT", {"00012300002", "00020000004", "00030000009", "00471100003"});
    std::vector<std::string> records = bills;
    records.push_back(file_trailer_record());
    test::load(dir / "ARBILL.DAT", records);
}

// Expected dumps need the file trailer that make_fixture puts behind the bills; with no bills
// given, the trailer alone is the expected file.
std::vector<std::string> bills_with(std::vector<std::string> records) {
    records.push_back(file_trailer_record());
    return records;
}

// In cents, the first entry adds 5000, 2550 and 10000 and the second 10000 more to the over 90
// part: 20000 there and 27550 in all, on one account though the charts typed are 000123 and
// 004711. The second entry also shows that a small "y" confirms and that an amount passed over
// with Tab adds nothing.
TEST(PriorAccounts, AmountsGoToTheBillingChartAndAddUpOverTwoEntries) {
    TempDir dir;
    make_fixture(dir);
    test::Run run = test::run_program(dir.path(), "KRV03007",
                                      "123{ENTER}50{TAB}25.5{TAB}100{ENTER}Y{ENTER}"
                                      "4711{ENTER}{TAB}{TAB}100{ENTER}y{ENTER}{ESC}");
    EXPECT_EQ(run.last_program, "KRV03000");
    // a new account: header and trailer with every other amount zero
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"),
              bills_with({account_header("004711", 27550, 5000, 2550, 20000), account_trailer("004711", 27550, 0)}));

    // Both entries show this prompt; the lines checked below are the second one's, with chart 4711
    // and .00 for the amount passed over.
    const auto* confirm = run.find("AMOUNTS CORRECT? (Y/N)");
    ASSERT_NE(confirm, nullptr);
    auto line = [&](int n) { return test::Run::line(*confirm, n); };
    EXPECT_EQ(line(4).substr(0, 28), "PATIENT CHART NUMBER:   4711");
    EXPECT_EQ(line(12).substr(27, 23), "30 - 60 DAYS:      .00 ");
    EXPECT_EQ(line(16).substr(27, 23), "OVER 90 DAYS:   100.00 ");
    EXPECT_EQ(confirm->line, 18);

    // the first patient is billed under 004711: both persons are shown
    const auto* both = run.find("BILLING CHART NUMBER:");
    ASSERT_NE(both, nullptr);
    auto shown = [&](int n) { return test::Run::line(*both, n); };
    EXPECT_EQ(shown(4).substr(0, 28), "PATIENT CHART NUMBER:    123");
    EXPECT_EQ(shown(4).substr(45, 28), "BILLING CHART NUMBER:   4711");
    EXPECT_EQ(shown(5).substr(4, 30), "VAN DER BERG, ANNA            ");
    EXPECT_EQ(shown(5).substr(47, 30), "DOE, JOHN                     ");
    EXPECT_EQ(shown(6).substr(47, 30), "1 MAIN ST 004711              ");
    EXPECT_EQ(shown(7).substr(4, 14), "SPRINGFIELD IL");
    EXPECT_EQ(shown(12).substr(27, 23), "30 - 60 DAYS:    50.00 ");
    EXPECT_EQ(shown(14).substr(27, 23), "60 - 90 DAYS:    25.50 ");
    EXPECT_EQ(shown(24).substr(0, 13), " F1 - CANCEL ");
}

// The credit of 25.00 turns 1000 into 1000 - 2500 = -1500. The trailer's balance is set to that
// same figure, not reduced from its old 3000 to 500, while its other amount, 500, stays. The 50
// typed before "N" must not count, or the result would be 3500.
TEST(PriorAccounts, AnExistingAccountTakesACreditAfterTheAmountsAreEnteredAgain) {
    TempDir dir;
    make_fixture(dir, {account_header("000200", 1000, 1000, 0, 0), account_trailer("000200", 3000, 500)});
    test::Run run = test::run_program(dir.path(), "KRV03007",
                                      "200{ENTER}50{ENTER}x{ENTER}N{ENTER}25-{ENTER}Y{ENTER}{ESC}");
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"),
              bills_with({account_header("000200", -1500, -1500, 0, 0), account_trailer("000200", -1500, 500)}));
    // "x" asks again; "N" blanks the prompt line and gives the amounts back
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < run.snapshots.size(); ++i)
        if (run.snapshots[i].line == 18 && run.snapshots[i].column == 52) asked.push_back(i);
    ASSERT_EQ(asked.size(), 3u);
    std::size_t next = asked[1] + 1;
    while (next < run.snapshots.size() && run.snapshots[next].line != 12) ++next;
    ASSERT_LT(next, run.snapshots.size());
    const auto& again = run.snapshots[next];
    EXPECT_EQ(test::Run::line(again, 12).substr(27, 23), "30 - 60 DAYS:    50.00 ");
    EXPECT_EQ(test::Run::line(again, 18), std::string(80, ' '));
}

// F1 comes while 50 stands in the first amount field, so no account for 004711 may appear. The
// next keys are then read as chart numbers: 0 is refused as invalid, 555 as not on file.
TEST(PriorAccounts, F1DiscardsTheAmountsAndBadChartsGetTheirMessages) {
    TempDir dir;
    make_fixture(dir);
    test::Run run = test::run_program(dir.path(), "KRV03007", "123{ENTER}50{F1}0{ENTER}555{ENTER}{ESC}");
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), bills_with({}));

    const VirtualTerminal::Snapshot* invalid = run.find("INVALID CHART NUMBER");
    ASSERT_NE(invalid, nullptr);
    EXPECT_TRUE(invalid->pause);
    EXPECT_EQ(invalid->seconds, 3);
    EXPECT_EQ(test::Run::line(*invalid, 12).substr(30, 20), "INVALID CHART NUMBER");
    const VirtualTerminal::Snapshot* missing = run.find("NOT ON FILE");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->seconds, 2);
    EXPECT_EQ(test::Run::line(*missing, 5).substr(28, 24), "CHART    555 NOT ON FILE");
    EXPECT_EQ(run.last_program, "KRV03000");
}

// Two desks initialising one prior account: B types its amounts for 004711 while A saves the
// account. A's amounts stand alone; B is told and adds nothing, and the account stays whole.
TEST(PriorAccounts, TwoTerminalsOnOneAccountOneWinsTheOtherIsTold) {
    TempDir dir;
    make_fixture(dir);
    test::TerminalProcess b(dir.path(), "KRV03007", "desk-b");
    b.send("4711{ENTER}{TAB}{TAB}100{ENTER}");
    // The prompt must be up before A starts: B then holds amounts typed against the account as it
    // was before A's save. Were A to finish first, B could start from the saved account and meet
    // no conflict.
    ASSERT_TRUE(b.wait_for("AMOUNTS CORRECT? (Y/N)")) << b.last_screen();

    // A reaches the same account through another patient: 000123 is billed under 004711.
    test::run_program(dir.path(), "KRV03007", "123{ENTER}{TAB}{TAB}100{ENTER}Y{ENTER}{ESC}");
    b.send("Y{ENTER}");
    ASSERT_TRUE(b.wait_for("ACCOUNT 004711 WAS CHANGED ON ANOTHER TERMINAL")) << b.last_screen();
    EXPECT_TRUE(b.wait_for("PATIENT CHART NUMBER:")) << b.last_screen();
    // B was sent no Esc, so once back at the chart prompt it ends for want of keys.
    EXPECT_EQ(b.finish(), test::TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"),
              bills_with({account_header("004711", 10000, 0, 0, 10000), account_trailer("004711", 10000, 0)}));

    // Entered again over the account as it now stands, the amounts add up.
    test::run_program(dir.path(), "KRV03007", "4711{ENTER}{TAB}{TAB}100{ENTER}Y{ENTER}{ESC}");
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"),
              bills_with({account_header("004711", 20000, 0, 0, 20000), account_trailer("004711", 20000, 0)}));
}

TEST(PriorAccounts, BrokenFilesEndTheRunWithoutChangingTheAccount) {
    struct Case {
        const char* what;
        std::vector<std::string> bills;
        const char* keys;
        const char* message;
    };
    const Case cases[] = {
        {"index points at no patient", {}, "300{ENTER}", "NO MASTER RECORD FOUND FOR CHART 000300"},
        {"header without trailer",
         {account_header("000200", 100, 100, 0, 0)},
         "200{ENTER}1{ENTER}Y{ENTER}",
         "HEADER FOUND BUT NO TRAILER FOR CHART 000200"},
        // the new header is written, the trailer's key is taken: neither stays
        {"trailer without header",
         {account_trailer("000200", 0, 0)},
         "200{ENTER}1{ENTER}Y{ENTER}",
         "FILE ERROR ON ARBILL.DAT  STATUS = 22"},
        {"damaged header",
         {account_header("000200", 100, 100, 0, 0).replace(23, 1, "?"), account_trailer("000200", 100, 0)},
         "200{ENTER}1{ENTER}Y{ENTER}",
         "DAMAGED RECORD IN ARBILL.DAT  KEY 000200000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_fixture(dir, c.bills);
        // The extra "x" answers the key wait of the error report; without it the keys could run
        // out and the check on keys_ran_out fail.
        test::Run run = test::run_program(dir.path(), "KRV03007", std::string(c.keys) + "x");
        EXPECT_TRUE(run.find(c.message) || run.final_screen.find(c.message) != std::string::npos);
        EXPECT_FALSE(run.keys_ran_out);
        EXPECT_EQ(run.return_code, 1);
        EXPECT_EQ(run.last_program, "KRV03007");
        // The dump must equal the file as loaded, so a header written before the failure and not
        // taken back would show up here as an extra record.
        EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), bills_with(c.bills));
    }
}

}  // namespace
}  // namespace krv
