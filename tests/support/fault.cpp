/*
 * Repeats one run of a program over its file operations, each time in a fresh directory. A
 * counting run first lists the operations; then run n is either stopped in a forked child or made
 * to fail at operation n in this process. The fault point is armed only after setup has filled the
 * directory, so operation numbers belong to the run alone. It is cleared again before the caller's
 * check reads the result.
 */
#include "tests/support/fault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace krv::test {

namespace {

// Clears the fault point however the run in this process ends.
struct Armed {
    ~Armed() { fault::clear(); }
};

FaultAt at(const std::vector<fault::Event>& events, std::int64_t n) {
    FaultAt where{n, {fault::Operation::open, "?"}};
    // Operations count from 1 and the vector from 0: with 3 events, n = 3 takes events[2]. The
    // stop sweep also asks for n = 4, the run expected to complete, and that keeps the "?"
    // placeholder.
    if (n >= 1 && n <= static_cast<std::int64_t>(events.size())) where.event = events[n - 1];
    return where;
}

enum class Outcome { stopped, completed, other };

Outcome run_stopped_at(const TempDir& dir, std::int64_t n, const RunIn& run) {
    pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return Outcome::other;
    }
    if (child == 0) {
        // Armed in the child only, so the parent's fault point stays as it was and needs no
        // clearing.
        fault::stop_at(n);
        run(dir);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return Outcome::other;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Outcome::stopped;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::completed;
    ADD_FAILURE() << "the run stopped at file operation " << n << " ended with wait status " << status;
    return Outcome::other;
}

}  // namespace

std::string FaultAt::text() const { return "file operation " + std::to_string(n) + " (" + event.text() + ")"; }

std::vector<fault::Event> operations_of(const Setup& setup, const RunIn& run) {
    TempDir dir;
    setup(dir);
    Armed armed;
    fault::count();
    run(dir);
    // The returned vector is built before armed is destroyed, so clearing the fault point cannot
    // empty it.
    return fault::events();
}

std::int64_t find_operation(const std::vector<fault::Event>& events, fault::Operation operation, std::string_view file,
                            bool last) {
    std::int64_t found = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].operation != operation || events[i].file != file) continue;
        // With matches at indexes 2 and 5 the answer is 3, or 6 when last is set, because later
        // matches then overwrite earlier ones.
        found = static_cast<std::int64_t>(i + 1);
        if (!last) break;
    }
    return found;
}

int for_each_stop(const Setup& setup, const RunIn& run,
                  const std::function<void(const TempDir& dir, const FaultAt& at)>& check) {
    const std::vector<fault::Event> events = operations_of(setup, run);
    // A bound for runs that never complete: 10 counted operations allow 120 attempts, where 11
    // should do.
    const std::int64_t limit = 2 * static_cast<std::int64_t>(events.size()) + 100;
    for (std::int64_t n = 1; n <= limit; ++n) {
        FaultAt where = at(events, n);
        SCOPED_TRACE("stopped before " + where.text());
        TempDir dir;
        setup(dir);
        Outcome outcome = run_stopped_at(dir, n, run);
        if (outcome == Outcome::other) return static_cast<int>(n - 1);
        if (outcome == Outcome::completed) {
            // A run that completes at n made fewer than n operations, so 10 counted operations
            // mean completion at n = 11.
            EXPECT_EQ(n - 1, static_cast<std::int64_t>(events.size())) << "the runs are not all alike";
            return static_cast<int>(n - 1);
        }
        check(dir, where);
    }
    ADD_FAILURE() << "the run never completed";
    return static_cast<int>(limit);
}

Run run_failing_at(const TempDir& dir, std::int64_t n, Status status, const RunIn& run) {
    Armed armed;
    fault::fail_at(n, status);
    return run(dir);
}

int for_each_failure(Status status, const Setup& setup, const RunIn& run,
                     const std::function<void(const TempDir& dir, const FaultAt& at, const Run& failed)>& check) {
    const std::vector<fault::Event> events = operations_of(setup, run);
    for (std::int64_t n = 1; n <= static_cast<std::int64_t>(events.size()); ++n) {
        FaultAt where = at(events, n);
        SCOPED_TRACE("\"" + status.text() + "\" at " + where.text());
        TempDir dir;
        setup(dir);
        Run failed = run_failing_at(dir, n, status, run);
        // run_failing_at has already cleared the fault point, so check can open files in dir
        // without meeting the fault.
        check(dir, where, failed);
    }
    return static_cast<int>(events.size());
}

}  // namespace krv::test
