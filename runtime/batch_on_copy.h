#pragma once
// A batch of changes to an indexed or relative file made on a private copy of it (".NAME.new")
// without a journal (hold_changes_alone(), runtime/record_file.h): commit() syncs the copy and
// puts it in the file's place in one rename; drop(), a failure or a crash before the rename
// leave the file as it was. The file's own connection keeps its write lock from before the copy
// is made until the batch has ended, so that nothing changes the file meanwhile, and a journal
// that a crash left has been played back before the bytes are copied. While the batch goes on,
// a second thread syncs what has reached the copy, so that the sync of the commit finds little
// left to write. Not for programs.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/status.h"

struct sqlite3;

namespace krv::file_support {

// Syncs a work file on a thread of its own while it is being written. Each request writes what
// has reached the file and waits for the disk on that thread; requests made while a sync is
// under way come to one more. finish() waits for the syncs asked for and gives the first
// failure: a failed sync is reported once, so the commit's own sync might not see it again.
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

class BatchOnCopy {
public:
    // expected_changes: how many changes the batch is to make (it sets how often the copy is
    // synced on the way).
    BatchOnCopy(std::filesystem::path target, std::size_t expected_changes);
    ~BatchOnCopy();  // drops a copy that was not committed
    BatchOnCopy(const BatchOnCopy&) = delete;
    BatchOnCopy& operator=(const BatchOnCopy&) = delete;

    // Copies the file and opens the copy in a transaction of its own: "00", or why not (and
    // then nothing is left behind).
    Status begin();
    // The copy's connection, on which the batch's statements are prepared (finalized by the
    // caller before commit() or drop()).
    sqlite3* connection() const { return db_; }
    // Counts a change made; every so many, the background sync is asked for.
    void changed();
    // The copy's transaction committed, the copy synced and renamed into the file's place.
    Status commit();
    void drop();

private:
    void close_copy();

    std::filesystem::path target_, copy_;
    std::size_t sync_every_;
    std::size_t changes_ = 0;
    sqlite3* db_ = nullptr;
    std::optional<BackgroundSync> sync_;
};

}  // namespace krv::file_support
