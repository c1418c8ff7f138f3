// KRV01013 run headless: the alignment question and pattern, the saved forms printed, the
// billing report with its page breaks, both files emptied, and files left whole when the
// printer or a file fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "tests/claims/claim_office.h"

namespace krv {
namespace {

using namespace test::claims;
using HeadlessRun = test::Run;

const std::string HEADER = "HEADER" + std::string(74, ' ');
const std::string RULE(80, '=');

std::string trimmed(std::string line) { return line.substr(0, line.find_last_not_of(' ') + 1); }

// Saved forms whose records say which form and line they are.
std::vector<std::string> saved_forms(int count) {
    std::vector<std::string> records{HEADER};
    for (int f = 1; f <= count; ++f)
        for (int n = 1; n <= 57; ++n) {
            std::string r = "FORM " + std::to_string(f) + " LINE " + std::to_string(n);
            records.push_back(r + std::string(80 - r.size(), ' ') + "");
            if (n == 3) records.back().replace(40, 20, "CARRIER AT COLUMN 41");
        }
    return records;
}

std::string entry(int n) {
    std::string chart = encode_unsigned(n, 6);
    std::string name = "PATIENT NUMBER " + std::to_string(n);
    std::string r = chart + "    " + name + std::string(25 - name.size(), ' ') + "   " +
                    "HARBORLINE DENTAL BENEFITS    " + "   " + "   170.00";
    return r;
}

std::vector<std::string> entries(int count) {
    std::vector<std::string> records{HEADER};
    for (int n = 1; n <= count; ++n) records.push_back(entry(n));
    return records;
}

// The forms as they print: records 1 to 56 of a form one per line, record 57 then an eject.
std::string forms_printed(const std::vector<std::string>& records) {
    std::string out;
    for (std::size_t i = 1; i < records.size(); ++i) out += trimmed(records[i]) + (i % 57 == 0 ? "\f" : "\n");
    return out;
}

std::string heading(int page) {
    std::string page_number = std::to_string(page);
    return std::string(28, ' ') + "INSURANCE FORMS PRINTED\n" + "DATE:  12/22/26" + std::string(54, ' ') +
           "PAGE: " + std::string(5 - page_number.size(), ' ') + page_number + "\n" + RULE + "\n" + "CHART     NAME" +
           std::string(24, ' ') + "INSURANCE CARRIER" + std::string(16, ' ') + "BILL AMT.\n\n" + RULE + "\n\n";
}

std::string report_printed(const std::vector<std::string>& records) {
    std::string out = heading(1);
    int lines = 7, page = 1;
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (lines > 55) {
            out.back() = '\f';  // the line feed before the next title is the form feed
            out += heading(++page);
            lines = 7;
        }
        out += trimmed(records[i]) + "\n";
        ++lines;
    }
    if (records.size() == 1) out += "NO INSURANCE COMPANY ACTUAL BILLINGS\n";
    return out + "\f";
}

TEST(SavedFormsPrint, EmptyFilesGiveTheHeadingAndNoBillings) {
    ClaimOffice office;
    HeadlessRun run = office.run("KRV01013", "N{ENTER}");
    EXPECT_EQ(run.last_program, "KRV01000");
    const auto& align = run.snapshots.front();
    EXPECT_EQ(align.heading(), "--- KRV01013 waiting at 05,50");
    EXPECT_EQ(test::text_at(align.screen, 1, 30, 21), "PRINT INSURANCE FORMS");
    EXPECT_EQ(test::text_at(align.screen, 5, 31, 18), "ALIGN FORMS (Y/N)?");
    EXPECT_EQ(test::text_at(align.screen, 24, 70, 8), "ESC-EXIT");
    const auto* paper = run.find("LOAD PLAIN PAPER FOR BILLING REPORT");
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(paper->heading(), "--- KRV01013 waiting at 08,52");
    EXPECT_EQ(test::text_at(paper->screen, 5, 22, 35), "LOAD PLAIN PAPER FOR BILLING REPORT");
    EXPECT_EQ(test::text_at(paper->screen, 8, 27, 24), "PRESS ANY KEY WHEN READY");
    EXPECT_EQ(office.printed(), report_printed({HEADER}));
    EXPECT_EQ(office.records(SAVE_REPORT_FILE), std::vector<std::string>{HEADER});
    EXPECT_EQ(office.records(SAVE_PRINT_FILE), std::vector<std::string>{HEADER});
}

TEST(SavedFormsPrint, FormsThenTheReportThenBothFilesEmptied) {
    ClaimOffice office;
    test::load(office.dir / SAVE_REPORT_FILE, saved_forms(2));
    test::load(office.dir / SAVE_PRINT_FILE, entries(3));
    HeadlessRun run = office.run("KRV01013", "N{ENTER}");
    EXPECT_EQ(run.last_program, "KRV01000");
    EXPECT_EQ(office.printed(), forms_printed(saved_forms(2)) + report_printed(entries(3)));
    EXPECT_EQ(office.records(SAVE_REPORT_FILE), std::vector<std::string>{HEADER});
    EXPECT_EQ(office.records(SAVE_PRINT_FILE), std::vector<std::string>{HEADER});
}

// 49 entries fill lines 8 to 56 of the first page; the 50th starts page 2.
TEST(SavedFormsPrint, FortyNineEntriesFillAPage) {
    for (int count : {49, 50}) {
        ClaimOffice office;
        test::load(office.dir / SAVE_PRINT_FILE, entries(count));
        office.run("KRV01013", "N{ENTER}");
        std::string printed = office.printed();
        EXPECT_EQ(printed, report_printed(entries(count))) << count;
        EXPECT_EQ(printed.find("PAGE:     2") != std::string::npos, count == 50) << count;
        std::string page_1 = printed.substr(0, printed.find('\f'));
        if (page_1.back() == '\n') page_1.pop_back();  // the closing blank line of the report
        EXPECT_EQ(std::count(page_1.begin(), page_1.end(), '\n') + 1, 56) << count;  // lines 1 to 56
    }
}

TEST(SavedFormsPrint, AlignmentPatternForEachYes) {
    ClaimOffice office;
    test::load(office.dir / SAVE_REPORT_FILE, saved_forms(1));
    HeadlessRun run = office.run("KRV01013", "YyN{ENTER}");
    const std::string x40(40, 'X');
    const std::string service = "              XX  XXXX " + std::string(25, 'X') + "  999999 99999  999999";
    const std::string pattern = std::string(40, ' ') + x40 + "\n" + "X" + std::string(39, ' ') + x40 + "\n" + "X" +
                                std::string(39, ' ') + x40 + "\n\n" + std::string(27, ' ') + "X     X\n" +
                                std::string(25, 'X') + "  X     X         X X  XX  XX  XX  " + std::string(20, 'X') +
                                std::string(29, '\n') + service + "\n" + service + "\n" + service + "\n" + service +
                                std::string(19, '\n') + std::string(63, ' ') + "999999\n\f";
    EXPECT_EQ(office.printed(), pattern + pattern + forms_printed(saved_forms(1)) + report_printed({HEADER}));
}

// Esc at the alignment question leaves for the menu without printing or emptying anything; so
// does Esc in the printer error box.
TEST(SavedFormsPrint, LeavingTouchesNothing) {
    for (bool printer_ready : {true, false}) {
        ClaimOffice office;
        test::load(office.dir / SAVE_REPORT_FILE, saved_forms(1));
        test::load(office.dir / SAVE_PRINT_FILE, entries(2));
        if (!printer_ready) {
            test::write_bytes(office.dir / "LPT1", "");
            ::chmod((office.dir / "LPT1").c_str(), 0444);
        }
        HeadlessRun run = office.run("KRV01013", "{ESC}");
        EXPECT_EQ(run.last_program, "KRV01000") << printer_ready;
        EXPECT_EQ(run.find("PRINTER  ERROR") != nullptr, !printer_ready);
        EXPECT_EQ(office.records(SAVE_REPORT_FILE), saved_forms(1));
        EXPECT_EQ(office.records(SAVE_PRINT_FILE), entries(2));
        EXPECT_EQ(office.printed(), "");
    }
}

// A printer that fails while the forms print, a damaged forms file: the run ends on the
// file-error report and neither file loses what it held.
TEST(SavedFormsPrint, FailuresLeaveBothFilesWhole) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {{"printer full", "LPT1"}, {"forms file damaged", "BILLINS.DAT"}};
    for (const Case& c : cases) {
        ClaimOffice office;
        test::load(office.dir / SAVE_REPORT_FILE, saved_forms(1));
        test::load(office.dir / SAVE_PRINT_FILE, entries(2));
        std::string name = c.name;
        if (name == "printer full") {
            test::make_full_printer(office.dir / "LPT1");
        } else {
            test::write_bytes(office.dir / SAVE_REPORT_FILE, test::read_bytes(office.dir / SAVE_REPORT_FILE) + "XY");
        }
        const std::string forms_before = test::read_bytes(office.dir / SAVE_REPORT_FILE);
        HeadlessRun run = office.run("KRV01013", "N{ENTER}{ENTER}");
        const auto* report = run.find("FILE ERROR ON " + std::string(c.file));
        ASSERT_NE(report, nullptr) << name;
        // the report stands over the printing screen
        EXPECT_EQ(test::text_at(report->screen, 5, 29, 24), "PRINTING INSURANCE FORMS") << name;
        EXPECT_EQ(test::text_at(report->screen, 8, 33, 14), "DO NOT DISTURB") << name;
        EXPECT_EQ(run.return_code, 1) << name;
        EXPECT_EQ(run.find("LOAD PLAIN PAPER"), nullptr) << name;
        EXPECT_EQ(test::read_bytes(office.dir / SAVE_REPORT_FILE), forms_before) << name;
        EXPECT_EQ(office.records(SAVE_PRINT_FILE), entries(2)) << name;
    }
}

