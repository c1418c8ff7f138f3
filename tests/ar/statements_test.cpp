// Statements: what they print (every figure the aging report's and the balance look-up's),
// which accounts get one, pre-printed forms, the counts page, long statements, the period
// state; the reprint and the walk-out statement; and what bad files get.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/failure.h"
#include "tests/ar/statement_fixture.h"

namespace krv {
namespace {

using namespace test;
using namespace test::statement_fixture;
using test::TempDir;

// Four accounts: 000100 owes (family member 000101 billed to it), 000200 is in credit, 000300
// paid off this period, 000400 has a zero balance and no business.
void office(const TempDir& dir, const Answers& answers = {}) {
    test::init_dir(dir.path());
    write_system(dir, answers);
    load_people(dir, {{"000100", "SMITH", "JOHN"},
                      {"000101", "SMITH", "JANE", "000100"},
                      {"000200", "BROWN", "ALMA"},
                      {"000300", "GREEN", "OTTO"},
                      {"000400", "WHITE", "IDA"}});
    load_procedures(dir);
    // Each trailer is the header balance with the lines applied, in cents: for 000100, 9000 + 5000
    // - 3000 - 3000 - 500 + 8000 = 15500; for 000200, 1000 - 2500 = -1500. Payments are loaded as
    // positive amounts and taken off, while the adjustment carries its own sign. A changed line
    // needs its trailer changed with it, as well as the figures the tests expect.
    load_bills(dir, {
                        account_header("000100", 9000, 2000, 3000, 4000),
                        bill_line("000100", "261202", '1', "01", "000101", "01110", 5000),
                        bill_line("000100", "261205", '2', "01", "000100", "01234", 3000),
                        bill_line("000100", "261208", '2', "01", "000100", "55555", 3000, 'Y'),
                        bill_line("000100", "261209", '3', "01", "000100", "00000", -500),
                        bill_line("000100", "261210", '1', "01", "000101", "02140", 8000, 'Y'),
                        account_trailer("000100", 15500),
                        account_header("000200", 1000, 1000),
                        bill_line("000200", "261211", '2', "01", "000200", "00777", 2500),
                        account_trailer("000200", -1500),
                        account_header("000300", 4000, 4000),
                        bill_line("000300", "261212", '2', "01", "000300", "00042", 4000),
                        account_trailer("000300"),
                        account_header("000400", 0),
                        account_trailer("000400"),
                    });
}

const std::string RULE(80, '=');

// Only blanks at the end go; leading ones stay, so the column in which text is printed is still
// compared.
std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The statement of 000100 as it is printed (the report date is 12/22/26).
std::vector<std::string> smith_statement() {
    // The aged parts come out of the header's 20.00, 30.00 and 40.00 once the two payments, 60.00,
    // are taken from the oldest first: 40.00 off over 90 leaves .00, the other 20.00 off over 60
    // leaves 10.00, and over 30 keeps 20.00. The adjustment goes to the current part: 50.00 +
    // 80.00 - 5.00 = 125.00. Together they make the 155.00 due.
    return {
        "                               MARA OSTEN, D.D.S.",
        "                                 4 HARBOR ROAD",
        "                              MILLBROOK, OR 97931",
        "                                 (503) 555-0137",
        "",
        "                                   STATEMENT",
        "DATE: 12/22/26               ACCOUNT: 000100                        PAGE:    1",
        "",
        "     JOHN Q SMITH",
        "     12 ELM STREET",
        "     MILLBROOK, OR  97931",
        "",
        RULE,
        "  DATE   PATIENT       DESCRIPTION                                        AMOUNT",
        RULE,
        "",
        "                         PREVIOUS BALANCE                                 90.00",
        "12/02/26   JANE          ADULT CLEANING                                   50.00",
        "12/05/26   JOHN          PAYMENT - THANK YOU                              30.00-",
        "12/08/26   JOHN          INSURANCE PAYMENT                                30.00-",
        "12/09/26   JOHN          ADJUSTMENT                                        5.00-",
        "12/10/26   JANE          AMALGAM, ONE SURFACE (INS)                       80.00",
        "",
        RULE,
        "             CURRENT        OVER 30        OVER 60        OVER 90   BALANCE DUE",
        "              125.00          20.00          10.00            .00        155.00",
        "",
        "                                                      PLEASE PAY         155.00",
    };
}

// The statements of a printout, each as its lines (from its title line to the line before
// the next form feed).
std::vector<std::vector<std::string>> statements_of(const std::string& printout) {
    // A form feed closes the open page and opens the next, wherever it stands in a line; text in
    // front of it still belongs to the old page. "A\n\fB\n\f" is read as the lines "A", "\fB" and
    // "\f", giving the pages A and B.
    std::vector<std::vector<std::string>> pages;
    pages.emplace_back();
    for (const std::string& line : lines_of(printout)) {
        std::size_t from = 0;
        for (std::size_t eject; (eject = line.find('\f', from)) != std::string::npos; from = eject + 1) {
            if (eject > from) pages.back().push_back(line.substr(from, eject - from));
            pages.emplace_back();
        }
        pages.back().push_back(line.substr(from));
    }
    // The rest of a line is pushed even when empty, which leaves a page of one empty line behind a
    // closing form feed. An empty printout ends the same way and gives no pages.
    if (pages.back() == std::vector<std::string>{""}) pages.pop_back();  // after the closing eject
    return pages;
}

// Both marks are required because the counts page also has a line that starts with "DATE: " but
// names no account. A page without an account gives "", which none of the expected charts equals.
std::string account_of(const std::vector<std::string>& page) {
    for (const std::string& line : page)
        if (line.rfind("DATE: ", 0) == 0 && line.find("ACCOUNT: ") != std::string::npos)
            return line.substr(line.find("ACCOUNT: ") + 9, 6);
    return "";
}

// The line of aged parts of a statement: the line after the column labels.
std::string aged_line(const std::vector<std::string>& page) {
    for (std::size_t i = 0; i + 1 < page.size(); ++i)
        if (page[i].find("BALANCE DUE") != std::string::npos) return page[i + 1];
    return "";
}

TEST(Statements, AStatementShowsThePeriodAndTheAgedPartsForTheResponsibleParty) {
    TempDir dir;
    office(dir);
    test::Run run = test::run_program(dir.path(), "KRV03012", "x");
    EXPECT_EQ(run.last_program, "KRV03000");
    auto pages = statements_of(lpt1(dir));
    ASSERT_EQ(pages.size(), 2u);  // 000300 (zero) and 000400 (zero) get none
    std::vector<std::string> expected = smith_statement();
    // A shorter page would be read past its end in the loop, so the test stops here. The page may
    // be longer, since only the expected lines are compared.
    ASSERT_GE(pages[0].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(trim(pages[0][i]), expected[i]) << "line " << i + 1;
    // the credit balance prints as a credit
    EXPECT_EQ(account_of(pages[1]), "000200");
    std::string printout = lpt1(dir);
    EXPECT_NE(printout.find("CREDIT BALANCE         15.00CR"), std::string::npos);
    EXPECT_EQ(printout.substr(printout.size() - 2), "\n\f");
}

TEST(Statements, EveryFigureIsTheAgingReportsAndTheBalanceLookUpsFigure) {
    TempDir dir;
    office(dir, {.zero_balance = 'Y'});
    test::run_program(dir.path(), "KRV03012", "x");
    auto pages = statements_of(lpt1(dir));
    test::remove_file(dir / "LPT1");
    test::run_program(dir.path(), "KRV03002", "x");
    std::vector<std::string> aging = lines_of(lpt1(dir));
    ASSERT_EQ(pages.size(), 3u);
    for (const auto& page : pages) {
        std::string chart = account_of(page);
        std::string aged = aged_line(page);
        // Set only when the report has a line for the chart; without it a missing account would
        // compare nothing and pass.
        bool matched = false;
        for (const std::string& line : aging)
            if (line.rfind(chart, 0) == 0) {
                // Both lines carry their five figures in the same columns, the report with the
                // chart in front, so they are compared from offset 8 on.
                EXPECT_EQ(trim(aged.substr(8)), trim(line.substr(8))) << chart;
                matched = true;
            }
        EXPECT_TRUE(matched) << chart;
        // The leading "2" answers the look-up's selection, then the chart is typed without its
        // zeros: 000100 gives the keys 2100. Taking the last three digits works because the
        // fixture's charts are below 001000.
        test::Run lookup = test::run_program(dir.path(), "KRV03003", "2" + chart.substr(3) + "{ENTER}");
        const auto* shown = lookup.find("ACCOUNT BALANCE:");
        ASSERT_NE(shown, nullptr);
        std::string balance = test::Run::line(*shown, 12).substr(26, 10);
        EXPECT_EQ(trim(balance), trim(aged.substr(70, 10))) << chart;
    }
}

TEST(Statements, ZeroBalancesAreLeftOutUnlessReachedThisPeriodWithTheAnswerY) {
    // 000300 went from 40.00 to zero by a payment this period and gets a statement on the answer
    // "Y"; 000400 has a zero header and no lines and is left out on both answers.
    struct Case {
        char answer;
        std::vector<std::string> accounts;
    } cases[] = {{'N', {"000100", "000200"}}, {'Y', {"000100", "000200", "000300"}}};
    for (const Case& c : cases) {
        TempDir dir;
        office(dir, {.zero_balance = c.answer});
        test::run_program(dir.path(), "KRV03012", "x");
        std::vector<std::string> printed;
        for (const auto& page : statements_of(lpt1(dir))) printed.push_back(account_of(page));
        EXPECT_EQ(printed, c.accounts) << c.answer;
    }
}

TEST(Statements, PrePrintedFormsLeaveTheOfficeLinesBlankAndTheCountsPageEndsTheRun) {
    TempDir dir;
    office(dir, {.preprinted = 'Y', .counts = 'X'});
    test::run_program(dir.path(), "KRV03012", "x");
    auto pages = statements_of(lpt1(dir));
    ASSERT_EQ(pages.size(), 3u);
    // The four office lines are blank but still printed, so the title keeps its place at index 5,
    // as on plain paper.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(trim(pages[0][i]), "");
    EXPECT_EQ(trim(pages[0][5]), "                                   STATEMENT");
    // 000300 and 000400 are the two skipped. The total takes the credit off: 155.00 for 000100
    // less 15.00 for 000200 is 140.00.
    EXPECT_EQ(std::vector<std::string>(pages[2].begin(), pages[2].begin() + 8),
              (std::vector<std::string>{"                                STATEMENT COUNTS", "DATE:  12/22/26", RULE, "",
                                        "", "                      STATEMENTS PRINTED:       2",
                                        "                        ACCOUNTS SKIPPED:       2",
                                        "                            TOTAL BILLED:       $140.00"}));
}

TEST(Statements, ALongAccountRunsOntoANextPageWithTheHeadingRepeated) {
    TempDir dir;
    office(dir);
    std::vector<std::string> bills{account_header("000100", 0)};
    for (int i = 1; i <= 45; ++i)
        bills.push_back(bill_line("000100", "261201", '1', encode_unsigned(i, 2), "000100", "01110", 1000));
    bills.push_back(account_trailer("000100", 45000));
    load_bills(dir, bills);
    test::run_program(dir.path(), "KRV03012", "x");
    auto pages = statements_of(lpt1(dir));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(trim(pages[0][pages[0].size() - 1]), std::string(57, ' ') + "CONTINUED ON NEXT PAGE");
    EXPECT_EQ(trim(pages[1][6]), "DATE: 12/22/26               ACCOUNT: 000100                        PAGE:    2");
    EXPECT_EQ(trim(pages[1][8]), "     JOHN Q SMITH");
    // The charges are counted over both pages: fewer than 45 would mean lines lost at the page
    // break, more that some were printed twice.
    int lines = 0;
    for (const auto& page : pages)
        for (const std::string& line : page) lines += line.find("ADULT CLEANING") != std::string::npos;
    EXPECT_EQ(lines, 45);
    // If the page ends in an empty line, the one before it is checked. The total due stands at the
    // end of the last page: 45 charges of 10.00 make 450.00.
    EXPECT_EQ(trim(pages[1].back().empty() ? pages[1][pages[1].size() - 2] : pages[1].back()),
              "                                                      PLEASE PAY         450.00");
}

// The state is a field of the second record, hence SYSTEM_LENGTH to skip the first; field
// positions count from 1 and string offsets from 0, hence the - 1.
std::string period_state(const TempDir& dir) {
    return test::read_bytes(dir / "STATIC.DAT").substr(SYSTEM_LENGTH + SYS_PERIOD_STATE.position - 1, 1);
}

TEST(Statements, ARunSetsThePeriodStatePAndKeepsEveryOtherByte) {
    TempDir dir;
    office(dir, {.period_state = 'C'});
    std::string before = test::read_bytes(dir / "STATIC.DAT");
    test::run_program(dir.path(), "KRV03012", "x");
    std::string after = test::read_bytes(dir / "STATIC.DAT");
    EXPECT_EQ(period_state(dir), "P");
    before[SYSTEM_LENGTH + SYS_PERIOD_STATE.position - 1] = 'P';
    EXPECT_EQ(after, before);
}

TEST(Statements, AfterAStatementRunThePeriodCloseDoesNotWarn) {
    TempDir dir;
    office(dir);
    test::run_program(dir.path(), "KRV03012", "x");
    test::Run close = test::run_program(dir.path(), "KRV03005", "x{ENTER}");
    EXPECT_EQ(close.find("W A R N I N G"), nullptr);
    EXPECT_EQ(period_state(dir), "C");
}

// A run killed at any moment leaves STATIC.DAT whole, with the old state or "P"; the next run
// prints every statement and records "P".
TEST(Statements, ARunKilledAtAnyMomentLeavesTheSystemDataWhole) {
    TempDir dir;
    office(dir);
    std::vector<std::string> bills;
    // The 3,000 accounts give the run enough work for kills at different delays to meet it at
    // different stages. Only five of their charts have a patient record, and the last check still
    // expects a statement for each account.
    for (int a = 1; a <= 3000; ++a) {
        std::string chart = encode_unsigned(a, 6);
        bills.push_back(account_header(chart, 1000, 1000));
        bills.push_back(account_trailer(chart, 1000));
    }
    load_bills(dir, bills);
    const std::string before = test::read_bytes(dir / "STATIC.DAT");
    std::string after = before;
    after[SYSTEM_LENGTH + SYS_PERIOD_STATE.position - 1] = 'P';
    // Nine kills, from at once to 120 ms after the fork in steps of 15 ms, each round starting
    // from the old STATIC.DAT.
    for (long delay_us = 0; delay_us <= 120000; delay_us += 15000) {
        test::write_bytes(dir / "STATIC.DAT", before);
        pid_t child = ::fork();
        if (child == 0) {
            // The child leaves by _exit right after the run: a normal return would carry on with
            // the tests in a second process and run the destructor of dir, which the parent still
            // uses.
            test::run_program(dir.path(), "KRV03012", "x");
            ::_exit(0);
        }
        timespec delay{0, delay_us * 1000};
        ::nanosleep(&delay, nullptr);
        ::kill(child, SIGKILL);
        // Waiting here makes sure the child is gone before STATIC.DAT is read and before the next
        // round rewrites it. A child that had already finished stays a zombie until then, so the
        // kill hits no other process.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string now = test::read_bytes(dir / "STATIC.DAT");
        EXPECT_TRUE(now == before || now == after) << delay_us;
    }
    // The killed runs may have left statements on LPT1; with the file gone, the count of 3000 is
    // the last run's alone.
    test::remove_file(dir / "LPT1");
    test::write_bytes(dir / "STATIC.DAT", before);
    test::run_program(dir.path(), "KRV03012", "x");
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), after);
    EXPECT_EQ(statements_of(lpt1(dir)).size(), 3000u);
}

TEST(Statements, UnpostedTransactionsMustBePostedFirst) {
    TempDir dir;
    office(dir);
    write_transactions(dir, {tran("000100", "261222", '1', "000100", "01110", 5000)});
    test::Run run = test::run_program(dir.path(), "KRV03012", "x");
    EXPECT_NE(run.find("TRANSACTIONS MUST BE POSTED BEFORE STATEMENTS ARE"), nullptr);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_FALSE(test::file_exists(dir / "LPT1"));
    EXPECT_EQ(period_state(dir), " ");
}

TEST(Statements, ADamagedAccountPrintsNothingAndLeavesThePeriodState) {
    TempDir dir;
    office(dir);
    std::string bad = bill_line("000200", "261211", '2', "01", "000200", "00777", 2500);
    // Positions count from 1, so this offset is the amount's second character. The account in
    // front, 000100, is whole, so a run that printed accounts while still reading would fail the
    // check that no statement is on LPT1.
    bad[BILL_AMOUNT.position] = 'X';
    load_bills(dir, {account_header("000100", 100, 100), account_trailer("000100", 100), account_header("000200", 0),
                     bad, account_trailer("000200")});
    test::Run run = test::run_program(dir.path(), "KRV03012", "xx");
    EXPECT_NE(run.find("DAMAGED RECORD IN ARBILL.DAT"), nullptr);
    EXPECT_EQ(run.return_code, FATAL_END);
    EXPECT_EQ(test::read_bytes(dir / "LPT1").find("STATEMENT"), std::string::npos);
    EXPECT_EQ(period_state(dir), " ");
}

TEST(Statements, AStaticFileThatCannotBeReadIsReportedAndNotWritten) {
    TempDir dir;
    office(dir);
    test::remove_file(dir / "STATIC.DAT");
    test::Run run = test::run_program(dir.path(), "KRV03012", "xx");
    EXPECT_NE(run.find("STATIC.DAT"), nullptr);
    EXPECT_EQ(run.return_code, FATAL_END);
    EXPECT_FALSE(test::file_exists(dir / "STATIC.DAT"));
    EXPECT_FALSE(test::file_exists(dir / "LPT1"));
}

TEST(Statements, APrinterNotReadyCanBeLeftWithoutAnyChange) {
    TempDir dir;
    office(dir);
    test::write_bytes(dir / "LPT1", "");
    // LPT1 must exist to be made read-only, and it is this that makes writing to it fail. The user
    // running the test must be one to whom file permissions apply; root could write all the same.
    std::filesystem::permissions(dir / "LPT1", std::filesystem::perms::owner_read);
    test::Run run = test::run_program(dir.path(), "KRV03012", "x{ESC}");
    EXPECT_NE(run.find("PRINTER  ERROR"), nullptr);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(period_state(dir), " ");
}

TEST(StatementPrograms, EachShowsItsTitleAndEscLeavesForTheMenuPrintingNothing) {
    struct Case {
        const char* program;
        const char* title;
    } cases[] = {
        {"KRV03012", " PRINT STATEMENTS "},        {"KRV03010", " STATEMENT REPRINT "},
        {"KRV03016", " WALK-OUT STATEMENT "},      {"KRV03015", " PATIENT HISTORY "},
        {"KRV03013", " OPEN INSURANCE PAYMENTS "},
    };
    TempDir dir;
    office(dir);
    const std::string system = test::read_bytes(dir / "STATIC.DAT");
    for (const Case& c : cases) {
        test::Run run = test::run_program(dir.path(), c.program, "{ESC}");
        ASSERT_FALSE(run.snapshots.empty()) << c.program;
        EXPECT_EQ(run.snapshots[0].program, c.program);
        EXPECT_NE(test::Run::line(run.snapshots[0], 2).find(c.title), std::string::npos) << c.program;
        EXPECT_EQ(run.last_program, "KRV03000") << c.program;
    }
    EXPECT_FALSE(test::file_exists(dir / "LPT1"));
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system);
}

