// The posting run: the report on LPT1, the bill file, the patient dates and the transaction
// file after a run, and every way a run ends early.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/ar/posting_fixture.h"

// The expected records stand as their fields side by side, one literal a field: laid out by hand.
// clang-format off
namespace krv {
namespace {

using namespace test;
using namespace test::posting_fixture;
using test::dump;
using test::read_bytes;
using test::TempDir;

const std::string RULE(80, '=');
// The whole heading of page 1. Report dates are month, day, year, so 122226 is December 22, 2026,
// while the data files hold YYMMDD. The comparisons hold only for a run on that posting date.
const std::string HEADING =
    std::string(23, ' ') + "ACCOUNTS RECEIVABLE POSTING REPORT\n"
    "POSTING DATE: 122226" + std::string(49, ' ') + "PAGE:   1\n" + RULE + "\n" +
    "BILLED TO   PATIENT    TRAN    CK/PROC.   PROCEDURE       BILLED      BILLED TO\n"
    "CHART        CHART     TYPE     NUMBER      DATE          AMOUNT      INS. CO.\n" + RULE + "\n";
const std::string LABELS(37, ' ');

// Builds the closing block of the report. The totals come in already edited, right-aligned to 10
// characters with a trailing minus after them where needed, so that a wrong blank in the report
// fails the comparison as a wrong digit does.
std::string totals(std::string_view charges, std::string_view payments, std::string_view ins_charges,
                   std::string_view ins_payments, std::string_view adjustments) {
    auto line = [](std::string_view label, std::string_view total) {
        std::string l = LABELS + std::string(label);
        // Padding to 64 makes every total start in column 65, whatever the length of its label.
        l.resize(64, ' ');
        return "\n" + l + std::string(total);
    };
    return "\n\n" + LABELS + "POSTING TOTALS" + line("DIRECT PATIENT CHARGES", charges) +
           line("DIRECT PATIENT PAYMENTS", payments) + line("INSURANCE COMPANY CHARGES", ins_charges) +
           line("INSURANCE COMPANY PAYMENT", ins_payments) + line("NET ADJUSTMENT AMOUNT", adjustments) + "\n\f";
}

// Takes the record number counted from 1, where 1 is the header, so the first patient is 2. Gives
// the last charge and last payment dates as charge/payment; a record that does not exist throws
// from at().
std::string patient_dates(const TempDir& dir, int record) {
    std::string line = dump(dir / "PATIENT.DAT").at(static_cast<std::size_t>(record - 1));
    // Drops the five-digit record number and the blank in front of the record, so that the field
    // positions fit.
    std::string r = line.substr(6);
    return std::string(get(r, PAT_LAST_CHARGE_DATE)) + "/" + std::string(get(r, PAT_LAST_PAYMENT_DATE));
}

TEST(PostingRun, EmptyTransactionFilePrintsHeadingAndZeroTotals) {
    TempDir dir;
    test::init_dir(dir.path());
    // The totals on file are not zero, so the test shows both that the report counts this run
    // alone and that the file trailer is left as it was.
    test::load(dir / "ARBILL.DAT", {file_trailer(4500, 100, 0, 0, -2)});
    test::Run run = run_posting(dir);

    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(read_bytes(dir / "LPT1"),
              HEADING + totals("       .00", "       .00", "       .00", "       .00", "       .00"));
    EXPECT_EQ(dump(dir / "ARBILL.DAT"), std::vector<std::string>{file_trailer(4500, 100, 0, 0, -2)});
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder());
}

// Follows one batch through every output: report, bill file, patient dates and transaction file.
// The direct charges are 45.00 + 80.00 + 80.00 = 205.00; the 120.00 charge and the 30.00 payment
// flagged Y go to the insurance totals instead. The 12.50- of chart 000000 is printed but left out
// of the adjustments, which stay at 5.00-.
TEST(PostingRun, TwoAccountsPostedPrintedAndBalanced) {
    TempDir dir;
    make_two_accounts(dir);
    test::Run run = run_posting(dir);

    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(read_bytes(dir / "LPT1"),
              HEADING +
                  "\n     0           0      ADJ       0000     120726           12.50-"
                  "\n   123         124      CHG       0120     120326           45.00"
                  "\n   123         124      CHG       2750     120826          120.00          YES"
                  "\n   123         123      PMT       0415     121026           25.00-"
                  "\n   123         123      ADJ       0000     121526            5.00-"
                  "\n   456         456      CHG       1110     120526           80.00"
                  "\n   456         456      CHG       1110     120526           80.00"
                  "\n   456         456      PMT       0000     121526           30.00-         YES" +
                  totals("    205.00", "     25.00", "    120.00", "     30.00", "      5.00-"));

    const std::string blank25(25, ' ');
    // Compared whole, since the order matters as much as the contents. An account header ends its
    // key in nine zeros and a trailer in nine nines, so the transactions of an account sort
    // between them. The new charge of 261203 takes sequence 02 because 01 is on file. In the last
    // record the direct charges grow from 45.00 to 250.00, that is by the 205.00 of the report.
    EXPECT_EQ(dump(dir / "ARBILL.DAT"),
              (std::vector<std::string>{
                  // chart 000000: stored with an account of its own, counted in no balance or total
                  "000000000000000" + amounts({0, 0, 0, 0}) + std::string(13, ' '),
                  "000000261207301" "000000" "00000" "0000125p" "0" + blank25,
                  "000000999999999" + amounts({0, 0, 0, 0, 0}) + "     ",
                  account_header("000123", 5000, 5000),
                  bill_tran("000123261203101", "000123", "00120", "00004500", '0'),
                  "000123261203102" "000124" "00120" "00004500" "0" + blank25,
                  "000123261208101" "000124" "02750" "00012000" "Y" + blank25,
                  "000123261210201" "000123" "00415" "00002500" "0" + blank25,
                  "000123261215301" "000123" "00000" "0000050p" "0" + blank25,
                  // 95.00 + 45.00 + 120.00 - 25.00 - 5.00; the minimum due is left as it was
                  "000123999999999" "00023000" "00001000" + std::string(24, '0') + "     ",
                  "000456000000000" + amounts({0, 0, 0, 0}) + std::string(13, ' '),
                  "000456261205101" "000456" "01110" "00008000" "0" + blank25,
                  "000456261205102" "000456" "01110" "00008000" "0" + blank25,
                  "000456261215201" "000456" "00000" "00003000" "Y" + blank25,
                  "000456999999999" "00013000" + std::string(32, '0') + "     ",
                  "999999999999999" "00025000" "00002500" "00012000" "00003000" "0000050p" "     ",
              }));

    // Only the account holders' dates, and only when the posted date is later.
    EXPECT_EQ(patient_dates(dir, 2), "261208/261210");  // 000123: the 261203 charge is older than 261204
    // The charges of 261203 and 261208 were for this patient, yet 261208 was stored as the last
    // charge of 000123, the account that pays.
    EXPECT_EQ(patient_dates(dir, 3), "261001/000000");  // 000124 is billed to 000123
    // Both dates were 000000, so any posted date is later. The payment flagged Y counts for the
    // date like a direct one.
    EXPECT_EQ(patient_dates(dir, 4), "261205/261215");  // 000456
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder());
}

