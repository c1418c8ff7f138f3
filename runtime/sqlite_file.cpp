// Indexed and relative files: one SQLite database per file.
//
// Tables: records (the key or number, and the record), layout (organisation, record length and
// key, checked at every open), marks (named values that change with the records).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "runtime/batch_on_copy.h"
#include "runtime/change_lock.h"
#include "runtime/gathering_vfs.h"
#include "runtime/record_engine.h"
#include "runtime/record_file.h"
#include "runtime/record_file_internal.h"
#include "runtime/sqlite_group.h"
#include "runtime/utility.h"

namespace krv {
namespace sqlite_file {

namespace fs = std::filesystem;

// SQLite keeps allocation statistics under a global lock by default; nothing here reads them,
// and leaving them off lets two files be filled side by side.
void configure_library() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

using engine::Organisation;

// PRAGMA user_version of an indexed file whose keys are TEXT. Files made before (0) kept them
// as BLOBs and are converted when opened; both compare byte for byte.
constexpr std::int64_t TEXT_KEYS = 1;

}  // namespace sqlite_file

// Another terminal's change of the same file holds it for the moment of its commit, and a read
// holds up a commit only while it runs (every read lets go when the terminal waits for a key):
// a connection that finds the file locked waits for it, this long at most.
const int BUSY_TIMEOUT_MS = 60'000;

namespace sqlite_file {

const char* organisation_name(Organisation organisation) {
    return organisation == Organisation::indexed ? "indexed" : "relative";
}

using engine::Key;

// Where the next read_next goes on from.
enum class Position {
    first,  // the first record
    from,   // the first record at or after key (set by start)
    after,  // the first record after key (the last record read)
    lost,   // a start that found nothing: read_next gives "46"
    ended,  // "10" was given: read_next gives "46"
};

// A journal that a stopped change left beside a database is played back into it before another
// file takes its place: the change may have been one with other files (a group), which play
// their own journals back when they are next opened, so the database must go back with them
// and not keep half of the change. Opening the database and reading it plays the journal back
// (or drops one whose change had committed). "00" when no journal is left, else the failure:
// the file is then not replaced.
Status play_back_journal(const fs::path& target) {
    const fs::path journal = target.string() + "-journal";
    std::error_code ec;
    if (!fs::exists(journal, ec)) return status::ok;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    if (!fs::exists(journal, ec)) return status::ok;
    return rc == SQLITE_FULL ? status::disk_full : status::io_error;
}

class Table;

using engine::Access;

// Every open database connection by the file it works on, so that a change through one
// connection can first let go of the read locks that scans on the others hold.
file_support::OpenFiles<Table>& open_tables() {
    static file_support::OpenFiles<Table> tables;
    return tables;
}

std::string identity_of(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal().string();
}

// Whether a write that failed without an errno (SQLite has none left once it has rolled back)
// met a full disk or a file size limit: the disk of `file` has less than a page free, or the
// process has a file size limit at all (ulimit -f).
bool no_room_beside(const fs::path& file) {
    constexpr unsigned long long PAGE = 32 * 1024;
    struct statvfs disk {};
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (::statvfs(dir.c_str(), &disk) == 0 && static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < PAGE)
        return true;
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace sqlite_file

Status file_support::sqlite_status(sqlite3* connection, int rc, const std::filesystem::path& file) {
    int error = connection ? sqlite3_system_errno(connection) : 0;
    switch (rc & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT: return status::damaged;
        case SQLITE_FULL: return status::disk_full;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return status::permission;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR: {
            // SQLite keeps no errno once it has rolled back; a write that failed on a full disk
            // or at the file size limit is found out from the disk and the limit.
            if (error == 0 && rc == SQLITE_IOERR_WRITE && sqlite_file::no_room_beside(file)) return status::disk_full;
            Status system = status_from_errno(error);
            return system == status::missing_file && (rc & 0xff) != SQLITE_CANTOPEN ? status::io_error : system;
        }
        case SQLITE_CONSTRAINT: return status::duplicate;
        default: return status::io_error;
    }
}

Status file_support::execute_sql(sqlite3* connection, const char* sql, const std::filesystem::path& file) {
    char* message = nullptr;
    int rc = sqlite3_exec(connection, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    return rc == SQLITE_OK ? status::ok : sqlite_status(connection, rc, file);
}

namespace sqlite_file {

// One open indexed or relative file. What it works through and which change is open is one
// state; every member function says which states it leaves:
//
//   closed    no connection: not open yet, or closed
//   idle      the file's own connection, no transaction open
//   reading   the own connection inside the read transaction that the reads outside a change
//             share (until the next change through any table of the file, the close, or
//             let_go())
//   held      the own connection inside a held change (hold_changes(): BEGIN IMMEDIATE)
//   on_copy   a held change made on a private copy (copy_, runtime/batch_on_copy.h); the own
//             connection keeps the file's write lock meanwhile
//   joined    a file group's change (runtime/file_group.h): the statements work through the
//             group's connection, where the file is attached, and the group commits
//   new_file  output: a new file built beside the target in one transaction until close()
//   lost      the copy took the file's place but the file could not be opened again: every
//             operation gives failure_
//
// The SQLite engine's file (runtime/record_engine.h).
//
// failure_ is the first failure that spoiled the open change (held, on_copy, joined,
// new_file: later changes give it too, and its commit keeps nothing), or why the file was lost.
class Table final : public engine::Table {
public:
    Table(Organisation organisation, fs::path target, std::size_t record_length, std::size_t key_position,
          std::size_t key_length)
        : organisation_(organisation),
          target_(std::move(target)),
          length_(record_length),
          key_position_(key_position),
          key_length_(key_length) {}

    ~Table() {
        if (state_ != State::closed) std::ignore = close();
    }

    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // closed -> idle, or new_file for output.
    Status open(OpenMode mode) {
        mode_ = mode;
        if (Status injected = injected_fault(fault::Operation::open); !injected.ok()) return injected;
        Status opened = mode == OpenMode::output ? open_new() : open_existing();
        if (!opened.ok()) {
            close_connection();
            if (mode == OpenMode::output) remove_fresh();
            return opened;
        }
        state_ = mode == OpenMode::output ? State::new_file : State::idle;
        identity_ = identity_of(target_);
        open_tables().add(identity_, this);
        return status::ok;
    }

    // Any state -> closed: a held change commits, a new file takes the target's place.
    Status close() {
        if (Status injected = injected_fault(fault::Operation::close); !injected.ok()) {
            discard();
            return injected;
        }
        park_all();
        if (state_ == State::new_file) {
            Status result = failure_;
            if (result.ok()) result = execute("COMMIT");
            close_connection();
            if (result.ok()) result = play_back_journal(target_);
            if (result.ok())
                result = file_support::replace_with(fresh_, target_);
            else
                remove_fresh();
            return result;
        }
        Status result = holding() ? end_held_change(true) : status::ok;
        close_connection();
        return result;
    }

    // Any state -> closed, nothing of an open change or a new file kept.
    void discard() {
        if (state_ == State::new_file) {
            close_connection();
            remove_fresh();
            return;
        }
        if (holding()) std::ignore = end_held_change(false);
        close_connection();
    }

    Status read(const Key& key, std::string& record) {
        if (!may_read()) return status::read_not_allowed;
        begin_reading();
        Statement& statement = get_;
        Reset guard{statement};
        bind_key(statement, 1, key);
        int rc = sqlite3_step(statement.handle);
        if (rc == SQLITE_DONE) return status::not_found;
        if (rc != SQLITE_ROW) return failure(rc);
        Status copied = copy_record(statement, 0, record);
        if (!copied.ok()) return copied;
        park_cursor();
        position_ = Position::after;
        position_key_ = key;
        return status::ok;
    }

    // Positions read_next at the first key >= key; `prefix` asks for a key that begins with it.
    Status start(const Key& key, bool prefix) {
        if (!may_read()) return status::read_not_allowed;
        park_cursor();
        begin_reading();
        position_ = Position::lost;
        Statement& statement = first_from_;
        Reset guard{statement};
        bind_key(statement, 1, key);
        int rc = sqlite3_step(statement.handle);
        if (rc == SQLITE_DONE) return status::not_found;
        if (rc != SQLITE_ROW) return failure(rc);
        if (prefix) {
            Key found = column_key(statement, 0);
            if (found.bytes.compare(0, key.bytes.size(), key.bytes) != 0) return status::not_found;
        }
        position_ = Position::from;
        position_key_ = key;
        return status::ok;
    }

    Status read_next(std::string& record, Key* key) {
        if (!may_read()) return status::read_not_allowed;
        if (position_ == Position::lost || position_ == Position::ended) return status::read_past_end;
        if (!cursor_) {
            begin_reading();
            seek();
        }
        int rc = sqlite3_step(cursor_);
        if (rc == SQLITE_DONE) {
            park_cursor();
            position_ = Position::ended;
            return status::end_of_file;
        }
        if (rc != SQLITE_ROW) {
            park_cursor();
            return failure(rc);
        }
        Statement cursor{cursor_};
        Status copied = copy_record(cursor, 1, record);
        position_key_ = column_key(cursor, 0);
        cursor.handle = nullptr;
        position_ = Position::after;
        if (key) *key = position_key_;
        return copied;
    }

    // The wrappers check the open mode first, then the record, then the key.
    Status refuses(Access access) const {
        switch (access) {
            case Access::read: return may_read() ? status::ok : status::read_not_allowed;
            case Access::write: return mode_ == OpenMode::input ? status::write_not_allowed : status::ok;
            case Access::change: return mode_ == OpenMode::io ? status::ok : status::rewrite_not_allowed;
        }
        return status::ok;
    }

    Status write(const Key& key, std::string_view record) {
        if (Status injected = injected_change_fault(fault::Operation::write); !injected.ok()) return injected;
        return change(insert_, key, record, status::duplicate);
    }

    Status rewrite(const Key& key, std::string_view record) {
        if (Status injected = injected_change_fault(fault::Operation::rewrite); !injected.ok()) return injected;
        return change(update_, key, record, status::not_found);
    }

    Status remove(const Key& key) {
        if (Status injected = injected_change_fault(fault::Operation::remove); !injected.ok()) return injected;
        return change(delete_, key, {}, status::not_found);
    }

    // idle or reading -> held (files open input-output or extend).
    void hold_changes() {
        if (!outside_changes() || !(mode_ == OpenMode::io || mode_ == OpenMode::extend)) return;
        end_reading();
        change_lock_.emplace(directory());
        state_ = State::held;
        // The write lock is taken now: a change that reads before it writes (a record number
        // to hand out) reads what no other terminal can change before it commits.
        failure_ = execute("BEGIN IMMEDIATE");
    }

    // idle or reading -> on_copy for a batch of a run that has the file alone, when the
    // journal would write at least as much as a copy of the file (each change may take a page
    // to the journal and one to the file); else -> held as hold_changes().
    void hold_changes_alone(std::size_t expected_changes) {
        if (!outside_changes() || mode_ != OpenMode::io) return;
        if (!worth_a_copy(expected_changes) || shared()) return hold_changes();
        end_reading();
        change_lock_.emplace(directory());
        state_ = State::held;  // until the copy is made
        failure_ = begin_change_on_copy(expected_changes);
    }

    Status lost() const { return state_ == State::lost ? failure_ : status::ok; }
    bool held_on_copy() const { return state_ == State::on_copy; }

    // held or on_copy -> idle (or lost); a group's change is the group's to commit.
    Status commit() {
        if (state_ == State::joined) return failure_;
        if (!holding()) return status::ok;
        if (Status injected = injected_fault(fault::Operation::commit); !injected.ok()) {
            std::ignore = end_held_change(false);
            return injected;
        }
        return end_held_change(true);
    }

    void rollback() {
        if (holding()) std::ignore = end_held_change(false);
    }

    // -> joined: the statements are prepared again on the group's connection, where this file
    // is attached as `schema`, and the group's transaction holds every change. A change held
    // here commits first.
    Status join_group(sqlite3* group, std::string_view schema) {
        if (state_ == State::joined) return status::already_open;
        if (Status refused = refuses(Access::change); !refused.ok()) return refused;
        if (holding()) {
            if (Status committed = end_held_change(true); !committed.ok()) return committed;
        }
        park_all();
        finalize_statements();
        db_ = group;
        state_ = State::joined;
        failure_ = status::ok;
        Status prepared = prepare_all(std::string(schema) + ".");
        if (!prepared.ok()) leave_group();
        return prepared;
    }

    Status join_group(engine::Group& group, std::size_t member) {
        auto* own_engine = dynamic_cast<engine::SqliteGroup*>(&group);
        if (!own_engine) return status::io_error;
        return join_group(own_engine->connection(), engine::SqliteGroup::schema_of(member));
    }

    Status group_status() {
        park_all();
        return failure_;
    }

    // joined -> idle, the statements on the own connection again. (Statements that cannot be
    // prepared again leave the file failing its next operations with their status.)
    void leave_group() {
        if (state_ != State::joined) return;
        park_cursor();
        finalize_statements();
        db_ = own_;
        state_ = State::idle;
        failure_ = status::ok;
        std::ignore = prepare_all();
    }

    Status set_mark(std::string_view name, std::string_view value) {
        if (mode_ == OpenMode::input) return status::write_not_allowed;
        if (Status injected = injected_change_fault(fault::Operation::set_mark); !injected.ok()) return injected;
        if (!failure_.ok()) return failure_;
        park_all();
        std::optional<ChangeLock> on_its_own;
        if (outside_changes()) on_its_own.emplace(directory());
        Statement& statement = set_mark_;
        Reset guard{statement};
        sqlite3_bind_text(statement.handle, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement.handle, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(statement.handle);
        if (rc == SQLITE_DONE) return status::ok;
        return change_failed(rc);
    }

    std::string mark(std::string_view name) {
        if (!db_) return {};
        begin_reading();
        Statement& statement = get_mark_;
        Reset guard{statement};
        sqlite3_bind_text(statement.handle, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement.handle) != SQLITE_ROW) return {};
        const void* data = sqlite3_column_blob(statement.handle, 0);
        int size = sqlite3_column_bytes(statement.handle, 0);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }

    std::vector<std::pair<std::string, std::string>> marks() {
        std::vector<std::pair<std::string, std::string>> found;
        if (!db_) return found;
        begin_reading();
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT name, value FROM marks ORDER BY name", -1, &statement, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                const void* value = sqlite3_column_blob(statement, 1);
                found.emplace_back(name ? name : "",
                                   value ? std::string(static_cast<const char*>(value),
                                                       static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)))
                                         : std::string());
            }
        sqlite3_finalize(statement);
        return found;
    }

    // reading -> idle: lets go of the read lock for a change through this or another
    // connection; a scan stops (read_next seeks again).
    void let_go() {
        park_cursor();
        end_reading();
    }

    bool works_through(const sqlite3* connection) const { return db_ == connection; }

private:
    enum class State { closed, idle, reading, held, on_copy, joined, new_file, lost };

    struct Statement {
        sqlite3_stmt* handle = nullptr;
    };
    // Every parameter of these statements is bound again before their next step.
    struct Reset {
        Statement& statement;
        ~Reset() { sqlite3_reset(statement.handle); }
    };

    // A change of this file's own: held here, on a copy or not.
    bool holding() const { return state_ == State::held || state_ == State::on_copy; }
    // No change open: a change commits on its own, under the change lock. (A new file needs
    // none: it is this process's alone until it takes the old one's place.)
    bool outside_changes() const { return state_ == State::idle || state_ == State::reading; }

    // Input opens and closes change nothing and are not counted.
    Status injected_fault(fault::Operation operation) const {
        if (mode_ == OpenMode::input) return status::ok;
        return file_support::fault_point(operation, target_);
    }

    // A failed change of a new file is remembered, as a real one is, so that close() keeps
    // the old file.
    Status injected_change_fault(fault::Operation operation) {
        Status injected = file_support::fault_point(operation, target_);
        if (!injected.ok() && state_ == State::new_file && failure_.ok()) failure_ = injected;
        return injected;
    }

    bool numeric() const { return organisation_ == Organisation::relative; }
    bool may_read() const { return mode_ == OpenMode::input || mode_ == OpenMode::io; }

    Status open_existing() {
        Status existing = file_support::check_existing(target_, mode_ != OpenMode::input);
        if (!existing.ok()) return existing;
        configure_library();
        // Changes under the journal journal the pages they touch through gathered writes.
        int rc = sqlite3_open_v2(target_.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, gathering_vfs());
        db_ = own_;
        if (rc != SQLITE_OK) return failure(rc);
        file_support::wait_when_busy(own_);
        if (mode_ != OpenMode::input && sqlite3_db_readonly(own_, "main") == 1) return status::permission;
        sqlite3_extended_result_codes(own_, 1);
        // A batch run changing a file keeps much of it in memory; reading needs less.
        Status configured = execute(mode_ == OpenMode::input ? "PRAGMA journal_mode=DELETE; PRAGMA cache_size=-32768"
                                                             : "PRAGMA journal_mode=DELETE; PRAGMA cache_size=-65536");
        if (!configured.ok()) return configured;
        Status layout = check_layout();
        if (!layout.ok()) return layout;
        if (!numeric() && pragma_number("PRAGMA user_version") < TEXT_KEYS) {
            if (Status converted = convert_blob_keys(); !converted.ok()) return converted;
        }
        return prepare_all();
    }

    // A file made when the keys were kept as BLOBs gets them as TEXT, the records table made
    // anew as a new file has it, in one transaction under the change lock. Both compare byte
    // for byte, so the order stays. Another process may have converted it meanwhile.
    Status convert_blob_keys() {
        ChangeLock lock(directory());
        Status converted = execute("BEGIN IMMEDIATE");
        if (converted.ok() && pragma_number("PRAGMA user_version") < TEXT_KEYS)
            converted = execute(
                "CREATE TABLE text_records(key TEXT PRIMARY KEY, record BLOB NOT NULL) WITHOUT ROWID;"
                "INSERT INTO text_records SELECT CAST(key AS TEXT), record FROM records;"
                "DROP TABLE records; ALTER TABLE text_records RENAME TO records; PRAGMA user_version=1");
        if (converted.ok()) converted = execute("COMMIT");
        if (!converted.ok() && !sqlite3_get_autocommit(own_)) std::ignore = execute("ROLLBACK");
        return converted;
    }

    Status open_new() {
        Status replaceable = file_support::check_replaceable(target_);
        if (!replaceable.ok()) return replaceable;
        fresh_ = file_support::new_file_beside(target_);
        remove_fresh();
        configure_library();
        // Made here rather than by SQLite, which would give it no write permission for the
        // group (its journals take the database file's permissions). Never through a symbolic
        // link planted under the work file's name.
        const int made = create_work_file(fresh_);
        if (made < 0) return status_from_errno(errno);
        ::close(made);
        int rc = sqlite3_open_v2(
            fresh_.c_str(), &own_,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        db_ = own_;
        if (rc != SQLITE_OK) return failure(rc);
        sqlite3_extended_result_codes(own_, 1);
        // The new file is thrown away on any failure, so it needs no journal on disk and no
        // sync until it is complete (replace_with syncs it before the rename). Pages of 4 KB: the
        // office's everyday batch changes a record here and there, and each page it changes goes
        // to the journal and to the file (a run of 1,000 transactions wrote 95 MB with 32 KB
        // pages); a batch that changes most of the file, made on a copy, pays some 15 % more
        // for them. Files made before keep their pages.
        std::string schema =
            "PRAGMA page_size=4096; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
            "PRAGMA cache_size=-65536; BEGIN;"
            "CREATE TABLE layout(organisation TEXT NOT NULL, record_length INTEGER NOT NULL,"
            " key_position INTEGER NOT NULL, key_length INTEGER NOT NULL);"
            "CREATE TABLE marks(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;";
        schema += numeric() ? "CREATE TABLE records(number INTEGER PRIMARY KEY, record BLOB NOT NULL);"
                            : "CREATE TABLE records(key TEXT PRIMARY KEY, record BLOB NOT NULL) WITHOUT ROWID;"
                              "PRAGMA user_version=1;";
        schema += "INSERT INTO layout VALUES('" + std::string(organisation_name(organisation_)) + "'," +
                  std::to_string(length_) + "," + std::to_string(key_position_) + "," + std::to_string(key_length_) +
                  ");";
        Status created = execute(schema.c_str());
        if (!created.ok()) return created;
        return prepare_all();
    }

    // The number a pragma such as "PRAGMA user_version" gives (0 when it gives none).
    std::int64_t pragma_number(const char* pragma) {
        sqlite3_stmt* statement = nullptr;
        std::int64_t number = 0;
        if (sqlite3_prepare_v2(db_, pragma, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            number = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return number;
    }
    Status check_layout() {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(db_, "SELECT organisation, record_length, key_position, key_length FROM layout", -1,
                                    &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            Status failed = failure(rc);
            return failed == status::io_error ? status::damaged : failed;  // no layout table
        }
        rc = sqlite3_step(statement);
        Status result = status::ok;
        if (rc != SQLITE_ROW) {
            result = rc == SQLITE_DONE ? status::damaged : failure(rc);
        } else {
            const char* organisation = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            bool same = organisation && std::strcmp(organisation, organisation_name(organisation_)) == 0 &&
                        sqlite3_column_int64(statement, 1) == static_cast<std::int64_t>(length_) &&
                        sqlite3_column_int64(statement, 2) == static_cast<std::int64_t>(key_position_) &&
                        sqlite3_column_int64(statement, 3) == static_cast<std::int64_t>(key_length_);
            if (!same) result = status::wrong_length;
        }
        sqlite3_finalize(statement);
        return result;
    }

    // `schema` is "" or the name of an attached database followed by a point.
    Status prepare_all(const std::string& schema = "") {
        const std::string key = numeric() ? "number" : "key";
        const std::string records = schema + "records";
        const std::string marks = schema + "marks";
        const std::string scan = "SELECT " + key + ", record FROM " + records;
        const std::string order = " ORDER BY " + key;
        struct {
            Statement& statement;
            std::string sql;
        } plan[] = {
            {get_, "SELECT record FROM " + records + " WHERE " + key + " = ?1"},
            {insert_, "INSERT INTO " + records + "(" + key + ", record) VALUES(?1, ?2)"},
            {update_, "UPDATE " + records + " SET record = ?2 WHERE " + key + " = ?1"},
            {delete_, "DELETE FROM " + records + " WHERE " + key + " = ?1"},
            {first_from_, "SELECT " + key + " FROM " + records + " WHERE " + key + " >= ?1" + order + " LIMIT 1"},
            {scan_first_, scan + order},
            {scan_from_, scan + " WHERE " + key + " >= ?1" + order},
            {scan_after_, scan + " WHERE " + key + " > ?1" + order},
            {get_mark_, "SELECT value FROM " + marks + " WHERE name = ?1"},
            {set_mark_, "INSERT OR REPLACE INTO " + marks + "(name, value) VALUES(?1, ?2)"},
        };
        for (auto& [statement, sql] : plan) {
            int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement.handle, nullptr);
            if (rc != SQLITE_OK) {
                Status failed = failure(rc);
                return failed == status::io_error ? status::damaged : failed;  // tables not as made
            }
        }
        return status::ok;
    }

    // Two pages written for each change against the whole file copied.
    bool worth_a_copy(std::size_t expected_changes) {
        std::int64_t pages = pragma_number("PRAGMA page_count");
        return pages > 0 && 2 * expected_changes >= static_cast<std::size_t>(pages);
    }

    // held -> on_copy. The copy counts as an open of the file for the fault point; the own
    // connection takes the file's write lock first.
    Status begin_change_on_copy(std::size_t expected_changes) {
        if (Status injected = file_support::fault_point(fault::Operation::open, target_); !injected.ok())
            return injected;
        if (Status locked = execute("BEGIN IMMEDIATE"); !locked.ok()) return locked;
        auto copy = std::make_unique<file_support::BatchOnCopy>(target_, expected_changes);
        if (Status begun = copy->begin(); !begun.ok()) return begun;
        finalize_statements();
        copy_ = std::move(copy);
        db_ = copy_->connection();
        state_ = State::on_copy;
        return prepare_all();
    }

    // on_copy -> idle, or lost. keep: the copy takes the file's place and the own connection
    // opens it again; else the copy is dropped and the file is as it was.
    Status end_change_on_copy(bool keep, Status result) {
        // The own connection holds the file that the copy replaces until it opens the copy:
        // the replaced file's space is freed aside from then (file_support::InodeFreedAside).
        std::optional<file_support::InodeFreedAside> replaced;
        if (keep) replaced.emplace(target_);
        finalize_statements();
        if (keep)
            result = copy_->commit();
        else
            copy_->drop();
        copy_.reset();
        db_ = own_;
        std::ignore = execute("ROLLBACK");  // the write lock on the original, under which nothing was written
        state_ = State::idle;
        Status reopened = keep && result.ok() ? open_again() : prepare_all();
        if (!reopened.ok()) {
            close_connection();
            state_ = State::lost;
            failure_ = reopened;
        }
        return result;
    }

    // The file's own connection on what now has the file's name.
    Status open_again() {
        finalize_statements();
        sqlite3_close_v2(own_);
        own_ = db_ = nullptr;
        return open_existing();
    }

    void finalize_statements() {
        cursor_ = nullptr;
        for (Statement* statement : {&get_, &insert_, &update_, &delete_, &first_from_, &scan_first_, &scan_from_,
                                     &scan_after_, &get_mark_, &set_mark_}) {
            sqlite3_finalize(statement->handle);
            statement->handle = nullptr;
        }
    }

    // -> closed. A group's connection is the group's to close.
    void close_connection() {
        finalize_statements();
        copy_.reset();
        if (own_) sqlite3_close_v2(own_);
        own_ = db_ = nullptr;
        state_ = State::closed;
        change_lock_.reset();
        if (identity_.empty()) return;
        open_tables().remove(identity_, this);
        identity_.clear();
    }

    void remove_fresh() {
        if (fresh_.empty()) return;
        ::unlink(fresh_.c_str());
        ::unlink((fresh_.string() + "-journal").c_str());
    }

    // Whether other open tables of this process work on the same file.
    bool shared() const { return open_tables().count(identity_) > 1; }

    // Before a change: every connection to this file, this one too, lets go of its reads.
    void park_all() {
        let_go();
        open_tables().each_of(identity_, [this](Table* other) {
            if (other != this) other->let_go();
        });
    }

    void park_cursor() {
        if (!cursor_) return;
        sqlite3_reset(cursor_);
        cursor_ = nullptr;
    }

    // idle -> reading. Reads outside a change share one read transaction, which spares every
    // read the locking and journal checks of a transaction of its own; a change ends it first.
    void begin_reading() {
        if (state_ != State::idle || !sqlite3_get_autocommit(db_)) return;
        if (execute("BEGIN").ok()) state_ = State::reading;
    }

    // reading -> idle.
    void end_reading() {
        if (state_ != State::reading) return;
        state_ = State::idle;
        park_cursor();
        if (!execute("COMMIT").ok()) std::ignore = execute("ROLLBACK");
    }

    void seek() {
        switch (position_) {
            case Position::first: cursor_ = scan_first_.handle; break;
            case Position::from: cursor_ = scan_from_.handle; break;
            default: cursor_ = scan_after_.handle; break;
        }
        sqlite3_reset(cursor_);
        sqlite3_clear_bindings(cursor_);
        if (position_ != Position::first) bind_key(Statement{cursor_}, 1, position_key_, true);
    }

    Status change(Statement& statement, const Key& key, std::string_view record, Status absent) {
        if (!failure_.ok()) return failure_;
        park_all();
        std::optional<ChangeLock> on_its_own;
        if (outside_changes()) on_its_own.emplace(directory());
        if (state_ == State::on_copy) copy_->changed();
        Reset guard{statement};
        bind_key(statement, 1, key);
        if (record.data())
            sqlite3_bind_blob(statement.handle, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
        int rc = sqlite3_step(statement.handle);
        if (rc == SQLITE_DONE) return sqlite3_changes(db_) > 0 ? status::ok : absent;
        if ((rc & 0xff) == SQLITE_CONSTRAINT) return absent;
        return change_failed(rc);
    }

    // A hard error while changing: when it cost the whole open change (SQLite may roll it back
    // on a full disk or an I/O error; a new file or a copy is spoiled by any), every later
    // change fails too until commit or rollback, so that no part of the batch is committed alone.
    Status change_failed(int rc) {
        Status failed = failure(rc);
        switch (state_) {
            case State::held:
            case State::joined:
                if (sqlite3_get_autocommit(db_)) failure_ = failed;
                break;
            case State::on_copy:
            case State::new_file: failure_ = failed; break;
            default: break;
        }
        return failed;
    }

    // held or on_copy -> idle (or lost).
    Status end_held_change(bool keep) {
        park_all();
        Status result = failure_;
        failure_ = status::ok;
        if (state_ == State::on_copy) {
            result = end_change_on_copy(keep && result.ok(), result);
        } else {
            state_ = State::idle;
            if (!sqlite3_get_autocommit(db_)) {  // else no transaction is left to end
                if (keep && result.ok()) result = execute("COMMIT");
                if (!keep || !result.ok()) std::ignore = execute("ROLLBACK");
            }
        }
        change_lock_.reset();
        return result;
    }

    fs::path directory() const { return target_.parent_path().empty() ? fs::path(".") : target_.parent_path(); }

    Status execute(const char* sql) { return file_support::execute_sql(db_, sql, target_); }
    Status failure(int rc) const { return file_support::sqlite_status(db_, rc, target_); }

    // The key must outlive the statement's step unless copied (a scan keeps stepping while
    // position_key_ changes, so it takes a copy).
    void bind_key(Statement statement, int index, const Key& key, bool copy = false) const {
        if (numeric())
            sqlite3_bind_int64(statement.handle, index, key.number);
        else
            sqlite3_bind_text(statement.handle, index, key.bytes.data(), static_cast<int>(key.bytes.size()),
                              copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
    }

    Key column_key(Statement statement, int column) const {
        Key key;
        if (numeric()) {
            key.number = sqlite3_column_int64(statement.handle, column);
        } else {
            const void* data = sqlite3_column_blob(statement.handle, column);
            int size = sqlite3_column_bytes(statement.handle, column);
            if (data) key.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
        }
        return key;
    }

    Status copy_record(Statement statement, int column, std::string& record) const {
        const void* data = sqlite3_column_blob(statement.handle, column);
        int size = sqlite3_column_bytes(statement.handle, column);
        if (!data || static_cast<std::size_t>(size) != length_) return status::damaged;
        record.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
        return status::ok;
    }

    Organisation organisation_;
    fs::path target_;
    fs::path fresh_;  // new_file: the file being built
    std::string identity_;
    std::size_t length_, key_position_, key_length_;
    OpenMode mode_ = OpenMode::input;
    State state_ = State::closed;
    Status failure_ = status::ok;
    sqlite3* own_ = nullptr;  // the file's own connection
    sqlite3* db_ = nullptr;   // the connection the statements work through: own_, the group's or the copy's
    std::unique_ptr<file_support::BatchOnCopy> copy_;  // on_copy
    std::optional<ChangeLock> change_lock_;            // held and on_copy

    Statement get_, insert_, update_, delete_, first_from_, scan_first_, scan_from_, scan_after_, get_mark_, set_mark_;
    sqlite3_stmt* cursor_ = nullptr;  // one of the scans, stepping
    Position position_ = Position::first;
    Key position_key_;
};

}  // namespace sqlite_file

using engine::Access;
using engine::Key;
using engine::Organisation;

namespace engine {
std::unique_ptr<Table> make_sqlite_table(const Shape& shape) {
    return std::make_unique<sqlite_file::Table>(shape.organisation, shape.path, shape.record_length, shape.key_position,
                                                shape.key_length);
}
}  // namespace engine

// Runs an operation of an open file, turning any exception into "30".
template <class Impl, class Operation>
static Status guarded(const std::unique_ptr<Impl>& impl, Operation operation) {
    if (!impl) return status::not_open;
    try {
        if (Status lost = impl->lost(); !lost.ok()) return lost;
        return operation(*impl);
    } catch (...) {
        return status::io_error;
    }
}

template <class Impl>
static Status open_table(std::unique_ptr<Impl>& impl, OpenMode mode, const engine::Shape& shape) {
    if (impl) return status::already_open;
    try {
        std::unique_ptr<Impl> fresh = engine::make_table(shape);
        Status opened = fresh->open(mode);
        if (opened.ok()) impl = std::move(fresh);
        return opened;
    } catch (...) {
        return status::io_error;
    }
}

template <class Impl>
static Status close_table(std::unique_ptr<Impl>& impl) {
    if (!impl) return status::not_open;
    Status closed = status::io_error;
    try {
        closed = impl->close();
    } catch (...) {
    }
    impl.reset();
    return closed;
}

template <class Impl>
static void discard_table(std::unique_ptr<Impl>& impl) {
    if (!impl) return;
    try {
        impl->discard();
    } catch (...) {
    }
    impl.reset();
}

template <class Impl>
static void hold_table_changes(const std::unique_ptr<Impl>& impl) {
    std::ignore = guarded(impl, [](Impl& t) {
        t.hold_changes();
        return status::ok;
    });
}

template <class Impl>
static void hold_table_changes_alone(const std::unique_ptr<Impl>& impl, std::size_t expected_changes) {
    std::ignore = guarded(impl, [&](Impl& t) {
        t.hold_changes_alone(expected_changes);
        return status::ok;
    });
}

template <class Impl>
static void roll_table_back(const std::unique_ptr<Impl>& impl) {
    std::ignore = guarded(impl, [](Impl& t) {
        t.rollback();
        return status::ok;
    });
}

// What refuses a change before it reaches the table, in this order: the open mode, then a
// record of the wrong length.
static Status change_refused(const engine::Table& table, Access access, std::string_view record, std::size_t length) {
    if (Status refused = table.refuses(access); !refused.ok()) return refused;
    return record.size() == length ? status::ok : status::bad_record_length;
}

// ---- indexed files ----

IndexedFile::IndexedFile(std::filesystem::path path, std::size_t record_length, std::size_t key_position,
                         std::size_t key_length)
    : path_(std::move(path)), length_(record_length), key_position_(key_position), key_length_(key_length) {}
IndexedFile::IndexedFile(IndexedFile&&) noexcept = default;
IndexedFile& IndexedFile::operator=(IndexedFile&&) noexcept = default;
IndexedFile::~IndexedFile() = default;

bool IndexedFile::is_open() const { return impl_ != nullptr; }

// A key as a full key of the file: cut or filled with spaces to the key length.
static Key full_key(std::string_view key, std::size_t length) {
    Key full;
    full.bytes.assign(key.substr(0, length));
    full.bytes.resize(length, ' ');
    return full;
}

Status IndexedFile::open(OpenMode mode) {
    if (impl_) return status::already_open;
    if (length_ == 0 || key_length_ == 0 || key_position_ == 0 || key_position_ - 1 + key_length_ > length_)
        return status::wrong_length;
    return open_table(impl_, mode, {Organisation::indexed, path_, length_, key_position_, key_length_});
}

bool IndexedFile::held_on_copy() const { return impl_ && impl_->held_on_copy(); }

Status IndexedFile::read(std::string_view key, std::string& record) {
    return guarded(impl_, [&](Impl& t) { return t.read(full_key(key, key_length_), record); });
}

Status IndexedFile::start(std::string_view key, StartMode mode) {
    return guarded(impl_, [&](Impl& t) {
        Key k;
        k.bytes.assign(key.substr(0, key_length_));
        return t.start(k, mode == StartMode::equal);
    });
}

Status IndexedFile::read_next(std::string& record) {
    return guarded(impl_, [&](Impl& t) { return t.read_next(record, nullptr); });
}

Status IndexedFile::write(std::string_view record) {
    return guarded(impl_, [&](Impl& t) {
        if (Status refused = change_refused(t, Access::write, record, length_); !refused.ok()) return refused;
        return t.write(full_key(key_of(record), key_length_), record);
    });
}

Status IndexedFile::rewrite(std::string_view record) {
    return guarded(impl_, [&](Impl& t) {
        if (Status refused = change_refused(t, Access::change, record, length_); !refused.ok()) return refused;
        return t.rewrite(full_key(key_of(record), key_length_), record);
    });
}

Status IndexedFile::remove(std::string_view key) {
    return guarded(impl_, [&](Impl& t) {
        if (Status refused = t.refuses(Access::change); !refused.ok()) return refused;
        return t.remove(full_key(key, key_length_));
    });
}

Status IndexedFile::close() { return close_table(impl_); }
void IndexedFile::discard() { discard_table(impl_); }
void IndexedFile::hold_changes() { hold_table_changes(impl_); }
void IndexedFile::hold_changes_alone(std::size_t expected_changes) {
    hold_table_changes_alone(impl_, expected_changes);
}
Status IndexedFile::commit() {
    return guarded(impl_, [](Impl& t) { return t.commit(); });
}
void IndexedFile::rollback() { roll_table_back(impl_); }

Status IndexedFile::join_group(GroupKey, engine::Group& group, std::size_t member) {
    return guarded(impl_, [&](Impl& t) { return t.join_group(group, member); });
}
Status IndexedFile::group_status(GroupKey) {
    return guarded(impl_, [](Impl& t) { return t.group_status(); });
}
void IndexedFile::leave_group(GroupKey) {
    std::ignore = guarded(impl_, [](Impl& t) {
        t.leave_group();
        return status::ok;
    });
}

Status IndexedFile::set_mark(std::string_view name, std::string_view value) {
    return guarded(impl_, [&](Impl& t) { return t.set_mark(name, value); });
}

std::vector<std::pair<std::string, std::string>> IndexedFile::marks() {
    if (!impl_) return {};
    try {
        return impl_->marks();
    } catch (...) {
        return {};
    }
}

std::string IndexedFile::mark(std::string_view name) {
    if (!impl_) return {};
    try {
        return impl_->mark(name);
    } catch (...) {
        return {};
    }
}

// Every read transaction of the process but those of the connection given (which is inside a
// statement).
static void let_go_of_reads_but(const sqlite3* connection) {
    sqlite_file::open_tables().each([connection](sqlite_file::Table* table) {
        if (!table->works_through(connection)) table->let_go();
    });
}

// SQLite's busy handler for every connection of the record layer. A connection that finds a
// file locked lets go of every other read transaction of the process first, so that the writer
// whose commit it waits for does not wait for one of them in turn (runtime/change_lock.h). Then
// it tries again every millisecond or few (a commit ends within milliseconds, and a reader that
// tries again soon after it does not wait for the next change too), BUSY_TIMEOUT_MS at most.
namespace {

int wait_while_busy(void* connection, int attempts) {
    using Clock = std::chrono::steady_clock;
    thread_local Clock::time_point busy_since;
    if (attempts == 0) {
        busy_since = Clock::now();
        let_go_of_reads_but(static_cast<sqlite3*>(connection));
    }
    if (Clock::now() - busy_since >= std::chrono::milliseconds(BUSY_TIMEOUT_MS)) return 0;
    sqlite3_sleep(std::min(1 + attempts / 16, 10));
    return 1;
}

}  // namespace

void file_support::wait_when_busy(sqlite3* connection) {
    sqlite3_busy_handler(connection, wait_while_busy, connection);
}

void let_go_of_reads() {
    sqlite_file::open_tables().each([](sqlite_file::Table* table) { table->let_go(); });
    engine::let_go_of_postgres_reads();
}

// ---- relative files ----

RelativeFile::RelativeFile(std::filesystem::path path, std::size_t record_length, std::uint32_t max_number)
    : path_(std::move(path)), length_(record_length), max_(max_number) {}
RelativeFile::RelativeFile(RelativeFile&&) noexcept = default;
RelativeFile& RelativeFile::operator=(RelativeFile&&) noexcept = default;
RelativeFile::~RelativeFile() = default;

bool RelativeFile::is_open() const { return impl_ != nullptr; }

static Key number_key(std::uint32_t number) {
    Key key;
    key.number = number;
    return key;
}

// "24" for a number of 0 or above the file's highest (checked after the open mode and the record).
static Status range_status(std::uint32_t number, std::uint32_t max) {
    return number == 0 || number > max ? status::out_of_range : status::ok;
}

Status RelativeFile::open(OpenMode mode) {
    if (impl_) return status::already_open;
    if (length_ == 0) return status::wrong_length;
    return open_table(impl_, mode, {Organisation::relative, path_, length_, 0, 0});
}

bool RelativeFile::held_on_copy() const { return impl_ && impl_->held_on_copy(); }

Status RelativeFile::read(std::uint32_t number, std::string& record) {
    return guarded(impl_, [&](Impl& t) {
        if (Status refused = t.refuses(Access::read); !refused.ok()) return refused;
        if (Status range = range_status(number, max_); !range.ok()) return range;
        return t.read(number_key(number), record);
    });
}

Status RelativeFile::read_next(std::string& record, std::uint32_t* number) {
    return guarded(impl_, [&](Impl& t) {
        Key key;
        Status read = t.read_next(record, &key);
        if (read.ok() && number) *number = static_cast<std::uint32_t>(key.number);
        return read;
    });
}

Status RelativeFile::start(std::uint32_t number) {
    return guarded(impl_, [&](Impl& t) { return t.start(number_key(number), false); });
}

Status RelativeFile::write(std::uint32_t number, std::string_view record) {
    return guarded(impl_, [&](Impl& t) {
        if (Status refused = change_refused(t, Access::write, record, length_); !refused.ok()) return refused;
        if (Status range = range_status(number, max_); !range.ok()) return range;
        return t.write(number_key(number), record);
    });
}

Status RelativeFile::rewrite(std::uint32_t number, std::string_view record) {
    return guarded(impl_, [&](Impl& t) {
        if (Status refused = change_refused(t, Access::change, record, length_); !refused.ok()) return refused;
        if (Status range = range_status(number, max_); !range.ok()) return range;
        return t.rewrite(number_key(number), record);
    });
}

Status RelativeFile::remove(std::uint32_t number) {
    return guarded(impl_, [&](Impl& t) {
        if (Status refused = t.refuses(Access::change); !refused.ok()) return refused;
        if (Status range = range_status(number, max_); !range.ok()) return range;
        return t.remove(number_key(number));
    });
}

Status RelativeFile::close() { return close_table(impl_); }
void RelativeFile::discard() { discard_table(impl_); }
void RelativeFile::hold_changes() { hold_table_changes(impl_); }
void RelativeFile::hold_changes_alone(std::size_t expected_changes) {
    hold_table_changes_alone(impl_, expected_changes);
}
Status RelativeFile::commit() {
    return guarded(impl_, [](Impl& t) { return t.commit(); });
}
void RelativeFile::rollback() { roll_table_back(impl_); }

Status RelativeFile::join_group(GroupKey, engine::Group& group, std::size_t member) {
    return guarded(impl_, [&](Impl& t) { return t.join_group(group, member); });
}
Status RelativeFile::group_status(GroupKey) {
    return guarded(impl_, [](Impl& t) { return t.group_status(); });
}
void RelativeFile::leave_group(GroupKey) {
    std::ignore = guarded(impl_, [](Impl& t) {
        t.leave_group();
        return status::ok;
    });
}

}  // namespace krv
