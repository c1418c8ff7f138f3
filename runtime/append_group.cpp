#include "runtime/append_group.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <tuple>

#include "runtime/change_lock.h"
#include "runtime/record_engine.h"
#include "runtime/record_file_internal.h"
#include "runtime/utility.h"

namespace krv {

namespace {

namespace fs = std::filesystem;

// One journal record: the file's size before the change and the size of its block (12 digits
// each), then its name.
constexpr std::size_t SIZE_DIGITS = 12;
constexpr std::size_t JOURNAL_RECORD = 80;
constexpr const char* APPEND_LOCK = "APPEND.LCK";

std::string digits_of(std::uintmax_t n) {
    std::string digits = std::to_string(n);
    return std::string(SIZE_DIGITS - digits.size(), '0') + digits;
}

std::string journal_record(const std::string& name, std::uintmax_t size, std::uintmax_t block) {
    std::string record = digits_of(size) + digits_of(block) + name;
    record.resize(JOURNAL_RECORD, ' ');
    return record;
}

// The one change of this kind at a time in a directory, across the terminals: held around each
// change, and around the recovery of a change that a stopped run left.
class AppendLock {
public:
    AppendLock(const fs::path& dir, bool wait) {
        fd_ = open_own_file(dir / APPEND_LOCK, O_RDWR | O_CREAT);
        if (fd_ < 0) return;
        int rc;
        while ((rc = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        held_ = rc == 0;
    }
    ~AppendLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// A file of a change, in the journal's own directory.
bool group_file(const std::string& name) {
    return std::find(std::begin(APPEND_GROUP_FILES), std::end(APPEND_GROUP_FILES), name) !=
           std::end(APPEND_GROUP_FILES);
}

bool decode_number(const std::string& record, std::size_t at, std::uintmax_t& n) {
    n = 0;
    for (std::size_t i = at; i < at + SIZE_DIGITS; ++i) {
        char c = record[i];
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uintmax_t>(c - '0');
    }
    return true;
}

bool decode_journal_record(const std::string& record, std::string& name, std::uintmax_t& size, std::uintmax_t& block) {
    if (!decode_number(record, 0, size) || !decode_number(record, SIZE_DIGITS, block)) return false;
    std::size_t end = record.find_last_not_of(' ');
    if (end == std::string::npos || end < 2 * SIZE_DIGITS) return false;
    name = record.substr(2 * SIZE_DIGITS, end + 1 - 2 * SIZE_DIGITS);
    return group_file(name);
}

FileFailure recover_held(const fs::path& dir);

FileFailure errno_failure(const fs::path& path) {
    return FileFailure(path.filename().string(), status_from_errno(errno));
}

// A file of the change, its size before it and the size of its block.
struct JournalEntry {
    std::string name;
    std::uintmax_t size;
    std::uintmax_t block;
};

// The journal of the change: each file that gets records, with its size now. A file that is
// not there is left out (its open for extend fails, before anything is appended).
FileFailure write_journal(const fs::path& dir, const std::vector<Append>& appends, std::vector<JournalEntry>& entries) {
    SequentialFile journal(dir / APPEND_JOURNAL, JOURNAL_RECORD);
    Status status = journal.open(OpenMode::output);
    if (!status.ok()) return FileFailure(APPEND_JOURNAL, status);
    for (const Append& a : appends) {
        std::error_code ec;
        std::uintmax_t size = fs::file_size(a.file->path(), ec);
        if (ec) continue;
        entries.push_back({a.file->name(), size, a.records.size()});
        status = journal.write(journal_record(a.file->name(), size, a.records.size()));
        if (!status.ok()) {
            journal.discard();
            return FileFailure(APPEND_JOURNAL, status);
        }
    }
    status = journal.close();  // synced and renamed into place
    if (!status.ok()) return FileFailure(APPEND_JOURNAL, status);
    return {};
}

// Deleting the journal commits the change; the directory's sync makes it last.
FileFailure delete_journal(const fs::path& dir) {
    if (!delete_file(dir / APPEND_JOURNAL)) return errno_failure(dir / APPEND_JOURNAL);
    if (!sync_to_disk(dir)) return FileFailure(APPEND_JOURNAL, status_from_errno(errno));
    return {};
}

// Cuts each file that grew back to its size before the change, then lets go of the journal
// (when it is still there). A file that cannot be cut keeps the journal for the next start. A
// file that has grown past the change's block holds records another terminal appended after it
// (the stopped run could no longer hold the file): cutting it would lose them, so it is left.
FileFailure take_back(const fs::path& dir, const std::vector<JournalEntry>& entries) {
    for (const JournalEntry& e : entries) {
        const fs::path file = dir / e.name;
        std::error_code ec;
        std::uintmax_t now = fs::file_size(file, ec);
        if (ec || now <= e.size || now > e.size + e.block) continue;
        if (!set_file_size(file, e.size) || !sync_to_disk(file)) return errno_failure(file);
    }
    if (!file_exists(dir / APPEND_JOURNAL)) return {};
    return delete_journal(dir);
}

FileFailure append_all(const std::vector<Append>& appends) {
    std::vector<SequentialFile*> opened;
    FileFailure failure;
    for (const Append& a : appends) {
        Status status = a.file->open(OpenMode::extend);
        if (!status.ok()) {
            failure = FileFailure(a.file->name(), status);
            break;
        }
        opened.push_back(a.file);
        // Nobody else appends to the file until it is closed or taken back.
        status = a.file->hold_appends();
        if (status.ok()) status = a.file->write_all(a.records);
        if (!status.ok()) {
            failure = FileFailure(a.file->name(), status);
            break;
        }
    }
    for (SequentialFile* f : opened) {
        if (failure.failed()) {
            f->discard();
            continue;
        }
        Status status = f->close();
        if (!status.ok()) failure = FileFailure(f->name(), status);
    }
    return failure;
}

}  // namespace

FileFailure append_group(const std::vector<Append>& appends) {
    std::vector<Append> changes;
    for (const Append& a : appends)
        if (!a.records.empty()) changes.push_back(a);
    if (changes.empty()) return {};
    const fs::path dir = changes.front().file->path().parent_path();

    const ChangeLock change(dir);
    if (std::optional<std::string> url = engine::database_of(engine::directory_of(changes.front().file->path()))) {
        std::vector<engine::Block> blocks;
        for (const Append& a : changes) blocks.push_back({a.file->path(), a.file->record_length(), a.records});
        return engine::append_to_postgres(*url, blocks);
    }
    AppendLock lock(dir, true);
    if (!lock.held()) return FileFailure(APPEND_LOCK, status_from_errno(errno));
    // A journal found now is a stopped run's: nobody else holds the lock.
    if (FileFailure stale = recover_held(dir); stale.failed()) return stale;
    std::vector<JournalEntry> entries;
    FileFailure failure = write_journal(dir, changes, entries);
    if (failure.failed()) return failure;
    failure = append_all(changes);
    if (!failure.failed()) failure = delete_journal(dir);
    // What cannot be taken back now is taken back at the next start, from the journal.
    if (failure.failed()) take_back(dir, entries);
    return failure;
}

FileFailure recover_appends(const fs::path& dir) {
    // Another terminal that holds the lock is in the middle of its change: its journal is live.
    AppendLock lock(dir, false);
    if (!lock.held()) return {};
    return recover_held(dir);
}

namespace {

FileFailure recover_held(const fs::path& dir) {
    const fs::path journal_path = dir / APPEND_JOURNAL;
    // A journal stopped while it was being written never took its place, and nothing was
    // appended after it: only its work file is left to remove.
    std::error_code ec;
    fs::remove(file_support::new_file_beside(journal_path), ec);
    if (!file_exists(journal_path)) return {};
    // Nothing is read through a journal that is a symbolic link or no regular file.
    if (int fd = open_own_file(journal_path, O_RDONLY); fd < 0)
        return errno_failure(journal_path);
    else
        ::close(fd);
    SequentialFile journal(journal_path, JOURNAL_RECORD);
    Status status = journal.open(OpenMode::input);
    if (!status.ok()) return FileFailure(APPEND_JOURNAL, status);
    std::vector<JournalEntry> entries;
    std::string record;
    while ((status = journal.read_next(record)).ok()) {
        JournalEntry e;
        if (!decode_journal_record(record, e.name, e.size, e.block))
            return FileFailure::damaged(APPEND_JOURNAL, record.substr(0, 20));
        entries.push_back(e);
    }
    std::ignore = journal.close();
    if (status != status::end_of_file) return FileFailure(APPEND_JOURNAL, status);
    return take_back(dir, entries);
}

}  // namespace

}  // namespace krv
