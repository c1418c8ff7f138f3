#pragma once
// Screen forms: an ordered list of positioned items (texts and entry fields) drawn on a
// Terminal and filled by the user.
//
// Keys inside a form: Tab and cursor down go to the next entry field, Shift-Tab and cursor up
// to the previous one; Return ends the whole entry (code 00), Esc (01) and F1..F10 (02..11)
// too. When the cursor enters a field the first character typed replaces the whole content;
// Left, Right, Home, End, Delete and Backspace edit in place instead. A full field passes on
// by itself only in auto-complete forms, where a full last field ends the entry (code 00).
// A character the field's shape does not allow is refused with the bell and never stored; a
// Latin letter with an accent is typed as its plain letter (the files hold ASCII).
// A numeric field is right-aligned when the cursor leaves it and shown with leading zeros as
// spaces, amounts with their point and sign: the same as when the form is drawn again.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "runtime/terminal.h"

namespace krv {

// Key codes after an accept.
inline constexpr int KEY_RETURN = 0;
inline constexpr int KEY_ESC = 1;
inline constexpr int KEY_F1 = 2;  // Fn is n + 1
inline constexpr int KEY_F2 = 3;
inline constexpr int KEY_F3 = 4;
inline constexpr int KEY_F4 = 5;
inline constexpr int KEY_F5 = 6;
inline constexpr int KEY_F6 = 7;
inline constexpr int KEY_F7 = 8;
inline constexpr int KEY_F8 = 9;
inline constexpr int KEY_F9 = 10;
inline constexpr int KEY_F10 = 11;
std::string key_code_text(int code);  // "00".."11"

// The shape of a numeric field.
struct Shape {
    int integer_digits = 0;
    int decimals = 0;
    bool is_signed = false;
    // Width on screen: digits, a point when there are decimals, a trailing sign when signed.
    int width() const { return integer_digits + (decimals ? decimals + 1 : 0) + (is_signed ? 1 : 0); }
};

// Shows a value in a shape with leading zeros as spaces: 123 in Shape{6} is "   123", 0 is
// blank; 1250 in Shape{5,2} is "   12.50", 0 is "     .00"; -1250 in Shape{5,2,true} is
// "   12.50-". The value counts in units of the last decimal. High digits that do not fit are lost.
std::string zero_suppressed(std::int64_t value, Shape shape);
// The same right-aligned and zero-filled: "000123", "00012.50", "00012.50-".
std::string zero_filled(std::int64_t value, Shape shape);
// Converts field text back: spaces count as zeros (leading and trailing ones are dropped, so
// "123   " as typed is 123), the point and sign are taken off; "12.5" in Shape{5,2} is 1250.
// Returns false when the text does not fit the shape: a character other than digits, one point
// (when the shape has decimals) and one "-" (when signed) as the first or last character, or more digits than the shape has on
// either side of the point. Text typed into a field always fits.
bool parse_number(std::string_view text, Shape shape, std::int64_t& value);

class EntryField {
public:
    enum class Kind { text, number, password };

    // Content as the field holds it (always `length` characters).
    const std::string& text() const { return text_; }
    void set_text(std::string_view text);  // padded with spaces or cut to the length
    // Numeric fields: the value of the content, and setting it zero-suppressed for display.
    std::int64_t value() const;
    void set_value(std::int64_t value);
    // Text fields: letters typed are stored in upper case.
    EntryField& upper(bool on = true) {
        upper_ = on;
        return *this;
    }
    // Numeric fields that hold a code of digits rather than a quantity (a telephone number, a
    // zip code, a social security number): shown with their leading zeros; all zeros (none)
    // shows blank.
    EntryField& digits(bool on = true) {
        digits_ = on;
        return *this;
    }
    bool upper_case() const { return upper_; }

    int line() const { return line_; }
    int column() const { return column_; }
    int length() const { return length_; }
    Kind kind() const { return kind_; }
    Shape shape() const { return shape_; }

private:
    friend class Form;
    int line_ = 1, column_ = 1, length_ = 1;
    Kind kind_ = Kind::text;
    Shape shape_;
    Attr attr_;
    bool upper_ = false;
    bool digits_ = false;
    std::string text_;
};

// Month, day and year entries of two digits with "/" between them (columns c, c+3, c+6).
struct DateEntry {
    EntryField* month;
    EntryField* day;
    EntryField* year;
    void set_yymmdd(std::string_view yymmdd);  // shown zero-suppressed
    std::string yymmdd() const;                // as entered, YYMMDD
};

class Form {
public:
    Form& clear_first(Attr attr = NORMAL);  // clear the whole screen before drawing
    Form& auto_complete(bool on = true);

    // A fixed text. Column 0 means: right after the previous item on the same line.
    Form& text(int line, int column, std::string_view text, Attr attr = NORMAL);
    // Sounds the bell just before the next item is drawn.
    Form& bell();
    EntryField& entry(int line, int column, int length, Attr attr = NORMAL);
    EntryField& number(int line, int column, Shape shape, Attr attr = NORMAL);
    EntryField& password(int line, int column, int length, Attr attr = NORMAL);
    DateEntry date(int line, int column, Attr attr = NORMAL);

    void show(Terminal& term) const;
    // Draws nothing; moves through the entry fields and returns the key code that ended it.
    // A form without entry fields waits for one key.
    int accept(Terminal& term);
    int show_and_accept(Terminal& term) {
        show(term);
        return accept(term);
    }

private:
    struct Item {
        bool is_entry = false;
        int line = 1, column = 1;
        std::string text;
        Attr attr;
        bool bell_before = false;
        int field = -1;  // index into fields_ for an entry field
    };
    int place_column(int column) const;
    bool clear_ = false;
    Attr clear_attr_;
    bool auto_complete_ = false;
    bool pending_bell_ = false;
    std::deque<Item> items_;
    std::deque<EntryField> fields_;
};

// Waits for one character at line, column and returns it (0 for a non-character key), with
// the key code in *code; the character is echoed there. Any key ends it at once. With
// end_on_return it is a one-character entry field instead: the character typed stays (a
// later one replaces it), Return ends it (Esc and F1..F10 too, with their codes) and the
// character held is returned (0 when none).
char accept_char(Terminal& term, int line, int column, int* code = nullptr, bool end_on_return = false);

// One item at a position given as four digits LLCC (2345: line 23, column 45): a text shown,
// after clearing the screen when asked, or one character accepted as accept_char does.
inline void show_at(Terminal& term, int llcc, std::string_view text, Attr attr = NORMAL, bool clear_first = false) {
    if (clear_first) term.clear();
    term.put(llcc / 100, llcc % 100, text, attr);
}
inline char accept_at(Terminal& term, int llcc, int* code = nullptr, bool end_on_return = false) {
    return accept_char(term, llcc / 100, llcc % 100, code, end_on_return);
}

}  // namespace krv
