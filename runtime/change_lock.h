#pragma once
// The change lock of an installation: one flock() on KORVENDA.RUN/CHANGE (on an installation whose
// files live in a database, that database's advisory lock, runtime/postgres_shares.h), held exclusively for
// the short moment of every change of an indexed or relative file (a change committed on its
// own, a held change from hold_changes() to its commit, a FileGroup's change) and around an
// append of several sequential files (append_group). So only one process at a time changes the
// files of an installation, and changes never wait for each other inside SQLite.
//
// Why no set of terminals can wait for each other for ever: the locks a process can wait for
// are, in this order,
//   1. KORVENDA.LCK and KORVENDA.RUN/GATE, the shares (runtime/installation.h): never waited
//      for with anything below held. A program polls them only at its start or for its moment
//      alone, having let go of every read, outside any change; the commands that wait for them
//      (backup, load, dump) hold nothing else.
//   2. the change lock: waited for only by a process that holds no change of its own (it is
//      reentrant within the process) and that lets go of every read transaction first, so it
//      holds no lock of 3 or 4 while it waits.
//   3. what only a change takes, under the change lock: APPEND.LCK and the sequential files'
//      appends held by append_group, and SQLite's write locks (RESERVED, PENDING, EXCLUSIVE).
//      With one change at a time these never wait for another change; a committing writer
//      waits only for readers to end their read transactions (4) and for an append of one
//      record by another terminal, which waits for nothing while it holds its file. LPT1,
//      held by a report for as long as it prints (a report may make a change meanwhile), is
//      waited for only after letting go of every read, and by no program inside a change.
//   4. SQLite's SHARED locks, the read transactions: a process that finds a file locked by a
//      writer's commit lets go of every other read transaction it holds before it waits (the
//      record layer's busy handler), so no reader holds a lock the writer waits for while it
//      waits for the writer itself.
// A process waiting at 2 holds nothing of 3 and 4, one waiting at 4 holds nothing of 4, and
// the one writer waiting at 3 or 4 waits only for processes that hold nothing it needs while
// they wait: every wait ends when the changes ahead of it end. No program holds a change, and
// so the change lock, across a wait for a key: a terminal left at a prompt never holds up
// another one's change.
#include <filesystem>
#include <string>

namespace krv {

inline constexpr const char* CHANGE_LOCK_FILE = "CHANGE";

// Holds the change lock of the installation in dir from construction to destruction, waiting
// for another process's change to end (after letting go of every read). Holds nested in one
// process share the lock. Where the lock file cannot be made (a read-only installation) the
// change goes on without it and meets the files' own refusal.
class ChangeLock {
public:
    explicit ChangeLock(const std::filesystem::path& dir);
    ~ChangeLock();
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

private:
    std::string installation_;
};

// Whether this process holds the change lock of any installation.
bool change_lock_held();

}  // namespace krv