// ---- the reprint ----

TEST(StatementReprint, OneAccountAgainAsTheRunPrintedItWithoutTouchingThePeriodState) {
    // In the keys, "1" chooses one account, 101 is the chart, and the second "1" chooses again so
    // that Esc is tried at the chart as well as at the selection. Chart 000101 leads to the
    // account it is billed to, 000100.
    TempDir dir;
    office(dir);
    // asked by the chart of the family member billed to the account
    test::Run run = test::run_program(dir.path(), "KRV03010", "1101{ENTER}1{ESC}{ESC}");
    EXPECT_EQ(run.last_program, "KRV03000");  // Esc at the chart goes back to the selection, there it leaves
    auto pages = statements_of(lpt1(dir));
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::string> expected = smith_statement();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(trim(pages[0][i]), expected[i]) << "line " << i + 1;
    EXPECT_EQ(period_state(dir), " ");
}

TEST(StatementReprint, AllAccountsPrintWhatTheRunPrints) {
    TempDir dir;
    office(dir, {.counts = 'X'});
    test::run_program(dir.path(), "KRV03012", "x");
    std::string run_printout = lpt1(dir);
    test::remove_file(dir / "LPT1");
    // The statement run has set the state to "P", so it is put back to "C" to show that the
    // reprint leaves it as found. The other answers must stay those of the first run for the
    // printouts to match byte for byte.
    write_system(dir, {.counts = 'X', .period_state = 'C'});
    test::run_program(dir.path(), "KRV03010", "2{ESC}");
    EXPECT_EQ(lpt1(dir), run_printout);
    EXPECT_EQ(period_state(dir), "C");
}

