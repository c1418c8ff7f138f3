// The terminal for people: ncurses (wide-character build) in raw mode.
//
// Three layers keep the user's terminal sane whatever happens to the program:
//  - the destructor ends ncurses the ordinary way;
//  - crash signals restore the saved settings with async-signal-safe calls, then re-raise;
//  - a watchdog child, forked at start, blocks on a pipe from the program; when the pipe
//    closes without a goodbye (the program was killed, even by SIGKILL), it restores the
//    saved terminal settings and leaves the alternate screen.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include "runtime/record_file.h"
#include "runtime/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <ncursesw/curses.h>

namespace krv {

namespace {

// What a signal handler or the watchdog writes and sets to give the terminal back.
struct Restoration {
    termios saved{};
    char sequence[512] = {};
    std::size_t sequence_length = 0;
    int watchdog_pipe = -1;  // write end; closing it without 'q' wakes the watchdog
    volatile sig_atomic_t active = 0;
};
Restoration restoration;

void write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void give_terminal_back() {
    write_all(STDOUT_FILENO, restoration.sequence, restoration.sequence_length);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &restoration.saved);
}

// Tells the watchdog that the terminal has been given back, so it leaves without a word.
void dismiss_watchdog() {
    if (restoration.watchdog_pipe < 0) return;
    write_all(restoration.watchdog_pipe, "q", 1);
    ::close(restoration.watchdog_pipe);
    restoration.watchdog_pipe = -1;
}

constexpr int CRASH_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
struct sigaction previous_actions[sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0]];

void on_crash_signal(int signal_number) {
    if (restoration.active) {
        restoration.active = 0;
        give_terminal_back();
        dismiss_watchdog();
    }
    // The handler was installed with SA_RESETHAND and SA_NODEFER: this ends the process the
    // way the signal would have.
    ::raise(signal_number);
}

void install_crash_handlers() {
    struct sigaction action {};
    action.sa_handler = on_crash_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (std::size_t i = 0; i < std::size(CRASH_SIGNALS); ++i)
        ::sigaction(CRASH_SIGNALS[i], &action, &previous_actions[i]);
}

void remove_crash_handlers() {
    for (std::size_t i = 0; i < std::size(CRASH_SIGNALS); ++i)
        ::sigaction(CRASH_SIGNALS[i], &previous_actions[i], nullptr);
}

void add_capability(const char* name) {
    char* text = ::tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<char*>(-1)) return;
    std::size_t length = std::strlen(text);
    if (restoration.sequence_length + length >= sizeof restoration.sequence) return;
    std::memcpy(restoration.sequence + restoration.sequence_length, text, length);
    restoration.sequence_length += length;
}

// The watchdog starts with every signal blocked (see start_watchdog), so that a hang-up sent
// when the program dies at once cannot end it before it has learnt to ignore it.
[[noreturn]] void watchdog_main(int read_end, const sigset_t& mask_before) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGWINCH})
        ::signal(sig, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    // Hold no file of the program open (a lock on the data directory, say).
    if (read_end != 3) {
        ::dup2(read_end, 3);
        read_end = 3;
    }
    if (::close_range(4, ~0U, 0) != 0)
        for (int fd = 4; fd < 1024; ++fd) ::close(fd);
    char c = 0;
    ssize_t n;
    do n = ::read(read_end, &c, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1 || c != 'q') give_terminal_back();
    ::_exit(0);
}

pid_t start_watchdog() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::fork();
    if (pid == 0) watchdog_main(fds[0], before);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return -1;
    }
    restoration.watchdog_pipe = fds[1];
    return pid;
}

enum Pair : short { PAIR_NORMAL = 1, PAIR_PRINTER_ERROR, PAIR_LOADING, PAIR_MESSAGE };

