#pragma once
// One fault-injection point under every file operation that changes or syncs a file, so that a
// test can stop a run dead before its n-th such operation, or make that operation fail with a
// chosen status, while the program knows nothing of it. Unset, as in every real run, it costs
// one relaxed atomic load per operation.
//
// The operations counted, in the order a run makes them:
//   record files (runtime/record_file.h), sequential, indexed and relative alike:
//     open       in any mode but input
//     write (a sequential write_all in extend mode is one write), rewrite, remove, set_mark
//     commit     of held changes (a commit with nothing held does nothing and is not counted)
//     close      of a file not opened for input (it commits, or replaces the old file)
//   the print file (runtime/print_file.h):
//     print_open, print_write (each write_after, write_before, write_after_page, eject), print_close
//   the file services of runtime/utility.h:
//     delete_file, rename_file, link_file, set_file_size, sync_to_disk
// Not counted: reads and starts, input opens and closes, hold_changes, and rollback and discard,
// which only undo (a stop there leaves what a stop at the operation before it leaves); nor what
// happens inside a counted operation (the sync and rename of a close, SQLite's journal).
//
// A stop is SIGKILL to the process itself: nothing of the operation is done, no destructor,
// commit or buffer flush runs, and the files hold what they held. A run is therefore stopped in a
// child process (see tests/support/fault.h).
//
// A failure makes that one operation give the status and do nothing else, as a real failure
// would: an output file remembers it (its close then keeps the old file), a failed commit or a
// failed close of held changes rolls them back, a failed close still closes, a failed print
// write is the print file's first failure. The operations after it run normally. The services
// of runtime/utility.h give false with errno set for the status ("34" ENOSPC, "35" ENOENT,
// "37" EACCES, any other EIO, so that status_from_errno gives the status back, "30" for any
// status it cannot give).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/status.h"

namespace krv::fault {

enum class Operation {
    open,
    write,
    rewrite,
    remove,
    set_mark,
    commit,
    close,
    print_open,
    print_write,
    print_close,
    delete_file,
    rename_file,
    link_file,
    set_file_size,
    sync_to_disk,
};
std::string_view name_of(Operation operation);

// One counted operation: what it was and the name of its file (without the directory; for a
// rename or a link, the file it starts from).
struct Event {
    Operation operation;
    std::string file;
    std::string text() const;  // "write ARBILL.DAT"
};

// Each of these starts counting from 1 again and records every operation until clear().
void stop_at(std::int64_t n);
// fail_at: the n-th operation fails, and so do the count - 1 after it.
void fail_at(std::int64_t n, Status status, std::int64_t count = 1);
void count();  // counts and records only
// Calls `watcher` with each operation before it is made (a benchmark's stopwatch), until
// clear(); nothing is stopped, failed or recorded.
void watch(std::function<void(const Event&)> watcher);
// Back to the unset state; the recorded operations stay readable.
void clear();

// The operations recorded since the last stop_at, fail_at or count, in order.
std::vector<Event> events();

}  // namespace krv::fault
