/*
 * Keeps a grid of character cells with a cursor, and a headless back-end that feeds it keys from a
 * list. Text enters through put(), one decoded code point to a cell, and leaves as UTF-8 through
 * line_text() and screen_text(). A key wait or a pause goes through take() first, so the screen is
 * recorded even when read_key() then finds no key and throws. parse_key_script() builds the key
 * list with the same decoder that put() uses.
 */
#include "runtime/terminal.h"

#include "runtime/record_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace krv {

namespace {

bool inside(int line, int column) {
    return line >= 1 && line <= Terminal::LINES && column >= 1 && column <= Terminal::COLUMNS;
}

// Decodes one UTF-8 character at text[i] and advances i; a malformed sequence gives '?' and
// consumes one byte.
char32_t next_char(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char first = byte(i);
    if (first < 0x80) return ++i, first;
    // Lead byte to number of continuation bytes. 0x80-0xBF cannot start a character, 0xC0 and 0xC1
    // could only start an overlong form, and 0xF5 up would pass U+10FFFF, so those give -1, which
    // must be tested before it is added to the unsigned i.
    int extra = first >= 0xF5 ? -1 : first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 ? 1 : -1;
    if (extra < 0 || i + extra >= text.size()) return ++i, U'?';
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. For E2
    // 82 AC that is 2, then 0x82, then 0x20AC.
    char32_t ch = first & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = byte(i + k);
        // Only the lead byte is consumed, so the byte that broke the sequence is decoded again: C3
        // 41 gives "?" and then "A".
        if ((next & 0xC0) != 0x80) return ++i, U'?';
        ch = (ch << 6) | (next & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms, surrogates and values past U+10FFFF are refused although their bytes are
    // well shaped; E0 80 80 comes out as three "?".
    if (ch < smallest[extra] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return ++i, U'?';
    i += extra + 1;
    return ch;
}

void append_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

std::string two_digits(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

}  // namespace

void Terminal::clear(Attr attr) {
    for (auto& row : grid_)
        for (Cell& cell : row) cell = Cell{U' ', attr};
    cursor_line_ = 1;
    cursor_column_ = 1;
}

// Columns left of the grid are counted too, so "ABCD" at column -1 loses A and B and shows C in
// column 1. The cursor does not move.
void Terminal::put(int line, int column, std::string_view text, Attr attr) {
    std::size_t i = 0;
    while (i < text.size() && column <= COLUMNS) {
        char32_t ch = next_char(text, i);
        // A newline kept in a cell would split a row of screen_text() in two.
        if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) ch = U' ';  // control characters, C0 and C1
        if (inside(line, column)) grid_[line - 1][column - 1] = Cell{ch, attr};
        ++column;
    }
}

const Cell& Terminal::cell(int line, int column) const {
    // Static because a reference is returned: it must outlive the call.
    static const Cell outside{};
    return inside(line, column) ? grid_[line - 1][column - 1] : outside;
}

std::string Terminal::line_text(int line) const {
    std::string out;
    if (line < 1 || line > LINES) return std::string(COLUMNS, ' ');
    for (const Cell& cell : grid_[line - 1]) append_utf8(out, cell.ch);
    return out;
}

std::string Terminal::screen_text() const {
    std::string out;
    out.reserve(LINES * (COLUMNS + 1));
    for (int line = 1; line <= LINES; ++line) out += line_text(line) + "\n";
    return out;
}

Terminal::ScreenCopy Terminal::save_screen() const {
    ScreenCopy copy;
    std::copy(&grid_[0][0], &grid_[0][0] + LINES * COLUMNS, &copy.cells[0][0]);
    copy.cursor_line = cursor_line_;
    copy.cursor_column = cursor_column_;
    return copy;
}

void Terminal::restore_screen(const ScreenCopy& copy) {
    std::copy(&copy.cells[0][0], &copy.cells[0][0] + LINES * COLUMNS, &grid_[0][0]);
    cursor_line_ = copy.cursor_line;
    cursor_column_ = copy.cursor_column;
}

void Terminal::move_cursor(int line, int column) {
    // Positions off the grid are pulled to the nearest edge: 0,95 becomes 1,80.
    cursor_line_ = line < 1 ? 1 : line > LINES ? LINES : line;
    cursor_column_ = column < 1 ? 1 : column > COLUMNS ? COLUMNS : column;
}

// ---- the virtual back-end ----

std::string VirtualTerminal::Snapshot::heading() const {
    if (pause) return "--- " + program + " pausing " + std::to_string(seconds) + " s";
    return "--- " + program + " waiting at " + two_digits(line) + "," + two_digits(column);
}

VirtualTerminal::VirtualTerminal(std::vector<Key> keys) : keys_(std::move(keys)) {}

void VirtualTerminal::add_keys(const std::vector<Key>& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }

void VirtualTerminal::take(bool pause, int seconds) {
    if (!keep_snapshots && !on_snapshot) return;  // nobody looks: spare the screen copy
    Snapshot s;
    s.program = program_;
    s.pause = pause;
    s.seconds = seconds;
    s.line = cursor_line_;
    s.column = cursor_column_;
    s.bells = bells_;
    s.screen = screen_text();
    if (on_snapshot) on_snapshot(s);
    // Last, since the move empties s, which the callback needs whole.
    if (keep_snapshots) snapshots_.push_back(std::move(s));
}

Key VirtualTerminal::read_key() {
    let_go_of_reads();
    take(false, 0);
    // Keys are passed over by index, not erased, so add_keys() can extend a script that has run
    // out and reading resumes there.
    if (next_ >= keys_.size()) throw KeysRanOut();
    return keys_[next_++];
}

void VirtualTerminal::pausing(int seconds) {
    let_go_of_reads();
    take(true, seconds);
}

void VirtualTerminal::show_wait_for_others() {
    let_go_of_reads();
    take(false, 0);
    // Nothing is taken here: the waiting key stays for escape_pressed() or the next read_key().
    if (next_ >= keys_.size()) throw KeysRanOut();
}

bool VirtualTerminal::escape_pressed() {
    if (next_ >= keys_.size() || keys_[next_].kind != KeyKind::esc) return false;
    ++next_;
    return true;
}

// ---- key scripts ----

namespace {

bool key_named(std::string name, Key& key) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::pair<const char*, KeyKind> names[] = {
        {"ENTER", KeyKind::enter},   {"RETURN", KeyKind::enter},   {"ESC", KeyKind::esc},   {"TAB", KeyKind::tab},
        {"STAB", KeyKind::back_tab}, {"BKSP", KeyKind::backspace}, {"UP", KeyKind::up},     {"DOWN", KeyKind::down},
        {"LEFT", KeyKind::left},     {"RIGHT", KeyKind::right},    {"HOME", KeyKind::home}, {"END", KeyKind::end},
        {"DEL", KeyKind::del},
    };
    for (const auto& [n, kind] : names)
        if (name == n) return key = Key::of(kind), true;
    if (name == "LBRACE") return key = Key::character(U'{'), true;
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        int n = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
            n = n * 10 + (name[i] - '0');
        }
        // The digit loop lets through F0 to F99; this keeps F1 to F10 and refuses a leading zero,
        // as in F05.
        if (name[1] != '0' && n >= 1 && n <= 10) return key = Key::function(n), true;
    }
    return false;
}

}  // namespace