// The menu is replaced by a function that draws nothing, so the final screen is still the one the
// posting program left.
TEST(PostingRun, ShowsThePostingScreenWhileItWorks) {
    TempDir dir;
    make_two_accounts(dir);
    test::Run run = run_posting(dir);
    std::vector<std::string> lines;
    std::istringstream screen(run.final_screen);
    for (std::string l; std::getline(screen, l);) lines.push_back(l);
    // Ends the test here if lines are missing, because the checks below index into them.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0].substr(26, 10), " KORVENDA ");
    EXPECT_EQ(lines[1].substr(31, 17), " PATIENT BILLING ");
    EXPECT_EQ(lines[5].substr(33, 13), "P O S T I N G");
    EXPECT_EQ(lines[8].substr(33, 14), "DO NOT DISTURB");
}

TEST(PostingRun, PageBreakAfterFortyFourLinesAndSequencesUpToTheHundredth) {
    TempDir dir;
    test::init_dir(dir.path());
    // One record more than a page holds, all with the same account, date and type, so the same
    // batch tests the page break and the sequences.
    write_transactions(dir, std::vector<std::string>(45, tran("000777", "261201", '1', "000777", "00110", 100, '0')));
    run_posting(dir);

    std::string lpt1 = read_bytes(dir / "LPT1");
    // The first form feed ends page 1; what follows it must open with the heading of page 2.
    auto page_two = lpt1.find('\f');
    ASSERT_NE(page_two, std::string::npos);
    // A detail line starts with its line feed instead of ending in one, so the text searched for
    // begins with it too.
    const std::string detail = "\n   777         777      CHG       0110     120126            1.00";
    auto count = [&](std::string_view text) {
        int n = 0;
        for (auto at = text.find(detail); at != std::string::npos; at = text.find(detail, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(std::string_view(lpt1).substr(0, page_two)), 44);
    std::string second = lpt1.substr(page_two + 1);
    EXPECT_TRUE(second.starts_with(std::string(23, ' ') + "ACCOUNTS RECEIVABLE POSTING REPORT\nPOSTING DATE: 122226" +
                                   std::string(49, ' ') + "PAGE:   2\n"));
    EXPECT_EQ(count(second), 1);
    auto bill = dump(dir / "ARBILL.DAT");
    // One account header, 45 charges, the account trailer and the file trailer.
    ASSERT_EQ(bill.size(), 48u);
    EXPECT_EQ(bill[45].substr(0, 15), "000777261201145");
    // 45 charges of 1.00 give a balance of 45.00.
    EXPECT_EQ(bill[46].substr(0, 23), "000777999999999" "00004500");
}

// Sequences count per account, date and type, after the records the bill file already holds.
TEST(PostingRun, SequencesCountPerAccountDateAndType) {
    TempDir dir;
    test::init_dir(dir.path());
    // Sequences 01 and 03 are taken and 02 is free, so the new charges meet a gap as well as the
    // end of the numbers in use.
    test::load(dir / "ARBILL.DAT", {account_header("000777", 0, 0),
                                    bill_tran("000777261201101", "000777", "00110", "00000100", '0'),
                                    bill_tran("000777261201103", "000777", "00110", "00000100", '0'),
                                    account_trailer("000777", 200, 0), file_trailer(200, 0, 0, 0, 0)});
    const auto charge = tran("000777", "261201", '1', "000777", "00110", 100, '0');
    const auto payment = tran("000777", "261201", '2', "000777", "00000", 100, '0');
    // Charges and payments alternate, so a counter shared between the types, or restarted at each
    // change of type in the file, would give other keys.
    write_transactions(dir, {charge, payment, charge, payment, charge, tran("000778", "261201", '1', "000778", "00110", 100, '0')});
    run_posting(dir);
    std::vector<std::string> keys;
    for (const auto& r : dump(dir / "ARBILL.DAT")) keys.push_back(r.substr(0, 15));
    // Three new charges join the two on file and fill 01 to 05 without a gap. The payments count
    // from 01 on their own, and so does account 000778, which also gets a new header and trailer.
    EXPECT_EQ(keys, (std::vector<std::string>{"000777000000000", "000777261201101", "000777261201102",
                                               "000777261201103", "000777261201104", "000777261201105",
                                               "000777261201201", "000777261201202", "000777999999999",
                                               "000778000000000", "000778261201101", "000778999999999",
                                               "999999999999999"}));
}

// The transactions that find all hundred sequences of their account, date and type taken wait in
// the transaction file, listed as not posted; everything else is posted. After the period close
// has dropped the transaction records they are posted.
TEST(PostingRun, TransactionsFindingNoFreeSequenceAreKeptForARunAfterTheClose) {
    TempDir dir;
    test::init_dir(dir.path());
    const auto charge = tran("000777", "261201", '1', "000777", "00110", 100, '0');
    const auto other = tran("000778", "261202", '2', "000778", "00000", 300, '0');
    std::vector<std::string> transactions(102, charge);
    // The payment of 000778 stands in the middle of the file but sorts after all charges of
    // 000777. It is reached only when the sequences have run out, and so shows that the run goes
    // on past the records it cannot post.
    transactions.insert(transactions.begin() + 50, other);
    write_transactions(dir, transactions);
    test::Run run = run_posting(dir);

    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.last_program, "KRV03000");
    // The two charges left over stay behind the placeholder, byte for byte, ready for the next
    // run.
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder() + charge + charge);
    auto bill = dump(dir / "ARBILL.DAT");
    // Account 000777 takes 102 records (header, 100 charges, trailer), account 000778 three, and
    // the file trailer is the last.
    ASSERT_EQ(bill.size(), 106u);
    EXPECT_EQ(bill[1].substr(0, 15), "000777261201100");  // "00" follows "99"
    EXPECT_EQ(bill[101].substr(0, 23), "000777999999999" "00010000");  // 100 charges of 1.00
    EXPECT_EQ(bill[103].substr(0, 15), "000778261202201");
    EXPECT_EQ(bill[105].substr(0, 39), "999999999999999" "00010000" "00000300" "00000000");
    const std::string lpt1 = read_bytes(dir / "LPT1");
    // Searched for twice below, because each of the two charges left over must carry its own
    // message.
    const std::string not_posted = "\n   777         777      CHG       0110     120126            1.00\n" +
                                   std::string(12, ' ') + "NOT POSTED - 100 OF THIS ACCOUNT, DATE AND TYPE ARE ON FILE\n";
    auto first = lpt1.find(not_posted);
    ASSERT_NE(first, std::string::npos) << lpt1;
    EXPECT_NE(lpt1.find(not_posted, first + 1), std::string::npos);
    // Only what was posted is counted: 100.00 and not 102.00.
    EXPECT_NE(lpt1.find("DIRECT PATIENT CHARGES         100.00\n"), std::string::npos);
    EXPECT_TRUE(lpt1.ends_with(
        "\n\n      2 NOT POSTED, KEPT IN ARTRANS.DAT FOR A RUN AFTER THE NEXT CLOSE\n\f")) << lpt1;

    // The close has to leave the two waiting charges in ARTRANS.DAT, or the run after it would
    // have nothing to post. This call uses the default programs, not the registry of run_posting.
    test::Run close = test::run_program(dir.path(), "KRV03005", "x{ENTER}");
    ASSERT_EQ(close.last_program, "KRV03000") << close.final_screen;
    run = run_posting(dir);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder());
    bill = dump(dir / "ARBILL.DAT");
    // The transaction records of the first run are gone, but both accounts keep their header and
    // trailer: 4 records, the two new charges and the file trailer.
    ASSERT_EQ(bill.size(), 7u);
    // With the old records dropped the sequences start at 01 again.
    EXPECT_EQ(bill[1].substr(0, 15), "000777261201101");
    EXPECT_EQ(bill[2].substr(0, 15), "000777261201102");
    // The balance carried over the close, 100.00, plus the two late charges.
    EXPECT_EQ(bill[3].substr(0, 23), "000777999999999" "00010200");
}

