// Charges (KRV03004), adjustments (KRV03001), payments (KRV03008) and the balance look-up
// (KRV03003), run headless against a small office.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/record.h"
#include "data/records.h"
#include "tests/ar/helpers.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using HeadlessRun = test::Run;
using test::ar::screen_line;

// Tests fill these by position, so the order of the fields matters: 12, 000200, JONES, PETER, B,
// 000100. The number is the record's place in the patient file, which both indexes point at. A
// billing chart of 000000 means that the patient has an account of his own; the birth date is
// year, month, day.
struct Patient {
    std::uint32_t number;
    std::string chart, last, first;
    std::string middle = "Q";
    std::string billing = "000000";
    std::string birth = "500101";
};

// A new installation with patients, procedures and bill records written through the data layer.
class Office {
public:
    // The files must exist before the transaction file is read: before_ is what a new installation
    // already holds there, and appended() cuts that off.
    Office() {
        test::init_dir(dir.path());
        before_ = transactions();
    }

    // One patient takes three writes: the record at its number, the chart index and the name
    // index. An ASSERT that fails in here ends this method but not the test that called it.
    void add(const Patient& p) {
        std::string record = patient_record({.last_name = p.last,
                                             .first_name = p.first,
                                             .middle_initial = p.middle,
                                             .address = "12 ELM STREET",
                                             .city_line = "SPRINGFIELD IL",
                                             .chart = p.chart,
                                             .birth_date = p.birth,
                                             .billing_chart = p.billing});
        RelativeFile patients = patient_file(dir.path());
        ASSERT_TRUE(patients.open(OpenMode::io).ok());
        ASSERT_TRUE(patients.write(p.number, record).ok());
        point_chart(p.chart, p.number);

        IndexedFile names = name_index(dir.path());
        ASSERT_TRUE(names.open(OpenMode::io).ok());
        // Patients who share a name key are told apart by a sequence. The first one not yet taken
        // is used, so they stay in the order in which they were added.
        std::string key = name_key(p.last, p.first), sequence = "01", entry;
        while (names.read(key + sequence, entry).ok()) sequence = next_sequence(sequence);
        ASSERT_TRUE(names.write(name_index_entry(key, sequence, p.number)).ok());
    }

    // A chart-index entry alone (pointing wherever asked).
    void point_chart(const std::string& chart, std::uint32_t number) {
        // add() uses this for a real patient; tests call it with number 77, where no patient
        // record was written, to get an index entry that leads nowhere.
        IndexedFile charts = chart_index(dir.path());
        ASSERT_TRUE(charts.open(OpenMode::io).ok());
        ASSERT_TRUE(charts.write(chart_index_entry(chart, number)).ok());
    }

    void add_procedure(const std::string& number, std::int64_t fee) {
        add_procedure_record(procedure_record({.number = number, .desc_1 = "PROPHYLAXIS", .fee = fee}));
    }

    // Takes the record as it stands, so a test can spoil a field first.
    void add_procedure_record(const std::string& record) {
        IndexedFile procedures = procedure_file(dir.path());
        ASSERT_TRUE(procedures.open(OpenMode::io).ok());
        ASSERT_TRUE(procedures.write(record).ok());
    }

    void add_bill(const std::string& record) {
        ASSERT_EQ(record.size(), BILL_LENGTH);
        IndexedFile bills = bill_file(dir.path());
        ASSERT_TRUE(bills.open(OpenMode::io).ok());
        ASSERT_TRUE(bills.write(record).ok());
    }

    std::string transactions() const { return test::read_bytes(dir / TRANSACTION_FILE); }
    // What the run appended to ARTRANS.DAT.
    std::string appended() const { return transactions().substr(before_.size()); }

    HeadlessRun run(std::string_view program, std::string_view keys, test::RunOptions options = {}) const {
        return test::run_program(dir.path(), program, keys, options);
    }

    test::TempDir dir;

private:
    std::string before_;
};

// Patient 000200 is billed to the account of 000100; 000300 pays for itself.
class EntryTest : public ::testing::Test {
protected:
    // With 000200 the account and the patient differ, with 000300 they are the same, so a mix-up
    // of the two shows. Record numbers 11 to 13 are taken; tests that add patients go on from 14.
    void SetUp() override {
        office.add({11, "000100", "JONES", "MARY", "A"});
        office.add({12, "000200", "JONES", "PETER", "B", "000100"});
        office.add({13, "000300", "BROWN", "ALICE", "C"});
        office.add_procedure("01110", 4500);
    }
    Office office;
};

