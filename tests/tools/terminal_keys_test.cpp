// Function keys and Shift-Tab as the terminals an office meets really send them, the Alt+digit
// stand-ins for F1-F10, and other Alt+keys refused with the bell: the ncurses back-end in a
// pseudo-terminal, under each terminal's own TERM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/key_reporter.h"
#include "tests/support/pty.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::PtyChild;

// The lambda runs in the child, so TERM changes there and not in the test process, and it is set
// before the reporter starts. The name is captured by value because the child must not depend on
// the caller's string.
PtyChild key_reporter_on(const std::string& term_type) {
    return PtyChild(80, 25, [term_type](int out) {
        ::setenv("TERM", term_type.c_str(), 1);
        return test::key_reporter(out);
    });
}

struct TerminalKeys {
    // Used in the failure messages, to tell apart rows that share a TERM.
    const char* terminal;
    const char* term_type;  // what TERM is set to there
    // Element n holds what F(n+1) sends, which is how the test works out the expected report.
    std::vector<const char*> f1_to_f10;
    const char* shift_tab;
};

const std::vector<const char*> XTERM_KEYS = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~",
                                             "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};
const std::vector<const char*> VT220_KEYS = {"\x1b[11~", "\x1b[12~", "\x1b[13~", "\x1b[14~", "\x1b[15~",
                                             "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};
const std::vector<const char*> CONSOLE_KEYS = {"\x1b[[A",  "\x1b[[B",  "\x1b[[C",  "\x1b[[D",  "\x1b[[E",
                                               "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};

// The PuTTY row pairs TERM xterm with VT220 sequences, so F1 to F4 must be known even where they
// differ from that TERM's own description. The Linux console sends Esc and Tab for Shift-Tab,
// which must not be taken for an Alt+key.
const TerminalKeys TERMINALS[] = {
    {"xterm", "xterm-256color", XTERM_KEYS, "\x1b[Z"},
    {"VTE-based terminals", "xterm-256color", XTERM_KEYS, "\x1b[Z"},
    {"tmux", "tmux-256color", XTERM_KEYS, "\x1b[Z"},
    {"screen", "screen", XTERM_KEYS, "\x1b[Z"},
    {"rxvt-unicode", "rxvt-unicode", VT220_KEYS, "\x1b[Z"},
    {"PuTTY (its default TERM)", "xterm", VT220_KEYS, "\x1b[Z"},
    {"Linux console", "linux", CONSOLE_KEYS, "\x1b\t"},
};

TEST(TerminalKeys, EveryTerminalsFunctionKeysAndShiftTab) {
    for (const TerminalKeys& t : TERMINALS) {
        PtyChild child = key_reporter_on(t.term_type);
        ASSERT_TRUE(child.started());
        // Keys are sent once the reporter says it is ready, so none arrives before the terminal is
        // set up.
        ASSERT_EQ(child.next_report(), "READY") << t.terminal;
        for (std::size_t n = 0; n < t.f1_to_f10.size(); ++n) {
            child.send(t.f1_to_f10[n]);
            EXPECT_EQ(child.next_report(), "f" + std::to_string(n + 1)) << t.terminal;
        }
        child.send(t.shift_tab);
        EXPECT_EQ(child.next_report(), "back_tab") << t.terminal;
        // 113 is the code of q. As the very next report it also shows that the Shift-Tab sequence
        // left no stray key behind.
        child.send("q");
        EXPECT_EQ(child.next_report(), "char 113") << t.terminal;
    }
}

TEST(TerminalKeys, AltDigitsAreTheFunctionKeysOtherAltKeysRingTheBell) {
    for (const char* term_type : {"xterm-256color", "linux"}) {
        PtyChild child = key_reporter_on(term_type);
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.next_report(), "READY");
        // The position gives the key: 1 at index 0 is F1, and 0 at index 9 is F10.
        const char* digits = "1234567890";
        for (int n = 0; n < 10; ++n) {
            // The Esc is joined to the digit at run time because a hex escape takes in every hex
            // digit after it: "\x1b1" would not be Esc followed by 1.
            child.send(std::string("\x1b") + digits[n]);
            EXPECT_EQ(child.next_report(), "f" + std::to_string(n + 1)) << term_type;
        }
        for (const char* alt_key : {"\x1bx", "\x1bQ", "\x1b-"}) {
            // Output still on its way is collected first and its length noted, so the bell of the
            // round before cannot pass for this one.
            child.pump_for(50ms);
            std::size_t before = child.output.size();
            child.send(alt_key);
            EXPECT_TRUE(child.output_shows("\a", 1000ms, before)) << "the bell for " << alt_key + 1;
            // The next report must be this a (97). Had the Alt+key been split into Esc and a
            // letter, one of those would be reported first.
            child.send("a");
            EXPECT_EQ(child.next_report(), "char 97") << "no Esc and no key for Alt+" << alt_key + 1;
        }
        // A lone Esc still answers at once, and Esc pressed twice is two Escs.
        auto sent = Clock::now();
        child.send("\x1b");
        EXPECT_EQ(child.next_report(), "esc");
        // ncurses by default waits a full second after Esc for the rest of a sequence; the limit
        // here rules that wait out.
        EXPECT_LT(Clock::now() - sent, 400ms);
        child.send("\x1b\x1b");
        EXPECT_EQ(child.next_report(), "esc");
        EXPECT_EQ(child.next_report(), "esc");
        child.send("q");
        EXPECT_EQ(child.next_report(), "char 113");
    }
}

// In the real suite Alt+x used to act as Esc and leave the program: now the menu stays.
TEST(TerminalKeys, AltLetterLeavesNoProgram) {
    test::TempDir dir;
    test::init_dir(dir.path());
    PtyChild run(80, 25, [&dir](int report_fd) {
        ::close(report_fd);
        // execl returns only when it fails, so status 120 means the directory could not be entered
        // and 121 that the program could not be started.
        if (::chdir(dir.path().c_str()) != 0) return 120;
        ::execl(KORVENDA_BINARY, "korvenda", "KRV03000", static_cast<char*>(nullptr));
        return 121;
    });
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows_next("SELECTION")) << run.output;
    run.pump_for(100ms);
    std::size_t before = run.output.size();
    run.send("\x1bx");
    EXPECT_TRUE(run.output_shows("\a", 1000ms, before));
    // Nothing can be waited for when nothing should happen, so the test watches for half a second.
    EXPECT_FALSE(run.output_shows("MAIN MENU", 500ms, before)) << "Alt+x is no Esc";
    run.send("99\r");  // still at the accounts receivable menu: 99 goes to the main menu
    EXPECT_TRUE(run.shows_next("MAIN MENU")) << run.output.substr(before);
    // The second 99 leaves the main menu and ends the program, which must exit with status 0.
    run.send("99\r");
    int status = run.end_by(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace krv
