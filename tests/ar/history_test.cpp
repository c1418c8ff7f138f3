// Patient history: an account's transactions across a period close with a running balance,
// the unposted ones marked, paging and printing; and the index of ARHIST.DAT that finds one
// account's history without reading the file through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ar/history_index.h"
#include "runtime/failure.h"
#include "tests/ar/statement_fixture.h"

namespace krv {
namespace {

using namespace test;
using namespace test::statement_fixture;
using test::TempDir;

// Drives the patient history program KRV03015 over a small office, then checks the index look-up
// under it directly. One fixture loads the account, and a second builds on it by writing
// transactions and running the posting and closing programs in order, so the history file is made
// by the programs themselves. The screen tests compare rows of text, and the running balance ties
// them together: each row's balance is the one before it plus or minus its amount. The index test
// skips the screens and rewrites ARHIST.DAT and ARHIST.IDX between look-ups in one directory, so
// each step starts from the index the last one left.
void office(const TempDir& dir) {
    test::init_dir(dir.path());
    write_system(dir, {.history = 'Y'});
    load_people(dir, {{"000100", "SMITH", "JOHN"}, {"000101", "SMITH", "JANE", "000100"}});
    load_procedures(dir);
    load_bills(dir, {account_header("000100", 9000, 2000, 3000, 4000), account_trailer("000100", 9000)});
}

// Blank lines are dropped, so a row's place in the result is not its screen line. Leading blanks
// stay, which keeps the columns under test.
std::vector<std::string> rows_of(const std::string& screen, int from = 8, int to = 20) {
    std::vector<std::string> rows;
    for (int line = from; line <= to; ++line) {
        std::string text = test::text_at(screen, line, 1, 80);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty()) rows.push_back(text);
    }
    return rows;
}

// One period posted and closed, one posted, one payment not yet posted.
void two_periods(const TempDir& dir) {
    // The order matters: KRV03009 posts, KRV03005 closes, and what is written after the close
    // belongs to the new period. From the opening 90.00 the first period gives 90.00 + 50.00 -
    // 30.00 = 110.00, the balance at the close.
    office(dir);
    write_transactions(dir, {tran("000100", "261202", '1', "000101", "01110", 5000),
                             tran("000100", "261205", '2', "000100", "01234", 3000)});
    test::run_program(dir.path(), "KRV03009", "");
    test::run_program(dir.path(), "KRV03005", "x{ENTER}");
    write_transactions(dir, {tran("000100", "270105", '1', "000101", "02140", 8000, 'Y')});
    test::run_program(dir.path(), "KRV03009", "", {.date = "270105"});
    // No posting run follows, so this payment stays out of ARHIST.DAT and gets the asterisk on the
    // screen.
    write_transactions(dir, {tran("000100", "270110", '2', "000100", "00999", 2000)});
}

TEST(PatientHistory, AnAccountAcrossAPeriodCloseWithARunningBalance) {
    TempDir dir;
    two_periods(dir);
    // The two transactions of the closed period and the one posted since; the payment of 01/10/27
    // is not among them.
    ASSERT_EQ(test::read_bytes(dir / "ARHIST.DAT").size(), 3 * TRANSACTION_LENGTH);
    // Chart 101 is JANE, whose account is 000100: asking for a family member brings up the whole
    // account under JOHN.
    test::Run run = test::run_program(dir.path(), "KRV03015", "101{ENTER}", {.date = "270110"});
    const auto* shown = run.find("PAGE 1 OF 1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(test::text_at(shown->screen, 4, 2, 30), "ACCOUNT: 000100   JOHN Q SMITH");
    EXPECT_EQ(rows_of(shown->screen),
              (std::vector<std::string>{
                  "                         OPENING BALANCE                                 90.00",
                  "12/02/26   JANE          ADULT CLEANING                   50.00         140.00",
                  "12/05/26   JOHN          PAYMENT - THANK YOU              30.00-        110.00",
                  "                         BALANCE AT LAST CLOSE                          110.00",
                  "01/05/27   JANE          AMALGAM, ONE SURFACE (INS        80.00         190.00",
                  "01/10/27 * JOHN          PAYMENT - THANK YOU              20.00-        170.00",
              }));
    EXPECT_EQ(test::text_at(shown->screen, 22, 2, 16), "* NOT YET POSTED");
    // the posted balance is the look-up's
    test::Run lookup = test::run_program(dir.path(), "KRV03003", "2100{ENTER}");
    ASSERT_NE(lookup.find("ACCOUNT BALANCE:"), nullptr);
    // 190.00 is the balance before the unposted payment; the history screen goes on to 170.00
    // because it counts that payment too.
    EXPECT_EQ(test::Run::line(*lookup.find("ACCOUNT BALANCE:"), 12).substr(26, 10), "   190.00 ");
}

TEST(PatientHistory, WithoutABillingHistoryTheCurrentPeriodIsShownAndSaidSo) {
    TempDir dir;
    two_periods(dir);
    test::remove_file(dir / "ARHIST.DAT");
    test::Run run = test::run_program(dir.path(), "KRV03015", "100{ENTER}", {.date = "270110"});
    const auto* shown = run.find("PAGE 1 OF 1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(test::text_at(shown->screen, 5, 2, 26), "NO BILLING HISTORY IS KEPT");
    std::vector<std::string> rows = rows_of(shown->screen);
    // The balance at the close, the posted charge of 80.00 and the unposted payment of 20.00. The
    // closed period's rows came from the removed file.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "                         BALANCE AT LAST CLOSE                          110.00");
}

TEST(PatientHistory, PagesForwardAndBackAndPrintsEveryRow) {
    TempDir dir;
    office(dir);
    std::vector<std::string> bills{account_header("000100", 0)};
    // The number from 01 to 29 is all that tells these records apart. The 29 charges of 1.00 make
    // the 2900 cents in the trailer.
    for (int i = 1; i <= 29; ++i)
        bills.push_back(bill_line("000100", "261201", '1', encode_unsigned(i, 2), "000100", "01110", 100));
    bills.push_back(account_trailer("000100", 2900));
    load_bills(dir, bills);
    test::Run run = test::run_program(dir.path(), "KRV03015", "100{ENTER}{F3}{F3}{F3}{F2}{F4}{ESC}");
    std::vector<std::string> pages;
    for (const auto& s : run.snapshots)
        if (s.screen.find("PAGE ") != std::string::npos && s.program == "KRV03015")
            pages.push_back(test::text_at(s.screen, 22, 63, 11));
    // One entry for the first display and one for each key up to F4: the third F3 stays on the
    // last page, F2 goes back one, and printing leaves page 2 showing.
    EXPECT_EQ(pages, (std::vector<std::string>{"PAGE 1 OF 3", "PAGE 2 OF 3", "PAGE 3 OF 3", "PAGE 3 OF 3",
                                               "PAGE 2 OF 3", "PAGE 2 OF 3"}));
    EXPECT_EQ(run.last_program, "KRV03000");
    std::string printout = lpt1(dir);
    EXPECT_EQ(printout.find("                                PATIENT HISTORY"), printout.find('\n') + 1);
    // The last charge: 29 times 1.00 on an opening balance of nothing.
    EXPECT_NE(printout.find("12/01/26   JOHN          ADULT CLEANING                    1.00          29.00"),
              std::string::npos);
    std::size_t rows = 0;
    // Stepping one character past each match keeps the search from finding it again. A count of 29
    // proves the printout is not just the page on show.
    for (std::size_t at = 0; (at = printout.find("ADULT CLEANING", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, 29u);
}

TEST(PatientHistory, AHistoryOfBrokenRecordsIsReported) {
    TempDir dir;
    two_periods(dir);
    // Four bytes too many, so the file is no longer a whole number of records.
    test::write_bytes(dir / "ARHIST.DAT", test::read_bytes(dir / "ARHIST.DAT") + "0001");
    test::Run run = test::run_program(dir.path(), "KRV03015", "100{ENTER}x");
    EXPECT_NE(run.find("ARHIST.DAT"), nullptr);
    EXPECT_EQ(run.return_code, FATAL_END);
}

// ---- the index ----

std::string hist(std::string_view chart, std::string_view date, std::int64_t cents) {
    return tran(chart, date, '1', chart, "01110", cents);
}

std::vector<std::string> history_of(const TempDir& dir, std::string_view chart) {
    std::vector<std::string> records;
    // Starts false so that the check below proves the call set it.
    bool kept = false;
    FileFailure f = history::account_records(dir.path(), chart, records, kept);
    EXPECT_FALSE(f.failed()) << f.file << " " << f.status.text();
    EXPECT_TRUE(kept);
    return records;
}

TEST(HistoryIndex, FindsAnAccountsRecordsWhateverBecameOfTheHistoryOrItsIndex) {
    TempDir dir;
    const std::string a1 = hist("000200", "261201", 100), b1 = hist("000300", "261201", 200),
                      a2 = hist("000200", "261202", 300), b2 = hist("000300", "261203", 400),
                      a3 = hist("000200", "261204", 500);
    test::write_bytes(dir / "ARHIST.DAT", a1 + b1 + a2);
    EXPECT_EQ(history_of(dir, "000200"), (std::vector<std::string>{a1, a2}));  // index made
    EXPECT_TRUE(test::file_exists(dir / "ARHIST.IDX"));
    EXPECT_EQ(history_of(dir, "000300"), (std::vector<std::string>{b1}));  // index as it stands
    // An account without records is an empty result, not a failure, and the history still counts
    // as kept.
    EXPECT_EQ(history_of(dir, "000400"), std::vector<std::string>{});

    test::write_bytes(dir / "ARHIST.DAT", a1 + b1 + a2 + b2 + a3);  // appended to
    EXPECT_EQ(history_of(dir, "000200"), (std::vector<std::string>{a1, a2, a3}));
    test::write_bytes(dir / "ARHIST.DAT", b2 + a3 + a1 + b1 + a2);  // same size, other records
    // The size is unchanged, so it cannot show that the index is out of date. Records come in file
    // order, not date order: b2 of 12/03 before b1 of 12/01.
    EXPECT_EQ(history_of(dir, "000300"), (std::vector<std::string>{b2, b1}));
    test::write_bytes(dir / "ARHIST.DAT", a1);  // cut back
    EXPECT_EQ(history_of(dir, "000200"), (std::vector<std::string>{a1}));
    test::write_bytes(dir / "ARHIST.IDX", "rubbish");
    EXPECT_EQ(history_of(dir, "000200"), (std::vector<std::string>{a1}));
    // an index that cannot be written: the history is read through
    test::remove_file(dir / "ARHIST.IDX");
    // A directory under the index's name keeps a file from being put there; the old file has to go
    // first to free the name.
    std::filesystem::create_directory(dir / "ARHIST.IDX");
    test::write_bytes(dir / "ARHIST.DAT", a1 + b1 + a2);
    EXPECT_EQ(history_of(dir, "000200"), (std::vector<std::string>{a1, a2}));
}

}  // namespace
}  // namespace krv
