/*
 * Checks how numbers become fixed-width text and back, and how a form draws itself, takes keys and
 * ends. The typing and key tests follow one path: a script of keys goes into a VirtualTerminal, a
 * Form is given its fields, show_and_accept draws it and uses up the keys, and then the fields,
 * the grid and the bell count are read. A snapshot holds the screen and cursor as they stood
 * before a key was taken, so snapshots()[0] is the form as first drawn. The tests keep references
 * to fields while adding more, so a later field must not move an earlier one. Each script must
 * carry whatever ends the entry.
 */
#include "runtime/form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::keys;

// The text of `length` cells at a position of the grid.
std::string grid_text(const Terminal& term, int line, int column, int length) {
    // Reads the screen as it stands now; for an earlier moment the tests give text_at the screen
    // of a snapshot.
    return test::text_at(term.screen_text(), line, column, length);
}

// ---- shapes ----

struct ShapeCase {
    // The number without its decimal point: 1250 in a shape with two decimals stands for 12.50.
    std::int64_t value;
    // Integer digits, then decimals, then whether there is a cell for a sign. {5, 2, true} is 5 +
    // 1 + 2 + 1 = 9 cells wide, the point and the trailing sign included.
    Shape shape;
    const char* suppressed;
    const char* filled;
};

// A value too large for its shape loses its high digits without an error: -10000000 in {5, 2,
// true} is -100000.00, whose sixth integer digit is dropped, which leaves zero.
TEST(FormShapes, ZeroSuppressedAndZeroFilled) {
    const ShapeCase cases[] = {
        {123, {6}, "   123", "000123"},
        {0, {6}, "      ", "000000"},
        {1250, {5, 2}, "   12.50", "00012.50"},
        {0, {5, 2}, "     .00", "00000.00"},
        {-1250, {5, 2, true}, "   12.50-", "00012.50-"},
        {1250, {5, 2, true}, "   12.50 ", "00012.50 "},
        {-5, {5, 2, true}, "     .05-", "00000.05-"},
        {1234567, {6}, "234567", "234567"},                   // high digits lost
        {-10000000, {5, 2, true}, "     .00 ", "00000.00 "},  // lost to zero: no sign
        {-42, {4}, "  42", "0042"},                           // an unsigned shape keeps no sign
    };
    for (const ShapeCase& c : cases) {
        // Suppression blanks the leading zeros only as far as the point, so zero is six blanks in
        // {6} but keeps ".00" in {5, 2}.
        EXPECT_EQ(zero_suppressed(c.value, c.shape), c.suppressed) << c.value;
        EXPECT_EQ(zero_filled(c.value, c.shape), c.filled) << c.value;
        EXPECT_EQ(zero_filled(c.value, c.shape).size(), static_cast<std::size_t>(c.shape.width()));
    }
}

