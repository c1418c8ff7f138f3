#pragma once
// What the record-file organisations, the print file and the file services share inside the
// run-time: the fault point, file checks, the commit of a file built beside its target and the
// statuses of SQLite's failures. Not for programs.
#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include "runtime/fault_point.h"
#include "runtime/status.h"

struct sqlite3;

namespace krv::file_support {

// Set only while a test has asked for a stop or a failure (runtime/fault_point.h).
extern std::atomic<bool> fault_armed;
Status fault_reached(fault::Operation operation, const std::filesystem::path& file);

// Called before each counted operation: "00" to go on, else the status the operation gives,
// having done nothing. (A stop does not return.)
inline Status fault_point(fault::Operation operation, const std::filesystem::path& file) {
    if (!fault_armed.load(std::memory_order_relaxed)) [[likely]]
        return status::ok;
    return fault_reached(operation, file);
}

// The status of a failed SQLite call (rc as it gave it) on a connection to `file`.
Status sqlite_status(sqlite3* connection, int rc, const std::filesystem::path& file);
// Runs SQL on the connection: "00", or the status of its failure.
Status execute_sql(sqlite3* connection, const char* sql, const std::filesystem::path& file);

// The open files of one engine in this process by the file they work on, so that a change
// through one of them can first make the others let go of what they read. One thread's files.
template <class OpenFile>
class OpenFiles {
public:
    void add(const std::string& identity, OpenFile* file) { files_.emplace(identity, file); }
    void remove(const std::string& identity, OpenFile* file) {
        auto [begin, end] = files_.equal_range(identity);
        for (auto it = begin; it != end; ++it)
            if (it->second == file) {
                files_.erase(it);
                return;
            }
    }
    std::size_t count(const std::string& identity) const { return files_.count(identity); }
    // Calls act(file) for each open file of the identity, or of every identity.
    template <class Act>
    void each_of(const std::string& identity, Act act) const {
        auto [begin, end] = files_.equal_range(identity);
        for (auto it = begin; it != end; ++it) act(it->second);
    }
    template <class Act>
    void each(Act act) const {
        for (const auto& entry : files_) act(entry.second);
    }

private:
    std::multimap<std::string, OpenFile*> files_;
};

// Installs the record layer's busy handler on a connection: it lets go of the process's other
// read transactions, then waits for the lock (BUSY_TIMEOUT_MS at most).
void wait_when_busy(sqlite3* connection);

// Keeps a file's inode from its construction to its end, and then closes it on a thread of its
// own when it is large. Freeing the pages and blocks of a large file whose name is gone meanwhile
// (a journal deleted at the end of its commit, a file replaced by a new one) takes milliseconds
// that need not hold up the run: the name goes at once, as before, and the last descriptor of
// the inode, this one, frees the rest beside the run. (A crash before leaves an inode without a
// name, which the file system frees when it is mounted.) A file that cannot be opened is not
// kept.
class InodeFreedAside {
public:
    explicit InodeFreedAside(const std::filesystem::path& file);
    ~InodeFreedAside();
    InodeFreedAside(const InodeFreedAside&) = delete;
    InodeFreedAside& operator=(const InodeFreedAside&) = delete;

private:
    int descriptor_ = -1;
    bool large_ = false;
};

// ".NAME.new" in the target's directory: where output mode builds the new file.
std::filesystem::path new_file_beside(const std::filesystem::path& target);

// True when the file exists and may not be written: no write permission bit at all (which
// counts even for root), or the process may not write it.
bool write_protected(const std::filesystem::path& path);

// "00" when output may replace target (absent, or a writable regular file in a writable
// directory), else the status that tells why not.
Status check_replaceable(const std::filesystem::path& target);

// Makes the complete new file durable and puts it in the target's place in one rename; the old
// file's permissions carry over, and its space is freed aside (InodeFreedAside). The new file is removed when this fails. A database's journal
// beside the target must have been played back first (its change may be one with other files).
Status replace_with(const std::filesystem::path& fresh, const std::filesystem::path& target);

// A work file made anew at `copy` holding the bytes of `original` (not synced). The copy is
// removed when this fails.
Status copy_to_work_file(const std::filesystem::path& original, const std::filesystem::path& copy);

// The status of an existing file for an open of existing contents: "35" absent, "30" not a
// regular file, "37" write protected (when writing is wanted), else "00".
Status check_existing(const std::filesystem::path& path, bool for_writing);

}  // namespace krv::file_support
