// KRV01005 run headless against a small office: the screens at their prompts, the form printed
// and saved, the billing report entry and the charges, the co-insurance statement, and files
// left whole when an append fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "data/files.h"
#include "tests/claims/claim_office.h"

namespace krv {
namespace {

using namespace test::claims;
using HeadlessRun = test::Run;

const std::string HEADER = "HEADER" + std::string(74, ' ');

std::string screen_of(const HeadlessRun& run, std::string_view text) {
    const auto* s = run.find(text);
    return s ? s->screen : std::string();
}

// The rows of LPT1: one per form line, the last one ending in the page eject.
std::vector<std::string> rows(const std::string& printed) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = printed.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(printed.substr(from, at - from));
    out.push_back(printed.substr(from));
    return out;
}

const std::string PLACEHOLDER = "000000000000" + std::string(21, ' ');

std::string charge(std::string account, std::string date, std::string chart, std::string procedure, std::string amount) {
    return account + date + "1" + chart + procedure + amount + "Y";
}

// A billing report entry: chart, name, carrier and amount at 1, 11, 39 and 72.
std::string entry(std::string chart, std::string name, std::string carrier, std::string amount) {
    std::string line(80, ' ');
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
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

std::string line_of(const std::string& screen, int n) { return test::text_at(screen, n, 1, 80); }

// SMITH's claim of actual services: a filling on 12/10/26 and a crown with its second
// description line on 12/15/26.
std::string smith_claim() {
    return chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
           service_keys("14", "MOD", "121026", "04120") + service_keys("3", "", "121526", "05100") +
           std::string(END_LINES);
}

TEST(InsuranceStatement, ChartPromptAndPartsAtTheirPrompts) {
    ClaimOffice office;
    HeadlessRun run = office.run("KRV01005", chart_keys("120") + "{TAB}X{F4}{F4}" +
                                                 service_keys("14", "MOD", "121026", "04120") + "{F4}");
    const auto& prompt = run.snapshots.front();
    EXPECT_EQ(prompt.heading(), "--- KRV01005 waiting at 05,46");
    EXPECT_EQ(line_of(prompt.screen, 1), std::string(25, ' ') + " ATTENDING DENTISTS STATEMENT " + std::string(25, ' '));
    EXPECT_EQ(test::text_at(prompt.screen, 5, 30, 16), "PATIENT CHART # ");
    EXPECT_EQ(test::text_at(prompt.screen, 24, 70, 8), "ESC-EXIT");

    std::string part1 = screen_of(run, "F4-PART 2");
    EXPECT_EQ(line_of(part1, 4), "  X  STATEMENT OF ACTUAL SERVICES       HARBORLINE DENTAL BENEFITS" + std::string(14, ' '));
    EXPECT_EQ(line_of(part1, 6), std::string(40, ' ') + "MILLBROOK, OR  97931" + std::string(20, ' '));
    // self marked although the relationship says SON: the patient is his own insured
    EXPECT_EQ(line_of(part1, 9), "JOHN Q. SMITH              X            X   4/12/80" + std::string(29, ' '));
    EXPECT_EQ(line_of(part1, 12), "JOHN Q. SMITH                012-34-5678     4/12/80            GRP-100         ");
    EXPECT_EQ(line_of(part1, 14), "SPRINGFIELD, OR 97477                     EMPLOYER (COMPANY) NAME & ADDRESS     ");
    EXPECT_EQ(line_of(part1, 22), "                             -  -          /  /" + std::string(33, ' '));
    EXPECT_EQ(line_of(part1, 24), "F1-START OVER  F2-CORRECT                    F4-PART 2               ESC-EXIT   ");

    std::string part2 = screen_of(run, "F5-SPECIAL");
    EXPECT_EQ(line_of(part2, 4), "ACTUAL     FOR PATIENT JOHN Q. SMITH                        CHART NUMBER        ");
    EXPECT_EQ(line_of(part2, 12), std::string(41, ' ') + "INIT PRO                        /  /   ");
    EXPECT_EQ(line_of(part2, 24), "F1-START OVER  F2-CORRECT     F3-PART 1      F4-PART 3   F5-SPECIAL  ESC-EXIT   ");

    std::string part3 = screen_of(run, "F4-PART 3A");
    EXPECT_EQ(line_of(part3, 6), "     TOOTH  SURFACE   DESCRIPTION                 DATE    PROC #     FEE        ");
    EXPECT_EQ(line_of(part3, 7), "      14     MOD      AMALGAM, THREE SURFACES   12/10/26  04120    170.00       ");
    EXPECT_EQ(line_of(part3, 22), std::string(54, ' ') + "TOTAL FEE    170.00       ");

    ASSERT_TRUE(run.keys_ran_out);
    EXPECT_EQ(run.snapshots.back().heading(), "--- KRV01005 waiting at 21,07");
    std::string part3a = run.snapshots.back().screen;
    EXPECT_EQ(test::text_at(part3a, 2, 38, 7), "PART 3A");
    EXPECT_EQ(test::text_at(part3a, 6, 6, 63), "TOOTH  SURFACE   DESCRIPTION            DATE   PROC #     FEE  ");
    EXPECT_EQ(line_of(part3a, 24), "F1-START OVER                                              F5-END    ESC-EXIT   ");
}

TEST(InsuranceStatement, ChartsAndProceduresNotOnFile) {
    ClaimOffice office;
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
    EXPECT_EQ(test::text_at(run.snapshots.back().screen, 7, 7, 20), std::string(20, ' '));  // no line added
}

TEST(InsuranceStatement, PrintedClaimOfActualServices) {
    ClaimOffice office;
    HeadlessRun run = office.run("KRV01005", smith_claim() + "N" + "N" + "{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_NE(run.find("PRINT NOW OR SAVE (N/S)?"), nullptr);
    EXPECT_NE(run.find("REPRINT FORM (Y/N)?"), nullptr);
    EXPECT_EQ(run.find("CO-INSURANCE DETECTED"), nullptr);

    std::vector<std::string> printed = rows(office.printed());
    ASSERT_EQ(printed.size(), 57u);
    const std::vector<std::pair<int, std::string>> expected = {
        {1, row({{41, "HARBORLINE DENTAL BENEFITS"}})},
        {2, row({{41, "PO BOX 4410"}})},
        {3, row({{1, "X"}, {41, "MILLBROOK, OR  97931"}})},
        {5, row({{28, "X"}})},
        {6, row({{1, "JOHN Q. SMITH"}, {46, "X"}, {49, "04"}, {53, "12"}, {57, "80"}})},
        {8, row({{1, "JOHN Q. SMITH"}, {69, "GRP-100"}})},
        {9, row({{1, "12 ELM STREET"}, {55, "ACME WIDGETS"}})},
        {10, row({{1, "SPRINGFIELD, OR 97477"}, {29, "012-34-5678"}, {42, " 4"}, {46, "12"}, {50, "80"}, {55, "1 FACTORY ROAD"}})},
        {23, row({{1, "ROSALIND VANTERHAVEN, D.D.S."}})},
        {25, row({{1, "1420 ORCHARD HILL ROAD"}})},
        {27, row({{1, "MILLBROOK, OR  97931"}})},
        {29, row({{1, "93-4417825"}, {15, "DEN-020931"}, {28, "503"}, {32, "555"}, {36, "0137"}})},
        {36, row({{15, "14"}, {19, "MOD"}, {24, "AMALGAM, THREE SURFACES"}, {51, "121026"}, {58, "04120"}, {63, "  170.00"}})},
        {37, row({{15, "3"}, {24, "PORCELAIN CROWN"}, {51, "121526"}, {58, "05100"}, {63, " 1100.00"}})},
        {38, row({{24, "ON NOBLE METAL"}})},
        {57, row({{63, " 1270.00"}}) + "\f"},
    };
    for (int n = 1; n <= 57; ++n) {
        bool listed = false;
        for (const auto& e : expected) listed = listed || e.first == n;
        if (listed) continue;
        EXPECT_EQ(printed[n - 1], "") << "row " << n;
    }
    for (const auto& [n, text] : expected) EXPECT_EQ(printed[n - 1], text) << "row " << n;

    EXPECT_EQ(office.records(SAVE_PRINT_FILE),
              (std::vector<std::string>{HEADER, entry("000120", "JOHN Q. SMITH", "HARBORLINE DENTAL BENEFITS", " 1,270.00")}));
    EXPECT_EQ(office.records(TRANSACTION_FILE),
              (std::vector<std::string>{PLACEHOLDER, charge("000100", "261210", "000120", "04120", "00017000"),
                                        charge("000100", "261215", "000120", "05100", "00110000")}));
    EXPECT_EQ(office.records(SAVE_REPORT_FILE), std::vector<std::string>{HEADER});
}

}  // namespace
}  // namespace krv
