/*
 * Turns lock requests and session records into SQL on PostgreSQL connections. SessionLocks takes
 * its numbered locks and keeps its row on a connection of its own, so connect() must succeed
 * first: until then try_lock gives false and the other calls do nothing. live_sessions reads the
 * rows over the installation connection and tells living sessions from dead ones by trying the
 * lock of each row. The change lock is taken and freed over the installation connection too.
 */
#include "runtime/postgres_shares.h"

#include <unistd.h>
#include <tuple>

namespace krv::postgres {

namespace {

// Session records lock the key (schema, -id), below the fixed locks' numbers.
constexpr const char* SESSION_KEY = "hashtext(current_schema()), (-$1::bigint)::int";

constexpr const char* MAKE_SESSIONS =
    "CREATE TABLE IF NOT EXISTS korvenda_sessions(id bigserial PRIMARY KEY, terminal text NOT NULL,"
    " machine text NOT NULL, program text NOT NULL, use text NOT NULL, waiting boolean NOT NULL,"
    " since text NOT NULL, pid bigint NOT NULL)";

// The number is written into the SQL itself: gate gives "SELECT
// pg_advisory_lock(hashtext(current_schema()), 2)". Record 2 locks -2 instead, so the two never
// collide.
std::string lock_sql(const char* function, InstallationLock lock) {
    return std::string("SELECT ") + function + "(hashtext(current_schema()), " +
           std::to_string(static_cast<int>(lock)) + ")";
}

// Expects one row whose boolean arrives as the single byte 1, not as text. A failed query counts
// as false.
bool returned_true(const Result& result) {
    return result.status().ok() && result.rows() == 1 && result.bytes(0, 0) == std::string_view("\x01", 1);
}

}  // namespace

SessionLocks::~SessionLocks() { remove_record(); }

bool SessionLocks::connect(std::string& error) {
    if (connection_ && connection_->connected()) return true;
    connection_ = Connection::open(url_, error);
    return connection_ != nullptr;
}

Result SessionLocks::run_lock(const char* function, InstallationLock lock) {
    // The lock's number is part of the statement's name because it is part of its SQL: files and
    // gate give pg_advisory_lock1 and pg_advisory_lock2. Callers check connection_ first.
    return connection_->run(std::string(function) + std::to_string(static_cast<int>(lock)), lock_sql(function, lock),
                            {});
}

// False means the lock is held elsewhere, or that there is no connection or the query failed.
bool SessionLocks::try_lock(InstallationLock lock, bool shared) {
    return connection_ &&
           returned_true(run_lock(shared ? "pg_try_advisory_lock_shared" : "pg_try_advisory_lock", lock));
}

void SessionLocks::wait_for(InstallationLock lock, bool shared) {
    if (connection_) std::ignore = run_lock(shared ? "pg_advisory_lock_shared" : "pg_advisory_lock", lock).status();
}

// The shared flag must match the one the lock was taken with, since PostgreSQL counts shared and
// exclusive holds apart.
void SessionLocks::unlock(InstallationLock lock, bool shared) {
    if (connection_) std::ignore = run_lock(shared ? "pg_advisory_unlock_shared" : "pg_advisory_unlock", lock).status();
}

void SessionLocks::announce(std::string_view terminal, std::string_view machine, std::string_view program,
                            std::string_view use, bool waiting) {
    if (!connection_) return;
    const std::string state = waiting ? "t" : "f";
    // Zero stands for no record yet; a bigserial starts at 1, so no row has that id.
    if (record_id_ == 0) {
        // Two first sessions at once may meet: the one that finds the table just made tries again.
        if (!connection_->execute(MAKE_SESSIONS).status().ok())
            std::ignore = connection_->execute(MAKE_SESSIONS).status();
        // Locked before it is committed, so that nobody ever finds it unheld.
        Result made = connection_->run(
            "session_make",
            "INSERT INTO korvenda_sessions(terminal, machine, program, use, waiting, since, pid)"
            " VALUES($1, $2, $3, $4, $5::text::boolean, to_char(localtimestamp(0), 'YYYY-MM-DD HH24:MI:SS'), $6)"
            " RETURNING id",
            {terminal, machine, program, use, state, static_cast<std::int64_t>(::getpid())});
        // record_id_ stays 0 here, so the next announce tries the insert again.
        if (!made.status().ok() || made.rows() != 1) return;
        record_id_ = made.number(0, 0);
        std::ignore =
            connection_->run("session_lock", std::string("SELECT pg_advisory_lock(") + SESSION_KEY + ")", {record_id_})
                .status();
        return;
    }
    // Rewriting since moves the session to its latest announcement in the order of live_sessions;
    // the pid stays as first written.
    std::ignore = connection_
                      ->run("session_set",
                            "UPDATE korvenda_sessions SET terminal = $2, machine = $3, program = $4, use = $5,"
                            " waiting = $6::text::boolean, since = to_char(localtimestamp(0), 'YYYY-MM-DD HH24:MI:SS')"
                            " WHERE id = $1",
                            {record_id_, terminal, machine, program, use, state})
                      .status();
}

void SessionLocks::remove_record() {
    if (!connection_ || record_id_ == 0) return;
    // The row goes before its lock: freed first, the lock could be taken by live_sessions while
    // the row still stood, and the session counted as gone.
    std::ignore =
        connection_->run("session_remove", "DELETE FROM korvenda_sessions WHERE id = $1", {record_id_}).status();
    std::ignore =
        connection_->run("session_unlock", std::string("SELECT pg_advisory_unlock(") + SESSION_KEY + ")", {record_id_})
            .status();
    // Makes a second call, such as the destructor's, do nothing, and lets a later announce insert
    // a new row.
    record_id_ = 0;
}

std::vector<SessionRow> live_sessions(const std::string& url) {
    std::vector<SessionRow> rows;
    std::string error;
    Connection* connection = installation_connection(url, error);
    if (!connection) return rows;
    Result found = connection->run("sessions",
                                   "SELECT id, terminal, machine, program, use, waiting::text, since, pid"
                                   " FROM korvenda_sessions ORDER BY since, id",
                                   {});
    // Also the way out when no session has yet made the table.
    if (!found.status().ok()) return rows;
    for (int row = 0; row < found.rows(); ++row) {
        SessionRow s;
        s.id = found.number(row, 0);
        // A record whose lock is free: its session is gone.
        Result gone = connection->run("session_gone", std::string("SELECT pg_try_advisory_lock(") + SESSION_KEY + ")",
                                      {s.id});
        // Success means this connection now holds the lock, so it is given back below. The test
        // works because owners lock on other connections: PostgreSQL grants a lock again to the
        // connection that already holds it. A failed query leaves the session listed as alive.
        if (returned_true(gone)) {
            std::ignore =
                connection->run("session_remove", "DELETE FROM korvenda_sessions WHERE id = $1", {s.id}).status();
            std::ignore =
                connection->run("session_unlock", std::string("SELECT pg_advisory_unlock(") + SESSION_KEY + ")", {s.id})
                    .status();
            continue;
        }
        s.terminal = found.bytes(row, 1);
        s.machine = found.bytes(row, 2);
        s.program = found.bytes(row, 3);
        s.use = found.bytes(row, 4);
        s.waiting = found.bytes(row, 5) == "true";
        s.since = found.bytes(row, 6);
        s.pid = static_cast<long>(found.number(row, 7));
        rows.push_back(std::move(s));
    }
    return rows;
}

bool take_change_lock(const std::string& url) {
    std::string error;
    Connection* connection = installation_connection(url, error);
    if (!connection ||
        !connection->run("change_lock", lock_sql("pg_advisory_lock", InstallationLock::change), {}).status().ok())
        return false;
    connection->use();
    return true;
}

// Only the connection that took an advisory lock can free it, so pass the url given to
// take_change_lock, and only after that returned true, to pair let_go() with its use().
void let_go_of_change_lock(const std::string& url) {
    std::string error;
    if (Connection* connection = installation_connection(url, error)) {
        std::ignore =
            connection->run("change_unlock", lock_sql("pg_advisory_unlock", InstallationLock::change), {}).status();
        connection->let_go();
    }
}

}  // namespace krv::postgres
