#include "runtime/sqlite_group.h"

#include <sqlite3.h>
#include <tuple>

#include "runtime/record_file_internal.h"

namespace krv::engine {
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

}  // namespace

std::unique_ptr<Group> make_sqlite_group() { return std::make_unique<SqliteGroup>(); }

std::string SqliteGroup::schema_of(std::size_t member) { return member == 0 ? "main" : "m" + std::to_string(member); }

SqliteGroup::~SqliteGroup() {
    if (db_) sqlite3_close_v2(db_);
}

Status SqliteGroup::execute(const char* sql) { return status_of(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

// One connection to every file. The journal mode and the syncs are set on each explicitly: the
// super-journal that ties the files together is written only for files in rollback-journal
// mode, and only full syncs make the commit survive a power cut.
Status SqliteGroup::connect(const std::vector<std::filesystem::path>& files) {
    int rc = sqlite3_open_v2(files.front().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return status_of(rc);
    file_support::wait_when_busy(db_);
    sqlite3_extended_result_codes(db_, 1);
    for (std::size_t i = 1; i < files.size(); ++i) {
        sqlite3_stmt* attach = nullptr;
        rc = sqlite3_prepare_v2(db_, "ATTACH DATABASE ?1 AS ?2", -1, &attach, nullptr);
        if (rc == SQLITE_OK) {
            std::string path = files[i].string(), schema = schema_of(i);
            sqlite3_bind_text(attach, 1, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(attach, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(attach);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        sqlite3_finalize(attach);
        if (rc != SQLITE_OK) return status_of(rc);
    }
    std::string pragmas;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string schema = schema_of(i);
        pragmas += "PRAGMA " + schema + ".journal_mode=DELETE; PRAGMA " + schema + ".synchronous=FULL;";
    }
    return execute(pragmas.c_str());
}

// Every file's write lock at once: what the change reads before it writes (the next record
// number, whether a chart is taken) no other terminal changes before the commit.
Status SqliteGroup::begin() { return execute("BEGIN IMMEDIATE"); }

// A transaction that SQLite rolled back by itself (a full disk) cannot be committed.
bool SqliteGroup::in_transaction() { return db_ && !sqlite3_get_autocommit(db_); }

Status SqliteGroup::commit() {
    Status result = execute("COMMIT");
    if (!result.ok() && in_transaction()) std::ignore = execute("ROLLBACK");
    return result;
}

void SqliteGroup::rollback() {
    if (in_transaction()) std::ignore = execute("ROLLBACK");
}

}  // namespace krv::engine
