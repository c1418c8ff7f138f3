#include "runtime/postgres.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <tuple>

#include <map>
#include <mutex>
#include <vector>

#include "runtime/shared_library.h"

namespace krv::postgres {

namespace {

// libpq, loaded by the first connection or URL check (runtime/shared_library.h): an embedded
// installation never loads it, nor the two dozen libraries it brings (Kerberos, LDAP, TLS).
struct Libpq {
    decltype(&::PQclear) PQclear;
    decltype(&::PQcmdTuples) PQcmdTuples;
    decltype(&::PQconnectdbParams) PQconnectdbParams;
    decltype(&::PQconninfoFree) PQconninfoFree;
    decltype(&::PQconninfoParse) PQconninfoParse;
    decltype(&::PQconsumeInput) PQconsumeInput;
    decltype(&::PQenterPipelineMode) PQenterPipelineMode;
    decltype(&::PQerrorMessage) PQerrorMessage;
    decltype(&::PQexec) PQexec;
    decltype(&::PQexecPrepared) PQexecPrepared;
    decltype(&::PQexitPipelineMode) PQexitPipelineMode;
    decltype(&::PQfinish) PQfinish;
    decltype(&::PQflush) PQflush;
    decltype(&::PQfreemem) PQfreemem;
    decltype(&::PQgetResult) PQgetResult;
    decltype(&::PQgetlength) PQgetlength;
    decltype(&::PQgetvalue) PQgetvalue;
    decltype(&::PQntuples) PQntuples;
    decltype(&::PQpipelineSync) PQpipelineSync;
    decltype(&::PQprepare) PQprepare;
    decltype(&::PQreset) PQreset;
    decltype(&::PQresultErrorField) PQresultErrorField;
    decltype(&::PQresultStatus) PQresultStatus;
    decltype(&::PQsendPrepare) PQsendPrepare;
    decltype(&::PQsendQueryPrepared) PQsendQueryPrepared;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
    decltype(&::PQsetnonblocking) PQsetnonblocking;
    decltype(&::PQsocket) PQsocket;
    decltype(&::PQstatus) PQstatus;
    decltype(&::PQtransactionStatus) PQtransactionStatus;
};

struct LoadedLibpq {
    Libpq api{};
    bool found = false;
    std::string why;  // when it could not be loaded
};

const LoadedLibpq& loaded_libpq() {
    static const LoadedLibpq loaded = [] {
        static SharedLibrary library(KORVENDA_PQ_LIBRARY);
        LoadedLibpq l;
        auto& api = l.api;
        auto& why = l.why;
#define KRV_FIND(name) library.find(#name, api.name, why)
        l.found = KRV_FIND(PQclear) && KRV_FIND(PQcmdTuples) && KRV_FIND(PQconnectdbParams) &&
                  KRV_FIND(PQconninfoFree) && KRV_FIND(PQconninfoParse) && KRV_FIND(PQconsumeInput) &&
                  KRV_FIND(PQenterPipelineMode) && KRV_FIND(PQerrorMessage) && KRV_FIND(PQexec) &&
                  KRV_FIND(PQexecPrepared) && KRV_FIND(PQexitPipelineMode) && KRV_FIND(PQfinish) && KRV_FIND(PQflush) &&
                  KRV_FIND(PQfreemem) && KRV_FIND(PQgetResult) && KRV_FIND(PQgetlength) && KRV_FIND(PQgetvalue) &&
                  KRV_FIND(PQntuples) && KRV_FIND(PQpipelineSync) && KRV_FIND(PQprepare) && KRV_FIND(PQreset) &&
                  KRV_FIND(PQresultErrorField) && KRV_FIND(PQresultStatus) && KRV_FIND(PQsendPrepare) &&
                  KRV_FIND(PQsendQueryPrepared) && KRV_FIND(PQsetNoticeProcessor) && KRV_FIND(PQsetnonblocking) &&
                  KRV_FIND(PQsocket) && KRV_FIND(PQstatus) && KRV_FIND(PQtransactionStatus);
#undef KRV_FIND
        return l;
    }();
    return loaded;
}

// The library's functions, for code that runs only once a connection was made or a URL was
// checked (which load it).
const Libpq& pq() { return loaded_libpq().api; }

// Whether libpq could be loaded; else why not.
bool libpq_loaded(std::string& why) {
    if (loaded_libpq().found) return true;
    why = loaded_libpq().why;
    return false;
}

// Idle connections kept for reuse, by URL: a program opens and closes its files many times.
// At most this many in all, the oldest closed first.
constexpr std::size_t IDLE_LIMIT = 8;
// Kept connections (a thread's, the process's) for at most this many databases: one that nobody
// uses is closed to make room (a process rarely works on more than one; a test works on many).
constexpr std::size_t KEPT_LIMIT = 4;

std::mutex& pool_guard() {
    static std::mutex guard;
    return guard;
}

// Connections by URL, kept only by the process that made them: a child made by fork() must
// neither use nor close its parent's (the socket is the parent's session), so it leaves them be.
template <class Map>
Map& own_connections(Map& connections, pid_t& maker) {
    if (maker != ::getpid()) {
        static auto* abandoned = new std::vector<Connection*>;  // never closed, never freed
        for (auto& [url, connection] : connections) abandoned->push_back(connection.release());
        connections.clear();
        maker = ::getpid();
    }
    return connections;
}

std::multimap<std::string, std::unique_ptr<Connection>>& idle_connections() {
    static std::multimap<std::string, std::unique_ptr<Connection>> idle;
    static pid_t maker = ::getpid();
    return own_connections(idle, maker);
}

// Parameters as libpq takes them, every one in binary.
struct Bound {
    explicit Bound(std::span<const Param> params) {
        for (const Param& p : params) {
            values.push_back(p.data());
            lengths.push_back(p.size());
            formats.push_back(1);
        }
    }
    int count() const { return static_cast<int>(values.size()); }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
};

}  // namespace

Param::Param(std::int64_t number) : is_number_(true) {
    for (int i = 7; i >= 0; --i) {
        big_endian_[i] = static_cast<char>(number & 0xff);
        number >>= 8;
    }
}

Result::~Result() {
    if (result_) pq().PQclear(result_);
}

int Result::rows() const { return result_ ? pq().PQntuples(result_) : 0; }

Status Result::status() const {
    if (!result_) return status::io_error;
    const ExecStatusType state = pq().PQresultStatus(result_);
    if (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK || state == PGRES_COPY_IN) return status::ok;
    const std::string code = sqlstate();
    if (code == "42P01") return status::missing_file;  // no such table
    if (code.starts_with("53")) return status::disk_full;
    if (code == "42501") return status::permission;
    if (code == "23505") return status::duplicate;
    if (code == "XX001" || code == "XX002") return status::damaged;
    return status::io_error;
}

std::int64_t Result::affected() const {
    const char* count = result_ ? pq().PQcmdTuples(result_) : nullptr;
    return count && *count ? std::stoll(count) : 0;
}

std::string_view Result::bytes(int row, int column) const {
    return std::string_view(pq().PQgetvalue(result_, row, column),
                            static_cast<std::size_t>(pq().PQgetlength(result_, row, column)));
}

std::int64_t Result::number(int row, int column) const {
    std::string_view raw = bytes(row, column);
    if (raw.size() != 8) return 0;
    std::uint64_t value = 0;
    for (char c : raw) value = value << 8 | static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(value);
}

std::string Result::sqlstate() const {
    const char* code = result_ ? pq().PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
    return code ? code : "";
}

std::unique_ptr<Connection> Connection::open(const std::string& url, std::string& error) {
    if (!libpq_loaded(error)) return nullptr;
    if (names_a_password(url)) {
        error = PASSWORD_REFUSED;
        return nullptr;
    }
    const std::string timeout = std::to_string(CONNECT_TIMEOUT_S);
    // Settings before "dbname" give way to the URL's own.
    const char* keywords[] = {"connect_timeout",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "application_name",
                              "dbname",
                              nullptr};
    const char* values[] = {timeout.c_str(), "5", "2", "3", "korvenda", url.c_str(), nullptr};
    PGconn* connection = pq().PQconnectdbParams(keywords, values, 1);
    if (!connection || pq().PQstatus(connection) != CONNECTION_OK) {
        error = connection ? pq().PQerrorMessage(connection) : "out of memory";
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        pq().PQfinish(connection);
        return nullptr;
    }
    pq().PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<Connection>(new Connection(connection, url));
}

Connection::~Connection() { pq().PQfinish(connection_); }

Result Connection::run(const std::string& name, const std::string& sql, std::span<const Param> params) {
    receive_all();
    if (!prepared_.contains(name)) {
        Result prepared(pq().PQprepare(connection_, name.c_str(), sql.c_str(), 0, nullptr));
        if (!prepared.status().ok()) return prepared;
        prepared_.insert(name);
    }
    const Bound bound(params);
    return Result(pq().PQexecPrepared(connection_, name.c_str(), bound.count(), bound.values.data(),
                                      bound.lengths.data(), bound.formats.data(), 1));
}

Result Connection::execute(const char* sql) {
    receive_all();
    return Result(pq().PQexec(connection_, sql));
}

// Each statement is sent as its own pipeline (its prepare, when it needs one, its execution and a
// sync), in non-blocking mode, so that a large block never waits for a server that waits for
// the caller to read what it sent back.
bool Connection::send(const std::string& name, const std::string& sql, std::span<const Param> params) {
    if (!send_one(name, sql, params)) {
        in_flight_.clear();  // what was sent before is lost with it: each receive() gives a failure
        return false;
    }
    return push();
}

bool Connection::send_one(const std::string& name, const std::string& sql, std::span<const Param> params) {
    if (in_flight_.empty() &&
        (pq().PQsetnonblocking(connection_, 1) != 0 || pq().PQenterPipelineMode(connection_) != 1))
        return false;
    const bool prepare = !prepared_.contains(name);
    if (prepare && pq().PQsendPrepare(connection_, name.c_str(), sql.c_str(), 0, nullptr) != 1) return false;
    const Bound bound(params);
    if (pq().PQsendQueryPrepared(connection_, name.c_str(), bound.count(), bound.values.data(), bound.lengths.data(),
                                 bound.formats.data(), 1) != 1 ||
        pq().PQpipelineSync(connection_) != 1)
        return false;
    if (prepare) prepared_.insert(name);
    in_flight_.push_back(prepare ? name : "");
    return true;
}

Result Connection::receive() {
    if (in_flight_.empty()) return Result(nullptr);
    const std::string prepared = in_flight_.front();
    in_flight_.pop_front();
    if (!push()) {
        end_pipeline();
        return Result(nullptr);
    }
    if (!prepared.empty()) {
        Result made(pq().PQgetResult(connection_));
        if (!made.status().ok()) prepared_.erase(prepared);
        pq().PQclear(pq().PQgetResult(connection_));  // the end of the prepare's results
    }
    PGresult* result = pq().PQgetResult(connection_);
    if (result) pq().PQclear(pq().PQgetResult(connection_));  // the end of the statement's results
    pq().PQclear(pq().PQgetResult(connection_));              // the sync
    if (in_flight_.empty()) end_pipeline();
    return Result(result);
}

// Sends all that libpq holds for the server, reading what the server sends meanwhile.
bool Connection::push() {
    for (;;) {
        const int left = pq().PQflush(connection_);
        if (left <= 0) return left == 0;
        pollfd socket{pq().PQsocket(connection_), POLLIN | POLLOUT, 0};
        if (::poll(&socket, 1, -1) < 0 && errno != EINTR) return false;
        if ((socket.revents & (POLLIN | POLLHUP | POLLERR)) && pq().PQconsumeInput(connection_) != 1) return false;
    }
}

void Connection::receive_all() {
    while (!in_flight_.empty()) std::ignore = receive();
}

void Connection::end_pipeline() {
    in_flight_.clear();
    pq().PQexitPipelineMode(connection_);
    pq().PQsetnonblocking(connection_, 0);
}

bool Connection::connected() const { return pq().PQstatus(connection_) == CONNECTION_OK; }

bool Connection::reconnect() {
    prepared_.clear();
    pq().PQreset(connection_);
    return connected();
}

bool Connection::idle() const {
    return pq().PQstatus(connection_) == CONNECTION_OK && pq().PQtransactionStatus(connection_) == PQTRANS_IDLE;
}

PGTransactionStatusType Connection::transaction_state() const { return pq().PQtransactionStatus(connection_); }

bool Connection::in_transaction() const {
    const PGTransactionStatusType state = pq().PQtransactionStatus(connection_);
    return state == PQTRANS_INTRANS || state == PQTRANS_INERROR;
}

std::unique_ptr<Connection> borrow(const std::string& url, std::string& error) {
    {
        std::lock_guard guard(pool_guard());
        auto& idle = idle_connections();
        if (auto it = idle.find(url); it != idle.end()) {
            std::unique_ptr<Connection> connection = std::move(it->second);
            idle.erase(it);
            return connection;
        }
    }
    return Connection::open(url, error);
}

void give_back(std::unique_ptr<Connection> connection) {
    if (!connection || !connection->idle()) return;
    std::lock_guard guard(pool_guard());
    auto& idle = idle_connections();
    if (idle.size() >= IDLE_LIMIT) idle.erase(idle.begin());
    const std::string url = connection->url();
    idle.emplace(url, std::move(connection));
}

// A kept connection to url in `connections`: made at the first call, connected again when lost.
Connection* kept_connection(std::map<std::string, std::unique_ptr<Connection>>& connections, const std::string& url,
                            std::string& error) {
    if (!connections.contains(url) && connections.size() >= KEPT_LIMIT)
        std::erase_if(connections, [](const auto& kept) { return !kept.second || kept.second->users() == 0; });
    std::unique_ptr<Connection>& connection = connections[url];
    if (connection && (connection->connected() || connection->reconnect())) return connection.get();
    if (connection) {
        error = "the connection was lost and could not be made again";
        return nullptr;
    }
    connection = Connection::open(url, error);
    return connection.get();
}

Connection* reading_connection(const std::string& url, std::string& error) {
    thread_local std::map<std::string, std::unique_ptr<Connection>> connections;
    thread_local pid_t maker = ::getpid();
    return kept_connection(own_connections(connections, maker), url, error);
}

Connection* installation_connection(const std::string& url, std::string& error) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<Connection>> connections;
    static pid_t maker = ::getpid();
    std::lock_guard lock(guard);
    return kept_connection(own_connections(connections, maker), url, error);
}

std::string quoted(std::string_view name) {
    std::string text = "\"";
    for (char c : name) {
        if (c == '"') text += '"';
        text += c;
    }
    return text + "\"";
}

bool names_a_password(const std::string& url) {
    std::string why;
    if (!libpq_loaded(why)) return false;  // nothing connects then: every connection says why
    char* error = nullptr;
    PQconninfoOption* options = pq().PQconninfoParse(url.c_str(), &error);
    pq().PQfreemem(error);
    if (!options) return false;
    bool password = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val && *o->val) password = true;
    pq().PQconninfoFree(options);
    return password;
}

}  // namespace krv::postgres