short pair_of(Scheme scheme) {
    switch (scheme) {
        case Scheme::printer_error: return PAIR_PRINTER_ERROR;
        case Scheme::loading: return PAIR_LOADING;
        case Scheme::message: return PAIR_MESSAGE;
        case Scheme::normal: break;
    }
    return PAIR_NORMAL;
}

bool same(const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }

// Box drawing for a terminal without UTF-8.
chtype line_drawing(char32_t ch) {
    switch (ch) {
        case U'═':
        case U'─': return ACS_HLINE;
        case U'║': return ACS_VLINE;
        case U'╔': return ACS_ULCORNER;
        case U'╗': return ACS_URCORNER;
        case U'╚': return ACS_LLCORNER;
        case U'╝': return ACS_LRCORNER;
        case U'╟': return ACS_LTEE;
        case U'╢': return ACS_RTEE;
        default: return '?';
    }
}

constexpr const char* TOO_SMALL = "Please make the terminal at least 80 x 25 to go on.";

// Shown after "korvenda: ", every line within 80 columns.
std::string too_small_to_start(int columns, int lines) {
    return "the terminal is " + std::to_string(columns) + " x " + std::to_string(lines) +
           "; the suite needs at least 80 x 25.\n"
           "  Make the window at least 80 columns wide and 25 lines high, or run\n"
           "  \"resize -s 25 80\" (xterm and the terminals that let programs resize them).\n"
           "  In tmux the status line takes a line of the window: \"tmux set -g status off\",\n"
           "  or make the terminal 26 lines high. In screen: \"screen -X height 25\", or make\n"
           "  the terminal larger.";
}

bool window_size(winsize& size) {
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
}

bool too_small(const winsize& size) { return size.ws_col < Terminal::COLUMNS || size.ws_row < Terminal::LINES; }

// A window smaller than 80 x 25 is asked to grow with the xterm window-size request (CSI 8 ;
// lines ; columns t), which xterm, VTE and many others honour when allowed; the answer is a
// resize of the window, so the size is looked at again for a moment before the suite gives up.
// Returns the size then.
winsize ask_to_grow(winsize size) {
    const int lines = std::max<int>(size.ws_row, Terminal::LINES);
    const int columns = std::max<int>(size.ws_col, Terminal::COLUMNS);
    const std::string request = "\x1b[8;" + std::to_string(lines) + ";" + std::to_string(columns) + "t";
    write_all(STDOUT_FILENO, request.data(), request.size());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {
        ::poll(nullptr, 0, 20);
        if (window_size(size) && !too_small(size)) break;
    }
    return size;
}

// The function keys and Shift-Tab as the common terminals send them, whatever TERM says (an
// office's PuTTY or rxvt often runs with TERM=xterm): xterm, VTE, tmux and screen send
// ESC O P .. ESC O S for F1-F4, PuTTY and rxvt ESC [ 11 ~ .. ESC [ 14 ~, the Linux console
// ESC [ [ A .. ESC [ [ E for F1-F5 and ESC Tab for Shift-Tab; F5-F10 are ESC [ 15 ~ .. 21 ~.
void define_common_keys() {
    struct Sequence {
        const char* bytes;
        int code;
    };
    static const Sequence sequences[] = {
        {"\x1bOP", KEY_F(1)},   {"\x1bOQ", KEY_F(2)},   {"\x1bOR", KEY_F(3)},    {"\x1bOS", KEY_F(4)},
        {"\x1b[11~", KEY_F(1)}, {"\x1b[12~", KEY_F(2)}, {"\x1b[13~", KEY_F(3)},  {"\x1b[14~", KEY_F(4)},
        {"\x1b[[A", KEY_F(1)},  {"\x1b[[B", KEY_F(2)},  {"\x1b[[C", KEY_F(3)},   {"\x1b[[D", KEY_F(4)},
        {"\x1b[[E", KEY_F(5)},  {"\x1b[15~", KEY_F(5)}, {"\x1b[17~", KEY_F(6)},  {"\x1b[18~", KEY_F(7)},
        {"\x1b[19~", KEY_F(8)}, {"\x1b[20~", KEY_F(9)}, {"\x1b[21~", KEY_F(10)}, {"\x1b[Z", KEY_BTAB},
    };
    for (const Sequence& s : sequences)
        if (::key_defined(s.bytes) != s.code) ::define_key(s.bytes, s.code);
}