// The net change of an account keeps every digit; the run totals keep their 6 integer digits.
TEST(PostingRun, NetChangeKeepsEveryDigitRunTotalsLoseTheirDigitsAboveSix) {
    TempDir dir;
    test::init_dir(dir.path());
    // The first two add up to 110,000.00 for one account. With the 990,000.00 of the other the run
    // comes to 1,100,000.00, one digit more than a total holds, so the leading 1 is lost and
    // 100,000.00 remains.
    write_transactions(dir, {tran("000888", "261201", '1', "000888", "09999", 6000000, '0'),
                             tran("000888", "261202", '1', "000888", "09999", 5000000, '0'),
                             tran("000889", "261202", '1', "000889", "09999", 99000000, '0')});
    run_posting(dir);
    auto bill = dump(dir / "ARBILL.DAT");
    ASSERT_EQ(bill.size(), 8u);
    EXPECT_EQ(bill[3].substr(0, 23), "000888999999999" "11000000");  // 110,000.00
    EXPECT_EQ(bill[6].substr(0, 23), "000889999999999" "99000000");
    EXPECT_EQ(bill[7].substr(0, 23), "999999999999999" "10000000");  // 1,100,000.00 kept as 100,000.00
    EXPECT_NE(read_bytes(dir / "LPT1").find("DIRECT PATIENT CHARGES     100,000.00\n"), std::string::npos);
}

