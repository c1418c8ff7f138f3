// Insurance company master list: the heading of an empty file, companies in name order with
// their numbers and addresses, page breaks, numbers from 1000, and a file that breaks off.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "runtime/failure.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv {
namespace {

using test::numbered;
using test::TempDir;

// Only the name, second address and zip extension vary. The first address line is made from the
// first four characters of the name, so ZENITH MUTUAL gets ZENI PLAZA and a listed address can be
// matched to its company.
std::string company(std::string_view name, std::string_view address_2 = "", std::string_view zip_ext = "0000") {
    std::string r = new_company_record();
    put(r, INS_NAME, name);
    put(r, INS_ADDRESS_1, std::string(name.substr(0, 4)) + " PLAZA");
    put(r, INS_ADDRESS_2, address_2);
    put(r, INS_CITY, "SPRINGFIELD");
    put(r, INS_STATE, "IL");
    put(r, INS_ZIP, "62701");
    put(r, INS_ZIP_EXT, zip_ext);
    return r;
}

// Record 1 is the header with the number of companies, and the company at index i goes into record
// i + 2. The listing prints the record number less one, so the first in the vector is company 001
// whatever its name.
void make_companies(const TempDir& dir, const std::vector<std::string>& companies) {
    test::init_dir(dir.path());
    std::vector<std::string> lines{numbered(1, company_header_record(static_cast<std::uint32_t>(companies.size())))};
    for (std::size_t i = 0; i < companies.size(); ++i)
        lines.push_back(numbered(static_cast<std::uint32_t>(i + 2), companies[i]));
    test::load(dir / "INSCO.DAT", lines);
}

// On a line of blanks find_last_not_of gives npos, and adding 1 wraps it to 0, so the whole line
// is erased and an empty string is returned.
std::string trimmed(std::string line) {
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// A printed line of texts at their columns.
std::string printed(std::initializer_list<std::pair<int, std::string_view>> texts) {
    // Columns count from 1 as on paper, so column 11 is offset 10. Each text replaces as many
    // blanks as it is long, which keeps the later columns in place.
    std::string line(80, ' ');
    for (auto [column, text] : texts) line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return trimmed(line);
}

// LPT1 as it was printed, one line a string (a form feed stays at the start of its line).
std::vector<std::string> printed_lines(const TempDir& dir) {
    std::vector<std::string> lines;
    // Lines are split at line feeds only. A page eject with no line feed before it therefore
    // leaves the end of one page and the first heading line of the next in a single string.
    std::istringstream in(test::read_bytes(dir / "LPT1"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Seven strings, the last one the blank line under the heading. The tests below count from this 7
// to find the detail lines. The date is a literal, so the run has to print 12/22/26 on whatever
// day the tests are run.
const std::vector<std::string> HEADING = {
    "                         INSURANCE COMPANY MASTER LIST",
    "   DATE:  12/22/26" + std::string(49, ' ') + "PAGE:  1",
    std::string(80, '='),
    "COMPANY   COMPANY NAME                      ADDRESS LINE 1",
    "NUMBER    ADDRESS LINE 2                    CITY/STATE/ZIP",
    std::string(80, '='),
    "",
};

// No keys are given: the listing has to run through to the menu program KRV01000 without asking
// the operator for anything.
test::Run list(const TempDir& dir) { return test::run_program(dir.path(), "KRV01007", ""); }

TEST(CompanyList, AFileWithoutCompaniesPrintsTheHeadingOfPageOne) {
    TempDir dir;
    test::init_dir(dir.path());
    test::Run run = list(dir);
    EXPECT_EQ(run.last_program, "KRV01000");
    std::vector<std::string> expected = HEADING;
    // The closing page eject comes after the blank line of the heading, so it is read back as a
    // string of its own.
    expected.push_back("\f");
    EXPECT_EQ(printed_lines(dir), expected);
}

TEST(CompanyList, CompaniesComeInNameOrderTwoLinesEachWithEqualNamesAllListed) {
    TempDir dir;
    // The companies are stored out of name order, as numbers 1 to 4, so the expected order 2 and
    // 4, then 3, then 1 can only come from sorting by name.
    make_companies(dir, {company("ZENITH MUTUAL"), company("ACME DENTAL", "SUITE 4", "1234"), company("MIDWEST CARE"),
                         company("ACME DENTAL")});
    test::Run run = list(dir);
    EXPECT_EQ(run.last_program, "KRV01000");
    std::vector<std::string> lines = printed_lines(dir);
    // Each company takes three strings, a blank line and two printed lines, and the last string is
    // the closing page eject: 7 + 4 * 3 + 1 = 20.
    ASSERT_EQ(lines.size(), HEADING.size() + 4 * 3 + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), HEADING);
    std::vector<std::string> body(lines.begin() + 7, lines.end() - 1);
    // the two ACME DENTAL companies in either order
    std::string acme_2 = printed({{1, "  002"}, {11, "ACME DENTAL"}, {46, "ACME PLAZA"}});
    std::string acme_4 = printed({{1, "  004"}, {11, "ACME DENTAL"}, {46, "ACME PLAZA"}});
    // An extension of 1234 is printed after a hyphen, while the default 0000 is left off and the
    // zip stands alone, as in the next line.
    std::string suite = printed({{11, "SUITE 4"}, {46, "SPRINGFIELD"}, {67, "IL"}, {71, "62701-1234"}});
    std::string plain = printed({{46, "SPRINGFIELD"}, {67, "IL"}, {71, "62701"}});
    // Either company may come first, but each second line has to follow its own first line: SUITE
    // 4 belongs to company 2 in both orders.
    std::vector<std::string> first_acme = {"", acme_2, suite, "", acme_4, plain};
    std::vector<std::string> second_acme = {"", acme_4, plain, "", acme_2, suite};
    std::vector<std::string> acmes(body.begin(), body.begin() + 6);
    EXPECT_TRUE(acmes == first_acme || acmes == second_acme) << ::testing::PrintToString(acmes);
    // The two ACME companies fill body[0] to body[5]. Body[6] is the blank line before MIDWEST
    // CARE, and ZENITH MUTUAL has its lines at 10 and 11 after the blank at 9.
    EXPECT_EQ(body[7], printed({{1, "  003"}, {11, "MIDWEST CARE"}, {46, "MIDW PLAZA"}}));
    EXPECT_EQ(body[10], printed({{1, "  001"}, {11, "ZENITH MUTUAL"}, {46, "ZENI PLAZA"}}));
    EXPECT_EQ(body[11], plain);
    EXPECT_EQ(lines.back(), "\f");
}

TEST(CompanyList, SixteenCompaniesFillAPageAndNumbersFromAThousandHaveAComma) {
    TempDir dir;
    std::vector<std::string> companies;
    // Four digits with leading zeros make name order the same as number order. Without the zeros
    // COMPANY 10 would sort before COMPANY 2 and the positions checked below would not hold.
    for (int i = 1; i <= 1000; ++i) companies.push_back(company("COMPANY " + encode_unsigned(i, 4)));
    make_companies(dir, companies);
    test::Run run = list(dir);
    EXPECT_EQ(run.last_program, "KRV01000");
    std::vector<std::string> lines = printed_lines(dir);
    // 63 pages: 62 of 16 companies, the last of 8
    long pages = std::count_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find("MASTER LIST") != std::string::npos; });
    // Only the heading holds MASTER LIST, so counting it counts pages: 62 * 16 = 992 companies,
    // and the other 8 need page 63.
    EXPECT_EQ(pages, 63);
    ASSERT_GT(lines.size(), 7u + 48u + 2u);
    // the page eject stands right after the last line of page 1
    const std::string plain = printed({{46, "SPRINGFIELD"}, {67, "IL"}, {71, "62701"}});
    // Page 1 is 7 heading lines and 16 * 3 = 48 detail lines, so its last line is at index 54. No
    // line feed comes before the eject, and page 2's first heading line is in the same string.
    EXPECT_EQ(lines[7 + 47], plain + "\f" + HEADING[0]);
    EXPECT_EQ(lines[7 + 48], "   DATE:  12/22/26" + std::string(49, ' ') + "PAGE:  2");
    // The heading of page 2 takes indexes 54 to 60 and the blank line before the company is 61, so
    // company 17 stands at 62.
    EXPECT_EQ(lines[7 + 47 + 8], printed({{1, "  017"}, {11, "COMPANY 0017"}, {46, "COMP PLAZA"}}));
    // From the end: the eject, the address line, then the line of company 1000. The comma fills
    // the number's five columns, where smaller numbers have leading blanks.
    EXPECT_EQ(lines[lines.size() - 3], printed({{1, "1,000"}, {11, "COMPANY 1000"}, {46, "COMP PLAZA"}}));
}

TEST(CompanyList, AMissingCompanyOrHeaderEndsTheRunWithoutPrinting) {
    // In the first case the header promises three companies but record 3, the place of company 2,
    // is absent. In the second the file has no records at all, so reading the header itself fails.
    // Status 23 is record not found.
    struct Case {
        const char* what;
        std::vector<std::string> records;
        const char* message;
    } cases[] = {
        {"company 2 missing",
         {numbered(1, company_header_record(3)), numbered(2, company("A")), numbered(4, company("C"))},
         "ERROR IN RELATIVE FILE - STATUS = 23"},
        {"no header", {}, "ERROR IN RELATIVE FILE - STATUS = 23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::init_dir(dir.path());
        test::load(dir / "INSCO.DAT", c.records);
        test::Run run = list(dir);
        // The run has to end by itself with the fatal return code, not because it was left waiting
        // for a key.
        EXPECT_FALSE(run.keys_ran_out);
        EXPECT_EQ(run.return_code, FATAL_END);
        EXPECT_NE(run.find(c.message), nullptr);
        // LPT1 may be missing or empty, but a list that breaks off must not have printed part of
        // itself.
        EXPECT_TRUE(!std::filesystem::exists(dir / "LPT1") || test::read_bytes(dir / "LPT1").empty());
    }
}

TEST(CompanyList, APrinterNotReadyShowsTheBoxAndEscLeavesForTheMenu) {
    TempDir dir;
    test::init_dir(dir.path());
    test::write_bytes(dir / "LPT1", "");
    // With all permissions removed the printer file exists but cannot be opened for writing, which
    // stands for a printer that is not ready.
    std::filesystem::permissions(dir / "LPT1", std::filesystem::perms::none);
    test::Run run = test::run_program(dir.path(), "KRV01007", "x{ESC}");
    EXPECT_NE(run.find("PRINTER  ERROR"), nullptr);
    EXPECT_EQ(run.last_program, "KRV01000");
    // The sorting message must not have been shown: the printer is tried before the companies are
    // sorted.
    EXPECT_EQ(run.find("S O R T I N G"), nullptr);
}

}  // namespace
}  // namespace krv
