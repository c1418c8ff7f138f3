#include "runtime/file_group.h"

#include <sqlite3.h>

#include <string>
#include <tuple>

#include "runtime/record_file_internal.h"

namespace krv {
namespace {

Status status_of(int rc) {
    switch (rc & 0xff) {
        case SQLITE_OK: return status::ok;
        case SQLITE_FULL: return status::disk_full;
        case SQLITE_CANTOPEN: return status::missing_file;
        case SQLITE_READONLY:
        case SQLITE_PERM: return status::permission;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT: return status::damaged;
        default: return status::io_error;
    }
}

// The first file is the group connection's main database; the others are attached as m1, m2, ...
std::string schema_of(std::size_t index) { return index == 0 ? "main" : "m" + std::to_string(index); }

const std::filesystem::path& path_of(const std::variant<IndexedFile*, RelativeFile*>& m) {
    return std::visit([](auto* f) -> const std::filesystem::path& { return f->path(); }, m);
}

}  // namespace

Status FileGroup::execute(const char* sql) { return status_of(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

// One connection to every file. The journal mode and the syncs are set on each explicitly: the
// super-journal that ties the files together is written only for files in rollback-journal
// mode, and only full syncs make the commit survive a power cut.
Status FileGroup::connect() {
    int rc = sqlite3_open_v2(path_of(members_.front()).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return status_of(rc);
    file_support::wait_when_busy(db_);
    sqlite3_extended_result_codes(db_, 1);
    for (std::size_t i = 1; i < members_.size(); ++i) {
        sqlite3_stmt* attach = nullptr;
        rc = sqlite3_prepare_v2(db_, "ATTACH DATABASE ?1 AS ?2", -1, &attach, nullptr);
        if (rc == SQLITE_OK) {
            std::string path = path_of(members_[i]).string(), schema = schema_of(i);
            sqlite3_bind_text(attach, 1, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(attach, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(attach);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        sqlite3_finalize(attach);
        if (rc != SQLITE_OK) return status_of(rc);
    }
    std::string pragmas;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const std::string schema = schema_of(i);
        pragmas += "PRAGMA " + schema + ".journal_mode=DELETE; PRAGMA " + schema + ".synchronous=FULL;";
    }
    return execute(pragmas.c_str());
}

void FileGroup::disconnect() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void FileGroup::leave_all(std::size_t joined) {
    for (std::size_t i = 0; i < joined; ++i) std::visit([](auto* f) { f->leave_group(GroupKey{}); }, members_[i]);
}

Status FileGroup::begin() {
    if (state_ != State::closed) return status::ok;
    if (members_.empty()) {
        state_ = State::joined;
        return status::ok;
    }
    const std::filesystem::path& first = path_of(members_.front());
    change_lock_.emplace(first.parent_path().empty() ? std::filesystem::path(".") : first.parent_path());
    Status s = connect();
    std::size_t joined = 0;
    for (; s.ok() && joined < members_.size(); ++joined) {
        const std::string schema = schema_of(joined);
        s = std::visit([&](auto* f) { return f->join_group(GroupKey{}, db_, schema); }, members_[joined]);
        if (!s.ok()) break;
    }
    // Every file's write lock at once: what the change reads before it writes (the next record
    // number, whether a chart is taken) no other terminal changes before the commit.
    if (s.ok()) s = execute("BEGIN IMMEDIATE");
    if (s.ok()) {
        state_ = State::joined;
        return s;
    }
    leave_all(joined);
    disconnect();
    for (Member m : members_) std::visit([](auto* f) { f->hold_changes(); }, m);
    state_ = State::held_by_each;
    return s;
}

Status FileGroup::commit() {
    State state = state_;
    state_ = State::closed;
    Status first;
    if (state == State::held_by_each) {
        for (Member m : members_) {
            Status s = std::visit([](auto* f) { return f->commit(); }, m);
            if (first.ok() && !s.ok()) first = s;
        }
        change_lock_.reset();
        return first;
    }
    if (state != State::joined || !db_) {
        change_lock_.reset();
        return first;
    }
    // A file closed during the change ("42") left its part of it to the connection.
    for (Member m : members_) {
        Status s = std::visit([](auto* f) { return f->group_status(GroupKey{}); }, m);
        if (first.ok() && !s.ok() && !(s == status::not_open)) first = s;
    }
    // A transaction that SQLite rolled back by itself (a full disk) cannot be committed.
    if (first.ok() && sqlite3_get_autocommit(db_)) first = status::io_error;
    if (first.ok()) first = execute("COMMIT");
    if (!first.ok() && !sqlite3_get_autocommit(db_)) std::ignore = execute("ROLLBACK");
    leave_all(members_.size());
    disconnect();
    change_lock_.reset();
    return first;
}

void FileGroup::rollback() {
    State state = state_;
    state_ = State::closed;
    if (state == State::held_by_each) {
        for (Member m : members_) std::visit([](auto* f) { f->rollback(); }, m);
    } else if (state == State::joined && db_) {
        for (Member m : members_) std::visit([](auto* f) { std::ignore = f->group_status(GroupKey{}); }, m);
        if (!sqlite3_get_autocommit(db_)) std::ignore = execute("ROLLBACK");
        leave_all(members_.size());
        disconnect();
    }
    change_lock_.reset();
}

}  // namespace krv