class NcursesTerminal : public Terminal {
public:
    bool open(std::string& error);
    ~NcursesTerminal() override;

    Key read_key() override;
    void bell() override { ::beep(); }
    void pausing(int) override {
        let_go_of_reads();
        draw();
    }
    void refresh() override;
    bool escape_pressed() override;
    void show_wait_for_others() override { pausing(0); }

private:
    bool big_enough() const { return ::LINES >= Terminal::LINES && ::COLS >= Terminal::COLUMNS; }
    void follow_size();
    void redraw_all();
    bool terminal_gone() const;
    void draw();
    void draw_cell(int line, int column, const Cell& cell);
    void show_too_small();
    bool map_code(wint_t code, Key& key);
    std::optional<Key> after_escape();
    bool map_character(wint_t ch, Key& key);

    std::chrono::steady_clock::time_point last_look_{};
    SCREEN* screen_ = nullptr;
    pid_t watchdog_ = -1;
    bool colours_ = false;
    bool utf8_ = true;
    bool drawn_valid_ = false;
    Cell drawn_[Terminal::LINES][Terminal::COLUMNS];
    std::chrono::steady_clock::time_point last_draw_{};
};

bool open_instance = false;

bool NcursesTerminal::open(std::string& error) {
    if (open_instance) {
        error = "the terminal is already in use";
        return false;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        error = "no terminal here (--keys SCRIPT PROGRAM runs a program headless)";
        return false;
    }
    winsize size{};
    if (window_size(size) && too_small(size)) {
        size = ask_to_grow(size);
        if (too_small(size)) {
            error = too_small_to_start(size.ws_col, size.ws_row);
            return false;
        }
    }
    if (::tcgetattr(STDIN_FILENO, &restoration.saved) != 0) {
        error = "cannot read the terminal settings";
        return false;
    }
    std::setlocale(LC_ALL, "");
    utf8_ = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;

    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') {
        error = "TERM is not set: korvenda cannot tell what terminal this is";
        return false;
    }
    screen_ = ::newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        error = std::string("unknown terminal type \"") + type + "\"";
        return false;
    }
    ::set_term(screen_);
    char* cup = ::tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
        ::endwin();
        ::delscreen(screen_);
        screen_ = nullptr;
        error = std::string("the terminal type \"") + type + "\" cannot place the cursor";
        return false;
    }
    restoration.sequence_length = 0;
    for (const char* cap : {"rmkx", "sgr0", "cnorm", "rmcup"}) add_capability(cap);
    watchdog_ = start_watchdog();
    restoration.active = 1;
    install_crash_handlers();
    open_instance = true;

    if (!big_enough()) {
        error = too_small_to_start(::COLS, ::LINES);
        return false;  // the destructor gives the terminal back
    }
    ::raw();
    ::noecho();
    ::nonl();
    ::keypad(::stdscr, TRUE);
    define_common_keys();
    ::intrflush(::stdscr, FALSE);
    ::set_escdelay(25);
    ::wtimeout(::stdscr, 250);
    ::curs_set(1);
    if (::has_colors()) {
        ::start_color();
        colours_ = true;
        ::init_pair(PAIR_NORMAL, COLOR_WHITE, COLOR_BLACK);
        ::init_pair(PAIR_PRINTER_ERROR, COLOR_WHITE, COLOR_RED);
        ::init_pair(PAIR_LOADING, COLOR_WHITE, COLOR_BLUE);
        ::init_pair(PAIR_MESSAGE, COLOR_BLACK, COLOR_CYAN);
        ::wbkgdset(::stdscr, ' ' | COLOR_PAIR(PAIR_NORMAL));
    }
    ::werase(::stdscr);
    return true;
}

