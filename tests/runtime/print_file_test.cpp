/*
 * Sends reports to a plain file, a symbolic link, a named pipe or a device node called LPT1 and
 * checks the statuses and the exact bytes that come out. A test opens a PrintFile in a temporary
 * directory, sends lines and page ejects, closes it and reads the result back. printer_status is
 * asked before, during and after such reports, since it must give a true answer without making,
 * changing or ending anything. The last tests cover a report that was cut short and a printer that
 * has run full.
 */
#include "runtime/print_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fixture.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// The bytes one open ... close of a fresh LPT1 leaves.
std::string printed(const std::function<void(PrintFile&)>& report) {
    test::TempDir dir;
    PrintFile lpt(dir / "LPT1");
    EXPECT_EQ(lpt.open(), status::ok);
    report(lpt);
    // The bytes are read after the close, because the line feed that ends an unfinished last line
    // appears only then.
    EXPECT_EQ(lpt.close(), status::ok);
    return read_bytes(dir / "LPT1");
}

// write_after puts its line feeds before the text, write_before puts them behind it. The first
// line of a page gives up one line feed of its advance, so write_after(2, "TITLE") right after
// open leaves "\nTITLE". write_before(2, "A") followed by write_after(1, "B") adds up to three
// line feeds between the texts. Close adds a line feed unless the report is empty or already ends
// in a line feed or form feed.
TEST(PrintFile, LineFeedRules) {
    struct Case {
        const char* name;
        std::function<void(PrintFile&)> report;
        std::string bytes;
    } cases[] = {
        {"first line after open", [](auto& p) { std::ignore = p.write_after(1, "TITLE"); }, "TITLE\n"},
        {"advance 2 after open", [](auto& p) { std::ignore = p.write_after(2, "TITLE"); }, "\nTITLE\n"},
        {"trailing spaces go", [](auto& p) { std::ignore = p.write_after(1, "A   "), p.write_before(1, "B  "); },
         "AB\n"},
        {"lines after the first",
         [](auto& p) { std::ignore = p.write_after(1, "A"), p.write_after(1, "B"), p.write_after(3, "C"); },
         "A\nB\n\n\nC\n"},
        {"before advancing", [](auto& p) { std::ignore = p.write_before(2, "A"), p.write_after(1, "B"); },
         "A\n\n\nB\n"},
        {"advance 0",
         [](auto& p) { std::ignore = p.write_after(0, "A"), p.write_after(0, "B"), p.write_after(1, "C"); }, "AB\nC\n"},
        {"an empty first line uses up the drop",
         [](auto& p) { std::ignore = p.write_after(1, ""), p.write_after(1, "A"); }, "\nA\n"},
        {"first line of a later page",
         [](auto& p) { std::ignore = p.write_after(1, "P1"), p.eject(), p.write_after(1, "P2"); }, "P1\fP2\n"},
        {"title with the page", [](auto& p) { std::ignore = p.write_after_page("T   "), p.write_after(1, "L"); },
         "\fT\nL\n"},
        {"blank line and page eject at the end",
         [](auto& p) { std::ignore = p.write_after(1, "TOTAL"), p.write_after(1, ""), p.eject(); }, "TOTAL\n\f"},
        {"ends in a line feed already", [](auto& p) { std::ignore = p.write_before(1, "A"); }, "A\n"},
        {"nothing printed", [](auto&) {}, ""},
    };
    for (auto& c : cases) EXPECT_EQ(printed(c.report), c.bytes) << c.name;
}

TEST(PrintFile, ReportsAppendOneAfterAnother) {
    test::TempDir dir;
    // The earlier contents end in a form feed, so the next report starts at once; a file that ends
    // inside a line gets "\n\f" first, as the recovery test shows.
    write_bytes(dir / "LPT1", "EARLIER\n\f");
    for (const char* title : {"ONE", "TWO"}) {
        PrintFile lpt(dir / "LPT1");
        ASSERT_EQ(lpt.open(), status::ok);
        std::ignore = lpt.write_after(1, title);
        // An empty line with advance 2 gives two line feeds and eject the form feed, so a report
        // is "ONE\n\n\f" and its close has nothing to add.
        std::ignore = lpt.write_after(2, "");
        std::ignore = lpt.eject();
    }  // the second is closed by its destructor
    EXPECT_EQ(read_bytes(dir / "LPT1"), "EARLIER\n\fONE\n\n\fTWO\n\n\f");
}