TEST(PostingRun, BillingHistoryKeptLeavesTheTransactionsForKrv03014) {
    TempDir dir;
    make_two_accounts(dir);
    set_billing_history(dir, 'Y');
    std::string transactions = read_bytes(dir / "ARTRANS.DAT");
    // With the history replaced by a function that does nothing, the run stops at the hand-over,
    // and what the posting left in ARTRANS.DAT can be seen.
    test::Run run = run_posting(dir, "KRV03009", "", /*real_history=*/false);
    EXPECT_EQ(run.last_program, "KRV03014");
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transactions);
    // The same 16 records as after a full run: the posting is complete before the history program
    // is started.
    EXPECT_EQ(dump(dir / "ARBILL.DAT").size(), 16u);
}

TEST(PostingRun, MissingFileTrailerEndsTheRunBeforeAnythingIsPosted) {
    TempDir dir;
    make_two_accounts(dir);
    // Account 000123 is complete; only the closing record with key 999999999999999 is left out.
    test::load(dir / "ARBILL.DAT", {account_header("000123", 5000, 5000), account_trailer("000123", 5000, 0)});
    Files before = files_of(dir);
    test::Run run = run_posting(dir);

    EXPECT_EQ(run.return_code, 1);
    EXPECT_EQ(run.last_program, "KRV03009");
    EXPECT_TRUE(run.final_screen.starts_with("ERROR IN BILLFILE - MISSING TRAILER"));
    EXPECT_EQ(files_of(dir), before);
    // Not even the heading is printed, so the trailer is looked for before the report begins.
    EXPECT_EQ(read_bytes(dir / "LPT1"), "");
}