NcursesTerminal::~NcursesTerminal() {
    if (screen_ == nullptr) return;
    ::endwin();
    ::delscreen(screen_);
    restoration.active = 0;
    remove_crash_handlers();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &restoration.saved);
    dismiss_watchdog();
    if (watchdog_ > 0) {
        int status = 0;
        while (::waitpid(watchdog_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    open_instance = false;
}

void NcursesTerminal::draw_cell(int line, int column, const Cell& cell) {
    attr_t attrs = A_NORMAL;
    if (cell.attr.highlight) attrs |= A_BOLD;
    if (cell.attr.reverse) attrs |= A_REVERSE;
    if (cell.attr.blink) attrs |= A_BLINK;
    short pair = colours_ ? pair_of(cell.attr.scheme) : 0;
    if (cell.ch < 0x80 || utf8_) {
        wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
        cchar_t c;
        ::setcchar(&c, text, attrs, pair, nullptr);
        ::mvwadd_wch(::stdscr, line, column, &c);
    } else {
        ::mvwaddch(::stdscr, line, column, line_drawing(cell.ch) | attrs | COLOR_PAIR(pair));
    }
}

void NcursesTerminal::show_too_small() {
    ::werase(::stdscr);
    ::mvwaddnstr(::stdscr, 0, 0, TOO_SMALL, ::COLS > 0 ? ::COLS : 0);
    ::wnoutrefresh(::stdscr);
    ::doupdate();
    drawn_valid_ = false;
}

void NcursesTerminal::draw() {
    if (!big_enough()) return show_too_small();
    for (int l = 0; l < Terminal::LINES; ++l) {
        for (int c = 0; c < Terminal::COLUMNS; ++c) {
            const Cell& cell = grid_[l][c];
            if (drawn_valid_ && same(cell, drawn_[l][c])) continue;
            draw_cell(l, c, cell);
            drawn_[l][c] = cell;
        }
    }
    drawn_valid_ = true;
    ::wmove(::stdscr, cursor_line_ - 1, cursor_column_ - 1);
    ::wnoutrefresh(::stdscr);
    ::doupdate();
    last_draw_ = std::chrono::steady_clock::now();
}

void NcursesTerminal::refresh() {
    // Batch programs refresh for every record counted; a few dozen screens a second are enough.
    if (std::chrono::steady_clock::now() - last_draw_ >= std::chrono::milliseconds(20)) draw();
}

void NcursesTerminal::redraw_all() {
    drawn_valid_ = false;
    ::werase(::stdscr);
    draw();
}

// A resize signal that comes while ncurses is not waiting in a read can go unnoticed, so the
// size is also checked on every key and every read timeout.
void NcursesTerminal::follow_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
    if (size.ws_row == ::LINES && size.ws_col == ::COLS) return;
    ::resizeterm(size.ws_row, size.ws_col);
    redraw_all();
}

bool NcursesTerminal::terminal_gone() const {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) < 0 || (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool NcursesTerminal::map_code(wint_t code, Key& key) {
    for (int n = 1; n <= 10; ++n)
        if (code == static_cast<wint_t>(KEY_F(n))) return key = Key::function(n), true;
    switch (code) {
        case KEY_UP: key = Key::of(KeyKind::up); return true;
        case KEY_DOWN: key = Key::of(KeyKind::down); return true;
        case KEY_LEFT: key = Key::of(KeyKind::left); return true;
        case KEY_RIGHT: key = Key::of(KeyKind::right); return true;
        case KEY_HOME:
        case KEY_A1: key = Key::of(KeyKind::home); return true;
        case KEY_END:
        case KEY_C1: key = Key::of(KeyKind::end); return true;
        case KEY_DC: key = Key::of(KeyKind::del); return true;
        case KEY_BTAB: key = Key::of(KeyKind::back_tab); return true;
        case KEY_BACKSPACE: key = Key::of(KeyKind::backspace); return true;
        case KEY_ENTER: key = Key::of(KeyKind::enter); return true;
        default: return false;
    }
}

bool NcursesTerminal::map_character(wint_t ch, Key& key) {
    switch (ch) {
        case 27: key = Key::of(KeyKind::esc); return true;
        case '\n':
        case '\r': key = Key::of(KeyKind::enter); return true;
        case '\t': key = Key::of(KeyKind::tab); return true;
        case 127:
        case 8: key = Key::of(KeyKind::backspace); return true;
        default: break;
    }
    if (ch < 0x20 || (ch >= 0x80 && ch < 0xA0)) return false;  // other control characters
    key = Key::character(static_cast<char32_t>(ch));
    return true;
}

Key NcursesTerminal::read_key() {
    let_go_of_reads();
    draw();
    for (;;) {
        wint_t ch = 0;
        int got = ::wget_wch(::stdscr, &ch);
        if (got == ERR) {
            // No key within the read timeout, or the terminal has gone away.
            if (terminal_gone()) throw std::runtime_error("the terminal has gone away");
            follow_size();
            continue;
        }
        if (got == KEY_CODE_YES && ch == static_cast<wint_t>(KEY_RESIZE)) {
            follow_size();
            redraw_all();
            continue;
        }
        follow_size();
        if (!big_enough()) continue;  // keys are not taken while the screen cannot be seen
        if (got == OK && ch == 27) {
            if (std::optional<Key> key = after_escape()) return *key;
            continue;
        }
        Key key;
        if (got == KEY_CODE_YES ? map_code(ch, key) : map_character(ch, key)) return key;
    }
}

// Looks at the keyboard at most every 50 ms, so that a run asking once a record pays nothing.
bool NcursesTerminal::escape_pressed() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_look_ < std::chrono::milliseconds(50)) return false;
    last_look_ = now;
    ::wtimeout(::stdscr, 0);
    wint_t ch = 0;
    int got = ::wget_wch(::stdscr, &ch);
    ::wtimeout(::stdscr, 250);
    if (got == ERR) return false;
    if (got == OK && ch == 27) return true;
    if (got == KEY_CODE_YES)
        ::ungetch(static_cast<int>(ch));
    else
        ::unget_wch(static_cast<wchar_t>(ch));
    return false;
}

