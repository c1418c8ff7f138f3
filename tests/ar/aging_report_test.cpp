// The aging report: payments applied oldest first, credits, totals, the page break, and what an
// empty or damaged bill file prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/records.h"
#include "tests/ar/helpers.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using namespace test;
using namespace test::ar;
using test::TempDir;

// The balance brought forward is the sum of its aged parts.
std::string header(std::string_view chart, std::int64_t over_30, std::int64_t over_60, std::int64_t over_90) {
    // The old balance goes in as the sum of its parts: 2000, 3000 and 4000 cents make 9000.
    return account_header(chart, over_30 + over_60 + over_90, over_30, over_60, over_90);
}

// A directory whose bill file holds these records and the file trailer.
void make_bill_file(const TempDir& dir, std::vector<std::string> records) {
    // The list is taken by value, so the file trailer can be added without touching the caller's
    // cases. It goes in last, after the accounts; with an empty list it is the whole file.
    test::init_dir(dir.path());
    records.push_back(file_trailer_record());
    test::load(dir / "ARBILL.DAT", records);
}

std::string lpt1(const TempDir& dir) { return test::read_bytes(dir / "LPT1"); }

// HEADING is built from RULE during start-up, and both are set in the order they stand in here, so
// RULE has to stay above it.
const std::string RULE(80, '=');
// The top of page 1 for the run date 12/22/26. The date takes 14 columns and the gap 54, so PAGE
// starts in column 69; the page test below swaps the last ten characters of that line for page 2.
const std::string HEADING = std::string(36, ' ') + "KORVENDA\n" + std::string(23, ' ') +
                            "ACCOUNTS RECEIVABLE - AGING REPORT\n" + "DATE: 12/22/26" + std::string(54, ' ') +
                            "PAGE:    1\n" + RULE + "\n" +
                            "BILLING       CURRENT         OVER 30         OVER 60         OVER 90    ACCOUNT\n"
                            " CHART        CHARGES            DAYS            DAYS            DAYS    BALANCE\n" +
                            RULE + "\n\n";

// 1-6 chart, then five 13-character fields at 9, 24, 39, 54 and 68.
std::string line(std::string_view first, std::string_view charges, std::string_view over_30, std::string_view over_60,
                 std::string_view over_90, std::string_view balance) {
    // The gaps are two columns except the last, which is one: five fields of 13 then end at column
    // 80. Blanks at the end are cut because the report has none there: a positive balance leaves
    // its sign position blank, while 15.00- keeps its minus.
    std::string l = std::string(first) + "  " + std::string(charges) + "  " + std::string(over_30) + "  " +
                    std::string(over_60) + "  " + std::string(over_90) + " " + std::string(balance);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l;
}

// An edited zero has no digit before the point, and its last position is the one a minus sign
// would take.
constexpr std::string_view ZERO = "         .00 ";

// For 000123 the 60.00 clears 40.00 over 90 and takes 20.00 of the 30.00 over 60, leaving 10.00.
// For 004711 the 50.00 clears 5.00 and 10.00, and the remaining 35.00 goes against charges of
// 20.00, giving 15.00-. That credit lowers the totals too: charges are 50.00 less 15.00, or 35.00.
TEST(AgingReport, PaymentsGoToTheOldestPartsFirstAndBeyondThemLowerTheCharges) {
    TempDir dir;
    make_bill_file(dir, {
                            // over 90 40.00, over 60 30.00, over 30 20.00; charges 50.00; one payment of 60.00
                            header("000123", 2000, 3000, 4000),
                            bill_transaction("000123", '1', "01", 5000),
                            bill_transaction("000123", '2', "01", 6000),
                            account_trailer("000123"),
                            // over 90 5.00, over 30 10.00; charges 12.50 + adjustment 7.50; payment 50.00
                            header("004711", 1000, 0, 500),
                            bill_transaction("004711", '1', "01", 1250),
                            bill_transaction("004711", '2', "01", 5000),
                            bill_transaction("004711", '3', "01", 750),
                            account_trailer("004711"),
                            // no transactions since the close
                            header("020000", 0, 12345, 0),
                            account_trailer("020000"),
                        });
    test::Run run = test::run_program(dir.path(), "KRV03002", "x");
    EXPECT_EQ(run.last_program, "KRV03000");

    EXPECT_EQ(lpt1(dir),
              HEADING + line("000123", "       50.00 ", "       20.00 ", "       10.00 ", ZERO, "       80.00 ") +
                  "\n" + line("004711", "       15.00-", ZERO, ZERO, ZERO, "       15.00-") + "\n" +
                  line("020000", ZERO, ZERO, "      123.45 ", ZERO, "      123.45 ") + "\n\n" +
                  line(" TOTAL", "       35.00 ", "       20.00 ", "      133.45 ", ZERO, "      188.45 ") + "\n\f");
}

// 60,000.00 over 90 plus 50,000.00 of charges gives 110,000.00, which still fits the 13 columns
// with the sign position left free.
TEST(AgingReport, AnAccountOfAHundredThousandOrMoreIsPrintedWhole) {
    TempDir dir;
    make_bill_file(dir, {
                            header("000123", 0, 0, 6000000),
                            bill_transaction("000123", '1', "01", 5000000),
                            account_trailer("000123"),
                        });
    test::run_program(dir.path(), "KRV03002", "x");
    EXPECT_EQ(lpt1(dir), HEADING + line("000123", "   50,000.00 ", ZERO, ZERO, "   60,000.00 ", "  110,000.00 ") +
                             "\n\n" + line(" TOTAL", "   50,000.00 ", ZERO, ZERO, "   60,000.00 ", "  110,000.00 ") +
                             "\n\f");
}

