#pragma once
// What the record-file organisations, the print file and the file services share inside the
// run-time: the fault point, file checks and the commit of a file built beside its target. Not
// for programs.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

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

// Installs the record layer's busy handler on a connection: it lets go of the process's other
// read transactions, then waits for the lock (BUSY_TIMEOUT_MS at most).
void wait_when_busy(sqlite3* connection);

// ".NAME.new" in the target's directory: where output mode builds the new file.
std::filesystem::path new_file_beside(const std::filesystem::path& target);

// True when the file exists and may not be written: no write permission bit at all (which
// counts even for root), or the process may not write it.
bool write_protected(const std::filesystem::path& path);

// "00" when output may replace target (absent, or a writable regular file in a writable
// directory), else the status that tells why not.
Status check_replaceable(const std::filesystem::path& target);

// Makes the complete new file durable and puts it in the target's place in one rename; the old
// file's permissions carry over. The new file is removed when this fails. A database's journal
// beside the target must have been played back first (its change may be one with other files).
Status replace_with(const std::filesystem::path& fresh, const std::filesystem::path& target);

// A work file made anew at `copy` holding the bytes of `original` (not synced). The copy is
// removed when this fails.
Status copy_to_work_file(const std::filesystem::path& original, const std::filesystem::path& copy);

// Syncs a work file on a thread of its own while it is being written, so that the sync that
// makes it durable at its commit finds little left to write. Each request writes what has
// reached the file and waits for the disk on that thread; requests made while a sync is under
// way come to one more. finish() waits for the syncs asked for and gives the first failure: a
// failed sync is reported once, so the commit's own sync might not see it again.
class BackgroundSync {
public:
    explicit BackgroundSync(const std::filesystem::path& file);  // a file it cannot open is not synced
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    void request();
    Status finish();

private:
    void sync_on_request();

    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool finishing_ = false;
    int error_ = 0;  // errno of the first failed sync
    std::thread thread_;
};

// The status of an existing file for an open of existing contents: "35" absent, "30" not a
// regular file, "37" write protected (when writing is wanted), else "00".
Status check_existing(const std::filesystem::path& path, bool for_writing);

}  // namespace krv::file_support