// Snapshots of key waits at a position.
int waits_at(const HeadlessRun& run, int line, int column) {
    int n = 0;
    for (const auto& s : run.snapshots) n += !s.pause && s.line == line && s.column == column;
    return n;
}

// The characters of a screen line from a column on (box characters are several bytes each).
std::string text_at(const VirtualTerminal::Snapshot& s, int line, int column, std::size_t length) {
    return test::ar::columns(HeadlessRun::line(s, line), column, length);
}

// A transaction record, field by field.
std::string tran(std::string_view account, std::string_view date, std::string_view type, std::string_view patient,
                 std::string_view number, std::string_view amount, std::string_view billed_ins) {
    // The widths add up to 6 + 6 + 1 + 6 + 5 + 8 + 1 = 33. The number is the procedure for a
    // charge, the check number for a payment and 00000 for an adjustment. The length is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string record = std::string(account) + std::string(date) + std::string(type) + std::string(patient) +
                         std::string(number) + std::string(amount) + std::string(billed_ins);
    EXPECT_EQ(record.size(), TRANSACTION_LENGTH);
    return record;
}
std::string charge(std::string_view account, std::string_view patient, std::string_view procedure,
                   std::string_view amount, std::string_view date = "261222") {
    return tran(account, date, "1", patient, procedure, amount, "0");
}

// The keys that leave the date as shown and type into the field after it.
constexpr std::string_view AFTER_DATE = "{TAB}{TAB}{TAB}";

TEST_F(EntryTest, ChargeOfPatientBilledToAnotherChartTakesTheFee) {
    // 200 is taken as 000200, Y confirms the patient, and the amount is left empty, which stands
    // for zero: the fee of 45.00 is charged. The record goes to account 000100 but keeps 000200 as
    // the patient.
    HeadlessRun run = office.run("KRV03004", "200{ENTER}Y" + std::string(AFTER_DATE) + "01110{ENTER}{ESC}");
    EXPECT_EQ(office.appended(), charge("000100", "000200", "01110", "00004500"));
    EXPECT_EQ(run.last_program, "KRV03000");

    const auto* form = run.find("PATIENT CHART NUMBER:");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(text_at(*form, 4, 36, 9), " CHARGES ");
    EXPECT_EQ(text_at(*form, 2, 32, 17), " PATIENT BILLING ");
    EXPECT_EQ(text_at(*form, 7, 46, 14), "DATE: 12/22/26");
    EXPECT_EQ(text_at(*form, 11, 45, 27), "(Enter zero for normal fee)");
    EXPECT_EQ(text_at(*form, 24, 61, 10), " ESC  EXIT");

    const auto* confirm = run.find("CORRECT ONE? (Y/N):");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->line, 19);
    EXPECT_EQ(confirm->column, 50);
    EXPECT_EQ(text_at(*confirm, 15, 10, 31), "LAST NAME: JONES               ");
    EXPECT_EQ(text_at(*confirm, 15, 45, 17), "FIRST NAME: PETER");
    EXPECT_EQ(text_at(*confirm, 16, 12, 22), "ADDRESS: 12 ELM STREET");
    EXPECT_EQ(text_at(*confirm, 17, 15, 20), "CITY: SPRINGFIELD IL");
}

// A letter and a second decimal point are refused by the amount field.
TEST_F(EntryTest, NonzeroAmountIsWrittenAsEnteredAndTheDateCarriesOver) {
    // Month 03 and day 05 are typed and the year is passed over, giving 260305. The amount field
    // makes 1234.5 out of the keys and writes 00123450. For the second charge ENTER keeps the
    // chart, and the date passed over is still 260305, not today's.
    office.run("KRV03004", "300{ENTER}Y03{TAB}05{TAB}{TAB}01110{TAB}1x234.5.{ENTER}"
                           "{ENTER}" +
                               std::string(AFTER_DATE) + "01110{TAB}7{ENTER}{ESC}");
    EXPECT_EQ(office.appended(), charge("000300", "000300", "01110", "00123450", "260305") +
                                     charge("000300", "000300", "01110", "00000700", "260305"));
}

