/*
 * Checks the runtime's full-screen messages and its pager against a virtual terminal, with
 * scripted keys in place of an operator. A screen call draws on the terminal, a wait or pause
 * leaves a snapshot, and the test compares that snapshot with the expected text, cursor place and
 * bells. What remains after the call is read from the terminal itself. Cells and cursor places
 * count from 1, offsets into line_text from 0.
 */
#include "runtime/screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/form.h"
#include "runtime/pager.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

void nothing(Session&) {}

constexpr Attr BOX_HIGHLIGHT{true, false, false, Scheme::printer_error};
constexpr Attr BOX_NORMAL{false, false, false, Scheme::printer_error};

using test::text_at;

// A session on a temporary directory with a small registry: the menu the printer box leads to.
struct ScreenFixture : ::testing::Test {
    test::TempDir dir;
    VirtualTerminal term;
    TestClock clock;
    Registry programs;
    // Declared last because members are built in declaration order and its initialiser uses the
    // four above.
    Session session{dir.path(), term, clock, programs};

    ScreenFixture() {
        programs.add("KRV03000", nothing);
        term.set_program("KRV03004");
    }
    void give_keys(std::string_view script) { term.add_keys(test::keys(script)); }
    void read_only_printer() {
        // The temporary stream closes at the end of this statement, so the file exists and is
        // written before its write permission goes.
        std::ofstream(session.printer()).put('x');
        fs::permissions(session.printer(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    void writable_printer() { fs::permissions(session.printer(), fs::perms::owner_read | fs::perms::owner_write); }
};

TEST_F(ScreenFixture, ReadyPrinterShowsNothing) {
    EXPECT_TRUE(wait_for_printer(session, "KRV03000"));
    EXPECT_TRUE(term.snapshots().empty());
}

TEST_F(ScreenFixture, PrinterErrorBoxAndEscStartsTheMenu) {
    read_only_printer();
    give_keys("{ESC}");
    term.put(20, 1, "UNDER THE BOX");
    EXPECT_FALSE(wait_for_printer(session, "KRV03000"));
    EXPECT_EQ(session.next(), "KRV03000");

    ASSERT_EQ(term.snapshots().size(), 1u);
    const VirtualTerminal::Snapshot& shot = term.snapshots()[0];
    EXPECT_EQ(shot.heading(), "--- KRV03004 waiting at 15,38");
    EXPECT_EQ(shot.bells, 1);
    // The terminal is read after the return here, which works because Esc leaves the box on the
    // screen.
    EXPECT_EQ(term.line_text(5).substr(0, 10), std::string(10, ' '));
    EXPECT_EQ(
        term.line_text(5), std::string(10, ' ') + "╔" + [] {
            // The bar takes three bytes in UTF-8, so a repeated-character string cannot build it.
            // 10 blanks, two corners, 57 bars and 11 blanks fill 80 columns, with the corners in
            // columns 11 and 69.
            std::string s;
            for (int i = 0; i < 57; ++i) s += "═";
            return s;
        }() + "╗" + std::string(11, ' '));
    EXPECT_EQ(term.cell(16, 11).ch, U'╚');
    EXPECT_EQ(term.cell(16, 69).ch, U'╝');
    EXPECT_EQ(term.cell(10, 11).ch, U'║');
    EXPECT_EQ(term.cell(10, 69).ch, U'║');
    for (int line : {7, 13}) {
        EXPECT_EQ(term.cell(line, 11).ch, U'╟') << line;
        EXPECT_EQ(term.cell(line, 40).ch, U'─') << line;
        EXPECT_EQ(term.cell(line, 69).ch, U'╢') << line;
    }
    EXPECT_EQ(term.cell(5, 11).attr, BOX_HIGHLIGHT);
    EXPECT_EQ(term.cell(13, 69).attr, BOX_HIGHLIGHT);
    EXPECT_EQ(text_at(shot.screen, 6, 32, 14), "PRINTER  ERROR");
    EXPECT_EQ(text_at(shot.screen, 9, 14, 47), "Your printer is turned off, off-line, or out of");
    EXPECT_EQ(text_at(shot.screen, 10, 14, 51), "paper. Printer must be available before continuing.");
    EXPECT_EQ(text_at(shot.screen, 14, 14, 52), "Ready printer, then press any key to continue. Press");
    EXPECT_EQ(text_at(shot.screen, 15, 14, 22), "[Esc] to exit program.");
    EXPECT_EQ(term.cell(9, 14).attr, BOX_NORMAL);
    EXPECT_EQ(term.cell(10, 64).attr, BOX_NORMAL);
    EXPECT_EQ(term.cell(14, 14).attr, BOX_HIGHLIGHT);
    EXPECT_EQ(term.cell(15, 35).attr, BOX_HIGHLIGHT);
    EXPECT_EQ(term.cell(12, 12).attr.scheme, Scheme::printer_error);  // inside cleared in its scheme
    EXPECT_EQ(term.cell(12, 68).attr.scheme, Scheme::printer_error);
    EXPECT_EQ(term.cell(12, 70).attr.scheme, Scheme::normal);
    EXPECT_EQ(text_at(shot.screen, 20, 1, 13), "UNDER THE BOX");  // outside the box untouched
}

TEST_F(ScreenFixture, OtherKeyTestsThePrinterAgain) {
    read_only_printer();
    give_keys("xy");
    term.put(10, 30, "REPORT SCREEN");
    const std::string before = term.screen_text();
    // Makes the printer writable while the second box is up. The hook has to see the count before
    // the new snapshot joins it: were it 1 at the first box, the key x would already find the
    // printer ready and only one snapshot would result.
    term.on_snapshot = [this](const VirtualTerminal::Snapshot&) {
        if (term.snapshots().size() == 1) writable_printer();  // ready after the second key
    };
    EXPECT_TRUE(wait_for_printer(session, "KRV03000"));
    EXPECT_EQ(term.snapshots().size(), 2u);  // shown again while still not ready
    EXPECT_EQ(term.bells(), 2);
    EXPECT_TRUE(session.next().empty());
    EXPECT_EQ(term.screen_text(), before);  // the screen under the box comes back
}

TEST_F(ScreenFixture, OptionNotAvailablePausesThreeSeconds) {
    term.put(3, 3, "MENU");
    show_option_not_available(session, true);
    ASSERT_EQ(term.snapshots().size(), 1u);
    const auto& shot = term.snapshots()[0];
    EXPECT_EQ(shot.heading(), "--- KRV03004 pausing 3 s");
    EXPECT_EQ(shot.bells, 1);
    EXPECT_EQ(text_at(shot.screen, 8, 26, 30), "REQUESTED OPTION NOT AVAILABLE");
    EXPECT_EQ(text_at(shot.screen, 3, 3, 4), "    ");
    EXPECT_EQ(clock.time(), "10000300");
}

TEST_F(ScreenFixture, LoadingScreenBlinksInItsScheme) {
    show_loading(term);
    // Offset 31 is column 32, the cell whose attribute is checked next.
    EXPECT_EQ(term.line_text(12).substr(31, 15), "LOADING PROGRAM");
    EXPECT_EQ(term.cell(12, 32).attr, (Attr{false, false, true, Scheme::loading}));
    // Two opposite corners of the 25 by 80 screen show that the scheme reaches beyond the message.
    EXPECT_EQ(term.cell(1, 1).attr.scheme, Scheme::loading);
    EXPECT_EQ(term.cell(25, 80).attr.scheme, Scheme::loading);
}

TEST_F(ScreenFixture, FileErrorReportNamesFileAndStatusThenRestores) {
    give_keys("x");
    term.put(22, 1, "ENTER CHART NUMBER:");
    term.move_cursor(22, 21);
    // Taken after the prompt is drawn and before the report, so the comparison below proves that
    // the prompt is back once the key x is read.
    const std::string before = term.screen_text();
    file_error_report(session, "ARTRANS.DAT", status::missing_file);
    ASSERT_EQ(term.snapshots().size(), 1u);
    const auto& shot = term.snapshots()[0];
    EXPECT_NE(shot.screen.find("FILE ERROR ON ARTRANS.DAT  STATUS = 35"), std::string::npos);
    EXPECT_NE(shot.screen.find("PRESS ANY KEY TO CONTINUE"), std::string::npos);
    EXPECT_EQ(shot.line, 23);
    EXPECT_EQ(shot.bells, 1);
    EXPECT_EQ(term.screen_text(), before);
    EXPECT_EQ(term.cursor_line(), 22);
    EXPECT_EQ(term.cursor_column(), 21);
}

TEST_F(ScreenFixture, RecordCountAndPressAnyKey) {
    give_keys("q");
    show_record_count(term, 1234);
    EXPECT_EQ(term.line_text(14).substr(25, 30), "PROCESSING RECORD NUMBER 1234 ");
    press_any_key(term, 15, 28, "Press any key to continue", 16, 40);
    EXPECT_EQ(term.snapshots().back().heading(), "--- KRV03004 waiting at 16,40");
    EXPECT_EQ(term.line_text(15).substr(27, 25), "Press any key to continue");
}

// 30 rows, 13 a page: F3 and Return go on and stop at the last page, F2 goes back and stops at
// the first, F4 prints, F1 without a meaning does nothing; each wait shows its page, the page
// number at the page line and the legend on line 24.
TEST(Pager, PagesThroughTheRowsAndEndsOnEscOrF1) {
    struct Case {
        std::string_view f1_meaning, keys;
        std::vector<int> first_rows;  // the first row of the page at each wait
        PagesEnd end;
        int prints;
    };
    // In the first case nine keys give nine waits: F3 and Return reach rows 13 and 26, the second
    // Return and F1 stay at 26, F2 goes to 13, then 0, then stays, and F4 prints at 0 before Esc
    // ends it. In the second, F1 has a meaning and ends the paging from row 13.
    const Case cases[] = {
        {"", "{F3}{ENTER}{ENTER}{F1}{F2}{F2}{F2}{F4}{ESC}", {0, 13, 26, 26, 26, 13, 0, 0, 0}, PagesEnd::esc, 1},
        {"NEW CHART", "{F3}{F1}", {0, 13}, PagesEnd::f1, 0},
        {"", "{F4}{ESC}", {0}, PagesEnd::stopped, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys));
        VirtualTerminal term(test::keys(c.keys));
        int prints = 0;
        // A print callback that returns false ends the paging at once, so in the third case Esc is
        // never read and a single wait is expected.
        const bool print_ends_the_run = c.end == PagesEnd::stopped;
        PagesEnd end = page_through(
            term, {.rows = 30, .rows_per_page = 13, .page_line = 22, .f1_meaning = c.f1_meaning},
            [](Form& form, std::size_t first, std::size_t end) {
                form.clear_first().text(8, 1, "ROWS " + std::to_string(first) + "-" + std::to_string(end));
            },
            [&] {
                ++prints;
                return !print_ends_the_run;
            });
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(prints, c.prints);
        ASSERT_EQ(term.snapshots().size(), c.first_rows.size());
        for (std::size_t i = 0; i < c.first_rows.size(); ++i) {
            const VirtualTerminal::Snapshot& shot = term.snapshots()[i];
            int first = c.first_rows[i];
            int page = first / 13 + 1;
            // The second number is one past the page's last row, cut to 30 at the end: first row
            // 26 is page 3 and shows ROWS 26-30.
            std::string rows = "ROWS " + std::to_string(first) + "-" + std::to_string(std::min(first + 13, 30));
            EXPECT_EQ(text_at(shot.screen, 8, 1, 11), rows + std::string(11 - rows.size(), ' '));
            EXPECT_EQ(text_at(shot.screen, 22, 63, 11), "PAGE " + std::to_string(page) + " OF 3");
            EXPECT_EQ(shot.heading(), "--- " + shot.program + " waiting at 22,80");
            // Both forms are 15 characters wide, so F2 stays in the same column whether or not F1
            // has a meaning.
            std::string legend = c.f1_meaning.empty() ? "               " : " F1 NEW CHART  ";
            EXPECT_EQ(text_at(shot.screen, 24, 1, 66), legend + " F2 PREV PAGE   F3 NEXT PAGE   F4 PRINT    ESC EXIT");
        }
    }
}

}  // namespace
}  // namespace krv