// An Esc that came together with another key is that key pressed with Alt (terminals send
// Alt+x as Esc and x). Alt+1 .. Alt+9 and Alt+0 stand for F1 .. F10 where the terminal or the
// desktop takes the function keys for itself; Esc Tab is Shift-Tab on the Linux console; any
// other Alt+key is refused with the bell rather than taken as Esc. A lone Esc answers at once.
std::optional<Key> NcursesTerminal::after_escape() {
    ::wtimeout(::stdscr, 0);
    wint_t next = 0;
    int got = ::wget_wch(::stdscr, &next);
    ::wtimeout(::stdscr, 250);
    if (got == ERR) return Key::of(KeyKind::esc);
    if (got == OK && next >= '1' && next <= '9') return Key::function(static_cast<int>(next - '0'));
    if (got == OK && next == '0') return Key::function(10);
    if (got == OK && next == '\t') return Key::of(KeyKind::back_tab);
    if (got == OK && next == 27) {
        ::unget_wch(27);  // Esc pressed twice
        return Key::of(KeyKind::esc);
    }
    ::beep();
    return std::nullopt;
}

}  // namespace

std::unique_ptr<Terminal> open_ncurses_terminal(std::string& error) {
    auto term = std::make_unique<NcursesTerminal>();
    if (!term->open(error)) return nullptr;
    return term;
}

}  // namespace krv
