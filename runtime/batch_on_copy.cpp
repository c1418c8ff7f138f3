#include "runtime/batch_on_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "runtime/record_file_internal.h"

namespace krv::file_support {

namespace fs = std::filesystem;

namespace {

// Changes between two requests for the copy's background sync: a quarter of the batch, so that
// a batch of some thousand changes has its writes on the way to the disk before its commit
// too, but no fewer than 2,048 nor more than 16,384 (more often, the syncs hold up a large
// batch's writes).
std::size_t sync_every(std::size_t expected_changes) {
    return std::clamp<std::size_t>(expected_changes / 4, 2048, 16384);
}

}  // namespace

BackgroundSync::BackgroundSync(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {}

BackgroundSync::~BackgroundSync() { std::ignore = finish(); }

void BackgroundSync::request() {
    if (fd_ < 0) return;
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&BackgroundSync::sync_on_request, this);
        } catch (const std::system_error&) {  // no thread to spare: the commit's own sync does it all
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    wake_.notify_one();
}

void BackgroundSync::sync_on_request() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || finishing_; });
        if (!requested_) return;
        requested_ = false;
        lock.unlock();
        int error = ::fdatasync(fd_) == 0 ? 0 : errno;
        lock.lock();
        if (error_ == 0) error_ = error;
    }
}

Status BackgroundSync::finish() {
    if (fd_ < 0) return status::ok;
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    fd_ = -1;
    return error_ == 0 ? status::ok : status_from_errno(error_);
}

BatchOnCopy::BatchOnCopy(fs::path target, std::size_t expected_changes)
    : target_(std::move(target)), copy_(new_file_beside(target_)), sync_every_(sync_every(expected_changes)) {}

BatchOnCopy::~BatchOnCopy() {
    if (db_) drop();
}

Status BatchOnCopy::begin() {
    if (Status copied = copy_to_work_file(target_, copy_); !copied.ok()) return copied;
    int rc = sqlite3_open_v2(copy_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        Status failed = sqlite_status(db_, rc, copy_);
        drop();
        return failed;
    }
    sync_.emplace(copy_);
    sync_->request();
    sqlite3_extended_result_codes(db_, 1);
    // The copy is thrown away on any failure, so it needs no journal and no sync of its own
    // before the commit (replace_with syncs it before the rename). A batch goes through the
    // file in key order: a small cache hands the pages it is done with to the file soon, where
    // the background sync takes them to the disk while the batch goes on.
    Status configured = execute_sql(
        db_,
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-4096;"
        " BEGIN",
        copy_);
    if (!configured.ok()) drop();
    return configured;
}

void BatchOnCopy::changed() {
    if (++changes_ % sync_every_ == 0) sync_->request();
}

Status BatchOnCopy::commit() {
    Status result = execute_sql(db_, "COMMIT", copy_);
    Status synced = sync_->finish();
    if (result.ok()) result = synced;
    close_copy();
    if (!result.ok()) {
        ::unlink(copy_.c_str());
        return result;
    }
    return replace_with(copy_, target_);
}

void BatchOnCopy::drop() {
    close_copy();
    ::unlink(copy_.c_str());
}

void BatchOnCopy::close_copy() {
    if (sync_) std::ignore = sync_->finish();  // a copy thrown away needs none of its syncs
    sync_.reset();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

}  // namespace krv::file_support
