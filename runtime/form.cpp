/*
 * Builds screen forms, draws them and lets the user fill them in. Numbers travel as integers in
 * units of the last decimal and are turned to and from the fixed-width text a field holds. The
 * building calls append to one list of items, which show() draws in order and accept() walks for
 * its entry fields. accept() hands each field to type_into(), whose FieldEditor checks every
 * change against the field's shape and writes it straight into the EntryField. The caller
 * therefore reads the result from the fields afterwards, whichever key ended the entry.
 */
#include "runtime/form.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace krv {

namespace {

// Function key 1 gives 2 and function key 10 gives 11. Any kind without a code of its own, a typed
// character included, counts as Return.
int code_of(const Key& key) {
    switch (key.kind) {
        case KeyKind::esc: return KEY_ESC;
        case KeyKind::function: return KEY_F1 + key.fn - 1;
        default: return KEY_RETURN;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The files hold ASCII: a Latin letter with an accent is stored as its plain letter ("Müller" as
// "Muller"), the way an office writes a name on a form that takes no accents. U+00C0 to U+017F
// in order; "?" where no single plain letter stands for the character (Æ, ß, ×, ...), which is
// then refused as any other character outside ASCII.
constexpr std::string_view PLAIN_LETTERS =
    "AAAAAA?CEEEEIIIIDNOOOOO?OUUUUY??aaaaaa?ceeeeiiiidnooooo?ouuuuy?y"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKk?LlLlLlLlLlNnNnNn???OoOoOo??RrRrRrSsSsSsSsTtTtTt"
    "UuUuUuUuUuUuWwYyYZzZzZz?";
// The table is indexed by code point minus 0xC0, so one character too many or too few would shift
// every letter after it.
static_assert(PLAIN_LETTERS.size() == 0x180 - 0xC0);

// For example U+00FC (ü) is index 60, which holds "u". A character without a plain letter comes
// back unchanged.
char32_t plain_letter(char32_t ch) {
    if (ch < 0xC0 || ch >= 0x180 || PLAIN_LETTERS[ch - 0xC0] == '?') return ch;
    return static_cast<char32_t>(PLAIN_LETTERS[ch - 0xC0]);
}

// The value digits of a shape, zero-filled; digits above the shape are lost.
std::string shape_digits(std::int64_t value, int count) {
    // Negated as unsigned, because the lowest std::int64_t has no positive counterpart and
    // negating it as signed would overflow.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits(count, '0');
    for (int i = count - 1; i >= 0 && magnitude; --i, magnitude /= 10)
        digits[i] = static_cast<char>('0' + magnitude % 10);
    return digits;
}

std::string shown(std::int64_t value, Shape shape, bool suppress) {
    std::string digits = shape_digits(value, shape.integer_digits + shape.decimals);
    std::string integer = digits.substr(0, shape.integer_digits);
    if (suppress) {
        // Stops at the first digit that is not zero and leaves the decimals alone: 5 in Shape{5,2}
        // is "     .05".
        for (char& c : integer) {
            if (c != '0') break;
            c = ' ';
        }
    }
    std::string out = integer;
    if (shape.decimals) out += "." + digits.substr(shape.integer_digits);
    // Looks at the digits kept, not at the value: -1000 in Shape{3,0,true} keeps "000" and so
    // shows no minus.
    bool nonzero = digits.find_first_not_of('0') != std::string::npos;
    if (shape.is_signed) out += value < 0 && nonzero ? "-" : " ";
    return out;
}

// Counts the bytes that do not continue a character (10xxxxxx in binary), so "é", two bytes long,
// counts as one.
int utf8_length(std::string_view text) {
    int n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string key_code_text(int code) {
    char buffer[8];
    // The clamp keeps the text at two digits and within the buffer: 100 gives "99" and -1 gives
    // "00".
    std::snprintf(buffer, sizeof buffer, "%02d", std::clamp(code, 0, 99));
    return buffer;
}

std::string zero_suppressed(std::int64_t value, Shape shape) { return shown(value, shape, true); }

std::string zero_filled(std::int64_t value, Shape shape) { return shown(value, shape, false); }

// The caller's value is left untouched when the result is false, and blank text is a valid 0.
// Zeros count as digits, so "0123" does not fit Shape{3}.
bool parse_number(std::string_view text, Shape shape, std::int64_t& value) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return value = 0, true;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    int integer_digits = 0, decimal_digits = 0;
    bool point = false, minus = false;
    std::int64_t integer = 0, decimals = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested on the trimmed text, so "-5" and "5-" both pass, while "-5-" fails on the second
        // minus.
        const bool at_an_end = i == 0 || i + 1 == text.size();
        if (is_digit(c) || c == ' ') {
            // Only inner spaces get here, the outer ones being trimmed: "1 2" reads as 102.
            int digit = c == ' ' ? 0 : c - '0';
            if (point) {
                if (++decimal_digits > shape.decimals) return false;
                decimals = decimals * 10 + digit;
            } else {
                if (++integer_digits > shape.integer_digits) return false;
                integer = integer * 10 + digit;
            }
        } else if (c == '.' && !point && shape.decimals > 0) {
            point = true;
        } else if (c == '-' && !minus && shape.is_signed && at_an_end) {
            minus = true;
        } else {
            return false;
        }
    }
    // Fills up the decimals not typed: "12.5" in Shape{5,2} has decimals 5, which becomes 50, and
    // 12 * 100 + 50 is 1250.
    for (int i = decimal_digits; i < shape.decimals; ++i) decimals *= 10;
    std::int64_t scale = 1;
    for (int i = 0; i < shape.decimals; ++i) scale *= 10;
    value = integer * scale + decimals;
    if (minus) value = -value;
    return true;
}

// ---- entry fields ----

void EntryField::set_text(std::string_view text) {
    // Cutting and then padding keeps text_ at exactly length_ characters, which the editor relies
    // on when it indexes into it.
    text_.assign(text.substr(0, std::min<std::size_t>(text.size(), length_)));
    text_.resize(length_, ' ');
}

// A field that is not numeric is read as a whole number as wide as the field; content that is no
// such number gives 0.
std::int64_t EntryField::value() const {
    std::int64_t v = 0;
    Shape shape = kind_ == Kind::number ? shape_ : Shape{length_};
    return parse_number(text_, shape, v) ? v : 0;
}

void EntryField::set_value(std::int64_t value) {
    const Shape shape = kind_ == Kind::number ? shape_ : Shape{length_};
    // With digits() set, 123 in Shape{5} is stored as "00123", but 0 takes the suppressed form and
    // is blank.
    set_text(digits_ && value != 0 ? zero_filled(value, shape) : zero_suppressed(value, shape));
}

void DateEntry::set_yymmdd(std::string_view yymmdd) {
    auto part = [&](std::size_t at) {
        std::int64_t v = 0;
        // A part that is cut off or is not a number becomes 0: "9901" sets year 99 and month 1 and
        // leaves the day blank.
        if (at + 2 <= yymmdd.size() && !parse_number(yymmdd.substr(at, 2), Shape{2}, v)) v = 0;
        return v;
    };
    year->set_value(part(0));
    month->set_value(part(2));
    day->set_value(part(4));
}

// A blank part comes out as "00", so the result has six characters even when nothing was entered.
std::string DateEntry::yymmdd() const {
    return zero_filled(year->value(), Shape{2}) + zero_filled(month->value(), Shape{2}) +
           zero_filled(day->value(), Shape{2});
}

// ---- forms ----

Form& Form::clear_first(Attr attr) {
    clear_ = true;
    clear_attr_ = attr;
    return *this;
}

Form& Form::auto_complete(bool on) {
    auto_complete_ = on;
    return *this;
}

// Column 0 continues right after the previous item, which stands on the same line.
int Form::place_column(int column) const {
    if (column > 0) return column;
    // With nothing to follow, column 0 means the first column.
    if (items_.empty()) return 1;
    const Item& previous = items_.back();
    // An entry takes up its full field length, whatever it holds; a text takes up its characters,
    // not its bytes.
    int length = previous.is_entry ? fields_[previous.field].length_ : utf8_length(previous.text);
    return previous.column + length;
}

Form& Form::text(int line, int column, std::string_view text, Attr attr) {
    Item item;
    item.line = line;
    item.column = place_column(column);
    item.text = std::string(text);
    item.attr = attr;
    // Takes the pending bell and clears it in one step, so one bell() sounds before one item only.
    item.bell_before = std::exchange(pending_bell_, false);
    items_.push_back(std::move(item));
    return *this;
}

Form& Form::bell() {
    pending_bell_ = true;
    return *this;
}

// The reference returned stays good while more items are added, because push_back on a std::deque
// does not move the elements it already has. With a std::vector it could dangle.
EntryField& Form::entry(int line, int column, int length, Attr attr) {
    EntryField field;
    field.line_ = line;
    field.column_ = place_column(column);
    // At least one character, so the first one typed into a field has a place at index 0.
    field.length_ = std::max(length, 1);
    field.attr_ = attr;
    field.text_.assign(field.length_, ' ');
    fields_.push_back(std::move(field));
    Item item;
    item.is_entry = true;
    item.line = line;
    item.column = fields_.back().column_;
    item.attr = attr;
    item.bell_before = std::exchange(pending_bell_, false);
    item.field = static_cast<int>(fields_.size()) - 1;
    items_.push_back(std::move(item));
    return fields_.back();
}

EntryField& Form::number(int line, int column, Shape shape, Attr attr) {
    // The width covers the point and the sign too: Shape{5,2,true} takes 5 + 3 + 1 = 9 columns.
    EntryField& field = entry(line, column, shape.width(), attr);
    field.kind_ = EntryField::Kind::number;
    field.shape_ = shape;
    return field;
}

EntryField& Form::password(int line, int column, int length, Attr attr) {
    EntryField& field = entry(line, column, length, attr);
    field.kind_ = EntryField::Kind::password;
    return field;
}

DateEntry Form::date(int line, int column, Attr attr) {
    // Resolved once, before any part is added, because column 0 refers to the latest item and
    // would mean another place after each call. From column 10 the parts stand at 10, 13 and 16
    // with the slashes at 12 and 15. The order of the calls is also the order in which the cursor
    // visits the parts.
    int c = place_column(column);
    EntryField& month = number(line, c, Shape{2}, attr);
    text(line, c + 2, "/", attr);
    EntryField& day = number(line, c + 3, Shape{2}, attr);
    text(line, c + 5, "/", attr);
    EntryField& year = number(line, c + 6, Shape{2}, attr);
    return DateEntry{&month, &day, &year};
}

namespace {

// A password is drawn as spaces, both by show() and while it is typed; the field itself holds the
// real text.
std::string field_display(const EntryField& field) {
    if (field.kind() == EntryField::Kind::password) return std::string(field.length(), ' ');
    return field.text();
}

}  // namespace

void Form::show(Terminal& term) const {
    if (clear_) term.clear(clear_attr_);
    for (const Item& item : items_) {
        if (item.bell_before) term.bell();
        if (item.is_entry)
            term.put(item.line, item.column, field_display(fields_[item.field]), item.attr);
        else
            term.put(item.line, item.column, item.text, item.attr);
    }
    // A bell() with no item after it sounds once everything is drawn.
    if (pending_bell_) term.bell();
}

namespace {

// The typing inside one entry field.
class FieldEditor {
public:
    FieldEditor(Terminal& term, EntryField& field, Attr attr) : term_(term), field_(field), attr_(attr) {}

    void place_cursor() {
        // After the last character pos_ equals the field length, which can lie beyond the right
        // edge of the screen; the cursor then stays in the last column.
        int column = field_.column() + pos_;
        term_.move_cursor(field_.line(), std::min(column, static_cast<int>(Terminal::COLUMNS)));
    }
    bool full() const { return pos_ >= field_.length(); }

    // Returns true when the key stored a typed character; a refused key sounds the bell.
    bool edit(const Key& key) {
        std::string text = field_.text();
        int length = field_.length();
        switch (key.kind) {
            case KeyKind::left: pos_ = std::max(pos_ - 1, 0); break;
            case KeyKind::right: pos_ = std::min(pos_ + 1, length); break;
            case KeyKind::home: pos_ = 0; break;
            case KeyKind::end: {
                std::size_t last = text.find_last_not_of(' ');
                // Just behind the last character that is not a space, so a completely filled field
                // puts the cursor at its length.
                pos_ = last == std::string::npos ? 0 : static_cast<int>(last) + 1;
                break;
            }
            case KeyKind::del:
                if (pos_ < length) store(erase_at(text, pos_), pos_);
                break;
            case KeyKind::backspace:
                if (pos_ > 0) store(erase_at(text, pos_ - 1), pos_ - 1);
                break;
            case KeyKind::character: return type(key.ch);
            default: return false;
        }
        // Once a key has edited or moved in the field, the next character overwrites at the cursor
        // instead of replacing the whole content. Keys of other kinds return above and leave
        // fresh_ as it was.
        fresh_ = false;
        return false;
    }

    // Numeric fields are right-aligned when the cursor leaves them and shown as the form shows
    // numbers (leading zeros as spaces), so a value looks the same as when the form is drawn.
    void leave() {
        if (field_.kind() == EntryField::Kind::number) {
            std::int64_t value = 0;
            // Rewrites "12   " in Shape{5} as "   12".
            if (parse_number(field_.text(), field_.shape(), value)) field_.set_value(value);
        }
        draw();
    }

private:
    // The characters to the right move up and a space fills the end, so the length does not
    // change.
    static std::string erase_at(std::string text, int at) {
        text.erase(at, 1);
        text += ' ';
        return text;
    }

    // Judges the character by itself; whether it may stand at this place is for fits() to say. A
    // space is refused in a numeric field.
    bool allowed(char32_t ch) const {
        if (field_.kind() != EntryField::Kind::number) return ch >= 0x20 && ch < 0x7F;
        Shape shape = field_.shape();
        return (ch >= '0' && ch <= '9') || (ch == '.' && shape.decimals > 0) || (ch == '-' && shape.is_signed);
    }

    // Parses the whole text as it would be after the change, so a digit too many or a second point
    // is caught before it is stored.
    bool fits(const std::string& text) const {
        std::int64_t value = 0;
        return field_.kind() != EntryField::Kind::number || parse_number(text, field_.shape(), value);
    }

    bool refuse() {
        term_.bell();
        return false;
    }

    // Overwrites rather than inserts. In a Shape{3} field showing "  7", typing 4 gives "4  ",
    // typing 2 gives "42 ", and leaving the field makes it " 42".
    bool type(char32_t ch) {
        // Done before the test, so an accented letter is judged and stored as its plain one.
        ch = plain_letter(ch);
        if (!allowed(ch)) return refuse();
        char c = static_cast<char>(ch);
        if (field_.upper_case() && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        std::string text;
        int at = pos_;
        // Works on a blank local copy, so the old content is still in the field if the character
        // is refused.
        if (fresh_) {
            text.assign(field_.length(), ' ');
            at = 0;
        } else {
            if (full()) return refuse();
            text = field_.text();
        }
        text[at] = c;
        // Tested before fresh_ is cleared: after a refusal the next character typed still replaces
        // the whole content.
        if (!fits(text)) return refuse();
        fresh_ = false;
        store(text, at + 1);
        return true;
    }

    // The one place where the editor's typing and erasing reach the field. Erasing can be refused
    // too: taking the point out of "12.50" in Shape{2,2} leaves "1250", four integer digits, so
    // the bell sounds and nothing changes.
    void store(const std::string& text, int pos) {
        if (!fits(text)) return term_.bell();
        field_.set_text(text);
        pos_ = pos;
        draw();
    }

    void draw() { term_.put(field_.line(), field_.column(), field_display(field_), attr_); }

    Terminal& term_;
    EntryField& field_;
    Attr attr_;
    // From 0 to the field length inclusive; at the length there is no character under the cursor.
    int pos_ = 0;
    // True until the first edit of this visit; while it is set, a typed character replaces the
    // whole content.
    bool fresh_ = true;
};

}  // namespace

namespace {

bool ends_entry(const Key& key) {
    return key.kind == KeyKind::enter || key.kind == KeyKind::esc || key.kind == KeyKind::function;
}

// The fields a key moves the cursor on by: 1 to the next field, -1 to the previous one.
int field_step(const Key& key) {
    if (key.kind == KeyKind::tab || key.kind == KeyKind::down) return 1;
    if (key.kind == KeyKind::back_tab || key.kind == KeyKind::up) return -1;
    return 0;
}

// How the typing in one field ended: a key that ends the whole entry (with its code), a key
// that moves `step` fields on (-1: back), or, in an auto-complete form, the field filling up.
struct FieldExit {
    enum Kind { entry_ended, moved, filled } kind;
    int code = KEY_RETURN;
    int step = 0;
};

// Each visit makes a new editor, so the cursor starts at the first character and the first
// character typed replaces the content, even when the user comes back to a field. Every way out
// calls leave() first, so a number is aligned before the caller reads it.
FieldExit type_into(Terminal& term, EntryField& field, Attr attr, bool auto_complete) {
    FieldEditor editor(term, field, attr);
    for (;;) {
        editor.place_cursor();
        Key key = term.read_key();
        if (ends_entry(key)) {
            editor.leave();
            return {FieldExit::entry_ended, code_of(key)};
        }
        if (int step = field_step(key)) {
            editor.leave();
            return {FieldExit::moved, KEY_RETURN, step};
        }
        // edit() must stand first, because it does the work of the key whether or not the form is
        // auto-complete. It is true only for a stored character, so moving to the end with Right
        // does not pass on to the next field.
        if (editor.edit(key) && auto_complete && editor.full()) {
            editor.leave();
            return {FieldExit::filled};
        }
    }
}

}  // namespace

int Form::accept(Terminal& term) {
    // The indexes into fields_ in the order of the items, which is the order the cursor follows.
    std::vector<int> order;
    for (const Item& item : items_)
        if (item.is_entry) order.push_back(item.field);
    if (order.empty()) return code_of(term.read_key());

    const int count = static_cast<int>(order.size());
    int current = 0;
    for (;;) {
        EntryField& field = fields_[order[current]];
        FieldExit exit = type_into(term, field, field.attr_, auto_complete_);
        switch (exit.kind) {
            case FieldExit::entry_ended: return exit.code;
            case FieldExit::filled:
                if (current + 1 == count) return KEY_RETURN;  // a full last field ends the entry
                ++current;
                break;
            // Adding count before the remainder keeps a step back from going negative: with three
            // fields, back from the first is (0 - 1 + 3) % 3 = 2, the last. A single field leads
            // back to itself.
            case FieldExit::moved: current = (current + exit.step + count) % count; break;
        }
    }
}

char accept_char(Terminal& term, int line, int column, int* code, bool end_on_return) {
    // The character is echoed with the attribute already at that place, so it keeps the look of
    // the screen around it.
    const Attr attr = term.cell(line, column).attr;
    char held = 0;
    for (;;) {
        term.move_cursor(line, column);
        Key key = term.read_key();
        bool ends = !end_on_return || key.kind == KeyKind::enter || key.kind == KeyKind::esc ||
                    key.kind == KeyKind::function;
        if (key.kind == KeyKind::character) {
            // A character outside printable ASCII is held and shown as "?"; accents are not turned
            // into plain letters here as they are in an entry field.
            held = key.ch >= 0x20 && key.ch < 0x7F ? static_cast<char>(key.ch) : '?';
            term.put(line, column, std::string(1, held), attr);
        } else if (end_on_return && (key.kind == KeyKind::backspace || key.kind == KeyKind::del)) {
            // Erasing takes back the character held, so a Return straight after it gives 0.
            held = 0;
            term.put(line, column, " ", attr);
        }
        if (ends) {
            // A character that ends the wait reports the same code as Return; the returned
            // character tells them apart.
            if (code) *code = code_of(key);
            if (!end_on_return && key.kind != KeyKind::character) return 0;
            return held;
        }
    }
}

}  // namespace krv
