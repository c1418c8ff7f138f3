// The real korvenda on the ncurses back-end, in a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/fixture.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PtyRun {
public:
    PtyRun(const std::filesystem::path& dir, const char* program, unsigned short columns = 80,
           unsigned short lines = 25) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = lines;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(120);
            ::setenv("TERM", "xterm-256color", 1);
            ::execl(KORVENDA_BINARY, "korvenda", program, static_cast<char*>(nullptr));
            ::_exit(121);
        }
    }
    ~PtyRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    // Reads the program's output until it contains text; false after the time limit.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = 10s) {
        auto deadline = Clock::now() + limit;
        while (output_.find(text, searched_from_) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
        searched_from_ = output_.find(text, searched_from_) + text.size();
        return true;
    }
    void send(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }
    // Waits for the program to end and returns its exit status (-1 when it did not end in time).
    int exit_status(std::chrono::milliseconds limit = 10s) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (read_some(50)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            read_some(50);
        }
        return -1;
    }
    void kill_now() { ::kill(pid_, SIGKILL); }
    const std::string& output() const { return output_; }
    int master() const { return master_; }

private:
    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string output_;
    std::size_t searched_from_ = 0;
};

TEST(RealTerminal, TheMenusAnswerKeysAndTheSuiteEndsCleanly) {
    test::TempDir dir;
    test::init_dir(dir.path());
    PtyRun run(dir.path(), "KRV03000");
    ASSERT_TRUE(run.wait_for("ACCOUNTS RECEIVABLE  MENU")) << run.output();
    ASSERT_TRUE(run.wait_for("SELECTION"));

    run.send("15");
    ::usleep(200000);
    auto esc_sent = Clock::now();
    run.send("\x1b");  // Esc ends the entry at once, with the 15 typed
    ASSERT_TRUE(run.wait_for("REQUESTED OPTION NOT AVAILABLE", 2s)) << run.output();
    EXPECT_LT(Clock::now() - esc_sent, 600ms);
    ASSERT_TRUE(run.wait_for("SELECTION", 6s));
    run.send("99\r");
    ASSERT_TRUE(run.wait_for("MAIN MENU"));
    run.send("99\r");
    EXPECT_EQ(run.exit_status(), 0) << run.output();
}

TEST(RealTerminal, ASmallTerminalGetsAOneLineMessage) {
    test::TempDir dir;
    PtyRun run(dir.path(), "KRV03000", 60, 20);
    EXPECT_EQ(run.exit_status(), 2);
    EXPECT_NE(run.output().find("80"), std::string::npos) << run.output();
}

TEST(RealTerminal, KillingTheSuiteLeavesTheTerminalOutOfRawMode) {
    test::TempDir dir;
    test::init_dir(dir.path());
    termios before{};
    PtyRun run(dir.path(), "KRV03000");
    ASSERT_EQ(::tcgetattr(run.master(), &before), 0);
    ASSERT_TRUE(run.wait_for("SELECTION")) << run.output();
    termios raw{};
    ASSERT_EQ(::tcgetattr(run.master(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & ICANON, 0u);  // the suite runs the terminal raw

    run.kill_now();
    run.exit_status(3s);
    // the terminal's settings come back even though the program could not restore them itself
    termios after{};
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(::tcgetattr(run.master(), &after), 0);
        if (after.c_lflag & ICANON) break;
        ::usleep(50000);
    }
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
}

}  // namespace
}  // namespace krv