// The same chart again is neither looked up nor confirmed; N at the confirmation asks again
// next time.
TEST_F(EntryTest, ConfirmationIsAskedOnlyForANewOrRefusedChart) {
    // In the second case N leads back to the chart, ENTER takes the same chart and the question
    // comes again. In the third, x counts as a no just like N: if it were ignored, there would be
    // at least three questions.
    struct Case {
        std::string keys;
        int confirmations;
        int records;
    } cases[] = {
        {"300{ENTER}Y" + std::string(AFTER_DATE) + "01110{ENTER}{ENTER}" + std::string(AFTER_DATE) +
             "01110{ENTER}{ESC}",
         1, 2},
        {"300{ENTER}N{ENTER}Y" + std::string(AFTER_DATE) + "01110{ENTER}{ESC}", 2, 1},
        {"300{ENTER}x{ENTER}N{ESC}", 2, 0},
    };
    for (const auto& c : cases) {
        Office fresh;
        fresh.add({13, "000300", "BROWN", "ALICE", "C"});
        fresh.add_procedure("01110", 4500);
        HeadlessRun run = fresh.run("KRV03004", c.keys);
        EXPECT_EQ(waits_at(run, 19, 50), c.confirmations) << c.keys;
        EXPECT_EQ(fresh.appended().size(), TRANSACTION_LENGTH * c.records) << c.keys;
    }
}

TEST_F(EntryTest, ChartOrProcedureNotOnFileWritesNothing) {
    // The empty chart and 999999 are sent back, 555 brings the box that x clears, and then a good
    // chart leads on to procedure 77777, which is not there either.
    HeadlessRun run = office.run("KRV03004", "{ENTER}999999{ENTER}555{ENTER}x"
                                             "300{ENTER}Y" +
                                                 std::string(AFTER_DATE) + "77777{ENTER}x{ESC}");
    EXPECT_EQ(office.appended(), "");
    const auto* chart = run.find("CHART NOT ON FILE");
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(text_at(*chart, 14, 32, 17), "CHART NOT ON FILE");
    EXPECT_EQ(text_at(*chart, 15, 28, 25), "Press any key to continue");
    EXPECT_EQ(chart->line, 16);
    EXPECT_EQ(chart->column, 40);
    const auto* procedure = run.find("PROCEDURE NOT ON FILE");
    ASSERT_NE(procedure, nullptr);
    EXPECT_EQ(text_at(*procedure, 14, 30, 21), "PROCEDURE NOT ON FILE");
    // 000000 and 999999 bring the chart prompt back without a message; the chart not on file
    // is forgotten.
    EXPECT_EQ(waits_at(run, 16, 40), 2);
    // The message found lies inside run.snapshots, so the difference is its index and the next
    // snapshot is what came after its key. The length is checked first, as the message could be
    // the last one.
    std::size_t at = static_cast<std::size_t>(chart - run.snapshots.data());
    ASSERT_LT(at + 1, run.snapshots.size());
    const auto& prompt = run.snapshots[at + 1];
    EXPECT_EQ(prompt.line, 7);
    EXPECT_EQ(prompt.column, 28);
    EXPECT_EQ(text_at(prompt, 7, 28, 6), "      ");
    EXPECT_EQ(run.last_program, "KRV03000");
}

// A fee that is not digits is never charged; an amount typed in needs no fee.
TEST_F(EntryTest, DamagedFeeIsNamedAndNotCharged) {
    std::string procedure = procedure_record({.number = "02220"});
    put(procedure, PROC_FEE, "12X400");
    office.add_procedure_record(procedure);
    // The first try leaves the amount empty and so needs the fee, which brings the report. The
    // second, on the same chart and so without a Y, types 12 and is written as 00001200.
    HeadlessRun run = office.run("KRV03004", "300{ENTER}Y" + std::string(AFTER_DATE) +
                                                 "02220{ENTER}x"
                                                 "{ENTER}" +
                                                 std::string(AFTER_DATE) + "02220{TAB}12{ENTER}{ESC}");
    EXPECT_NE(run.find("DAMAGED RECORD IN PROCEDUR.DAT  KEY 02220"), nullptr);
    EXPECT_EQ(office.appended(), charge("000300", "000300", "02220", "00001200"));
}

TEST_F(EntryTest, EscOnTheDateAndAmountFormWritesNothing) {
    HeadlessRun run = office.run("KRV03004", "200{ENTER}Y" + std::string(AFTER_DATE) + "01110{ESC}");
    EXPECT_EQ(office.appended(), "");
    EXPECT_EQ(run.last_program, "KRV03000");
}

