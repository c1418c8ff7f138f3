// korvenda dump and load: one line a record, all or nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "tests/support/fixture.h"
#include "tools/commands.h"

namespace krv {
namespace {

using test::TempDir;
using Lines = std::vector<std::string>;

// Carries both results of a load, so that a test can look at the exit status and at the words of
// the refusal.
struct Outcome {
    int status;
    std::string message;
};

// Feeds the text to load_file from memory and hands back a non-zero status instead of failing,
// which the refusal tests need.
Outcome load_text(const std::filesystem::path& file, const std::string& text) {
    std::istringstream in(text);
    std::ostringstream err;
    int status = load_file(file, in, err);
    return {status, err.str()};
}

std::string procedure(std::string_view number, std::string_view text) {
    return procedure_record({.number = std::string(number), .desc_1 = std::string(text)});
}

// Makes a line of a relative file: the number, one space, then the record. The number is taken as
// it comes, so tests can also pass "0000x" or "10000".
std::string company(std::string_view number, std::string_view name) {
    return std::string(number) + " " + company_record({.name = std::string(name)});
}

TEST(DumpLoad, IndexedFilesComeBackInKeyOrder) {
    TempDir dir;
    // Deliberately out of key order: 02100, 01100, 99999 go in, and 01100, 02100, 99999 must come
    // out, which is in[1], in[0], in[2].
    Lines in{procedure("02100", "X-RAYS"), procedure("01100", "EXAM"), procedure("99999", "RESERVED")};
    test::load(dir / "PROCEDUR.DAT", in);
    EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"), (Lines{in[1], in[0], in[2]}));
}

TEST(DumpLoad, RelativeFilesComeBackInNumberOrderWithTheirNumbers) {
    TempDir dir;
    // Record 1 is built by hand: "0002" and 133 spaces make its 137 bytes, after the "00001 " that
    // every line of this file starts with. The numbers go in as 3, 1, 2 and come out as 1, 2, 3.
    Lines in{company("00003", "THIRD"), "00001 0002" + std::string(133, ' '), company("00002", "SECOND")};
    test::load(dir / "INSCO.DAT", in);
    EXPECT_EQ(test::dump(dir / "INSCO.DAT"), (Lines{in[1], in[2], in[0]}));
}

TEST(DumpLoad, SequentialFilesKeepTheirOrderByteForByte) {
    TempDir dir;
    // Each of the three records is 33 bytes long. The last has a letter among its digits, which
    // has to come back unchanged.
    Lines in{std::string(12, '0') + std::string(21, ' '), "00101026121910010120110000004500Y",
             "0010102612191001012011000000450p0"};
    test::load(dir / "ARTRANS.DAT", in);
    // The line feeds belong to the dump format only: on disk the three records stand end to end,
    // 99 bytes with nothing between them.
    EXPECT_EQ(test::read_bytes(dir / "ARTRANS.DAT"), in[0] + in[1] + in[2]);
    EXPECT_EQ(test::dump(dir / "ARTRANS.DAT"), in);
}

TEST(DumpLoad, BytesThatAreNotPrintablePassThrough) {
    TempDir dir;
    std::string marker = blank_record(PATIENT_LENGTH);
    // These bytes are ones that text handling tends to lose: 0xff is no ASCII, a NUL ends a C
    // string, and a carriage return may be taken for part of a line ending. Here it stands inside
    // the line, so it is data.
    marker[0] = marker[1] = '\xff';
    marker[2] = '\0';
    marker[3] = '\r';
    std::string zeros = std::string(10, '\0') + " 0100009";
    Lines patient{"00009 " + marker};
    test::load(dir / "PATIENT.DAT", patient);
    test::load(dir / "PATNAME.DAT", {zeros});
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT"), patient);
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"), Lines{zeros});
}

TEST(DumpLoad, AnEmptyInputEmptiesTheFile) {
    TempDir dir;
    // A new installation already has one record in ARBILL.DAT, so the empty dump below shows that
    // a load replaces the contents and does not add to them.
    test::init_dir(dir.path());
    test::load(dir / "ARBILL.DAT", {});
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), Lines{});
}