TEST(AgingReport, AnEmptyBillFilePrintsOnlyTheTotalLine) {
    TempDir dir;
    make_bill_file(dir, {});
    test::run_program(dir.path(), "KRV03002", "{TAB}");  // any key, also one that is no character
    // Without an account no heading comes out: the page is a newline, the total and a form feed.
    EXPECT_EQ(lpt1(dir), "\n" + line(" TOTAL", ZERO, ZERO, ZERO, ZERO, ZERO) + "\n\f");
}

TEST(AgingReport, TheFortySixthAccountStartsPageTwo) {
    TempDir dir;
    std::vector<std::string> records;
    for (int i = 1; i <= 46; ++i) {
        std::string chart = encode_unsigned(i, 6);
        records.push_back(header(chart, 100, 0, 0));
        records.push_back(account_trailer(chart));
    }
    make_bill_file(dir, records);
    test::run_program(dir.path(), "KRV03002", "x");

    auto account = [&](int i) {
        return line(encode_unsigned(i, 6), ZERO, "        1.00 ", ZERO, ZERO, "        1.00 ");
    };
    std::string expected = HEADING;
    for (int i = 1; i <= 45; ++i) expected += account(i) + "\n";
    std::string page_two = HEADING;
    page_two.replace(page_two.find("PAGE:    1"), 10, "PAGE:    2");
    // The form feed stands in place of the newline that would follow the 45th account; it is not
    // added to it.
    expected.pop_back();
    expected += "\f" + page_two + account(46) + "\n\n" +
                line(" TOTAL", ZERO, "       46.00 ", ZERO, ZERO, "       46.00 ") + "\n\f";
    EXPECT_EQ(lpt1(dir), expected);
}

TEST(AgingReport, EscOnTheStartScreenLeavesWithoutPrinting) {
    TempDir dir;
    make_bill_file(dir, {header("000123", 100, 0, 0), account_trailer("000123")});
    test::Run run = test::run_program(dir.path(), "KRV03002", "{ESC}");
    ASSERT_FALSE(run.snapshots.empty());
    const auto& start = run.snapshots.front();
    EXPECT_EQ(test::Run::line(start, 1).substr(26, 10), " KORVENDA ");
    EXPECT_EQ(test::Run::line(start, 6).substr(27, 25), "PRESS ANY KEY TO CONTINUE");
    EXPECT_EQ(start.line, 8);
    EXPECT_EQ(start.column, 40);
    EXPECT_EQ(run.last_program, "KRV03000");
    // The printer file is not even created, so it has to stay unopened until a key starts the
    // report.
    EXPECT_FALSE(std::filesystem::exists(dir / "LPT1"));
}

TEST(AgingReport, APrinterNotReadyShowsTheBoxOverThePrintingScreen) {
    TempDir dir;
    make_bill_file(dir, {});
    // The printer file has to exist before its permissions can be taken away; with none left, an
    // ordinary user's program cannot open it. The x starts the report and ESC leaves the error
    // box.
    test::write_bytes(dir / "LPT1", "");
    std::filesystem::permissions(dir / "LPT1", std::filesystem::perms::none);
    test::Run run = test::run_program(dir.path(), "KRV03002", "x{ESC}");
    const auto* box = run.find("PRINTER  ERROR");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(test::Run::line(*box, 2).substr(33, 15), " AGING REPORT  ");
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(lpt1(dir), "");
}

// A record that cannot be taken as it stands is reported, and no line is printed: the report
// would otherwise show figures of one account under another or leave an account out.
TEST(AgingReport, ADamagedBillFileIsReportedAndNothingIsPrinted) {
    // The key is what the message must name: chart, date, type and sequence, so 000123 261210 1 01
    // for the first case. An account without its trailer is named by its header's key, and one
    // without a header by its first record.
    struct Case {
        const char* what;
        std::vector<std::string> bills;
        const char* key;
    };
    std::string damaged = bill_transaction("000123", '1', "01", 5000);
    // The field keeps its width, so nothing but the letter among the digits gives the damage away.
    put(damaged, BILL_AMOUNT, "00005X00");
    const Case cases[] = {
        {"damaged amount", {header("000123", 100, 0, 0), damaged, account_trailer("000123")}, "000123261210101"},
        {"record of an unknown type",
         {header("000123", 100, 0, 0), bill_transaction("000123", '7', "01", 5000), account_trailer("000123")},
         "000123261210701"},
        {"account without trailer",
         {header("000123", 100, 0, 0), header("000200", 100, 0, 0), account_trailer("000200")},
         "000123000000000"},
        {"last account without trailer", {header("000123", 100, 0, 0)}, "000123000000000"},
        {"account without header",
         {header("000123", 100, 0, 0), account_trailer("000123"), bill_transaction("000200", '1', "01", 5000),
          account_trailer("000200")},
         "000200261210101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_bill_file(dir, c.bills);
        test::Run run = test::run_program(dir.path(), "KRV03002", "x");
        EXPECT_NE(run.find("DAMAGED RECORD IN ARBILL.DAT  KEY " + std::string(c.key)), nullptr);
        EXPECT_EQ(lpt1(dir), "");
        // The run ends without going back to the menu, unlike the printer error above.
        EXPECT_NE(run.last_program, "KRV03000");
    }
}

}  // namespace
}  // namespace krv