TEST(PostingRun, PrinterNotReadyShowsTheBoxAndEscLeavesForTheMenu) {
    TempDir dir;
    make_two_accounts(dir);
    // The file must exist before its write permission can be taken away; a file that cannot be
    // written plays the printer that is not ready.
    test::write_bytes(dir / "LPT1", "");
    ::chmod((dir / "LPT1").c_str(), 0444);
    Files before = files_of(dir);
    test::Run run = run_posting(dir, "KRV03009", "x{ESC}");

    // One snapshot for each of the two keys, x and ESC, and both must show the box with the cursor
    // in the same place.
    ASSERT_EQ(run.snapshots.size(), 2u);  // any other key tests the printer again
    for (const auto& s : run.snapshots) {
        EXPECT_NE(test::Run::line(s, 6).find("PRINTER  ERROR"), std::string::npos);
        EXPECT_EQ(s.line, 15);
        EXPECT_EQ(s.column, 38);
    }
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(files_of(dir), before);
    EXPECT_EQ(read_bytes(dir / "LPT1"), "");
}

// A report that cannot be written whole is reported once; the posting goes on.
TEST(PostingRun, PrinterWriteErrorIsReportedOnceAndThePostingGoesOn) {
    TempDir dir;
    make_two_accounts(dir);
    test::make_full_printer(dir / "LPT1");
    // A single key answers the one message. A second message would wait for another key and set
    // keys_ran_out, which is how the test proves that the error is reported once.
    test::Run run = run_posting(dir, "KRV03009", "x");

    EXPECT_FALSE(run.keys_ran_out);
    EXPECT_EQ(run.last_program, "KRV03000");
    ASSERT_NE(run.find("FILE ERROR ON LPT1  STATUS = 34"), nullptr);
    // The bill file is as complete as after a run with a working printer, and the transactions are
    // cleared.
    EXPECT_EQ(dump(dir / "ARBILL.DAT").size(), 16u);
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder());
}

