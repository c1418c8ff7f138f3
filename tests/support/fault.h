#pragma once
// Sweeps of a program run over its file operations, on the fault point (runtime/fault_point.h):
// what a batch program leaves in its files when it is stopped dead before any one of its file
// operations, and what it shows and leaves when any one of them fails. A program gets these
// tests without knowing of them:
//
//   test::for_each_stop(setup, run, [&](const TempDir& dir, const FaultAt& at) {
//       // dir holds what the run stopped before operation at.n left; run it again, compare
//   });
//   test::for_each_failure(status::disk_full, setup, run,
//                          [&](const TempDir& dir, const FaultAt& at, const Run& failed) { ... });
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/fault_point.h"
#include "runtime/status.h"
#include "tests/support/fixture.h"

namespace krv::test {

// Fills a fresh data directory for a run.
using Setup = std::function<void(const TempDir&)>;
// Runs the program in a directory.
using RunIn = std::function<Run(const TempDir&)>;

// A file operation a sweep stopped or failed a run at: its number in the run (1-based) and what
// it was.
struct FaultAt {
    std::int64_t n = 0;
    fault::Event event;
    std::string text() const;  // "file operation 17 (write ARBILL.DAT)"
};

// The file operations of one complete run, in a fresh directory from setup, in this process.
std::vector<fault::Event> operations_of(const Setup& setup, const RunIn& run);

// The number of the first (or last) operation that is `operation` on the file `file`; 0 when
// there is none.
std::int64_t find_operation(const std::vector<fault::Event>& events, fault::Operation operation, std::string_view file,
                            bool last = false);

// For n = 1, 2, ...: a fresh directory from setup, run in a child process that is stopped dead
// before its n-th file operation, and check with the directory as the stopped run left it; until
// a run completes without reaching n. Returns how many runs were stopped (every operation of a
// complete run, or the test fails).
int for_each_stop(const Setup& setup, const RunIn& run,
                  const std::function<void(const TempDir& dir, const FaultAt& at)>& check);

// Runs run in this process with its n-th file operation failing with status.
Run run_failing_at(const TempDir& dir, std::int64_t n, Status status, const RunIn& run);

// For each operation of a complete run: a fresh directory from setup, run with that operation
// failing with status, and check with the directory and what the run showed. Returns how many
// operations were failed.
int for_each_failure(Status status, const Setup& setup, const RunIn& run,
                     const std::function<void(const TempDir& dir, const FaultAt& at, const Run& failed)>& check);

}  // namespace krv::test