// Blanks at either end are passed over, but one between digits counts as a zero: "1 3" is 103,
// while "123   " stays 123. Decimals left out are filled up, so "12.5" gives 1250 and "12" gives
// 1200. A minus may stand first or last in a signed shape, not between digits.
TEST(FormShapes, ParseNumber) {
    struct Case {
        const char* text;
        Shape shape;
        bool ok;
        std::int64_t value;
    };
    const Case cases[] = {
        {"   123", {6}, true, 123},
        {"      ", {6}, true, 0},
        {"000456", {6}, true, 456},
        {"123   ", {6}, true, 123},
        {"1 3", {6}, true, 103},
        {"   12.50", {5, 2}, true, 1250},
        {"12.5", {5, 2}, true, 1250},
        {"12", {5, 2}, true, 1200},
        {"     .00", {5, 2}, true, 0},
        {"   12.50-", {5, 2, true}, true, -1250},
        {"-3.5", {5, 2, true}, true, -350},
        {"12-", {5, 2, true}, true, -1200},
        {"1-2", {5, 2, true}, false, 0},
        {"5-5", {5, 2, true}, false, 0},
        {"1234567", {6}, false, 0},
        {"12a", {6}, false, 0},
        {"1.2", {6}, false, 0},
        {"1.2.3", {5, 2}, false, 0},
        {"1.234", {5, 2}, false, 0},
        {"-12", {5, 2}, false, 0},
        {"--12", {5, 2, true}, false, 0},
        {"123456", {5, 2}, false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -999, so a parse that reports success without storing a value is noticed.
        std::int64_t value = -999;
        EXPECT_EQ(parse_number(c.text, c.shape, value), c.ok) << '"' << c.text << '"';
        // The value is compared only after a success; the 0 in the refused rows is a filler and
        // promises nothing about what a failed parse leaves behind.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

// The code is text of two digits with its leading zero, and function key n gives n + 1: F10 is
// "11".
TEST(FormShapes, KeyCodeText) {
    EXPECT_EQ(key_code_text(KEY_RETURN), "00");
    EXPECT_EQ(key_code_text(KEY_ESC), "01");
    EXPECT_EQ(key_code_text(KEY_F10), "11");
}

// ---- typing ----

TEST(FormTyping, FirstCharacterReplacesTheWholeContent) {
    VirtualTerminal term(keys("123{ENTER}"));
    Form form;
    EntryField& chart = form.number(5, 20, Shape{6});
    chart.set_value(456);
    EXPECT_EQ(form.show_and_accept(term), KEY_RETURN);
    EXPECT_EQ(chart.text(), "   123");
    EXPECT_EQ(chart.value(), 123);
    EXPECT_EQ(grid_text(term, 5, 20, 6), "   123");  // right-aligned when left, as the form shows it
    // One snapshot for each key: [0] is before the "1", still with the old 456, and [3] is after
    // three digits and before Return, with the cursor at 20 + 3 = 23.
    const auto& shots = term.snapshots();
    EXPECT_EQ(test::text_at(shots[0].screen, 5, 20, 6), "   456");
    EXPECT_EQ(shots[0].line, 5);
    EXPECT_EQ(shots[0].column, 20);
    EXPECT_EQ(test::text_at(shots[3].screen, 5, 20, 6), "123   ");  // as typed, before Return
    EXPECT_EQ(shots[3].column, 23);
}

// A code of digits (a telephone number, a zip code) keeps its leading zeros; none shows blank.
TEST(FormTyping, AFieldOfDigitsKeepsItsLeadingZeros) {
    VirtualTerminal term(keys("142{TAB}{ENTER}"));
    Form form;
    EntryField& line = form.number(3, 10, Shape{4}).digits();
    EntryField& zip = form.number(3, 20, Shape{5}).digits();
    line.set_value(0);
    zip.set_value(2134);
    EXPECT_EQ(zip.text(), "02134");
    EXPECT_EQ(line.text(), "    ");
    form.show_and_accept(term);
    // Leaving the field by Tab is enough to put the typed 142 into its final form, with a zero in
    // front to fill the four cells.
    EXPECT_EQ(grid_text(term, 3, 10, 4), "0142");
    EXPECT_EQ(line.value(), 142);
}

// Zero shows as blanks and blanks read as zero, so a number left blank cannot be told from one set
// to 0.
TEST(FormTyping, BlankChartAndReturnGivesZeros) {
    VirtualTerminal term(keys("{ENTER}"));
    Form form;
    EntryField& chart = form.number(3, 10, Shape{6});
    chart.set_value(0);
    form.show_and_accept(term);
    EXPECT_EQ(test::text_at(term.snapshots()[0].screen, 3, 10, 6), "      ");
    EXPECT_EQ(chart.text(), "      ");
    EXPECT_EQ(chart.value(), 0);
}

// A cursor key pressed first keeps the old content, and typing then overwrites cell by cell:
// {LEFT}Q gives QBCDEF even though the cursor was already at the start. Without one the first
// character clears the field, so in XY{LEFT}Z the X removes ABCDEF, and Z then takes the place of
// Y. Deleting pulls the rest to the left.
TEST(FormTyping, EditKeysWorkInPlace) {
    struct Case {
        const char* keys;
        const char* result;
    };
    const Case cases[] = {
        {"{END}{BKSP}X{ENTER}", "ABCDEX"}, {"{HOME}{DEL}{ENTER}", "BCDEF "},   {"{RIGHT}{RIGHT}Z{ENTER}", "ABZDEF"},
        {"{LEFT}Q{ENTER}", "QBCDEF"},      {"{RIGHT}{BKSP}{ENTER}", "BCDEF "}, {"XY{LEFT}Z{ENTER}", "XZ    "},
        {"{END}G{ENTER}", "ABCDEF"},  // full: refused
    };
    for (const Case& c : cases) {
        VirtualTerminal term(keys(c.keys));
        Form form;
        EntryField& field = form.entry(2, 2, 6);
        field.set_text("ABCDEF");
        form.show_and_accept(term);
        EXPECT_EQ(field.text(), c.result) << c.keys;
    }
}

// A refused key costs one bell and leaves the text as it was, and typing goes on from there. In
// 123456.5 the 6 is refused, but the point and the 5 are still taken, which gives 12345.50.
TEST(FormTyping, RefusedCharactersRingTheBellAndAreNotStored) {
    struct Case {
        const char* keys;
        Shape shape;
        int bells;
        const char* result;
        std::int64_t value;
    };
    const Case cases[] = {
        {"1a2.3.4-5-{ENTER}",
         {5, 2, true},
         4,
         "   12.34-",
         -1234},                                              // letter, 2nd point, digit after the minus, 2nd minus
        {"5-5{ENTER}", {5, 2, true}, 1, "    5.00-", -500},   // a minus between digits
        {"1234567{ENTER}", {6}, 1, "123456", 123456},         // too many digits
        {"123456.5{ENTER}", {5, 2}, 1, "12345.50", 1234550},  // sixth integer digit
        {"-12{ENTER}", {5, 2}, 1, "   12.00", 1200},          // unsigned: no minus
        {"1.5{ENTER}", {4}, 1, "  15", 15},                   // no decimals: no point
        {"7-{ENTER}", {3, 0, true}, 0, "  7-", -7},           // minus after the digits
        {" 5{ENTER}", {3}, 1, "  5", 5},                      // a space is not a digit
    };
    for (const Case& c : cases) {
        VirtualTerminal term(keys(c.keys));
        Form form;
        EntryField& field = form.number(4, 4, c.shape);
        form.show_and_accept(term);
        EXPECT_EQ(term.bells(), c.bells) << c.keys;
        EXPECT_EQ(field.text(), c.result) << c.keys;
        EXPECT_EQ(field.value(), c.value) << c.keys;
    }
}

TEST(FormTyping, DeletingThePointMayNotJoinTooManyDigits) {
    // Five steps to the right put the cursor on the point of 12345.67. Deleting it would leave
    // 1234567, seven integer digits where the shape allows five, so the key is refused with a bell
    // and the value stays 1234567 hundredths.
    VirtualTerminal term(keys("{RIGHT}{RIGHT}{RIGHT}{RIGHT}{RIGHT}{DEL}{ENTER}"));
    Form form;
    EntryField& field = form.number(1, 1, Shape{5, 2});
    field.set_text("12345.67");
    form.show_and_accept(term);
    EXPECT_EQ(term.bells(), 1);
    EXPECT_EQ(field.value(), 1234567);
}

TEST(FormTyping, PasswordIsNotEchoed) {
    VirtualTerminal term(keys("secret{ENTER}"));
    Form form;
    EntryField& pass = form.password(10, 30, 8, REVERSE);
    form.show_and_accept(term);
    EXPECT_EQ(pass.text(), "secret  ");
    // The cells stay blank but carry the field's attribute, and the cursor still moves on with
    // each key, from 30 to 36 after six characters.
    EXPECT_EQ(grid_text(term, 10, 30, 8), "        ");
    EXPECT_EQ(term.cell(10, 30).attr, REVERSE);
    EXPECT_EQ(term.snapshots().back().column, 36);
}

TEST(FormTyping, UpperCaseFields) {
    VirtualTerminal term(keys("smith{ENTER}"));
    Form form;
    EntryField& name = form.entry(1, 1, 6).upper();
    form.show_and_accept(term);
    EXPECT_EQ(name.text(), "SMITH ");
}

// ---- moving between fields and ending ----

TEST(FormKeys, TabAndCursorKeysMoveBetweenFields) {
    // Each arrival in a field starts afresh, so the first letter typed there replaces what an
    // earlier visit left: the first field holds A, then E, then G.
    VirtualTerminal term(keys("A{TAB}B{DOWN}C{UP}D{STAB}E{STAB}F{TAB}G{ENTER}"));
    Form form;
    EntryField& a = form.entry(5, 10, 3);
    EntryField& b = form.entry(6, 10, 3);
    EntryField& c = form.entry(7, 10, 3);
    EXPECT_EQ(form.show_and_accept(term), KEY_RETURN);
    // f1 A, f2 B, f3 C, up to f2 D, back to f1 E, back (wrapping) to f3 F, on (wrapping) to f1 G
    EXPECT_EQ(a.text(), "G  ");
    EXPECT_EQ(b.text(), "D  ");
    EXPECT_EQ(c.text(), "F  ");
    std::vector<int> lines;
    // One line number for each of the 14 keys. They come in pairs because a letter leaves the
    // cursor on its line and only the key after it moves on.
    for (const auto& s : term.snapshots()) lines.push_back(s.line);
    EXPECT_EQ(lines, (std::vector<int>{5, 5, 6, 6, 7, 7, 6, 6, 5, 5, 7, 7, 5, 5}));
}

TEST(FormKeys, EscInAnyFieldEndsTheEntryWith01) {
    // The scripts press Esc in the first, second and third field in turn; the check that no keys
    // are left shows that nothing ended the entry earlier.
    for (const char* script : {"{ESC}", "12{TAB}{ESC}", "{TAB}{TAB}9{ESC}"}) {
        VirtualTerminal term(keys(script));
        Form form;
        form.number(1, 1, Shape{2});
        form.number(2, 1, Shape{2});
        form.number(3, 1, Shape{2});
        EXPECT_EQ(key_code_text(form.show_and_accept(term)), "01") << script;
        EXPECT_EQ(term.keys_left(), 0u);
    }
}

// A function key ends the entry at once, with no Return after it.
TEST(FormKeys, FunctionKeysGiveTheirCodes) {
    const std::pair<const char*, const char*> cases[] = {{"{F1}", "02"},
                                                         {"{F2}", "03"},
                                                         {"{F7}", "08"},
                                                         {"{F10}", "11"},
                                                         {"{ENTER}", "00"}};
    for (const auto& [script, code] : cases) {
        VirtualTerminal term(keys(script));
        Form form;
        form.entry(1, 1, 4);
        EXPECT_EQ(key_code_text(form.show_and_accept(term)), code) << script;
    }
}

TEST(FormKeys, AutoCompleteAnswerNeedsNoReturn) {
    VirtualTerminal term(keys("y"));
    Form form;
    form.auto_complete();
    form.text(20, 10, "DELETE THIS RECORD (Y/N)?");
    // Column 0 means right after the text before it: 25 characters from column 10 put the answer
    // at column 35.
    EntryField& answer = form.entry(20, 0, 1).upper();
    EXPECT_EQ(form.show_and_accept(term), KEY_RETURN);  // no KeysRanOut: one key was enough
    EXPECT_EQ(answer.text(), "Y");
    EXPECT_EQ(answer.column(), 35);
}

// A field that fills up passes the cursor to the next, and filling the last one ends the entry as
// Return would, so 1234 is split into 12 and 34.
TEST(FormKeys, AutoCompletePassesOnWhenFull) {
    VirtualTerminal term(keys("1234"));
    Form form;
    form.auto_complete();
    EntryField& a = form.number(1, 1, Shape{2});
    EntryField& b = form.number(1, 5, Shape{2});
    EXPECT_EQ(form.show_and_accept(term), KEY_RETURN);
    EXPECT_EQ(a.value(), 12);
    EXPECT_EQ(b.value(), 34);
}

TEST(FormKeys, FullFieldWaitsWithoutAutoComplete) {
    // Without auto_complete the cursor stays in the full field: C is refused with a bell, and only
    // Tab moves on.
    VirtualTerminal term(keys("ABC{TAB}D{ENTER}"));
    Form form;
    EntryField& a = form.entry(1, 1, 2);
    EntryField& b = form.entry(2, 1, 2);
    form.show_and_accept(term);
    EXPECT_EQ(a.text(), "AB");
    EXPECT_EQ(b.text(), "D ");
    EXPECT_EQ(term.bells(), 1);
}

TEST(FormKeys, FormWithoutFieldsWaitsForOneKey) {
    VirtualTerminal term(keys("{F3}"));
    Form form;
    form.text(12, 20, "NOTHING TO ENTER");
    EXPECT_EQ(form.show_and_accept(term), KEY_F3);
    EXPECT_EQ(term.snapshots().size(), 1u);
}

// ---- drawing ----

TEST(FormShow, PositionsBellAndClear) {
    VirtualTerminal term;
    term.put(25, 1, "OLD");
    Form form;
    // Items are placed in the order they are added, and the bell takes no cell: NAME: fills
    // columns 10 to 14, the blank 15, the X 16, and the field starts at 17.
    form.clear_first().text(3, 10, "NAME:", HIGHLIGHT).text(3, 0, " ").bell().text(3, 0, "X", BLINK);
    EntryField& field = form.entry(3, 0, 4, REVERSE);
    field.set_text("ab");
    form.show(term);
    EXPECT_EQ(grid_text(term, 3, 10, 11), "NAME: Xab  ");
    EXPECT_EQ(field.column(), 17);
    EXPECT_EQ(term.cell(3, 10).attr, HIGHLIGHT);
    EXPECT_EQ(term.cell(3, 16).attr, BLINK);
    // Column 20 is the last of the field's four cells and holds no text, so the attribute must
    // cover the whole field.
    EXPECT_EQ(term.cell(3, 20).attr, REVERSE);
    EXPECT_EQ(term.bells(), 1);
    EXPECT_EQ(grid_text(term, 25, 1, 3), "   ");
}

TEST(FormShow, DateEntryShowsAndReadsYymmdd) {
    VirtualTerminal term(keys("12{TAB}31{TAB}99{ENTER}"));
    Form form;
    DateEntry date = form.date(8, 40);
    date.set_yymmdd("260105");
    // Shown apart from accept so that the grid can be read before the first key is taken.
    form.show(term);
    EXPECT_EQ(grid_text(term, 8, 40, 8), " 1/ 5/26");
    // The month takes columns 40 and 41 and a slash 42, so the day starts at 43 and the year,
    // after another slash, at 46.
    EXPECT_EQ(date.day->column(), 43);
    EXPECT_EQ(date.year->column(), 46);
    form.accept(term);
    EXPECT_EQ(date.yymmdd(), "991231");
    EXPECT_EQ(grid_text(term, 8, 40, 8), "12/31/99");
}

TEST(FormShow, DateEntryPartsAreZeroFilled) {
    VirtualTerminal term(keys("7{TAB}4{TAB}5{ENTER}"));
    Form form;
    DateEntry date = form.date(1, 1);
    form.show_and_accept(term);
    EXPECT_EQ(date.yymmdd(), "050704");

    // With auto_complete the six digits need no Tab: 12, 31 and 99 each fill a part, and the last
    // one ends the entry.
    VirtualTerminal typed(keys("123199"));
    Form automatic;
    automatic.auto_complete();
    DateEntry whole = automatic.date(1, 1);
    EXPECT_EQ(automatic.show_and_accept(typed), KEY_RETURN);
    EXPECT_EQ(whole.yymmdd(), "991231");
}

// ---- one character ----

TEST(AcceptChar, AnyKeyEndsIt) {
    // Each call takes one key. A character is returned with KEY_RETURN as its code; Esc returns 0
    // and gives its own code.
    VirtualTerminal term(keys("x{ESC}"));
    int code = -1;
    EXPECT_EQ(accept_char(term, 16, 40, &code), 'x');
    EXPECT_EQ(code, KEY_RETURN);
    EXPECT_EQ(term.snapshots()[0].line, 16);
    EXPECT_EQ(term.snapshots()[0].column, 40);
    EXPECT_EQ(grid_text(term, 16, 40, 1), "x");
    EXPECT_EQ(accept_char(term, 16, 40, &code), 0);
    EXPECT_EQ(code, KEY_ESC);
}

TEST(AcceptChar, EndOnReturnKeepsTheCharacterTyped) {
    // With the last argument true only Return ends it: b replaces a in the same cell, and the
    // cursor never leaves column 37.
    VirtualTerminal term(keys("ab{ENTER}"));
    int code = -1;
    EXPECT_EQ(accept_char(term, 23, 37, &code, true), 'b');
    EXPECT_EQ(code, KEY_RETURN);
    EXPECT_EQ(grid_text(term, 23, 37, 1), "b");
    for (const auto& s : term.snapshots()) EXPECT_EQ(s.column, 37);
}

}  // namespace
}  // namespace krv