TEST(DumpLoad, AMalformedLineIsRefusedAndTheFileStaysAsItWas) {
    struct Case {
        const char* file;
        std::string text;
        const char* message;
    };
    const std::string ok_company = company("00002", "SECOND") + "\n";
    const std::string ok_procedure = procedure("01100", "EXAM") + "\n";
    // Lengths count the whole line without its line feed: "01200 SHORT" is 11 bytes, and 33 zeros
    // with a carriage return are 34. In PATCHART.DAT the key is the first six bytes, so
    // 00012300002 and 00012300003 collide on 000123 although the lines differ.
    const Case cases[] = {
        {"PROCEDUR.DAT", ok_procedure + "01200 SHORT\n", "line 2: 11 bytes where a line of PROCEDUR.DAT has 65"},
        {"PROCEDUR.DAT", ok_procedure + procedure("02100", "X") + "\n" + ok_procedure,
         "line 3: key \"01100\" is already on an earlier line"},
        {"PATCHART.DAT", "00012300002\n00012300003\n", "line 2: key \"000123\" is already on line 1"},
        {"INSCO.DAT", ok_company + ok_company, "line 2: record number 00002 is already on line 1"},
        {"INSCO.DAT", ok_company + company("10000", "TOO FAR") + "\n",
         "line 2: record number 10000 is outside 1 to 9999"},
        {"INSCO.DAT", company("00000", "ZERO") + "\n", "line 1: record number 00000 is outside 1 to 9999"},
        {"INSCO.DAT", company("0000x", "LETTER") + "\n", "line 1: the record number \"0000x\" is not 5 digits"},
        {"INSCO.DAT", "00003-" + new_company_record() + "\n", "line 1: a space must follow the record number"},
        {"ARTRANS.DAT", std::string(33, '0') + "\r\n",
         "line 1: 34 bytes where a line of ARTRANS.DAT has 33; the line ends in a carriage return"},
        {"PATIENT.DAT", "00002 SMITH\n", "line 1: 11 bytes where a line of PATIENT.DAT has 543"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Gives each case a file with its starting contents, so there is something that a refused
        // load could damage.
        test::init_dir(dir.path());
        const std::string before = test::read_bytes(dir / c.file);
        Outcome out = load_text(dir / c.file, c.text);
        EXPECT_EQ(out.status, 1) << c.message;
        // A search, not an exact match, because the same output must also say that the file is
        // unchanged.
        EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
        EXPECT_NE(out.message.find("the file is unchanged"), std::string::npos) << out.message;
        EXPECT_EQ(test::read_bytes(dir / c.file), before) << c.file;
    }
}

TEST(DumpLoad, ARecordHoldingALineFeedIsNeverDumpedInPart) {
    TempDir dir;
    test::load(dir / "PATCHART.DAT", {"00010000002", "00030000004"});
    {
        // The inner block ends the life of this object before dump_file opens the same file.
        IndexedFile charts = chart_index(dir.path());
        ASSERT_TRUE(charts.open(OpenMode::io).ok());
        // Written straight to the index, because in a load the line feed would end the line. The
        // record has the full 11 bytes, and its key 000200 sorts between the two loaded ones.
        ASSERT_TRUE(charts.write("000200\n0003").ok());
    }
    std::ostringstream out, err;
    EXPECT_EQ(dump_file(dir / "PATCHART.DAT", out, err), 1);
    // The dump stops at the bad record: 000100 came before it and is printed, while neither a
    // piece of 000200 nor the later 000300 appears.
    EXPECT_EQ(out.str(), "00010000002\n");
    EXPECT_NE(err.str().find("line-feed"), std::string::npos) << err.str();
}

TEST(DumpLoad, UnknownAndMissingFilesAreNamed) {
    TempDir dir;
    std::ostringstream out, err;
    EXPECT_EQ(dump_file(dir / "NOTES.TXT", out, err), 1);
    EXPECT_NE(err.str().find("NOTES.TXT is not a data file"), std::string::npos) << err.str();
    // Unlike NOTES.TXT, this name is known to the suite, but the new directory holds no such file,
    // so the message is a different one. Both messages gather in err, and each search looks for
    // its own name.
    EXPECT_EQ(dump_file(dir / "ARBILL.DAT", out, err), 1);
    EXPECT_NE(err.str().find("ARBILL.DAT does not exist"), std::string::npos) << err.str();
    EXPECT_EQ(load_text(dir / "LPT1", "x\n").status, 1);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// A posting run that stopped after its commit keeps its mark in the bill file; a load would
// drop the mark and the next run would post the same transactions again.
TEST(DumpLoad, TheBillAndTransactionFilesAreNotLoadedWhileAPostingRunIsUnfinished) {
    TempDir dir;
    test::init_dir(dir.path());
    {
        IndexedFile bills = bill_file(dir.path());
        ASSERT_EQ(bills.open(OpenMode::io), status::ok);
        // Sets up by hand the state that an interrupted run leaves behind, without having to stop
        // a real one.
        ASSERT_EQ(bills.set_mark("posting", "posted:1:1"), status::ok);
        std::ignore = bills.close();
    }
    // The mark is in ARBILL.DAT alone, yet it must block a load of ARTRANS.DAT as well.
    for (const char* file : {"ARBILL.DAT", "ARTRANS.DAT"}) {
        const std::string before = test::read_bytes(dir / file);
        // The third letter tells the files apart: B gives 60 zeros for ARBILL.DAT, T gives 33 for
        // ARTRANS.DAT. With the right length, the line cannot be refused for its size.
        Outcome refused = load_text(dir / file, std::string(file[2] == 'B' ? 60 : 33, '0') + "\n");
        EXPECT_EQ(refused.status, 1) << file;
        EXPECT_NE(refused.message.find("run the posting run (KRV03009) first"), std::string::npos) << refused.message;
        EXPECT_TRUE(test::read_bytes(dir / file) == before) << file;
    }
}

}  // namespace
}  // namespace krv