// Another terminal's report is printing: the printer is not ready until it closes.
TEST(PrintFile, APrinterFileTakesOneReportAtATime) {
    test::TempDir dir;
    PrintFile printing(dir / "LPT1");
    ASSERT_EQ(printing.open(), status::ok);
    // Both opens are in one process, so the mark of a busy printer must work between two opens of
    // the same process; a POSIX record lock from fcntl would not conflict here.
    EXPECT_EQ(printer_status(dir / "LPT1"), PRINTER_NOT_READY);
    std::ignore = printing.close();
    EXPECT_EQ(printer_status(dir / "LPT1"), PRINTER_READY);
}

TEST(PrintFile, OpenProblems) {
    test::TempDir dir;
    PrintFile lpt(dir / "LPT1");
    EXPECT_EQ(lpt.write_after(1, "X"), status::not_open);
    write_bytes(dir / "LPT1", "OLD");
    fs::permissions(dir / "LPT1", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(lpt.open(), status::permission);
    EXPECT_EQ(read_bytes(dir / "LPT1"), "OLD");
}

// A symbolic link at LPT1 (planted by another member of the office group, a second user id)
// is never written or read through, whatever it names; a printer is a plain file, a named pipe
// or a device node.
TEST(PrintFile, NothingIsPrintedOrReadThroughASymbolicLink) {
    test::TempDir dir, outside;
    write_bytes(outside / "roots-file", "ROOT ONLY\n");
    // The second target must not be created through the link. The third is a device node, which
    // would count as a printer under its own name, so the refusal has to come from the link
    // itself.
    for (const fs::path& target : {outside / "roots-file", outside / "no-such-file", fs::path("/dev/null")}) {
        SCOPED_TRACE(target.string());
        fs::remove(dir / "LPT1");
        fs::create_symlink(target, dir / "LPT1");
        // lchown changes the link and leaves its target alone. Giving it to a foreign user id
        // needs root's rights, so the test does too.
        ASSERT_EQ(::lchown((dir / "LPT1").c_str(), 4242, 4242), 0);
        EXPECT_EQ(printer_status(dir / "LPT1"), PRINTER_NOT_READY);
        PrintFile lpt(dir / "LPT1");
        EXPECT_EQ(lpt.open(), status::permission);
        std::vector<std::string> reports;
        std::string why;
        EXPECT_FALSE(printed_reports(dir / "LPT1", reports, why));
        EXPECT_NE(why.find("is a symbolic link"), std::string::npos) << why;
    }
    EXPECT_EQ(read_bytes(outside / "roots-file"), "ROOT ONLY\n");
    EXPECT_FALSE(fs::exists(outside / "no-such-file"));

    fs::remove(dir / "LPT1");
    write_bytes(dir / "LPT1", "REPORT\n");
    // LPT1 is a plain file now and the link stands at its companion LPT1.REPORTS, so reading the
    // reports has to check both names.
    fs::create_symlink(outside / "roots-file", dir / "LPT1.REPORTS");
    std::vector<std::string> reports;
    std::string why;
    EXPECT_FALSE(printed_reports(dir / "LPT1", reports, why));
    EXPECT_NE(why.find("LPT1.REPORTS: it is a symbolic link"), std::string::npos) << why;

    fs::remove(dir / "LPT1");
    test::make_full_printer(dir / "LPT1");
    EXPECT_EQ(printer_status(dir / "LPT1"), PRINTER_READY) << "a device node is a printer";
    EXPECT_FALSE(printed_reports(dir / "LPT1", reports, why)) << "but no archive of reports";
}

TEST(PrintFile, NamedPipe) {
    test::TempDir dir;
    fs::path fifo = dir / "LPT1";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_NE(printer_status(fifo), PRINTER_READY) << "nobody reads the pipe";
    PrintFile lpt(fifo);
    // A blocking open of a pipe for writing would wait here until a reader came; the status shows
    // that open returns instead.
    EXPECT_EQ(lpt.open(), status::io_error);

    // O_NONBLOCK lets the reader open the pipe while nobody writes to it.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(printer_status(fifo), PRINTER_READY);
    ASSERT_EQ(lpt.open(), status::ok);
    ASSERT_EQ(lpt.write_after(1, "HELLO"), status::ok);
    char buffer[16] = {};
    // Five bytes, without a line feed: the line is sent at once, but its end comes with the next
    // line's advance or the close.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "HELLO");
    ::close(reader);
    // A write to a pipe without readers raises SIGPIPE, which by default ends the process. Getting
    // a status back shows that this does not happen.
    EXPECT_EQ(lpt.write_after(1, "GONE"), status::io_error) << "a reader that went away ends nothing";
    std::ignore = lpt.close();
}

// A reader that prints what it gets until its input ends (cat LPT1 > /dev/usb/lp0): the
// printer test must not end its input before the report comes.
TEST(PrintFile, ThePrinterTestLeavesANamedPipesReaderWaitingForTheReport) {
    test::TempDir dir;
    fs::path fifo = dir / "LPT1";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(printer_status(fifo), PRINTER_READY);
    ASSERT_EQ(printer_status(fifo), PRINTER_READY);  // tested again, as the error box does
    char buffer[64] = {};
    // A read from an empty pipe gives EAGAIN only while some writer has it open, and 0 when none
    // has. So a write end is still open after the two printer tests.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), -1) << "no end of input";
    EXPECT_EQ(errno, EAGAIN);
    PrintFile lpt(fifo);
    ASSERT_EQ(lpt.open(), status::ok);
    ASSERT_EQ(lpt.write_after(1, "REPORT"), status::ok);
    std::ignore = lpt.close();
    // Six letters and the line feed that close adds.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer), "REPORT\n");
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "the report's close ends the input";
    ::close(reader);
}

TEST(PrinterStatus, ReadyWhenLpt1CanBeWritten) {
    test::TempDir dir;
    EXPECT_EQ(printer_status(dir / "LPT1"), PRINTER_READY) << "missing: open makes it";
    EXPECT_FALSE(fs::exists(dir / "LPT1")) << "the test itself makes nothing";
    EXPECT_NE(printer_status(dir / "NO-DIR" / "LPT1"), PRINTER_READY);
    write_bytes(dir / "LPT1", "");
    EXPECT_EQ(printer_status(dir / "LPT1"), PRINTER_READY);
    fs::permissions(dir / "LPT1", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_NE(printer_status(dir / "LPT1"), PRINTER_READY) << "read-only, even for root";
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

TEST(PrintFileRecovery, AReportCutShortIsFollowedOnANewPage) {
    test::TempDir dir;
    // The file ends inside a line, so open first ends that line and ejects the page; the new
    // report then starts as on a fresh page, without a line feed of its own.
    test::write_bytes(dir / "LPT1", "TITLE\nhalf a li");
    PrintFile printer(dir / "LPT1");
    ASSERT_EQ(printer.open(), status::ok);
    ASSERT_EQ(printer.write_after(1, "NEXT REPORT"), status::ok);
    ASSERT_EQ(printer.close(), status::ok);
    EXPECT_EQ(test::read_bytes(dir / "LPT1"), "TITLE\nhalf a li\n\fNEXT REPORT\n");
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// first_failure lets a caller that ignores the status of single lines learn at the end that the
// report is not whole. Neither a later write nor the close replaces it.
TEST(PrintFileFailures, TheFirstFailedWriteIsKeptUntilTheNextOpen) {
    test::TempDir dir;
    test::make_full_printer(dir / "LPT1");
    PrintFile printer(dir / "LPT1");
    ASSERT_EQ(printer.open(), status::ok);
    EXPECT_EQ(printer.first_failure(), status::ok);
    EXPECT_EQ(printer.write_after(1, "A LINE"), status::disk_full);
    std::ignore = printer.write_after(1, "ANOTHER");
    std::ignore = printer.close();
    EXPECT_EQ(printer.first_failure(), status::disk_full);
    // With the full device gone, open makes a plain file, and the kept failure must be cleared for
    // the new report.
    std::filesystem::remove(dir / "LPT1");
    ASSERT_EQ(printer.open(), status::ok);
    EXPECT_EQ(printer.first_failure(), status::ok);
}

}  // namespace
}  // namespace krv
