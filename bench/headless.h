#pragma once
// Whole headless runs of a program for the benchmarks, each in a child process of its own so
// that the peak memory measured is that run's. Header only: every benchmark is its own
// executable.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "runtime/session.h"
#include "runtime/terminal.h"

namespace krv::bench {

struct RunFigures {
    double seconds = 0;
    long peak_kb = 0;
    int code = -1;              // the run's return code; -1 when the child could not report
    bool keys_ran_out = false;  // the run ended waiting for a key
    char last_program[16] = {};
};

// Runs `program` on the virtual terminal with the keys of `script`, in a child that reports its
// figures through a pipe.
inline RunFigures run_in_child(const std::filesystem::path& dir, std::string_view program, std::string_view script,
                               const Registry& programs = suite_programs()) {
    RunFigures figures;
    int fds[2];
    if (::pipe(fds) != 0) return figures;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::vector<Key> keys;
        std::string error;
        parse_key_script(script, keys, error);
        VirtualTerminal term(std::move(keys));
        term.keep_snapshots = false;
        TestClock clock;
        Session session(dir, term, clock, programs);
        auto start = std::chrono::steady_clock::now();
        RunFigures f;
        try {
            f.code = session.run(program);
        } catch (const KeysRanOut&) {
            f.code = 0;
            f.keys_ran_out = true;
        }
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        f.peak_kb = usage.ru_maxrss;
        std::strncpy(f.last_program, term.program().c_str(), sizeof f.last_program - 1);
        ssize_t written = ::write(fds[1], &f, sizeof f);
        ::_exit(written == sizeof f ? 0 : 1);
    }
    ::close(fds[1]);
    if (child < 0 || ::read(fds[0], &figures, sizeof figures) != sizeof figures) figures = RunFigures{};
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return figures;
}

inline long file_kb(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<long>(size / 1024);
}

}  // namespace krv::bench
