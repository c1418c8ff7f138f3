// The ncurses back-end in a pseudo-terminal: keys as a terminal sends them, the size check,
// and the terminal settings given back however the program ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/terminal.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A child process whose controlling terminal is a new pseudo-terminal.
class PtyChild {
public:
    PtyChild(int columns, int lines, std::function<int(int)> body, bool stdin_from_null = false) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(lines);
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
        ::tcgetattr(slave, &before);
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            ::close(pipe_fds[0]);
            rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(stdin_from_null ? ::open("/dev/null", O_RDONLY) : slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::_exit(body(pipe_fds[1]));
        }
        ::close(slave);
        ::close(pipe_fds[1]);
        report_ = pipe_fds[0];
    }

    ~PtyChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (report_ >= 0) ::close(report_);
    }

    bool started() const { return pid_ > 0 && report_ >= 0; }
    void send(std::string_view bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    // Reads what the program writes to the terminal and reports, for at most `wait`.
    void pump(std::chrono::milliseconds wait) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
        char buffer[4096];
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(report_, buffer, sizeof buffer);
            if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
                reports.push_back(pending_.substr(0, end));
        }
    }

    void pump_for(std::chrono::milliseconds time) {
        for (auto until = Clock::now() + time; Clock::now() < until;) pump(10ms);
    }

    // Waits until the program reports one more line, and returns it ("" when it does not).
    std::string next_report(std::chrono::milliseconds timeout = 3000ms) {
        auto until = Clock::now() + timeout;
        while (reports.size() <= taken_ && Clock::now() < until) pump(20ms);
        return reports.size() > taken_ ? reports[taken_++] : "";
    }

    // Waits until the output from position `from` on holds the text.
    bool output_shows(std::string_view text, std::chrono::milliseconds timeout = 3000ms, std::size_t from = 0) {
        auto until = Clock::now() + timeout;
        while (output.find(text, from) == std::string::npos && Clock::now() < until) pump(20ms);
        return output.find(text, from) != std::string::npos;
    }

    void resize(int columns, int lines) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(lines);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }

    int end_by(int signal_number) {
        if (signal_number) ::kill(pid_, signal_number);
        int status = 0;
        auto until = Clock::now() + 5s;
        while (::waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < until) pump(10ms);
        reaped_ = true;
        return status;
    }

    // Waits for the terminal settings to be the ones from before the program started.
    bool settings_restored(std::chrono::milliseconds timeout = 3000ms) {
        auto until = Clock::now() + timeout;
        termios now{};
        do {
            pump(10ms);
            if (::tcgetattr(master_, &now) == 0 && same_settings(now, before)) return true;
        } while (Clock::now() < until);
        return false;
    }

    bool raw_mode() {
        termios now{};
        return ::tcgetattr(master_, &now) == 0 && !(now.c_lflag & (ICANON | ECHO));
    }

    termios before{};
    std::string output;
    std::vector<std::string> reports;

private:
    int master_ = -1;
    int report_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::size_t taken_ = 0;
    std::string pending_;
};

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