TEST(StatementReprint, RefusedChartsGetTheirMessage) {
    struct Case {
        const char* keys;
        const char* message;
    } cases[] = {
        {"1999999{ENTER}", "INVALID CHART NUMBER"},
        {"1555{ENTER}", " DOES NOT EXIST"},
        {"1400{ENTER}", ""},  // the account exists: printed
    };
    TempDir dir;
    office(dir);
    for (const Case& c : cases) {
        test::Run run = test::run_program(dir.path(), "KRV03010", c.keys);
        if (*c.message) {
            EXPECT_NE(run.find(c.message), nullptr) << c.keys;
        }
    }
    // a patient whose account the bill file does not hold
    load_people(dir, {{"000100", "SMITH", "JOHN"}, {"000777", "NEW", "NORA"}});
    test::Run run = test::run_program(dir.path(), "KRV03010", "1777{ENTER}");
    EXPECT_NE(run.find("NO STATEMENT FOR ACCOUNT 000777"), nullptr);
    // letters are refused by the chart field
    run = test::run_program(dir.path(), "KRV03010", "1ab");
    // One bell for each refused letter, "a" and "b", with the six places of the chart field still
    // blank.
    EXPECT_EQ(run.bells, 2);
    EXPECT_EQ(test::text_at(run.final_screen, 15, 45, 6), "      ");
    auto pages = statements_of(lpt1(dir));
    // These runs share one LPT1, so a single page shows that the refused charts printed nothing.
    // That page is for 000400, which the statement run leaves out: asked for by chart, a zero
    // account is printed.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(account_of(pages[0]), "000400");
}

