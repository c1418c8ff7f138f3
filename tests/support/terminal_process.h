#pragma once
// A terminal in a process of its own, as each terminal of an office is: a forked child runs a
// program of the suite against a data directory, on a terminal whose keys the test sends while
// it runs and whose screen comes back to the test at every key wait and pause.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace krv::test {

class TerminalProcess {
public:
    // The child's return code when its keys ran out (the test closed them) while it waited.
    static constexpr int KEYS_RAN_OUT = 100;

    TerminalProcess(const std::filesystem::path& dir, std::string_view program, std::string_view terminal);
    ~TerminalProcess();  // a child still running is killed
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // Keys in key-script form ("300{ENTER}Y").
    void send(std::string_view script);
    // Waits for a screen holding text, shown since the last screen found this way (or that
    // one); false when the child ended or the time ran out first.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Closes the keys and waits for the child: its return code, -1 when it did not end in time.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // kill -9, as a dropped connection or a crash ends a terminal.
    void kill_hard();

    std::string last_screen();
    pid_t pid() const { return pid_; }

private:
    void read_screens();
    pid_t pid_ = -1;
    int keys_fd_ = -1;
    int screens_fd_ = -1;
    std::thread reader_;  // takes every screen as it comes, so the child never waits on the pipe
    std::mutex mutex_;
    std::condition_variable shown_;
    std::vector<std::string> screens_;
    bool ended_ = false;
    bool reader_started_ = false;
    std::size_t seen_ = 0;
    int code_ = -1;
};

}  // namespace krv::test