TEST_F(EntryTest, ChartPointingAtNoPatientEndsTheRun) {
    // The chart index knows 000400, but record 77 was not written. This is not treated as a chart
    // not on file: the message fills its own screen, and after one key the run goes back to the
    // menu instead of asking for another chart.
    office.point_chart("000400", 77);
    HeadlessRun run = office.run("KRV03004", "400{ENTER}x");
    const auto* message = run.find("MASTER RECORD FOR PATIENT");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(HeadlessRun::line(*message, 1).substr(0, 45), "MASTER RECORD FOR PATIENT 000400 NOT ON FILE.");
    EXPECT_EQ(HeadlessRun::line(*message, 3).substr(0, 37), "UNABLE TO CONTINUE.  PRESS ANY KEY TO");
    EXPECT_EQ(HeadlessRun::line(*message, 4).substr(0, 15), "RETURN TO MENU.");
    EXPECT_EQ(message->line, 5);
    EXPECT_EQ(message->column, 1);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(office.appended(), "");
}

TEST_F(EntryTest, AdjustmentsCarryTheirSign) {
    HeadlessRun run = office.run("KRV03001", "200{ENTER}Y{TAB}{TAB}{TAB}-12.50{ENTER}"
                                             "{ENTER}{TAB}{TAB}{TAB}{ENTER}"
                                             "{ENTER}{TAB}{TAB}{TAB}3{ENTER}{ESC}");
    // A minus is kept in the last digit: 12.50 is 00001250, and the final 0 (hex 30) becomes p
    // (hex 70). The second entry leaves the amount empty and is still written, as zero, which
    // payments do not allow.
    EXPECT_EQ(office.appended(), tran("000100", "261222", "3", "000200", "00000", "0000125p", "0") +
                                     tran("000100", "261222", "3", "000200", "00000", "00000000", "0") +
                                     tran("000100", "261222", "3", "000200", "00000", "00000300", "0"));
    const auto* confirm = run.find("CORRECT ONE? (Y/N):");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(text_at(*confirm, 4, 34, 13), " ADJUSTMENTS ");
    EXPECT_EQ(text_at(*confirm, 9, 44, 17), "AMOUNT:          ");
}

TEST_F(EntryTest, PaymentsMarkTheInsuranceAndRefuseZero) {
    // First comes check 4321 for 50.00, answered Y. Then check 17 without an amount is refused
    // before the insurance question is reached. Last comes .75, where x repeats the question and a
    // small n is taken as no, written as 0.
    HeadlessRun run = office.run("KRV03008", "200{ENTER}Y{TAB}{TAB}{TAB}4321{TAB}50{ENTER}Y"
                                             "{ENTER}{TAB}{TAB}{TAB}17{TAB}{ENTER}x"
                                             "{ENTER}{TAB}{TAB}{TAB}17{TAB}.75{ENTER}xn{ESC}");
    EXPECT_EQ(office.appended(), tran("000100", "261222", "2", "000200", "04321", "00005000", "Y") +
                                     tran("000100", "261222", "2", "000200", "00017", "00000075", "0"));
    // The check number 17 expected below shows that find gives a later question here, not the
    // first one, which was asked for check 4321.
    const auto* question = run.find("INSURANCE PAYMENT? (Y/N):");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->line, 11);
    EXPECT_EQ(question->column, 70);
    // A key other than Y or N asks again.
    EXPECT_EQ(waits_at(run, 11, 70), 3);
    EXPECT_EQ(text_at(*question, 4, 36, 10), " PAYMENTS ");
    EXPECT_EQ(text_at(*question, 9, 14, 19), "CHECK NUMBER:    17");
    const auto* refused = run.find("AMOUNT MAY NOT BE ZERO");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->line, 16);
    EXPECT_EQ(run.last_program, "KRV03000");
}

