#pragma once
// Connections to the PostgreSQL database of an installation (libpq), for the record files
// (runtime/postgres_file.cpp), the change lock and the shares. Not for programs.
//
// Every statement runs with bound parameters, sent and read in binary; the only names put into
// SQL text are the suite's own file names, quoted as identifiers. A connection is made with a
// connect timeout (CONNECT_TIMEOUT_S for each address of the server, unless the URL sets one) and with the server's keepalives,
// so that a server that is gone is found out within seconds, not minutes.
#include <libpq-fe.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace krv::postgres {

inline constexpr int CONNECT_TIMEOUT_S = 5;

// Why a URL that names a password is not used.
inline constexpr const char* PASSWORD_REFUSED =
    "the database URL names a password; passwords stay out of KORVENDA.CFG: put it in libpq's password "
    "file (~/.pgpass, or the file PGPASSFILE names) or in PGPASSWORD";

// A parameter: bytes (bytea, text) or a number (bigint).
class Param {
public:
    Param(std::string_view bytes) : text_(bytes) {}
    Param(const std::string& bytes) : text_(bytes) {}
    Param(std::int64_t number);
    const char* data() const { return is_number_ ? big_endian_ : text_.data() ? text_.data() : ""; }
    int size() const { return is_number_ ? 8 : static_cast<int>(text_.size()); }

private:
    std::string_view text_;
    bool is_number_ = false;
    char big_endian_[8] = {};
};

class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    Result& operator=(Result&&) = delete;
    ~Result();

    // "00" for a statement that ran, else the status its failure gives (see status_of_failure).
    Status status() const;
    int rows() const;
    std::int64_t affected() const;
    std::string_view bytes(int row, int column) const;
    std::int64_t number(int row, int column) const;  // a bigint column
    std::string sqlstate() const;

private:
    PGresult* result_;
};

class Connection {
public:
    // A new connection; nullptr with `error` set to libpq's message when it cannot be made.
    static std::unique_ptr<Connection> open(const std::string& url, std::string& error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The statement `sql` under `name`, prepared on this connection at its first use.
    Result run(const std::string& name, const std::string& sql, std::initializer_list<Param> params) {
        return run(name, sql, std::span<const Param>(params.begin(), params.size()));
    }
    Result run(const std::string& name, const std::string& sql, std::span<const Param> params);
    // SQL without parameters (several statements allowed).
    Result execute(const char* sql);
    // The statement `name` sent without waiting for its result (libpq's pipeline mode), so that
    // the server works while the caller goes on; false when it could not be sent. receive()
    // gives the results in the order the statements were sent. run() and execute() wait for
    // every result not received first, and throw them away: who sends a statement receives it.
    bool send(const std::string& name, const std::string& sql, std::span<const Param> params);
    Result receive();
    bool sent_any() const { return !in_flight_.empty(); }
    bool connected() const;
    // Connects again after the connection was lost; false when that fails too.
    bool reconnect();
    bool idle() const;  // connected, and outside any transaction
    PGTransactionStatusType transaction_state() const;
    bool in_transaction() const;
    const std::string& url() const { return url_; }
    // Who works through a kept connection (runtime/postgres.h's kept ones are closed to make
    // room only when nobody does): open files, a change lock held.
    void use() { ++users_; }
    void let_go() { --users_; }
    int users() const { return users_; }

private:
    Connection(PGconn* connection, std::string url) : connection_(connection), url_(std::move(url)) {}
    bool send_one(const std::string& name, const std::string& sql, std::span<const Param> params);
    bool push();
    void receive_all();
    void end_pipeline();
    PGconn* connection_;
    std::string url_;
    std::set<std::string> prepared_;
    std::deque<std::string> in_flight_;  // for each statement sent: the name prepared with it, or ""
    int users_ = 0;
};

// A connection from the process's idle ones for url, or a new one; nullptr (error set) when the
// database cannot be reached.
std::unique_ptr<Connection> borrow(const std::string& url, std::string& error);
// Back among the idle ones when it is idle and sound; else closed.
void give_back(std::unique_ptr<Connection> connection);

// This thread's connection to url for the statements that run on their own, outside any
// transaction (the reads and single changes of every open file of the thread), so that a
// terminal needs a connection of its own only for a change it holds. Made at the first call and
// kept while the thread lives; one found broken is connected again (the pointer stays the same).
// nullptr (error set) when it cannot be made.
Connection* reading_connection(const std::string& url, std::string& error);

// The process's own connection to url for the change lock, the shares and the session records:
// made at the first call and kept while the process lives, so that the server frees what it
// holds when the process ends however it ends. nullptr (error set) when it cannot be made; a
// connection found broken is made anew at the next call.
Connection* installation_connection(const std::string& url, std::string& error);

// The identifier quoted for SQL ("ARBILL.DAT" becomes "\"ARBILL.DAT\"").
std::string quoted(std::string_view name);

// Whether `url` names a password (which belongs in libpq's password file or PGPASSWORD, never
// in KORVENDA.CFG); false for a URL libpq cannot read.
bool names_a_password(const std::string& url);

}  // namespace krv::postgres
