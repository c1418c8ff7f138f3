/*
 * Runs a program in a forked child and lets a test drive it through two pipes, one carrying raw
 * Key values to the child and one carrying screens back. In the child, a PipeTerminal serves the
 * session's key reads and sends a screen at each key wait and pause. In the parent, a reader
 * thread collects those screens under mutex_ and signals shown_, on which wait_for sleeps. A guard
 * shared by the whole process keeps forks apart from the reader threads' allocations. Closing the
 * key pipe is how the test tells the child that no more input will come.
 */
#include "tests/support/terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/record_file.h"
#include "runtime/session.h"
#include "runtime/terminal.h"

namespace krv::test {
namespace {

// A pipe may take only part of the bytes, so the loop goes on from where the last write stopped
// and retries one that a signal interrupted.
bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// False on an error or at the end of the pipe, even when some of the bytes have already arrived.
bool read_all(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The child's terminal: keys from one pipe, each screen shown (length, then the text) into another.
class PipeTerminal : public Terminal {
public:
    PipeTerminal(int keys, int screens) : keys_(keys), screens_(screens) {}

    Key read_key() override {
        let_go_of_reads();
        // The screen goes out before the blocking read, so a test can wait for it and then send
        // the key that answers it.
        show();
        // Keys already drained into pending_ were sent earlier than those still in the pipe, so
        // they are served first.
        if (pending_.empty()) {
            Key key;
            if (!read_all(keys_, &key, sizeof key)) throw KeysRanOut();
            return key;
        }
        Key key = pending_.front();
        pending_.pop_front();
        return key;
    }
    void pausing(int) override {
        let_go_of_reads();
        show();
    }
    void bell() override {}
    bool escape_pressed() override {
        take_keys_sent();
        // Only the next key counts: an escape queued behind another key stays there, and the other
        // key is kept for read_key.
        if (pending_.empty() || pending_.front().kind != KeyKind::esc) return false;
        pending_.pop_front();
        return true;
    }
    // Keys run out once the test has closed them and every key sent is taken.
    void show_wait_for_others() override {
        let_go_of_reads();
        show();
        if (!take_keys_sent() && pending_.empty()) throw KeysRanOut();
    }

private:
    // Every key sent so far into pending_; false once the keys are closed.
    bool take_keys_sent() {
        pollfd p{keys_, POLLIN, 0};
        Key key;
        // The zero timeout makes this a check without waiting. With the writing end closed and the
        // pipe empty, poll still returns 1 but without POLLIN, which is how closed keys differ
        // from none sent yet.
        while (::poll(&p, 1, 0) == 1) {
            if (!(p.revents & POLLIN) || !read_all(keys_, &key, sizeof key)) return false;
            pending_.push_back(key);
        }
        return true;
    }
    void show() {
        const std::string text = screen_text();
        const std::uint32_t size = static_cast<std::uint32_t>(text.size());
        write_all(screens_, &size, sizeof size);
        write_all(screens_, text.data(), text.size());
    }
    int keys_, screens_;
    std::deque<Key> pending_;
};

[[noreturn]] void run_child(const std::filesystem::path& dir, std::string_view program, std::string_view terminal,
                            int keys, int screens) {
    int code = 0;
    try {
        PipeTerminal term(keys, screens);
        TestClock clock("261222", "10000000");
        Session session(dir, term, clock);
        session.terminal_name = std::string(terminal);
        try {
            code = session.run(program);
        } catch (const KeysRanOut&) {
            // The inner catch turns an expected end of the keys into its own code; any other
            // exception reaches the outer one and gives 101.
            code = TerminalProcess::KEYS_RAN_OUT;
        }
    } catch (...) {
        code = 101;
    }
    ::_exit(code);
}

}  // namespace

namespace {
// One mutex for all TerminalProcess objects, since a fork copies the allocator state of the whole
// process, whichever object's reader is running.
std::mutex& fork_guard() {
    static std::mutex guard;
    return guard;
}
}  // namespace

TerminalProcess::TerminalProcess(const std::filesystem::path& dir, std::string_view program,
                                 std::string_view terminal) {
    int keys[2], screens[2];
    if (::pipe2(keys, O_CLOEXEC) != 0 || ::pipe2(screens, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ::signal(SIGPIPE, SIG_IGN);
    {
        std::lock_guard no_reader_allocates(fork_guard());
        pid_ = ::fork();
    }
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Only its own pipes: another terminal's key pipe held open here would never end.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keys[0] && fd != screens[1]) ::close(fd);
        run_child(dir, program, terminal, keys[0], screens[1]);
    }
    ::close(keys[0]);
    ::close(screens[1]);
    keys_fd_ = keys[1];
    screens_fd_ = screens[0];
    reader_ = std::thread([this] { read_screens(); });
    // A thread that is still starting may be inside the allocator: the next fork waits for it.
    std::unique_lock lock(mutex_);
    shown_.wait(lock, [this] { return reader_started_; });
}

TerminalProcess::~TerminalProcess() {
    // The order matters: the child's death closes the last writing end of the screen pipe, which
    // ends the reader's loop, so join can return before the descriptor it reads is closed.
    if (pid_ > 0 && code_ < 0) kill_hard();
    if (keys_fd_ >= 0) ::close(keys_fd_);
    if (reader_.joinable()) reader_.join();  // the child has ended: its screens' pipe is closed
    if (screens_fd_ >= 0) ::close(screens_fd_);
}

void TerminalProcess::send(std::string_view script) {
    std::vector<Key> keys;
    std::string error;
    // The whole script is parsed before the first write, so a malformed one sends no keys at all.
    if (!parse_key_script(script, keys, error)) throw std::runtime_error(error);
    for (const Key& key : keys) write_all(keys_fd_, &key, sizeof key);
}

void TerminalProcess::read_screens() {
    {
        std::lock_guard lock(mutex_);
        reader_started_ = true;
    }
    shown_.notify_all();
    for (;;) {
        std::uint32_t size = 0;
        bool got = read_all(screens_fd_, &size, sizeof size);  // waits, with no memory in hand
        // A fork while this thread is inside the allocator would leave the child with its lock
        // held for good: the readers allocate and free only while holding the fork guard.
        std::unique_lock forking(fork_guard());
        std::string text;
        if (got) {
            text.resize(size);
            // The buffer is already allocated, so the guard can be released for a read that may
            // block; holding it would stall every other fork and reader.
            forking.unlock();
            got = read_all(screens_fd_, text.data(), size);
            forking.lock();
        }
        std::lock_guard lock(mutex_);
        if (!got) {
            ended_ = true;
            shown_.notify_all();
            return;
        }
        screens_.push_back(std::move(text));
        shown_.notify_all();
    }
}

std::string TerminalProcess::last_screen() {
    std::lock_guard lock(mutex_);
    return screens_.empty() ? std::string() : screens_.back();
}

bool TerminalProcess::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Searching starts at the last match itself. With seen_ at 2 and a match in screen 4, seen_
    // becomes 4 and the next call looks at screen 4 again; a failed call leaves seen_ alone.
    std::size_t next = seen_;
    bool found = false;
    shown_.wait_for(lock, timeout, [&] {
        // next outlives each wakeup, so a call searches no screen twice, and screens that came
        // before the end are searched before ended_ is considered.
        for (; next < screens_.size() && !found; ++next)
            if (screens_[next].find(text) != std::string::npos) {
                seen_ = next;
                found = true;
            }
        return found || ended_;
    });
    return found;
}

int TerminalProcess::finish(std::chrono::milliseconds timeout) {
    if (code_ >= 0) return code_;
    if (keys_fd_ >= 0) ::close(keys_fd_);
    keys_fd_ = -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives
            // 137.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return code_;
        }
        // code_ stays negative on a timeout, so finish can be called again and the destructor
        // still kills the child.
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TerminalProcess::kill_hard() {
    // A child already waited for must not be signalled, as its process id may belong to another
    // process by now.
    if (code_ >= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    code_ = 128 + SIGKILL;
}

}  // namespace krv::test