// ARTRANS.DAT that cannot be opened: the report names it at the open and at every write.
TEST_F(EntryTest, UnwritableTransactionFileIsReportedAndNothingWritten) {
    for (bool missing : {true, false}) {
        Office fresh;
        fresh.add({13, "000300", "BROWN", "ALICE", "C"});
        fresh.add_procedure("01110", 4500);
        fs::path file = fresh.dir / TRANSACTION_FILE;
        std::string before = fresh.transactions();
        if (missing)
            fs::remove(file);
        else
            fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // The first x clears the report made at the open, the last one the report of the write;
        // entry goes on between the two.
        HeadlessRun run = fresh.run("KRV03004", "x300{ENTER}Y" + std::string(AFTER_DATE) + "01110{ENTER}x{ESC}");
        int reports = 0;
        for (const auto& s : run.snapshots) reports += s.screen.find("FILE ERROR ON ARTRANS.DAT") != std::string::npos;
        EXPECT_EQ(reports, 2) << missing;
        EXPECT_EQ(fs::exists(file), !missing);
        if (!missing) {
            EXPECT_EQ(fresh.transactions(), before);
        }
        EXPECT_EQ(run.last_program, "KRV03000");
    }
}

// The bill file dates an account's header 000000 and its trailer 999999: a transaction of those
// dates is refused at entry. A patient whose billing chart is not six digits gets the damaged-
// record report: the posting run would refuse the transaction and every run after it.
TEST_F(EntryTest, ReservedDatesAndABillingChartNotDigitsWriteNothing) {
    office.add({14, "000400", "GRAY", "ANN", "D", "      "});
    // Both dates are typed for the same chart, 00 and then 99 in all three parts, and x clears
    // each refusal. Chart 400 gets no Y because its damaged billing chart is reported before the
    // patient is put up for confirmation.
    HeadlessRun run = office.run("KRV03004", "300{ENTER}Y00{TAB}00{TAB}00{TAB}01110{ENTER}x"
                                             "{ENTER}99{TAB}99{TAB}99{TAB}01110{ENTER}x"
                                             "400{ENTER}x{ESC}");
    EXPECT_EQ(office.appended(), "");
    int refused = 0;
    for (const auto& s : run.snapshots) refused += !s.pause && s.line == 16 && text_at(s, 14, 35, 12) == "INVALID DATE";
    EXPECT_EQ(refused, 2);
    EXPECT_NE(run.find("DAMAGED RECORD IN PATIENT.DAT  KEY 000400"), nullptr);
    EXPECT_EQ(run.last_program, "KRV03000");
}

// ---- balance look-up ----

std::string header(std::string_view chart, std::int64_t previous) { return test::account_header(chart, previous); }
// A transaction of patient 000200, procedure 01110, under the key chart + date, type, sequence.
std::string transaction(std::string_view chart, std::string_view date_type_seq, std::int64_t amount) {
    // The last nine characters of the key, such as 261201101: date 261201, type 1, sequence 01.
    const std::string c(chart), key(date_type_seq);
    return bill_transaction_record(transaction_record({c, key.substr(0, 6), key[6], "000200", "01110", amount, '0'}),
                                   key.substr(7));
}
std::string trailer(std::string_view chart, std::int64_t balance) { return test::account_trailer(chart, balance); }

class LookupTest : public EntryTest {
protected:
    void SetUp() override {
        EntryTest::SetUp();
        // The accounts on both sides of 000100 hold amounts of their own, so reading a record too
        // early or too late would show. The header and transactions of 000100 give 100.00 + 50.00
        // - 30.00 - 5.00 = 115.00, while its trailer says 999.99, so a balance taken from there
        // would show as well.
        office.add_bill(header("000099", 70000));
        office.add_bill(trailer("000099", 70000));
        office.add_bill(header("000100", 10000));
        office.add_bill(transaction("000100", "261201101", 5000));
        office.add_bill(transaction("000100", "261202201", 3000));
        office.add_bill(transaction("000100", "261203301", -500));
        office.add_bill(trailer("000100", 99999));
        office.add_bill(transaction("000101", "261201101", 8000));
    }

    // Searches from the end for the key wait behind PRESS [RETURN] TO CONTINUE, so of several
    // balances the last is found; null means that no balance was shown. The pointer leads into
    // run, which must outlive it.
    const VirtualTerminal::Snapshot* result(const HeadlessRun& run) {
        for (auto it = run.snapshots.rbegin(); it != run.snapshots.rend(); ++it)
            if (!it->pause && it->line == 23 && it->column == 37) return &*it;
        return nullptr;
    }
};