// A run that cannot finish leaves the bill file, the patient dates and the transaction file as
// they were, so that the run after the repair posts every transaction once.
struct Fault {
    const char* name;
    // Damages a directory that make_two_accounts has already filled.
    void (*make)(const TempDir&);
    std::vector<std::string> message;  // from line 10 (or line 1)
    // Screen line of the first message line; the others follow directly below it.
    int line;
    std::string keys = "";  // a key for a report that waits for one
};

// The gap shows only when the run moves on from 000123 to 000456 and has to update the trailer of
// the account it leaves. That is why the message names both charts and the key 000123999999999.
void without_account_trailer(const TempDir& dir) {
    test::load(dir / "ARBILL.DAT", {account_header("000123", 5000, 5000), file_trailer(4500, 0, 0, 0, 0)});
}
void damaged_transaction_amount(const TempDir& dir) {
    auto t = two_account_transactions();
    // Puts a letter among the digits. The message gives key 3 for the second transaction, since
    // the placeholder record in front of the list is counted as 1.
    t[1].replace(TRAN_AMOUNT.position - 1, 8, "00A02500");
    write_transactions(dir, t);
}
void damaged_balance_sign(const TempDir& dir) {
    std::string trailer = account_trailer("000123", 9500, 1000);
    // The key fills offsets 0 to 14 and the balance 15 to 22, so offset 22 is the digit that also
    // carries the sign, and z is not a valid one.
    trailer[22] = 'z';  // the last digit of BILL-BALANCE
    test::load(dir / "ARBILL.DAT", {account_header("000123", 5000, 5000), trailer, file_trailer(4500, 0, 0, 0, 0)});
}
void damaged_file_trailer(const TempDir& dir) {
    std::string trailer = file_trailer(4500, 0, 0, 0, 0);
    // After the 15 characters of the key come amounts of 8 each, so offset 40 lies in the fourth,
    // the insurance payments, which now has a blank inside the number.
    trailer[40] = ' ';
    test::load(dir / "ARBILL.DAT", {account_header("000123", 5000, 5000), account_trailer("000123", 9500, 1000), trailer});
}
void chart_pointing_at_no_patient(const TempDir& dir) {
    // Each entry is a chart of 6 digits and a record number of 5. PATIENT.DAT ends at record 4, so
    // 9 leads nowhere, while the other two entries stay right.
    test::load(dir / "PATCHART.DAT", {"00012300009", "00012400003", "00045600004"});
}
void transaction_file_missing(const TempDir& dir) { test::remove_file(dir / "ARTRANS.DAT"); }
void transaction_of_type_4(const TempDir& dir) {
    auto t = two_account_transactions();
    // The fourth transaction, reported as key 5 because the placeholder comes first.
    t[3][TRAN_TYPE.position - 1] = '4';
    write_transactions(dir, t);
}

