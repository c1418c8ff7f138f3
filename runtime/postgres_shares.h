#pragma once
// The shares of an installation on a database (runtime/installation.h) and its change lock
// (runtime/change_lock.h), as PostgreSQL advisory locks, and its session records as rows of the
// table korvenda_sessions. An advisory lock is held by its connection, so the server frees it
// when the connection goes however the process or its machine ends (kill -9, a power cut, a line
// cut: then when the server's keepalives find the connection dead). Each lock's key is the
// installation's schema (hashed) and the lock's number, so that installations in several schemas
// of one database never share a lock.
//
// Each session holds its shares on a connection of its own, so that two sessions of one process
// (as the tests run them) exclude each other as two processes do. A session record is locked by
// its owner's connection for as long as it lives: a record whose lock is free belongs to a session
// that is gone, and is removed by whoever finds it so.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/postgres.h"

namespace krv::postgres {

enum class InstallationLock { files = 1, gate = 2, change = 3 };

// One session's locks and record.
class SessionLocks {
public:
    explicit SessionLocks(std::string url) : url_(std::move(url)) {}
    ~SessionLocks();
    SessionLocks(const SessionLocks&) = delete;
    SessionLocks& operator=(const SessionLocks&) = delete;

    // Reaches the database; false with error set when it cannot.
    bool connect(std::string& error);
    bool try_lock(InstallationLock lock, bool shared);
    void wait_for(InstallationLock lock, bool shared);
    void unlock(InstallationLock lock, bool shared);

    // The session's record: made at the first call, then rewritten.
    void announce(std::string_view terminal, std::string_view machine, std::string_view program, std::string_view use,
                  bool waiting);
    void remove_record();
    std::int64_t record_id() const { return record_id_; }

private:
    Result run_lock(const char* function, InstallationLock lock);
    std::string url_;
    std::unique_ptr<Connection> connection_;
    std::int64_t record_id_ = 0;
};

struct SessionRow {
    std::int64_t id = 0;
    std::string terminal, machine, program, use;
    bool waiting = false;
    std::string since;
    long pid = 0;
};

// The sessions alive on the installation, oldest first; rows of sessions that are gone are
// removed on the way. Empty when the database cannot be reached.
std::vector<SessionRow> live_sessions(const std::string& url);

// The change lock on the process's installation connection: waits for it; false when the
// database cannot be reached (the change then meets the server's own refusal).
bool take_change_lock(const std::string& url);
void let_go_of_change_lock(const std::string& url);

}  // namespace krv::postgres