// ---- the walk-out statement ----

TEST(WalkOutStatement, TheUnpostedTransactionsAreOnItWithTheBalanceTheyComeTo) {
    TempDir dir;
    office(dir);
    // The transaction for 000100 between the two for 000300 must not turn up on the statement. For
    // 000300, 40.00 before, less 40.00 posted, plus 50.00 and less 20.00 not yet posted, is 30.00,
    // all of it current.
    write_transactions(dir, {tran("000300", "261222", '1', "000300", "01110", 5000),
                             tran("000100", "261222", '1', "000101", "01110", 5000),
                             tran("000300", "261222", '2', "000300", "00043", 2000)});
    test::Run run = test::run_program(dir.path(), "KRV03016", "300{ENTER}{ESC}");
    EXPECT_EQ(run.last_program, "KRV03000");
    std::vector<std::string> lines = lines_of(lpt1(dir));
    std::vector<std::string> body;
    // The first sixteen lines are the heading, down to the blank one under the column titles, as
    // in smith_statement(). The closing form feed stays as a line of its own because trim removes
    // only blanks.
    for (std::size_t i = 16; i < lines.size(); ++i) body.push_back(trim(lines[i]));
    EXPECT_EQ(body, (std::vector<std::string>{
                        "                         PREVIOUS BALANCE                                 40.00",
                        "12/12/26   OTTO          PAYMENT - THANK YOU                              40.00-",
                        "12/22/26 * OTTO          ADULT CLEANING                                   50.00",
                        "12/22/26 * OTTO          PAYMENT - THANK YOU                              20.00-",
                        "           * NOT YET POSTED",
                        "",
                        RULE,
                        "             CURRENT        OVER 30        OVER 60        OVER 90   BALANCE DUE",
                        "               30.00            .00            .00            .00         30.00",
                        "",
                        "                                                      PLEASE PAY          30.00",
                        "\f",
                    }));
}