TEST_F(LookupTest, BalanceOfTheAccountAPatientIsBilledTo) {
    // 2 chooses the look-up by chart, and the sixth digit ends the field without ENTER. ENTER then
    // answers the prompt under the balance and ESC leaves.
    HeadlessRun run = office.run("KRV03003", "2000200{ENTER}{ESC}");
    const auto* shown = result(run);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(HeadlessRun::line(*shown, 4).substr(27, 25), " LOOK UP ACCOUNT BALANCE ");
    EXPECT_EQ(HeadlessRun::line(*shown, 6).substr(0, 61),
              "REQUESTED CHART NUMBER:   200" + std::string(11, ' ') + "BILLING CHART:    100");
    EXPECT_EQ(HeadlessRun::line(*shown, 8).substr(9, 44), "BILLING NAME: JONES, MARY  A                ");
    EXPECT_EQ(HeadlessRun::line(*shown, 12).substr(9, 27), "ACCOUNT BALANCE:    115.00 ");
    EXPECT_EQ(HeadlessRun::line(*shown, 23).substr(9, 26), "PRESS [RETURN] TO CONTINUE");
    EXPECT_EQ(run.last_program, "KRV03000");
}

TEST_F(LookupTest, AccountWithoutBillRecords) {
    HeadlessRun run = office.run("KRV03003", "2000300{ENTER}");
    const auto* shown = result(run);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(HeadlessRun::line(*shown, 12).substr(26, 10), "      .00 ");
    EXPECT_EQ(HeadlessRun::line(*shown, 6).substr(40, 21), "BILLING CHART:    300");
}

// The balance text from column 27: ten characters, and beyond 99,999.99 the whole figure,
// never cut.
TEST(LookupBalanceText, FromTheHeaderAndTheTransactions) {
    // Amounts are in cents. 99,999.99 + 1.00 + .01 gives 100,001.00, and a payment of 999,999.99
    // on top of a credit of the same size gives 1,999,999.98-. In the last case 55.00 + 68.01 +
    // 1.00 is 124.01: the charges dated 000000 and 999999 count, and the trailer does not.
    struct Case {
        std::vector<std::string> bills;
        std::string shown;
    } cases[] = {
        {{header("000300", 123456)}, " 1,234.56 "},
        {{header("000300", 50)}, "      .50 "},
        {{header("000300", -1200)}, "    12.00-"},
        {{header("000300", 9999999)}, "99,999.99 "},
        {{header("000300", 9999999), transaction("000300", "261201101", 100), transaction("000300", "261202301", 1)},
         "100,001.00 "},
        {{header("000300", -99999999), transaction("000300", "261201201", 99999999)}, "1,999,999.98-"},
        // records are told apart by their type, not their date
        {{header("000300", 5500), transaction("000300", "000000101", 6801), transaction("000300", "999999101", 100),
          trailer("000300", 5500)},
         "   124.01 "},
    };
    for (const auto& c : cases) {
        Office office;
        office.add({13, "000300", "BROWN", "ALICE", "C"});
        for (const auto& record : c.bills) office.add_bill(record);
        HeadlessRun run = office.run("KRV03003", "2000300");
        ASSERT_FALSE(run.snapshots.empty());
        const auto& shown = run.snapshots.back();
        EXPECT_EQ(shown.line, 23);
        // The label starts at offset 9 and is 17 long, which puts the figure at offset 26, that is
        // column 27. The blank added after it checks that the figure ends there.
        EXPECT_EQ(HeadlessRun::line(shown, 12).substr(9, 17 + c.shown.size() + 1), "ACCOUNT BALANCE: " + c.shown + " ")
            << c.shown;
    }
}

