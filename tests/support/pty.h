#pragma once
// A child process whose controlling terminal is a new pseudo-terminal: what the tests of the
// ncurses back-end and of the real korvenda drive.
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
#include <string_view>
#include <vector>

namespace krv::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The child runs body(report_fd) with the pseudo-terminal as its standard input, output and
// error (input from /dev/null when asked); what it writes to report_fd comes back as lines.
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

    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    ~PtyChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (report_ >= 0) ::close(report_);
    }

    bool started() const { return pid_ > 0 && report_ >= 0; }
    void send(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads what the program writes to the terminal and reports, for at most `wait`. True when
    // something was read.
    bool pump(std::chrono::milliseconds wait) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[4096];
        bool read_any = false;
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) output.append(buffer, static_cast<std::size_t>(n)), read_any = true;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(report_, buffer, sizeof buffer);
            if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n)), read_any = true;
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
                reports.push_back(pending_.substr(0, end));
        }
        return read_any;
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

    // Waits until the output holds the text after the end of what the last call found.
    bool shows_next(std::string_view text, std::chrono::milliseconds timeout = 10000ms) {
        if (!output_shows(text, timeout, next_from_)) return false;
        next_from_ = output.find(text, next_from_) + text.size();
        return true;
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
        // What it wrote just before it ended may still be unread.
        while (pump(0ms)) continue;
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
    std::size_t next_from_ = 0;
    std::string pending_;
};

}  // namespace krv::test
