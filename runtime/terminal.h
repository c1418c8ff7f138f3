#pragma once
// The screen: a 25 x 80 grid of cells and a source of keys, with two back-ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

// Colour schemes: the normal one (light on dark) and the own schemes of standard screens.
enum class Scheme : std::uint8_t { normal, printer_error, loading, message };

struct Attr {
    bool highlight = false;
    bool reverse = false;
    bool blink = false;
    Scheme scheme = Scheme::normal;
    friend bool operator==(const Attr&, const Attr&) = default;
};

inline constexpr Attr NORMAL{};
inline constexpr Attr REVERSE{false, true, false};
inline constexpr Attr HIGHLIGHT{true, false, false};
inline constexpr Attr BLINK{false, false, true};
inline constexpr Attr HIGHLIGHT_BLINK{true, false, true};

struct Cell {
    char32_t ch = U' ';
    Attr attr;
};

enum class KeyKind { character, enter, esc, backspace, tab, back_tab, up, down, left, right, home, end, del, function };

struct Key {
    KeyKind kind = KeyKind::enter;
    char32_t ch = 0;  // for KeyKind::character
    int fn = 0;       // 1..10 for KeyKind::function

    static Key character(char32_t c) { return {KeyKind::character, c, 0}; }
    static Key function(int n) { return {KeyKind::function, 0, n}; }
    static Key of(KeyKind k) { return {k, 0, 0}; }
    friend bool operator==(const Key&, const Key&) = default;
};

// Thrown by the virtual terminal when a headless run's keys are used up while a program waits
// for one. The driver catches it and ends the run normally.
class KeysRanOut : public std::runtime_error {
public:
    KeysRanOut() : std::runtime_error("keys ran out") {}
};

class Terminal {
public:
    static constexpr int LINES = 25;
    static constexpr int COLUMNS = 80;

    virtual ~Terminal() = default;

    // Grid drawing; lines and columns are 1-based. Text is UTF-8 and is cut at column 80; a
    // byte that is not valid UTF-8 shows as "?". Cells outside the grid are ignored.
    void clear(Attr attr = NORMAL);
    void put(int line, int column, std::string_view text, Attr attr = NORMAL);
    const Cell& cell(int line, int column) const;
    std::string line_text(int line) const;  // the 80 characters of a line, UTF-8
    std::string screen_text() const;        // 25 lines, each ended by "\n"

    // A copy of the grid and cursor, to put back after a message drawn over the screen.
    struct ScreenCopy {
        Cell cells[LINES][COLUMNS];
        int cursor_line = 1, cursor_column = 1;
    };
    ScreenCopy save_screen() const;
    void restore_screen(const ScreenCopy& copy);

    void move_cursor(int line, int column);
    int cursor_line() const { return cursor_line_; }
    int cursor_column() const { return cursor_column_; }

    // Shows the grid and waits for a key.
    virtual Key read_key() = 0;
    virtual void bell() = 0;
    // Called when a program pauses for n seconds (after the screen is drawn).
    virtual void pausing(int seconds) = 0;
    // Shows the grid now (the ncurses back-end draws; the virtual one does nothing).
    virtual void refresh() {}
    // For a long run that the operator may stop with Esc: true when Esc is the key waiting,
    // which is then taken; any other key waiting stays for the next read. Never waits.
    virtual bool escape_pressed() { return false; }
    // Shows the grid while the program waits for other terminals rather than for a key (the
    // files' waiting screen), a wait that Esc may end (escape_pressed()). A headless run shows it
    // as a key wait, and one whose keys have run out ends there (KeysRanOut): nobody is left to
    // press Esc.
    virtual void show_wait_for_others() { refresh(); }

    // The program now in control, for headless snapshots.
    void set_program(std::string id) { program_ = std::move(id); }
    const std::string& program() const { return program_; }

protected:
    Cell grid_[LINES][COLUMNS];
    int cursor_line_ = 1;
    int cursor_column_ = 1;
    std::string program_;
};

// Keys from a script, the grid readable at any time, and a snapshot each time a program waits
// for a key or pauses.
class VirtualTerminal : public Terminal {
public:
    struct Snapshot {
        std::string program;
        bool pause = false;  // true: a pause of `seconds`; false: a key wait at line, column
        int line = 0, column = 0, seconds = 0;
        int bells = 0;                // bells sounded so far in the run
        std::string screen;           // screen_text() at that moment
        std::string heading() const;  // "--- KRV03000 waiting at 23,45" / "--- KRV03000 pausing 3 s"
    };

    explicit VirtualTerminal(std::vector<Key> keys = {});
    void add_keys(const std::vector<Key>& keys);

    Key read_key() override;  // throws KeysRanOut when no key is left
    // Esc as the next key of the script counts as pressed while the program runs.
    bool escape_pressed() override;
    void show_wait_for_others() override;
    void bell() override { ++bells_; }
    void pausing(int seconds) override;

    const std::vector<Snapshot>& snapshots() const { return snapshots_; }
    int bells() const { return bells_; }
    std::size_t keys_left() const { return keys_.size() - next_; }
    // Called with each snapshot as it is taken (headless runs print them).
    std::function<void(const Snapshot&)> on_snapshot;
    // Keep snapshots in memory (tests); headless runs that only print turn it off.
    bool keep_snapshots = true;

private:
    void take(bool pause, int seconds);  // a snapshot, when anybody looks at them
    std::vector<Key> keys_;
    std::size_t next_ = 0;
    std::vector<Snapshot> snapshots_;
    int bells_ = 0;
};

// Parses a key script: characters (UTF-8) stand for themselves; {ENTER} {ESC} {TAB} {STAB}
// {BKSP} {UP} {DOWN} {LEFT} {RIGHT} {HOME} {END} {DEL} {F1}..{F10} (upper or lower case) for
// the other keys, {LBRACE} for "{"; line breaks are ignored. Returns false and sets error on an
// unknown {NAME} or a "{" without its "}".
bool parse_key_script(std::string_view script, std::vector<Key>& keys, std::string& error);

// The ncurses back-end. Returns nullptr with a message when there is no terminal or it is
// smaller than 80 x 25 (its first line says so, the next ones how to make the window larger); a
// small window is first asked to grow (the xterm window-size request, the only thing then
// written to the terminal) and given a moment to do so. F1-F10 and Shift-Tab are understood as
// the common terminals send them whatever TERM says; Alt+1 .. Alt+0 are F1 .. F10, and any
// other Alt+key rings the bell and is no key. The screen is restored
// on destruction and on a crash signal, and a watchdog process restores the terminal settings
// even when the program is killed outright. Only one may be open at a time.
std::unique_ptr<Terminal> open_ncurses_terminal(std::string& error);

}  // namespace krv