TEST(WalkOutStatement, ANewAccountWithOnlyTodaysChargesGetsOneAndAChartWithNothingAMessage) {
    TempDir dir;
    office(dir);
    load_people(dir, {{"000100", "SMITH", "JOHN"}, {"000777", "NEW", "NORA"}, {"000888", "IDLE", "IAN"}});
    write_transactions(dir, {tran("000777", "261222", '1', "000777", "02140", 7500)});
    // Neither 000777 nor 000888 has an account in the bill file. An unposted charge is enough for
    // a statement; without one the message comes and the chart is asked for again, so 777 can
    // follow 888 in the same run.
    test::Run run = test::run_program(dir.path(), "KRV03016", "888{ENTER}777{ENTER}{ESC}");
    EXPECT_NE(run.find("NO TRANSACTIONS FOR ACCOUNT 000888"), nullptr);
    std::string printout = lpt1(dir);
    EXPECT_NE(printout.find("12/22/26 * NORA          AMALGAM, ONE SURFACE                             75.00"),
              std::string::npos);
    EXPECT_NE(printout.find("PLEASE PAY          75.00"), std::string::npos);
}

TEST(WalkOutStatement, ADamagedTransactionIsReported) {
    TempDir dir;
    office(dir);
    std::string bad = tran("000100", "261222", '1', "000100", "01110", 5000);
    bad[TRAN_AMOUNT.position] = 'Z';
    write_transactions(dir, {bad});
    test::Run run = test::run_program(dir.path(), "KRV03016", "100{ENTER}x");
    EXPECT_NE(run.find("DAMAGED RECORD IN ARTRANS.DAT"), nullptr);
    EXPECT_EQ(run.return_code, FATAL_END);
    // The damaged transaction must be met before the printer file is created, so that no half
    // statement is left behind.
    EXPECT_FALSE(test::file_exists(dir / "LPT1"));
}

}  // namespace
}  // namespace krv