// Three patients of one name: N steps on, another key asks again, Y takes the one shown.
TEST_F(LookupTest, ByNameThroughAGroup) {
    office.add({14, "000401", "Smith", "John", "J", "000000", "150601"});
    office.add({15, "000402", "SMITH", "JANE", "K", "000000", "000000"});
    office.add({16, "000403", "smith", "jim", "L", "000000", "800301"});
    test::RunOptions at;
    // The ages below are those on 03/01/92. Born 06/01/15 gives 92 - 15 = 77 less one, as the
    // birthday is still to come; born 03/01/80 turns 12 that very day; a birth date of zeros gives
    // 92.
    at.date = "920301";
    // In the first search N passes John, x shows JANE again, N passes her and Y takes jim. In the
    // second, three times N runs past the last of them. That makes seven snapshots, in the order
    // in which the patients were added, whatever the case of their letters.
    HeadlessRun run = office.run("KRV03003", "1smith{TAB}jNxNY{ENTER}1SMITH{TAB}JNNN{ESC}", at);
    std::vector<std::string> names, ages;
    for (const auto& s : run.snapshots)
        if (!s.pause && s.line == 13 && s.column == 55) {
            names.push_back(text_at(s, 6, 32, 4) + text_at(s, 6, 53, 6));
            ages.push_back(text_at(s, 10, 27, 7));
        }
    EXPECT_EQ(names, (std::vector<std::string>{"John   401", "JANE   402", "JANE   402", "jim    403", "John   401",
                                               "JANE   402", "jim    403"}));
    EXPECT_EQ(ages,
              (std::vector<std::string>{"AGE: 76", "AGE: 92", "AGE: 92", "AGE: 12", "AGE: 76", "AGE: 92", "AGE: 12"}));
    const auto* shown = result(run);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(HeadlessRun::line(*shown, 8).substr(23, 13), "smith, jim  L");

    // Running out of names ends in this box too. It is a timed pause of three seconds and takes no
    // key.
    const auto* box = run.find("NAME NOT ON FILE");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->pause);
    EXPECT_EQ(box->seconds, 3);
    EXPECT_EQ(text_at(*box, 15, 25, 16), "Last Name: SMITH");
    EXPECT_EQ(text_at(*box, 17, 27, 10), "Initial: J");
}

TEST_F(LookupTest, InvalidAndMissingCharts) {
    office.add({17, "000500", "GREEN", "TOM", "D", "000600"});
    // 000000 and 999999 are refused and the chart is asked for again at once, so no new 2 is
    // typed. After 000700 the choice of look-up comes back, so the next one starts with 2.
    HeadlessRun run = office.run("KRV03003", "2000000999999000700"
                                             "2000500{ESC}");
    const auto* invalid = run.find("INVALID CHART NUMBER");
    ASSERT_NE(invalid, nullptr);
    EXPECT_TRUE(invalid->pause);
    EXPECT_EQ(invalid->seconds, 2);
    EXPECT_EQ(text_at(*invalid, 13, 31, 20), "INVALID CHART NUMBER");
    std::vector<std::string> missing;
    for (const auto& s : run.snapshots)
        if (s.pause && s.seconds == 3) missing.push_back(HeadlessRun::line(s, 10).substr(25, 28));
    // The chart asked for, then the billing chart that is not in the index.
    EXPECT_EQ(missing, (std::vector<std::string>{"CHART    700  DOES NOT EXIST", "CHART    600  DOES NOT EXIST"}));
}

TEST_F(LookupTest, BrokenIndexPointerEndsTheRunWithoutMenu) {
    office.point_chart("000400", 77);
    // The charge program ends the same case with a message and the menu; here the run stops with a
    // return code and does not wait for a key. Status 23 is a record not found.
    HeadlessRun run = office.run("KRV03003", "2000400");
    EXPECT_NE(run.return_code, 0);
    EXPECT_FALSE(run.keys_ran_out);
    EXPECT_EQ(screen_line(run.final_screen, 10).substr(0, 33), "ERROR IN MASTER FILE. STATUS = 23");
}

TEST_F(LookupTest, ARecordOfAnUnknownTypeIsNamedNotCounted) {
    // The header alone would give a balance of 1.00. It must not be shown, since nothing tells
    // whether the 50.00 of type 7 adds to it or lowers it.
    office.add_bill(header("000300", 100));
    office.add_bill(transaction("000300", "261201701", 5000));
    HeadlessRun run = office.run("KRV03003", "2000300{ENTER}x{ESC}");
    EXPECT_NE(run.find("DAMAGED RECORD IN ARBILL.DAT  KEY 000300261201701"), nullptr);
    EXPECT_EQ(result(run), nullptr);
}

TEST_F(LookupTest, DamagedBillAmountIsNamedNotShown) {
    std::string damaged = transaction("000300", "261201101", 5000);
    // One byte becomes a letter after the record is built, so its length and its key stay right:
    // the file takes it, and the report can name the key.
    damaged[33] = 'X';
    office.add_bill(damaged);
    HeadlessRun run = office.run("KRV03003", "2000300x");
    EXPECT_EQ(result(run), nullptr);
    EXPECT_NE(run.find("DAMAGED RECORD IN ARBILL.DAT  KEY 000300261201101"), nullptr);
    EXPECT_EQ(run.last_program, "KRV03000");
}

}  // namespace
}  // namespace krv