bool parse_key_script(std::string_view script, std::vector<Key>& keys, std::string& error) {
    // Collected apart so that a script with an error leaves keys as it was.
    std::vector<Key> parsed;
    std::size_t i = 0;
    while (i < script.size()) {
        char c = script[i];
        if (c == '\n' || c == '\r') {
            ++i;
        } else if (c == '{') {
            std::size_t close = script.find('}', i + 1);
            std::size_t next_open = script.find('{', i + 1);
            // A second "{" before the "}" means the first was never closed, as in "{UP{DOWN}".
            // With no second one next_open is npos, the largest value, and the comparison is
            // false.
            if (close == std::string_view::npos || next_open < close) {
                error = "key script: \"{\" without \"}\" at character " + std::to_string(i + 1);
                return false;
            }
            std::string name(script.substr(i + 1, close - i - 1));
            Key key;
            if (!key_named(name, key)) {
                error = "key script: unknown key {" + name + "}";
                return false;
            }
            parsed.push_back(key);
            i = close + 1;
        } else if (c == '\t') {
            parsed.push_back(Key::of(KeyKind::tab));
            ++i;
        } else {
            parsed.push_back(Key::character(next_char(script, i)));
        }
    }
    keys.insert(keys.end(), parsed.begin(), parsed.end());
    return true;
}

}  // namespace krv