// A claim work file that is missing is reported, the run goes on with what the other file holds,
// and the missing file is made again holding its header, so claims can be saved again.
TEST(SavedFormsPrint, AMissingFileIsReportedAndMadeAgain) {
    for (const char* missing : {"BILLINS.DAT", "FORMPRNT.DAT"}) {
        ClaimOffice office;
        test::load(office.dir / SAVE_REPORT_FILE, saved_forms(1));
        test::load(office.dir / SAVE_PRINT_FILE, entries(2));
        test::remove_file(office.dir / missing);
        const bool forms_missing = std::string_view(missing) == "BILLINS.DAT";
        HeadlessRun run = office.run("KRV01013", "N{ENTER}{ENTER}{ENTER}");
        const auto* report = run.find("FILE ERROR ON " + std::string(missing));
        ASSERT_NE(report, nullptr) << missing;
        EXPECT_EQ(run.return_code, 0) << missing;
        EXPECT_EQ(run.last_program, "KRV01000") << missing;
        std::string report_lines = forms_missing ? report_printed(entries(2))
                                                 : "NO INSURANCE COMPANY ACTUAL BILLINGS\n\f";
        EXPECT_EQ(office.printed(), (forms_missing ? "" : forms_printed(saved_forms(1))) + report_lines) << missing;
        EXPECT_EQ(office.records(SAVE_REPORT_FILE), std::vector<std::string>{HEADER}) << missing;
        EXPECT_EQ(office.records(SAVE_PRINT_FILE), std::vector<std::string>{HEADER}) << missing;
    }
}

}  // namespace
}  // namespace krv
