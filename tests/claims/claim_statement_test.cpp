// KRV01005 run headless against a small office: the screens at their prompts, the form printed
// and saved, the billing report entry and the charges, the co-insurance statement, and files
// left whole when an append fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "runtime/failure.h"
#include "tests/claims/claim_office.h"

namespace krv {
namespace {

using namespace test::claims;
using HeadlessRun = test::Run;

// The 80-byte record that opens both the saved-form file and the billing report file here. Record
// counts in these tests therefore run one above what a claim added, and a file equal to this one
// record means that nothing was appended.
const std::string HEADER = "HEADER" + std::string(74, ' ');

std::string screen_of(const HeadlessRun& run, std::string_view text) {
    // With no matching snapshot the result is an empty string, so a missing screen shows up as a
    // failed comparison in the caller and not as a null pointer followed there.
    const auto* s = run.find(text);
    return s ? s->screen : std::string();
}

// The rows of LPT1: one per form line, the last one ending in the page eject.
std::vector<std::string> rows(const std::string& printed) {
    std::vector<std::string> out;
    // The text after the last newline is pushed as a row of its own, so a form of 57 rows holds 56
    // newlines and its page eject stays at the end of row 57. Two forms in a row have no newline
    // between them, which is why the tests cut the text into single forms before they count rows.
    std::size_t from = 0;
    for (std::size_t at; (at = printed.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(printed.substr(from, at - from));
    out.push_back(printed.substr(from));
    return out;
}

// 12 zeros and 21 spaces make 33 characters, the length of a record built by charge(). It is the
// first record of the transaction file in these tests, so a count of 3 there means two charges.
const std::string PLACEHOLDER = "000000000000" + std::string(21, ' ');

std::string charge(std::string account, std::string date, std::string chart, std::string procedure,
                   std::string amount) {
    // The pieces are joined without padding or checks, so the caller must pass full widths: 6 for
    // the account, 6 for the date as YYMMDD, 6 for the chart, 5 for the procedure and 8 for the
    // amount in cents. With the two fixed characters that gives 33. A fee of 170.00 on 12/10/26 is
    // passed as "00017000" and "261210".
    return account + date + "1" + chart + procedure + amount + "Y";
}

// A billing report entry: chart, name, carrier and amount at 1, 11, 39 and 72.
std::string entry(std::string chart, std::string name, std::string carrier, std::string amount) {
    std::string line(80, ' ');
    // The offsets are one less than the columns, as strings count from 0. The chart and the amount
    // replace fixed widths of 6 and 9, so a shorter text would pull the line below 80 characters;
    // amounts are therefore passed with leading spaces, as in "   170.00".
    line.replace(0, 6, chart);
    line.replace(10, name.size(), name);
    line.replace(38, carrier.size(), carrier);
    line.replace(71, 9, amount);
    return line;
}

// A printed row from (column, text) pieces: the line without its trailing spaces.
std::string row(std::initializer_list<std::pair<int, std::string>> pieces) {
    std::string line(80, ' ');
    for (const auto& [column, text] : pieces) line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    // For a row of spaces find_last_not_of gives npos, and adding 1 wraps it to 0, so the result
    // is an empty string rather than an error.
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

std::string line_of(const std::string& screen, int n) { return test::text_at(screen, n, 1, 80); }

// SMITH's claim of actual services: a filling on 12/10/26 and a crown with its second
// description line on 12/15/26.
std::string smith_claim() {
    // The keys stop just before the print-or-save question, so a caller adds "N" or "S" and
    // whatever answers follow. The fees are 170.00 and 1,100.00, which makes 1,270.00 in all; the
    // claim takes three description lines but makes two charges.
    return chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
           service_keys("14", "MOD", "121026", "04120") + service_keys("3", "", "121526", "05100") +
           std::string(END_LINES);
}

TEST(InsuranceStatement, ChartPromptAndPartsAtTheirPrompts) {
    ClaimOffice office;
    // The keys end in the middle of the claim on purpose. The first two F4 go from part 1 to part
    // 2 and on to part 3, the filling is entered there, and the last F4 opens part 3A, where the
    // run is left waiting.
    HeadlessRun run = office.run(
        "KRV01005", chart_keys("120") + "{TAB}X{F4}{F4}" + service_keys("14", "MOD", "121026", "04120") + "{F4}");
    const auto& prompt = run.snapshots.front();
    // The prompt text checked below starts at column 30 and is 16 characters long, so the input
    // field begins at column 46 of row 5.
    EXPECT_EQ(prompt.heading(), "--- KRV01005 waiting at 05,46");
    EXPECT_EQ(line_of(prompt.screen, 1),
              std::string(25, ' ') + " ATTENDING DENTISTS STATEMENT " + std::string(25, ' '));
    EXPECT_EQ(test::text_at(prompt.screen, 5, 30, 16), "PATIENT CHART # ");
    EXPECT_EQ(test::text_at(prompt.screen, 24, 70, 8), "ESC-EXIT");

    std::string part1 = screen_of(run, "F4-PART 2");
    EXPECT_EQ(line_of(part1, 4),
              "  X  STATEMENT OF ACTUAL SERVICES       HARBORLINE DENTAL BENEFITS" + std::string(14, ' '));
    EXPECT_EQ(line_of(part1, 6), std::string(40, ' ') + "MILLBROOK, OR  97931" + std::string(20, ' '));
    // self marked although the relationship says SON: the patient is his own insured
    EXPECT_EQ(line_of(part1, 9), "JOHN Q. SMITH              X            X   4/12/80" + std::string(29, ' '));
    EXPECT_EQ(line_of(part1, 12), "JOHN Q. SMITH                012-34-5678     4/12/80            GRP-100         ");
    EXPECT_EQ(line_of(part1, 14), "SPRINGFIELD, OR 97477                     EMPLOYER (COMPANY) NAME & ADDRESS     ");
    EXPECT_EQ(line_of(part1, 22), "                             -  -          /  /" + std::string(33, ' '));
    EXPECT_EQ(line_of(part1, 24), "F1-START OVER  F2-CORRECT                    F4-PART 2               ESC-EXIT   ");

    // Part 2 is looked up by its F5 label because its F4 label, "F4-PART 3", is also the beginning
    // of the one on part 3. The longer "F4-PART 3A" used for part 3 cannot match part 2.
    std::string part2 = screen_of(run, "F5-SPECIAL");
    EXPECT_EQ(line_of(part2, 4), "ACTUAL     FOR PATIENT JOHN Q. SMITH                        CHART NUMBER        ");
    EXPECT_EQ(line_of(part2, 12), std::string(41, ' ') + "INIT PRO                        /  /   ");
    EXPECT_EQ(line_of(part2, 24), "F1-START OVER  F2-CORRECT     F3-PART 1      F4-PART 3   F5-SPECIAL  ESC-EXIT   ");

    std::string part3 = screen_of(run, "F4-PART 3A");
    EXPECT_EQ(line_of(part3, 6), "     TOOTH  SURFACE   DESCRIPTION                 DATE    PROC #     FEE        ");
    EXPECT_EQ(line_of(part3, 7), "      14     MOD      AMALGAM, THREE SURFACES   12/10/26  04120    170.00       ");
    EXPECT_EQ(line_of(part3, 22), std::string(54, ' ') + "TOTAL FEE    170.00       ");

    // A run that used up its keys stopped at a prompt, so its last snapshot is the screen still
    // waiting for input. Had the program ended by itself, the checks on that snapshot would look
    // at something else.
    ASSERT_TRUE(run.keys_ran_out);
    EXPECT_EQ(run.snapshots.back().heading(), "--- KRV01005 waiting at 21,07");
    std::string part3a = run.snapshots.back().screen;
    EXPECT_EQ(test::text_at(part3a, 2, 38, 7), "PART 3A");
    EXPECT_EQ(test::text_at(part3a, 6, 6, 63), "TOOTH  SURFACE   DESCRIPTION            DATE   PROC #     FEE  ");
    EXPECT_EQ(line_of(part3a, 24), "F1-START OVER                                              F5-END    ESC-EXIT   ");
}

TEST(InsuranceStatement, ChartsAndProceduresNotOnFile) {
    ClaimOffice office;
    // the fee schedule's reserved record is not a procedure
    std::vector<std::string> procedures = office.records(PROCEDURE_FILE);
    // The record is really put on file, so the "not on file" box at the end of this run cannot
    // come from a key that is simply missing.
    procedures.push_back(procedure_record("99999", "HIGH KEY", "", 100));
    test::load(office.dir / PROCEDURE_FILE, procedures);
    // Chart 777 fails at once and chart 140 is typed straight after it, as the timed message takes
    // no key. The first 140 is given up with "N"; the second goes on with "Y" and two F4 to part
    // 3, where procedure 99999 is tried.
    HeadlessRun run = office.run("KRV01005", chart_keys("777") + chart_keys("140") + "N" + chart_keys("140") + "Y" +
                                                 "{F4}{F4}" + service_keys("", "", "121026", "99999"));
    const auto* missing = run.find("REQUESTED CHART NOT FOUND");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->pause);
    EXPECT_EQ(missing->seconds, 3);
    EXPECT_EQ(test::text_at(missing->screen, 5, 28, 25), "REQUESTED CHART NOT FOUND");
    const auto* related = run.find("RELATED CHART NOT FOUND");
    ASSERT_NE(related, nullptr);
    EXPECT_EQ(test::text_at(related->screen, 10, 20, 40), "RELATED CHART NOT FOUND - CHART # 000150");
    EXPECT_EQ(test::text_at(related->screen, 12, 32, 15), "CONTINUE (Y/N)?");
    // "N" went back to the chart prompt, "Y" on to part 1 with the patient's own items
    EXPECT_NE(run.find("AMY Q. KIDD"), nullptr);
    const auto* box = run.find("not on file.");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->pause);
    EXPECT_EQ(test::text_at(box->screen, 12, 21, 40), "║   Procedure       not on file.       ║");
    // Row 7 from column 7 is where the first service line of part 3 appears once it is accepted,
    // so spaces there show that the refused procedure left nothing behind.
    EXPECT_EQ(test::text_at(run.snapshots.back().screen, 7, 7, 20), std::string(20, ' '));  // no line added
}

TEST(InsuranceStatement, PrintedClaimOfActualServices) {
    ClaimOffice office;
    // The first "N" prints now and the second declines the reprint, so LPT1 receives one form.
    HeadlessRun run = office.run("KRV01005", smith_claim() + "N" + "N" + "{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_NE(run.find("PRINT NOW OR SAVE (N/S)?"), nullptr);
    EXPECT_NE(run.find("REPRINT FORM (Y/N)?"), nullptr);
    EXPECT_EQ(run.find("CO-INSURANCE DETECTED"), nullptr);

    std::vector<std::string> printed = rows(office.printed());
    ASSERT_EQ(printed.size(), 57u);
    // The row numbers count from 1, as on the paper form. Service lines start at row 36; the
    // crown's second description line takes row 38 without date, procedure or fee. The last entry
    // adds the page eject after row() has trimmed the line, since the eject follows the total
    // directly.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, row({{41, "HARBORLINE DENTAL BENEFITS"}})},
        {2, row({{41, "PO BOX 4410"}})},
        {3, row({{1, "X"}, {41, "MILLBROOK, OR  97931"}})},
        {5, row({{28, "X"}})},
        {6, row({{1, "JOHN Q. SMITH"}, {46, "X"}, {49, "04"}, {53, "12"}, {57, "80"}})},
        {8, row({{1, "JOHN Q. SMITH"}, {69, "GRP-100"}})},
        {9, row({{1, "12 ELM STREET"}, {55, "ACME WIDGETS"}})},
        {10, row({{1, "SPRINGFIELD, OR 97477"},
                  {29, "012-34-5678"},
                  {42, " 4"},
                  {46, "12"},
                  {50, "80"},
                  {55, "1 FACTORY ROAD"}})},
        {23, row({{1, "ROSALIND VANTERHAVEN, D.D.S."}})},
        {25, row({{1, "1420 ORCHARD HILL ROAD"}})},
        {27, row({{1, "MILLBROOK, OR  97931"}})},
        {29, row({{1, "93-4417825"}, {15, "DEN-020931"}, {28, "503"}, {32, "555"}, {36, "0137"}})},
        {36, row({{15, "14"},
                  {19, "MOD"},
                  {24, "AMALGAM, THREE SURFACES"},
                  {51, "121026"},
                  {58, "04120"},
                  {63, "  170.00"}})},
        {37, row({{15, "3"}, {24, "PORCELAIN CROWN"}, {51, "121526"}, {58, "05100"}, {63, " 1100.00"}})},
        {38, row({{24, "ON NOBLE METAL"}})},
        {57, row({{63, " 1270.00"}}) + "\f"},
    };
    // Rows that are not listed must be empty, so text printed in a wrong place fails here even
    // when the listed rows are right.
    for (int n = 1; n <= 57; ++n) {
        bool listed = false;
        for (const auto& e : expected) listed = listed || e.first == n;
        if (listed) continue;
        EXPECT_EQ(printed[n - 1], "") << "row " << n;
    }
    for (const auto& [n, text] : expected) EXPECT_EQ(printed[n - 1], text) << "row " << n;

    EXPECT_EQ(office.records(SAVE_PRINT_FILE),
              (std::vector<std::string>{HEADER,
                                        entry("000120", "JOHN Q. SMITH", "HARBORLINE DENTAL BENEFITS", " 1,270.00")}));
    // The dates typed as MMDDYY are stored as YYMMDD, so 121026 becomes 261210. The second
    // description line of the crown makes no charge of its own: two procedures give two records
    // after the placeholder.
    EXPECT_EQ(office.records(TRANSACTION_FILE),
              (std::vector<std::string>{PLACEHOLDER, charge("000100", "261210", "000120", "04120", "00017000"),
                                        charge("000100", "261215", "000120", "05100", "00110000")}));
    // A form that is printed at once must not be saved as well, or it would be there to print a
    // second time.
    EXPECT_EQ(office.records(SAVE_REPORT_FILE), std::vector<std::string>{HEADER});
}

// The saved form holds exactly 57 records: date, procedure and fee only on lines with both a
// date and a fee; the zero-fee line and the line without a date show their description only.
TEST(InsuranceStatement, SavedClaimWithSpecialFees) {
    ClaimOffice office;
    // With special fees the fee is typed as the last item of a service line. Here 150, 0 and 99.5
    // add up to the 249.50 expected in the form's total and in the billing entry.
    HeadlessRun run = office.run("KRV01005", chart_keys("120") + std::string(ACTUAL) + std::string(SPECIAL_FEES) +
                                                 service_keys("14", "MOD", "121026", "04120", "150") +
                                                 service_keys("", "", "121026", "01100", "0") +
                                                 service_keys("", "", "000000", "04120", "99.5") +
                                                 std::string(END_LINES) + "S{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    std::vector<std::string> saved = office.records(SAVE_REPORT_FILE);
    ASSERT_EQ(saved.size(), 58u);
    EXPECT_EQ(saved[0], HEADER);
    auto form_line = [&](int n) { return saved[static_cast<std::size_t>(n)]; };
    // Saved lines are records of 80 characters, while printed ones end at their last character.
    // The trimmed row is therefore filled up again with spaces before it is compared.
    auto full = [](std::initializer_list<std::pair<int, std::string>> pieces) {
        std::string line = row(pieces);
        return line + std::string(80 - line.size(), ' ');
    };
    EXPECT_EQ(form_line(1), full({{41, "HARBORLINE DENTAL BENEFITS"}}));
    EXPECT_EQ(form_line(4), std::string(80, ' '));
    EXPECT_EQ(form_line(36), full({{15, "14"},
                                   {19, "MOD"},
                                   {24, "AMALGAM, THREE SURFACES"},
                                   {51, "121026"},
                                   {58, "04120"},
                                   {63, "  150.00"}}));
    EXPECT_EQ(form_line(37), full({{24, "FREE CONSULTATION"}}));
    EXPECT_EQ(form_line(38), full({{24, "AMALGAM, THREE SURFACES"}}));
    EXPECT_EQ(form_line(57), full({{63, "  249.50"}}));
    EXPECT_EQ(office.records(SAVE_PRINT_FILE),
              (std::vector<std::string>{HEADER,
                                        entry("000120", "JOHN Q. SMITH", "HARBORLINE DENTAL BENEFITS", "   249.50")}));
    // the line without a date is charged on the day of the claim; the zero fee posts nothing
    EXPECT_EQ(office.records(TRANSACTION_FILE),
              (std::vector<std::string>{PLACEHOLDER, charge("000100", "261210", "000120", "04120", "00015000"),
                                        charge("000100", "261222", "000120", "04120", "00009950")}));
    EXPECT_TRUE(office.printed().empty());
}

TEST(InsuranceStatement, EstimatesNeverBillAndTheInterfaceOffPostsOnlySavedClaims) {
    // The last three numbers are record counts that include each file's opening record. So 1 means
    // that nothing was added, 2 means one entry or charge, and 58 is the header with one form of
    // 57 lines.
    struct Case {
        const char* name;
        std::string_view part_1;
        const char* interface_answer;
        const char* output;
        std::size_t entries, transactions, saved;
    } cases[] = {
        {"estimate printed", ESTIMATE, "X", "NN", 1, 1, 1},
        {"estimate saved", ESTIMATE, "X", "S", 1, 1, 58},
        {"interface off, printed", ACTUAL, "O", "NN", 2, 1, 1},
        {"interface off, saved", ACTUAL, "O", "S", 2, 2, 58},
    };
    for (const Case& c : cases) {
        ClaimOffice office("Y", c.interface_answer);
        // Two services are entered, but the second has a zero fee and posts nothing. That is why a
        // saved claim with the interface off reaches 2 transaction records and not 3.
        office.run("KRV01005", chart_keys("120") + std::string(c.part_1) + std::string(NORMAL_FEES) +
                                   service_keys("14", "MOD", "121026", "04120") +
                                   service_keys("", "", "121126", "01100") + std::string(END_LINES) + c.output +
                                   "{ESC}");
        EXPECT_EQ(office.records(SAVE_PRINT_FILE).size(), c.entries) << c.name;
        EXPECT_EQ(office.records(TRANSACTION_FILE).size(), c.transactions) << c.name;
        EXPECT_EQ(office.records(SAVE_REPORT_FILE).size(), c.saved) << c.name;
        // forms pre-printed with the office's name: no dentist block
        if (c.output[0] == 'N') {
            std::vector<std::string> printed = rows(office.printed());
            ASSERT_EQ(printed.size(), 57u) << c.name;
            // Index 22 is row 23, where the claim printed in the earlier test has the dentist's
            // name.
            EXPECT_EQ(printed[22], "") << c.name;
            // In print the zero-fee line keeps its date, its procedure and a fee of .00. The saved
            // form with special fees above expects the description alone for the same procedure,
            // so the two expectations must not be merged.
            EXPECT_EQ(printed[36], row({{24, "FREE CONSULTATION"}, {51, "121126"}, {58, "01100"}, {63, "     .00"}}));
        }
    }
}

// A printer that fails while the form prints gets the file-error report over the printing
// screen; the reprint question follows, so the form can be printed again.
TEST(InsuranceStatement, AFailingPrinterIsReportedAndTheFormCanBeReprinted) {
    ClaimOffice office;
    // The printer has to be replaced before the run, so that the form's own output meets the
    // failure.
    test::make_full_printer(office.dir / "LPT1");
    // "N" starts the print and ENTER leaves the error report. No key is left for the reprint
    // question, so the run halts there and the last snapshot shows it.
    HeadlessRun run = office.run("KRV01005", smith_claim() + "N{ENTER}");
    const auto* report = run.find("FILE ERROR ON LPT1");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(test::text_at(report->screen, 10, 33, 16), "P R I N T I N G ");
    ASSERT_TRUE(run.keys_ran_out);
    EXPECT_EQ(test::text_at(run.snapshots.back().screen, 5, 31, 19), "REPRINT FORM (Y/N)?");
}

TEST(InsuranceStatement, ReprintPrintsTheWholeFormAgainAndBillsOnce) {
    ClaimOffice office;
    // After "N" has printed the form, "X" is no valid answer to the reprint question and must
    // neither print nor leave it. "Y" then prints once more and "N" ends the claim.
    HeadlessRun run = office.run("KRV01005", smith_claim() + "NXYN{ESC}");
    std::string printed = office.printed();
    ASSERT_EQ(printed.size() % 2, 0u);
    // Equal halves of 57 rows each mean two complete copies of the form. The record counts below
    // are those of a single claim: one billing entry and two charges, each after its file's
    // opening record.
    EXPECT_EQ(printed.substr(0, printed.size() / 2), printed.substr(printed.size() / 2));
    EXPECT_EQ(rows(printed.substr(0, printed.size() / 2)).size(), 57u);
    EXPECT_EQ(office.records(SAVE_PRINT_FILE).size(), 2u);
    EXPECT_EQ(office.records(TRANSACTION_FILE).size(), 3u);
}

// JONES has two plans of her own: the co-insurance statement bills the second carrier with the
// first one as the other plan.
TEST(InsuranceStatement, CoInsuranceStatementPrintedAndSaved) {
    for (const char* output : {"N", "S"}) {
        ClaimOffice office;
        std::string keys = chart_keys("130") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
                           service_keys("14", "MOD", "121026", "04120") + std::string(END_LINES) + output;
        // Only a printed form is followed by the reprint question, so the "N" that answers it is
        // added for print and left out for save. The same holds after F1 has put out the second
        // statement; a surplus "N" would be taken by the next prompt.
        if (output[0] == 'N') keys += "N";
        keys += "Y{F1}";
        if (output[0] == 'N') keys += "N";
        HeadlessRun run = office.run("KRV01005", keys + "{ESC}");
        EXPECT_EQ(run.last_program, "KRV01000") << output;
        const auto* question = run.find("CO-INSURANCE DETECTED");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(test::text_at(question->screen, 5, 30, 21), "CO-INSURANCE DETECTED");
        EXPECT_EQ(test::text_at(question->screen, 7, 23, 35), "PRINT CO-INSURANCE STATEMENT (Y/N)?");
        // The question screen holds these words too, in its row 7. The check of row 2, column 30
        // is what proves that the snapshot found is the statement's own screen.
        const auto* part1 = run.find("CO-INSURANCE STATEMENT ");
        ASSERT_NE(part1, nullptr);
        EXPECT_EQ(test::text_at(part1->screen, 2, 30, 22), "CO-INSURANCE STATEMENT");
        EXPECT_EQ(line_of(part1->screen, 4).substr(40, 20), "PINEWICK HEALTH PLAN");
        EXPECT_EQ(line_of(part1->screen, 19).substr(21, 23), "NORVALE MUTUAL INSURANC");
        EXPECT_EQ(line_of(part1->screen, 24), " F1  PRINT CO-INS STATEMENT" + std::string(42, ' ') + "ESC-EXIT   ");

        std::string first_form, second_form;
        if (output[0] == 'N') {
            std::string printed = office.printed();
            // The first form ends with its page eject and the second begins right behind it. The
            // cut therefore falls after the eject, which stays with the first form.
            std::size_t eject = printed.find('\f');
            first_form = printed.substr(0, eject + 1), second_form = printed.substr(eject + 1);
            EXPECT_EQ(rows(second_form).size(), 57u);
            EXPECT_EQ(rows(second_form)[0], row({{41, "PINEWICK HEALTH PLAN"}}));
            // The other plan's name is 24 characters long and the form prints 22 of them, from
            // column 26 to 47. The billing entry below has room for the whole name.
            EXPECT_EQ(rows(second_form)[11], row({{26, "NORVALE MUTUAL INSURAN"}, {59, "ACME WIDGETS"}}));
            // a printed co-insurance statement is listed on the billing report too
            EXPECT_EQ(office.records(SAVE_PRINT_FILE),
                      (std::vector<std::string>{
                          HEADER, entry("000130", "MARY Q. JONES", "NORVALE MUTUAL INSURANCE", "   170.00"),
                          entry("000130", "MARY Q. JONES", "PINEWICK HEALTH PLAN", "   170.00")}));
        } else {
            std::vector<std::string> saved = office.records(SAVE_REPORT_FILE);
            ASSERT_EQ(saved.size(), 1u + 2 * 57u);
            EXPECT_EQ(saved[58].substr(40, 20), "PINEWICK HEALTH PLAN");
            EXPECT_EQ(office.records(SAVE_PRINT_FILE).size(), 2u);  // a saved one is not
        }
        // the services are charged once, by the claim itself
        EXPECT_EQ(office.records(TRANSACTION_FILE),
                  (std::vector<std::string>{PLACEHOLDER, charge("000130", "261210", "000130", "04120", "00017000")}));
    }
}

// A two-line procedure entered as line 20 loses its second line; the full table ends entry.
TEST(InsuranceStatement, TwentyLinesFillPartsThreeAndThreeA) {
    ClaimOffice office;
    std::string keys = chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES);
    for (int i = 0; i < 19; ++i) keys += service_keys("", "", "121026", "04120");
    keys += service_keys("", "", "121026", "05100");
    HeadlessRun run = office.run("KRV01005", keys + "S{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    const auto* part3a = run.find("PART 3A");
    ASSERT_NE(part3a, nullptr);
    EXPECT_EQ(test::text_at(part3a->screen, 11, 23, 25), "AMALGAM, THREE SURFACES  ");
    EXPECT_EQ(test::text_at(part3a->screen, 12, 1, 80), std::string(80, ' '));  // line 20 still empty
    std::vector<std::string> saved = office.records(SAVE_REPORT_FILE);
    ASSERT_EQ(saved.size(), 58u);
    EXPECT_EQ(saved[54].substr(23, 16), "AMALGAM, THREE S");
    EXPECT_EQ(saved[55].substr(23, 16), "PORCELAIN CROWN ");
    EXPECT_EQ(saved[57].substr(62, 8), " 4330.00");
    EXPECT_EQ(office.records(TRANSACTION_FILE).size(), 21u);
}

// F4 on part 3 shows part 3A for one entry; a line typed there is line 2 and part 3 shows it.
TEST(InsuranceStatement, PartThreeAShownWithF4ThenPartThreeAgain) {
    ClaimOffice office;
    HeadlessRun run = office.run("KRV01005", chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
                                                 service_keys("14", "MOD", "121026", "04120") + "{F4}" +
                                                 service_keys("15", "O", "121026", "04120"));
    ASSERT_TRUE(run.keys_ran_out);
    const std::string& screen = run.snapshots.back().screen;
    // The trailing space matters: it tells part 3 from "PART 3A", which has a letter in that
    // column.
    EXPECT_EQ(test::text_at(screen, 2, 38, 7), "PART 3 ");
    EXPECT_EQ(line_of(screen, 8), "      15     O        AMALGAM, THREE SURFACES   12/10/26  04120    170.00       ");
    EXPECT_EQ(test::text_at(screen, 22, 65, 9), "   340.00");
    EXPECT_EQ(test::text_at(screen, 24, 31, 9), "F3-PART 2");
}

// A total above 99,999.99 cannot be entered: the line that would pass it is refused.
TEST(InsuranceStatement, TotalFeeOverflowIsRefused) {
    ClaimOffice office;
    std::string keys = chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES);
    // Ten lines reach 99,999.90, that is 9,999.99 each, and leave room for 0.09. The filling of
    // 170.00 that follows would make 100,169.90, so it is the one refused.
    for (int i = 0; i < 10; ++i) keys += service_keys("", "", "121026", "08100");
    keys += service_keys("", "", "121026", "04120");
    // END_LINES comes straight after the refused line, so the refusal must return to the entry of
    // lines and leave the ten accepted ones in place for the save.
    HeadlessRun run = office.run("KRV01005", keys + std::string(END_LINES) + "S{ESC}");
    const auto* refused = run.find("TOTAL FEE WOULD BE ABOVE 99,999.99 - NOT ADDED");
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->pause);
    EXPECT_EQ(test::text_at(refused->screen, 22, 65, 9), "99,999.90");
    // "99,999.90" has 9 characters and exactly fills the amount field from column 72 to the end of
    // the record. A larger total would not fit there.
    EXPECT_EQ(office.records(SAVE_PRINT_FILE).back().substr(71), "99,999.90");
    EXPECT_EQ(office.records(TRANSACTION_FILE).size(), 11u);
}

// A service date of 99/99/99 is the date of an account's trailer in the bill file: the line is
// refused and never charged.
TEST(InsuranceStatement, ServiceDateOfTheTrailerIsRefused) {
    ClaimOffice office;
    // The same service is typed twice, first with the refused date and then with a good one. The
    // single charge at the end shows that the first was dropped and that entry went on after it.
    HeadlessRun run = office.run("KRV01005", chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
                                                 service_keys("14", "MOD", "999999", "04120") +
                                                 service_keys("14", "MOD", "121026", "04120") + std::string(END_LINES) +
                                                 "S{ESC}");
    const auto* refused = run.find("INVALID DATE - NOT ADDED");
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->pause);
    EXPECT_EQ(office.records(TRANSACTION_FILE),
              (std::vector<std::string>{PLACEHOLDER, charge("000100", "261210", "000120", "04120", "00017000")}));
}

// A procedure whose fee is damaged, or which has no description, cannot be used: the box says
// so, the line is asked again, and the claim goes on with what else is typed.
TEST(InsuranceStatement, AProcedureThatCannotBeUsedIsRefusedAndTheClaimGoesOn) {
    ClaimOffice office;
    std::vector<std::string> procedures = office.records(PROCEDURE_FILE);
    std::string damaged = procedure_record("01150", "FLUORIDE", "", 2500);
    // A letter is written over one digit of the fee, so the key still finds the record but its
    // amount is no longer a number. The next procedure has a good fee and no description, which is
    // the other reason for a refusal.
    put(damaged, PROC_FEE, "0025X0");
    procedures.push_back(damaged);
    procedures.push_back(procedure_record("01160", "", "", 3000));
    test::load(office.dir / PROCEDURE_FILE, procedures);
    HeadlessRun run = office.run(
        "KRV01005", chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
                        service_keys("14", "", "121026", "01150") + service_keys("14", "", "121026", "01160") +
                        service_keys("14", "MOD", "121026", "04120") + std::string(END_LINES) + "S{ESC}");
    EXPECT_EQ(run.return_code, 0);
    std::vector<std::string> reasons;
    // Both refusals show the same box title, so every snapshot is gone through and the reasons are
    // collected in the order in which the lines were typed. A single find() would yield one of the
    // two.
    for (const auto& s : run.snapshots)
        if (s.pause && test::text_at(s.screen, 12, 21, 40) == "║   Procedure       cannot be used:    ║")
            reasons.push_back(test::text_at(s.screen, 13, 25, 22));
    EXPECT_EQ(reasons, (std::vector<std::string>{"its record is damaged.", "it has no description."}));
    EXPECT_EQ(office.records(TRANSACTION_FILE),
              (std::vector<std::string>{PLACEHOLDER, charge("000100", "261210", "000120", "04120", "00017000")}));
}

TEST(InsuranceStatement, StartOverRebuildsTheClaimFromTheFiles) {
    ClaimOffice office;
    HeadlessRun run = office.run("KRV01005", chart_keys("120") + "{TAB}{TAB}{TAB}{TAB}{TAB}CHANGED{F4}{F1}{F2}");
    ASSERT_TRUE(run.keys_ran_out);
    EXPECT_EQ(test::text_at(run.snapshots.back().screen, 9, 1, 25), "JOHN Q. SMITH            ");
    // This shows that the new name did reach the screen before the start over. Without it, the old
    // name in the last snapshot could also mean that the typing never landed in the field.
    EXPECT_NE(run.find("CHANGED"), nullptr);
}

// A chart whose index entry points at no patient record ends the run with its status.
TEST(InsuranceStatement, MasterRecordNotFoundEndsTheRun) {
    ClaimOffice office;
    std::vector<std::string> charts = office.records(CHART_INDEX_FILE);
    // The entry is the chart number 000160 followed by 00009, the number of a patient record that
    // the office does not have. The chart is thus found in the index, and the failure comes one
    // step later, at the patient file.
    charts.push_back("00016000009");
    test::load(office.dir / CHART_INDEX_FILE, charts);
    HeadlessRun run = office.run("KRV01005", chart_keys("160"));
    // Keys that did not run out mean that the program ended by itself and was not left waiting at
    // a prompt.
    EXPECT_FALSE(run.keys_ran_out);
    EXPECT_EQ(run.return_code, 1);
    EXPECT_NE(run.find("MASTER RECORD NOT FOUND - STATUS = 23"), nullptr);
    EXPECT_EQ(office.records(SAVE_PRINT_FILE), std::vector<std::string>{HEADER});
}

// Without the two records of STATIC.DAT no claim would carry the dentist: the run ends on the
// file's report before the chart prompt, with every claim file as it was.
TEST(InsuranceStatement, AStaticFileThatCannotBeReadEndsTheRunBeforeAnyClaim) {
    struct Case {
        const char* damage;
        std::string_view message;
    };
    for (const Case& c : {Case{"missing", "FILE ERROR ON STATIC.DAT  STATUS = 35"},
                          Case{"short", "FILE ERROR ON STATIC.DAT  STATUS = 10"},
                          Case{"cut", "FILE ERROR ON STATIC.DAT  STATUS = 98"}}) {
        SCOPED_TRACE(c.damage);
        ClaimOffice office;
        // The good contents are read before any damage, as the two shortened versions are cut from
        // them.
        const std::string system = test::read_bytes(office.dir / "STATIC.DAT");
        const std::string_view damage = c.damage;
        if (damage == "missing") test::remove_file(office.dir / "STATIC.DAT");
        // Cutting at SYSTEM_LENGTH keeps the first record whole and drops the second, so the next
        // read meets the end of the file, status 10. The case below keeps 10 bytes of the second
        // record, which must be reported as a different status and not as a plain end.
        if (damage == "short") test::write_bytes(office.dir / "STATIC.DAT", system.substr(0, SYSTEM_LENGTH));
        if (damage == "cut") test::write_bytes(office.dir / "STATIC.DAT", system.substr(0, SYSTEM_LENGTH + 10));
        // The keys of a whole claim are supplied, so a run that wrongly went past the report would
        // reach the chart prompt and fail the check for it below.
        HeadlessRun run = office.run("KRV01005", smith_claim());
        EXPECT_EQ(run.return_code, FATAL_END);
        EXPECT_NE(run.find(c.message), nullptr) << run.final_screen;
        EXPECT_EQ(run.find("PATIENT CHART #"), nullptr);
        EXPECT_EQ(office.records(SAVE_PRINT_FILE), std::vector<std::string>{HEADER});
    }
}

// A claim whose charges cannot be appended is not half saved: the form and the billing entry
// appended before are taken back, and the file error is reported.
TEST(InsuranceStatement, AFailedAppendLeavesEveryFileAsItWas) {
    for (const char* broken : {"ARTRANS.DAT", "BILLINS.DAT", "FORMPRNT.DAT"}) {
        ClaimOffice office;
        // A file made read-only has no counterpart on a database, where the tests are its owner.
        if (office.dir.on_database() && std::string_view(broken) != "BILLINS.DAT") continue;
        const auto before_saved = office.records(SAVE_REPORT_FILE);
        const auto before_entries = office.records(SAVE_PRINT_FILE);
        const auto before_charges = office.records(TRANSACTION_FILE);
        // The form file fails by being absent; the other two stay in place but refuse writing, so
        // their records can still be read afterwards.
        if (std::string_view(broken) == "BILLINS.DAT")
            test::remove_file(office.dir / broken);
        else
            ::chmod((office.dir / broken).c_str(), 0444);
        // "S" starts the save, ENTER leaves the error report and ESC leaves the claim program, so
        // the run must end normally in KRV01000 in spite of the failure.
        HeadlessRun run = office.run("KRV01005", smith_claim() + "S{ENTER}{ESC}");
        const auto* report = run.find("FILE ERROR ON " + std::string(broken));
        ASSERT_NE(report, nullptr) << broken;
        EXPECT_EQ(test::text_at(report->screen, 10, 38, 6), "SAVING") << broken;
        EXPECT_EQ(run.last_program, "KRV01000") << broken;
        const std::string_view file = broken;
        // The file that was broken is left out of the comparison, and the two others must hold
        // exactly the records they had before the run.
        if (file != "BILLINS.DAT") {
            EXPECT_EQ(office.records(SAVE_REPORT_FILE), before_saved);
        }
        if (file != "FORMPRNT.DAT") {
            EXPECT_EQ(office.records(SAVE_PRINT_FILE), before_entries);
        }
        if (file != "ARTRANS.DAT") {
            EXPECT_EQ(office.records(TRANSACTION_FILE), before_charges);
        }
        // Transaction records are 33 bytes with nothing between them, so a remainder would mean
        // that part of a charge was left at the end and that later records would be read out of
        // step.
        EXPECT_EQ(test::read_bytes(office.dir / "ARTRANS.DAT").size() % 33, 0u);
    }
}

}  // namespace
}  // namespace krv
