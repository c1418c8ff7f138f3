// Open insurance payments: paid, part-paid and unpaid insurance charges, the carrier, the
// oldest unpaid charge and its days, oldest first; the printout; a damaged bill file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/failure.h"
#include "tests/ar/statement_fixture.h"

namespace krv {
namespace {

using namespace test;
using namespace test::statement_fixture;
using test::TempDir;

// Checks the open insurance report of KRV03013 on the screen and on paper against the same
// expected rows. The fixture holds four accounts, one for each case the report must tell apart,
// and the expected rows follow from its charges and payments. The second test starts from the same
// office but loads a bill file with one unreadable amount, and expects the run to end with an
// error.
void office(const TempDir& dir) {
    test::init_dir(dir.path());
    write_system(dir, {});
    load_people(dir, {{"000100", "SMITH", "JOHN", "000000", "001"},
                      {"000200", "BROWN", "ALMA", "000000", "001"},
                      {"000300", "GREEN", "OTTO"},
                      {"000400", "WHITE", "IDA", "000000", "001"}});
    std::string company = new_company_record();
    put(company, INS_NAME, "HARBORLINE DENTAL BENEFITS");
    // Record 1 is the file's header, so the carrier that the patients hold as 001 is in record 2.
    test::load(dir / "INSCO.DAT", {test::numbered(1, company_header_record(1)), test::numbered(2, company)});
    load_procedures(dir);
    // The trailers carry the whole account's balance, which is not the open insurance. Account
    // 000300 balances to nothing, as the patient paid 80.00, yet its insurance charge is still
    // open; 000200 owes 120.00 in all but only 30.00 of it is insurance.
    load_bills(
        dir, {
                 // paid in full
                 account_header("000100", 0),
                 bill_line("000100", "261201", '1', "01", "000100", "01110", 6000, 'Y'),
                 bill_line("000100", "261210", '2', "01", "000100", "77777", 6000, 'Y'),
                 account_trailer("000100"),
                 // part paid: the payment covers the first charge and part of the second
                 account_header("000200", 0),
                 bill_line("000200", "261201", '1', "01", "000200", "01110", 10000, 'Y'),
                 bill_line("000200", "261205", '1', "01", "000200", "02140", 5000, 'Y'),
                 bill_line("000200", "261206", '1', "01", "000200", "02140", 9000),  // the patient's own
                 bill_line("000200", "261215", '2', "01", "000200", "77778", 12000, 'Y'),
                 account_trailer("000200", 12000),
                 // unpaid, without a carrier
                 account_header("000300", 0),
                 bill_line("000300", "261203", '1', "01", "000300", "01110", 8000, 'Y'),
                 bill_line("000300", "261204", '2', "01", "000300", "00001", 8000),  // the patient pays: not insurance
                 account_trailer("000300"),
                 // only direct business
                 account_header("000400", 0),
                 bill_line("000400", "261202", '1', "01", "000400", "01110", 4000),
                 account_trailer("000400", 4000),
             });
}

const std::vector<std::string> ROWS{
    "000300  GREEN, OTTO          NO CARRIER             12/03/26    19        80.00",
    "000200  BROWN, ALMA          HARBORLINE DENTAL BENE 12/05/26    17        30.00",
};
const std::string TOTAL = "ACCOUNTS: 2                                         TOTAL OPEN:          110.00";

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST(OpenInsurancePayments, AccountsWithInsuranceChargesNotPaidOldestFirst) {
    TempDir dir;
    office(dir);
    test::Run run = test::run_program(dir.path(), "KRV03013", "{F4}{ESC}");
    EXPECT_EQ(run.last_program, "KRV03000");
    const auto* shown = run.find("PAGE 1 OF 1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(trim(test::Run::line(*shown, 4)),
              "ACCOUNT NAME                 CARRIER                 OLDEST   DAYS          OPEN");
    // Reads the whole list area, so a row for 000100 or 000400 would fail the comparison.
    std::vector<std::string> rows;
    for (int line = 7; line <= 20; ++line)
        if (std::string text = trim(test::Run::line(*shown, line)); !text.empty()) rows.push_back(text);
    EXPECT_EQ(rows, ROWS);
    EXPECT_EQ(trim(test::Run::line(*shown, 22)), TOTAL);

    std::vector<std::string> printed = lines_of(lpt1(dir));
    // Stops here on a short printout, before the fixed positions below are read.
    ASSERT_GE(printed.size(), 12u);
    EXPECT_EQ(printed[1], "                            OPEN INSURANCE PAYMENTS");
    EXPECT_EQ(std::vector<std::string>(printed.begin() + 7, printed.begin() + 9), ROWS);
    EXPECT_EQ(printed[10], TOTAL);
}

TEST(OpenInsurancePayments, ADamagedBillRecordIsReported) {
    TempDir dir;
    office(dir);
    std::string bad = bill_line("000300", "261203", '1', "01", "000300", "01110", 8000, 'Y');
    // A slash is not a digit, so the amount cannot be read as a number.
    bad[BILL_AMOUNT.position + 2] = '/';
    load_bills(dir, {account_header("000300", 0), bad, account_trailer("000300")});
    test::Run run = test::run_program(dir.path(), "KRV03013", "x");
    // The key is the account, the date, the type and the number run together: 000300, 261203, 1,
    // 01.
    EXPECT_NE(run.find("DAMAGED RECORD IN ARBILL.DAT  KEY 000300261203101"), nullptr);
    EXPECT_EQ(run.return_code, FATAL_END);
}

}  // namespace
}  // namespace krv
