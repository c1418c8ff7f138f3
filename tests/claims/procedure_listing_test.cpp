// Procedure listing: the heading of an empty file, the detail line with its fee editing, the
// reserved keys left out, the page break after 39 procedures, and a damaged fee.
#include <gtest/gtest.h>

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

using test::procedure;
using test::TempDir;

// Splits at line feeds and takes nothing else away. A form feed that follows a line feed therefore
// stands at the start of the next string, and the closing one is a string of its own.
std::vector<std::string> printed_lines(const TempDir& dir) {
    std::vector<std::string> lines;
    std::istringstream in(test::read_bytes(dir / "LPT1"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A printed line of texts at their columns, without its trailing spaces.
std::string printed(std::initializer_list<std::pair<int, std::string_view>> texts) {
    // Columns count from 1. Amounts are passed with their leading blanks, eight characters wide: a
    // fee at column 62 ends in column 69, and a funded fee at 71 ends in 78.
    std::string line(80, ' ');
    for (auto [column, text] : texts) line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// The page number is given as three characters, blanks included, and fills columns 78 to 80. The
// last of the seven strings is the blank line before the first procedure.
std::vector<std::string> heading(std::string_view page) {
    return {
        printed({{32, "PROCEDURE LISTING"}}),
        printed({{1, "DATE: 12/22/26"}, {71, " PAGE: "}, {78, page}}),
        std::string(80, '='),
        printed({{1, "PROCEDURE"}, {71, "  FUNDED"}}),
        "NUMBER  DESCRIPTION LINE 1         DESCRIPTION LINE 2           FEE     FEE",
        std::string(80, '='),
        "",
    };
}

// Sets up the directory, puts exactly these procedures in the file and runs the listing. It is
// meant to be called once for each TempDir.
test::Run list(const TempDir& dir, const std::vector<std::string>& procedures, std::string_view keys = "") {
    test::init_dir(dir.path());
    test::load(dir / "PROCEDUR.DAT", procedures);
    return test::run_program(dir.path(), "KRV01008", keys);
}

TEST(ProcedureListing, AnEmptyFilePrintsTheHeadingOfPageOne) {
    TempDir dir;
    test::Run run = list(dir, {});
    EXPECT_EQ(run.last_program, "KRV01000");
    std::vector<std::string> expected = heading("  1");
    // With no procedures the page still gets its heading and is ejected at the end.
    expected.push_back("\f");
    EXPECT_EQ(printed_lines(dir), expected);
}

TEST(ProcedureListing, PrintsEachProcedureWithItsFeesAndLeavesOutTheReservedKeys) {
    TempDir dir;
    // Fees are given in cents: 5000 prints as 50.00, 123456 as 1,234.56 with a comma, and 0 as
    // 0.00 rather than blank. The records 00000 and 99999 are at the two ends of the file, so both
    // ends have to be skipped.
    test::Run run = list(
        dir,
        {procedure("00000", "RESERVED", "", 0, 0), procedure("01110", "PROPHYLAXIS", "ADULT", 5000, 4250),
         procedure("02750", "CROWN", "PORCELAIN FUSED TO METAL", 123456, 0), procedure("99999", "RESERVED", "", 0, 0)});
    EXPECT_EQ(run.last_program, "KRV01000");
    std::vector<std::string> expected = heading("  1");
    expected.push_back(printed({{1, "01110"}, {9, "PROPHYLAXIS"}, {36, "ADULT"}, {62, "   50.00"}, {71, "   42.50"}}));
    expected.push_back(
        printed({{1, "02750"}, {9, "CROWN"}, {36, "PORCELAIN FUSED TO METAL"}, {62, "1,234.56"}, {71, "    0.00"}}));
    expected.push_back("\f");
    EXPECT_EQ(printed_lines(dir), expected);
}

TEST(ProcedureListing, ThirtyNineProceduresFillPageOneAndTheFortiethStartsPageTwo) {
    TempDir dir;
    std::vector<std::string> procedures;
    // The number serves as both the key and the fee in cents, so procedure 39 costs 0.39 and each
    // line can be told by either.
    for (int i = 1; i <= 40; ++i) procedures.push_back(procedure(encode_unsigned(i, 5), "P", "", i, 0));
    test::Run run = list(dir, procedures);
    std::vector<std::string> lines = printed_lines(dir);
    ASSERT_EQ(lines.size(), 7u + 39u + 7u + 1u + 1u);  // the last: the closing page eject
    // Seven heading lines come first, so procedure 39 is at index 7 + 38 = 45, the last line of
    // page 1.
    EXPECT_EQ(lines[7 + 38], printed({{1, "00039"}, {9, "P"}, {62, "    0.39"}, {71, "    0.00"}}));
    // a blank line (the line feed after the last line of page 1) and the page eject before the
    // heading of page 2
    EXPECT_EQ(test::read_bytes(dir / "LPT1").find(lines[45] + "\n\n\f"), std::string::npos);
    EXPECT_NE(test::read_bytes(dir / "LPT1").find(lines[45] + "\n\f" + heading("  2")[0]), std::string::npos);
    std::vector<std::string> page_2 = heading("  2");
    // The eject comes after a line feed, so it is the first character of page 2's first heading
    // line and not the end of page 1's last line.
    page_2[0] = "\f" + page_2[0];
    // Page 2's heading takes indexes 46 to 52, which puts procedure 40 at 53 and the closing eject
    // at 54.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 46, lines.begin() + 53), page_2);
    EXPECT_EQ(lines[53], printed({{1, "00040"}, {9, "P"}, {62, "    0.40"}, {71, "    0.00"}}));
    EXPECT_EQ(lines.back(), "\f");
}

TEST(ProcedureListing, AProcedureWithADamagedFeeIsListedAsUnreadableAndTheOthersAsUsual) {
    TempDir dir;
    std::string damaged = procedure("02750", "CROWN", "", 0, 0);
    // A letter among the digits makes the fee unreadable while the key and the descriptions stay
    // good.
    put(damaged, PROC_FEE, "12X400");
    test::Run run = list(dir, {procedure("01110", "PROPHYLAXIS", "", 5000, 0), damaged,
                               procedure("03310", "ROOT CANAL", "ANTERIOR", 55000, 0)});
    // One bad record does not fail the run: it ends with code 0 at the menu, and ROOT CANAL after
    // it is still listed.
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.last_program, "KRV01000");
    std::vector<std::string> expected = heading("  1");
    expected.push_back(printed({{1, "01110"}, {9, "PROPHYLAXIS"}, {62, "   50.00"}, {71, "    0.00"}}));
    // The procedure number is still printed so the record can be found. The message starts at
    // column 9 and takes the place of the descriptions and both fees.
    expected.push_back(printed({{1, "02750"}, {9, "THIS PROCEDURE COULD NOT BE READ: A FEE IS NOT DIGITS"}}));
    expected.push_back(
        printed({{1, "03310"}, {9, "ROOT CANAL"}, {36, "ANTERIOR"}, {62, "  550.00"}, {71, "    0.00"}}));
    expected.push_back("\f");
    EXPECT_EQ(printed_lines(dir), expected);
}

TEST(ProcedureListing, AMissingProcedureFileIsAFileError) {
    TempDir dir;
    test::init_dir(dir.path());
    test::remove_file(dir / "PROCEDUR.DAT");
    test::Run run = test::run_program(dir.path(), "KRV01008", "x");
    EXPECT_EQ(run.return_code, FATAL_END);
    // The error shown has to name the file that is missing.
    ASSERT_NE(run.find("PROCEDUR.DAT"), nullptr);
    // Not even the heading may be on paper when the procedure file cannot be opened.
    EXPECT_EQ(test::read_bytes(dir / "LPT1"), "");
}

}  // namespace
}  // namespace krv
