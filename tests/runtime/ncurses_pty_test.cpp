// The ncurses back-end in a pseudo-terminal: keys as a terminal sends them, the size check,
// and the terminal settings given back however the program ends.
#include <gtest/gtest.h>

#include <string>

#include "runtime/terminal.h"
#include "tests/support/pty.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::PtyChild;

void report(int fd, const std::string& line) {
    std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) ::_exit(3);
}

std::string describe(const Key& key) {
    switch (key.kind) {
        case KeyKind::character: return "char " + std::to_string(static_cast<unsigned>(key.ch));
        case KeyKind::function: return "f" + std::to_string(key.fn);
        case KeyKind::enter: return "enter";
        case KeyKind::esc: return "esc";
        case KeyKind::backspace: return "backspace";
        case KeyKind::tab: return "tab";
        case KeyKind::back_tab: return "back_tab";
        case KeyKind::up: return "up";
        case KeyKind::down: return "down";
        case KeyKind::left: return "left";
        case KeyKind::right: return "right";
        case KeyKind::home: return "home";
        case KeyKind::end: return "end";
        case KeyKind::del: return "del";
    }
    return "?";
}

// The tiny program: opens the terminal, draws, and reports every key until "q".
int key_reporter(int out) {
    std::string error;
    std::unique_ptr<Terminal> term = open_ncurses_terminal(error);
    if (!term) {
        report(out, "ERROR " + error);
        return 2;
    }
    term->put(1, 1, "READY ╔═╗", HIGHLIGHT);
    term->put(25, 80, "Z");
    term->refresh();
    report(out, "READY");
    for (;;) {
        Key key = term->read_key();
        report(out, describe(key));
        if (key == Key::character(U'q')) break;
    }
    term.reset();
    report(out, "CLOSED");
    return 0;
}

TEST(NcursesTerminal, KeysAsTheTerminalSendsThemAndKillNineLeavesNoRawMode) {
    PtyChild child(100, 30, key_reporter);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.next_report(), "READY");
    EXPECT_TRUE(child.raw_mode());
    EXPECT_TRUE(child.output_shows("\x1b[?1049h"));  // the alternate screen
    EXPECT_TRUE(child.output_shows("READY ╔═╗"));

    const std::pair<const char*, const char*> keys[] = {
        {"a", "char 97"},           {"\xc3\xa9", "char 233"},  {"\x1bOP", "f1"},
        {"\x1b[15~", "f5"},         {"\x1b[21~", "f10"},       {"\x1bOA", "up"},
        {"\x1bOB", "down"},         {"\x1b[Z", "back_tab"},    {"\x1bOH", "home"},
        {"\x1bOF", "end"},          {"\x1b[3~", "del"},        {"\x7f", "backspace"},
        {"\x08", "backspace"},      {"\r", "enter"},           {"\t", "tab"},
        {"\x03", nullptr},          {"b", "char 98"},  // a control character is no key
    };
    for (const auto& [bytes, expected] : keys) {
        child.send(bytes);
        if (expected) {
            EXPECT_EQ(child.next_report(), expected) << "bytes " << bytes;
        }
    }

    auto sent = Clock::now();
    child.send("\x1b");
    EXPECT_EQ(child.next_report(), "esc");
    EXPECT_LT(Clock::now() - sent, 400ms) << "Esc must answer at once";

    child.resize(70, 20);
    EXPECT_TRUE(child.output_shows("at least 80 x 25"));
    child.send("z");  // not taken while the screen cannot be seen
    child.pump_for(200ms);
    std::size_t small = child.output.size();
    child.resize(100, 30);
    EXPECT_TRUE(child.output_shows("READY ╔═╗", 3000ms, small)) << "drawn again";
    child.send("c");
    EXPECT_EQ(child.next_report(), "char 99");

    std::size_t before_kill = child.output.size();
    int status = child.end_by(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(child.settings_restored());
    EXPECT_TRUE(child.output_shows("\x1b[?1049l", 1000ms, before_kill)) << "alternate screen left";
}

TEST(NcursesTerminal, SettingsRestoredOnEveryEnd) {
    for (int signal_number : {0, SIGTERM, SIGINT, SIGSEGV}) {
        PtyChild child(80, 25, key_reporter);
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.next_report(), "READY") << signal_number;
        ASSERT_TRUE(child.raw_mode());
        if (signal_number == 0) child.send("q");
        int status = child.end_by(signal_number);
        if (signal_number == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(child.reports.back(), "CLOSED");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
        }
        EXPECT_TRUE(child.settings_restored()) << signal_number;
        EXPECT_NE(child.output.find("\x1b[?1049l"), std::string::npos) << signal_number;
    }
}

TEST(NcursesTerminal, RefusesASmallTerminalOrNoneWithoutTouchingIt) {
    struct Case {
        int columns, lines;
        bool no_terminal;
        const char* message;
    };
    for (const Case& c : {Case{79, 25, false, "80 x 25"}, Case{80, 24, false, "80 x 25"},
                          Case{100, 30, true, "needs a terminal"}}) {
        PtyChild child(c.columns, c.lines, key_reporter, c.no_terminal);
        ASSERT_TRUE(child.started());
        std::string line = child.next_report();
        EXPECT_EQ(line.rfind("ERROR ", 0), 0u) << line;
        EXPECT_NE(line.find(c.message), std::string::npos) << line;
        int status = child.end_by(0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
        child.pump_for(50ms);
        EXPECT_EQ(child.output, "") << "nothing is drawn";
        EXPECT_TRUE(child.settings_restored(0ms));
    }
}

}  // namespace
}  // namespace krv