TEST(PostingRun, FaultsEndTheRunWithTheirMessageAndChangeNothing) {
    const Fault faults[] = {
        {"missing account trailer", without_account_trailer,
         {"ERROR IN ARBILL. STATUS = 23", "S-BILL-CHART = 000456", "SAVE-CHART = 000123", "BILL-CHART-NO = 000123",
          "SORT RECORD = " + tran("000456", "261205", '1', "000456", "01110", 8000, '0'),
          "KEY AREA = 000123999999999"},
         10},
        {"letters in an amount", damaged_transaction_amount, {"DAMAGED RECORD IN ARTRANS.DAT  KEY 3"}, 10, "x"},
        {"bad sign byte in a balance", damaged_balance_sign, {"DAMAGED RECORD IN ARBILL.DAT  KEY 000123999999999"}, 10,
         "x"},
        {"damaged file trailer", damaged_file_trailer, {"DAMAGED RECORD IN ARBILL.DAT  KEY 999999999999999"}, 10, "x"},
        {"chart index pointing at no patient",
         chart_pointing_at_no_patient,
         {"ERROR IN MASTER FILE", "RECORD 00009 NOT FOUND", "FILE STATUS = 23"},
         10},
        {"no transaction file", transaction_file_missing, {"SORT FAILED, SORT STATUS = 35"}, 10},
        {"a transaction of an unknown type", transaction_of_type_4, {"DAMAGED RECORD IN ARTRANS.DAT  KEY 5"}, 10, "x"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // Each fault gets a directory of its own, so no damage carries over to the next case.
        TempDir dir;
        make_two_accounts(dir);
        fault.make(dir);
        // Taken after the damage: the run must leave the damaged files exactly as it found them,
        // not put them right.
        Files before = files_of(dir);
        test::Run run = run_posting(dir, "KRV03009", fault.keys);

        EXPECT_EQ(run.return_code, 1);
        // A fault listed without keys must end the run without waiting for one.
        EXPECT_FALSE(run.keys_ran_out);
        EXPECT_EQ(run.last_program, "KRV03009");
        for (std::size_t i = 0; i < fault.message.size(); ++i) {
            std::string expected = fault.message[i];
            // A screen line is compared over its full 80 columns, so text left standing after the
            // message would fail too.
            expected.resize(80, ' ');
            EXPECT_EQ(screen_line(run.final_screen, fault.line + static_cast<int>(i)), expected);
        }
        EXPECT_EQ(files_of(dir), before);
    }
}

// STATIC.DAT says whether the transactions go on to the billing history: a run that cannot read
// it changes nothing, rather than empty a transaction file the history never saw.
TEST(PostingRun, SystemDataThatCannotBeReadIsReportedBeforeAnythingChanges) {
    TempDir dir;
    make_two_accounts(dir);
    // Set before the junk is added, as it rewrites the file. The answer Y still stands in its
    // place, yet the run must refuse the file as a whole and not go by that byte.
    set_billing_history(dir, 'Y');
    test::write_bytes(dir / "STATIC.DAT", read_bytes(dir / "STATIC.DAT") + "JUNK");
    Files before = files_of(dir);
    test::Run run = run_posting(dir, "KRV03009", "x");

    EXPECT_NE(run.find("FILE ERROR ON STATIC.DAT  STATUS = 98"), nullptr);
    EXPECT_EQ(run.return_code, 1);
    EXPECT_EQ(run.last_program, "KRV03009");
    EXPECT_EQ(files_of(dir), before);
    // The system data is read before the report is started, so no heading is printed either.
    EXPECT_EQ(read_bytes(dir / "LPT1"), "");
}

// The detail lines printed before an error stand on LPT1, but nothing of them was posted.
TEST(PostingRun, RunEndingOnAnErrorAfterDetailLinesSaysSoOnTheReport) {
    TempDir dir;
    make_two_accounts(dir);
    // This fault is found late: the lines for chart 000000 and account 000123 are already on the
    // report when the trailer of 000123 is missed.
    without_account_trailer(dir);
    test::Run run = run_posting(dir);
    ASSERT_EQ(run.return_code, 1);

    std::string lpt1 = read_bytes(dir / "LPT1");
    EXPECT_TRUE(lpt1.starts_with(HEADING + "\n     0           0      ADJ       0000     120726           12.50-\n"
                                           "   123         124      CHG       0120     120326           45.00"))
        << lpt1;
    // Paper already printed cannot be taken back, so the last thing on the report has to tell the
    // reader that its lines do not count.
    EXPECT_TRUE(lpt1.ends_with("\n\n*** THE POSTING RUN FAILED: NOTHING WAS POSTED ***\n\f")) << lpt1;
}

}  // namespace
}  // namespace krv
// clang-format on
