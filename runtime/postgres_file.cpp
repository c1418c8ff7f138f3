// Indexed and relative files in a PostgreSQL database: one table per file, named as the file
// ("ARBILL.DAT"), in the schema the connection's search_path puts first, so that several
// installations can share one database, each in a schema of its own named in its URL.
//
// A file's table holds (key bytea, record bytea) or (number bigint, record bytea): bytea compares
// byte by byte, which is the suite's key order whatever the database's collation. Beside them:
//   korvenda_files  each file's organisation, record length and key, checked at every open
//   korvenda_marks  the files' marks (file, name, value), changed in the files' transactions
//
// Reads outside a held change run on their own (each its own snapshot), so a program that waits
// for a key holds nothing on the server; a scan reads ahead in batches, which every change of
// the file through this process and every wait for a key drop, so that it goes on from the
// record it last gave with what the file holds then. A held change is one transaction; a FileGroup's
// change is one transaction on the group's connection, through which its files then work.
// Output mode builds the new records in a work table (".NAME.new") inside one transaction that
// close() ends by putting it in the file's place: until then, and after any failure or crash,
// the file is as it was.
#include <map>
#include <optional>

#include "runtime/change_lock.h"
#include "runtime/postgres.h"
#include "runtime/record_engine.h"
#include "runtime/record_file_internal.h"

namespace krv::engine {

namespace {

namespace fs = std::filesystem;
using postgres::Connection;
using postgres::Param;
using postgres::Result;

constexpr std::size_t FIRST_BATCH = 16;
constexpr std::size_t LAST_BATCH = 1024;

const char* organisation_name(Organisation organisation) {
    return organisation == Organisation::indexed ? "indexed" : "relative";
}

// The suite's file names, and nothing that could end the quoted identifier or be too long for one.
bool fit_for_a_table(std::string_view name) {
    if (name.empty() || name.size() > 50) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

class PgGroup final : public Group {
public:
    explicit PgGroup(std::string url) : url_(std::move(url)) {}
    ~PgGroup() override {
        rollback();
        postgres::give_back(std::move(connection_));
    }

    Status connect(const std::vector<fs::path>& files) override {
        for (const fs::path& file : files)
            if (database_of(directory_of(file)) != url_) return status::io_error;  // files of another database
        std::string error;
        connection_ = postgres::borrow(url_, error);
        return connection_ ? status::ok : status::io_error;
    }

    Status begin() override { return connection_->execute("BEGIN").status(); }

    // A transaction that met a failure cannot be committed, only rolled back.
    bool in_transaction() override {
        return connection_ && connection_->transaction_state() == PQTRANS_INTRANS;
    }

    Status commit() override {
        if (!in_transaction()) {
            rollback();
            return status::io_error;
        }
        Status committed = connection_->execute("COMMIT").status();
        rollback();
        return committed;
    }

    void rollback() override {
        if (connection_ && connection_->in_transaction()) (void)connection_->execute("ROLLBACK").status();
    }

    Connection* connection() { return connection_.get(); }

private:
    std::string url_;
    std::unique_ptr<Connection> connection_;
};

class PgTable;

// Every open file of the process by database and table, so that a change through one of them
// drops what the others read ahead.
std::multimap<std::string, PgTable*>& open_tables() {
    static std::multimap<std::string, PgTable*> tables;
    return tables;
}

enum class Position { first, from, after, lost, ended };

class PgTable final : public Table {
public:
    PgTable(const Shape& shape, std::string url)
        : shape_(shape), url_(std::move(url)), name_(shape.path.filename().string()) {}

    ~PgTable() override {
        if (connection_) (void)close();
    }

    PgTable(const PgTable&) = delete;
    PgTable& operator=(const PgTable&) = delete;

    Status open(OpenMode mode) override {
        mode_ = mode;
        if (Status injected = injected_fault(fault::Operation::open); !injected.ok()) return injected;
        if (!fit_for_a_table(name_)) return status::io_error;
        std::string error;
        own_ = postgres::borrow(url_, error);
        if (!own_) return status::io_error;
        connection_ = own_.get();
        table_ = mode == OpenMode::output ? "." + name_ + ".new" : name_;
        Status opened = mode == OpenMode::output ? open_new() : open_existing();
        if (!opened.ok()) {
            if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK").status();
            release();
            return opened;
        }
        identity_ = url_ + "\n" + name_;
        open_tables().emplace(identity_, this);
        return status::ok;
    }

    Status close() override {
        if (Status injected = injected_fault(fault::Operation::close); !injected.ok()) {
            discard();
            return injected;
        }
        park_all();
        Status result = status::ok;
        if (mode_ == OpenMode::output) {
            result = broken_;
            if (result.ok()) result = put_in_place();
            if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK").status();
        } else if (held_ && !joined_) {
            result = end_held_change(true);
        }
        release();
        return result;
    }

    void discard() override {
        if (mode_ == OpenMode::output) {
            if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK").status();
        } else if (held_ && !joined_) {
            (void)end_held_change(false);
        }
        release();
    }

    Status read(const Key& key, std::string& record) override {
        if (!may_read()) return status::read_not_allowed;
        Result found = run("get", "SELECT record FROM " + table() + " WHERE " + column() + " = $1", {key_param(key)});
        if (!found.status().ok()) return found.status();
        if (found.rows() == 0) return status::not_found;
        Status copied = copy_record(found.bytes(0, 0), record);
        if (!copied.ok()) return copied;
        drop_batch();
        position_ = Position::after;
        position_key_ = key;
        return status::ok;
    }

    Status start(const Key& key, bool prefix) override {
        if (!may_read()) return status::read_not_allowed;
        drop_batch();
        position_ = Position::lost;
        Result found = run("first_from",
                           "SELECT " + column() + " FROM " + table() + " WHERE " + column() + " >= $1 ORDER BY " +
                               column() + " LIMIT 1",
                           {key_param(key)});
        if (!found.status().ok()) return found.status();
        if (found.rows() == 0) return status::not_found;
        if (prefix && !found.bytes(0, 0).starts_with(key.bytes)) return status::not_found;
        position_ = Position::from;
        position_key_ = key;
        return status::ok;
    }

    Status read_next(std::string& record, Key* key) override {
        if (!may_read()) return status::read_not_allowed;
        if (position_ == Position::lost || position_ == Position::ended) return status::read_past_end;
        if (next_ == batch_.size() && !read_ahead_ended_) {
            if (Status fetched = read_ahead(); !fetched.ok()) return fetched;
        }
        if (next_ == batch_.size()) {
            drop_batch();
            position_ = Position::ended;
            return status::end_of_file;
        }
        auto& [found_key, found_record] = batch_[next_++];
        position_key_ = found_key;
        position_ = Position::after;
        if (key) *key = found_key;
        return copy_record(found_record, record);
    }

    Status refuses(Access access) const override {
        switch (access) {
            case Access::read: return may_read() ? status::ok : status::read_not_allowed;
            case Access::write: return mode_ == OpenMode::input ? status::write_not_allowed : status::ok;
            case Access::change: return mode_ == OpenMode::io ? status::ok : status::rewrite_not_allowed;
        }
        return status::ok;
    }

    Status write(const Key& key, std::string_view record) override {
        if (Status injected = injected_change_fault(fault::Operation::write); !injected.ok()) return injected;
        return change("insert",
                      "INSERT INTO " + table() + "(" + column() + ", record) VALUES($1, $2) ON CONFLICT DO NOTHING",
                      {key_param(key), record}, status::duplicate);
    }

    Status rewrite(const Key& key, std::string_view record) override {
        if (Status injected = injected_change_fault(fault::Operation::rewrite); !injected.ok()) return injected;
        return change("update", "UPDATE " + table() + " SET record = $2 WHERE " + column() + " = $1",
                      {key_param(key), record}, status::not_found);
    }

    Status remove(const Key& key) override {
        if (Status injected = injected_change_fault(fault::Operation::remove); !injected.ok()) return injected;
        return change("delete", "DELETE FROM " + table() + " WHERE " + column() + " = $1", {key_param(key)},
                      status::not_found);
    }

    void hold_changes() override {
        if (held_ || !(mode_ == OpenMode::io || mode_ == OpenMode::extend)) return;
        park_all();
        change_lock_.emplace(directory_of(shape_.path));
        held_ = true;
        broken_ = connection_->execute("BEGIN").status();
    }

    // The server's own transaction is what a batch needs: no copy of the table.
    void hold_changes_alone(std::size_t) override {
        if (mode_ == OpenMode::io) hold_changes();
    }

    bool held_on_copy() const override { return false; }

    Status commit() override {
        if (joined_) return broken_;
        if (!held_) return status::ok;
        if (Status injected = injected_fault(fault::Operation::commit); !injected.ok()) {
            (void)end_held_change(false);
            return injected;
        }
        return end_held_change(true);
    }

    void rollback() override {
        if (held_ && !joined_) (void)end_held_change(false);
    }

    Status lost() const override { return status::ok; }

    Status join_group(Group& group, std::size_t) override {
        if (joined_) return status::already_open;
        if (Status refused = refuses(Access::change); !refused.ok()) return refused;
        auto* own_engine = dynamic_cast<PgGroup*>(&group);
        if (!own_engine) return status::io_error;
        if (held_) {
            if (Status committed = end_held_change(true); !committed.ok()) return committed;
        }
        park_all();
        connection_ = own_engine->connection();
        joined_ = true;
        held_ = true;
        broken_ = status::ok;
        return status::ok;
    }

    Status group_status() override {
        park_all();
        return broken_;
    }

    void leave_group() override {
        if (!joined_) return;
        drop_batch();
        connection_ = own_.get();
        joined_ = false;
        held_ = false;
        broken_ = status::ok;
    }

    Status set_mark(std::string_view name, std::string_view value) override {
        if (mode_ == OpenMode::input) return status::write_not_allowed;
        if (Status injected = injected_change_fault(fault::Operation::set_mark); !injected.ok()) return injected;
        if (!broken_.ok()) return broken_;
        park_all();
        std::optional<ChangeLock> on_its_own;
        if (changes_on_its_own()) on_its_own.emplace(directory_of(shape_.path));
        Result set = run("set_mark",
                         "INSERT INTO korvenda_marks(file, name, value) VALUES($1, $2, $3)"
                         " ON CONFLICT (file, name) DO UPDATE SET value = excluded.value",
                         {table_, name, value});
        return set.status().ok() ? status::ok : change_failed(set.status());
    }

    std::string mark(std::string_view name) override {
        if (!connection_) return {};
        Result found =
            run("get_mark", "SELECT value FROM korvenda_marks WHERE file = $1 AND name = $2", {table_, name});
        if (!found.status().ok() || found.rows() == 0) return {};
        return std::string(found.bytes(0, 0));
    }

    // Drops what a scan read ahead: the next read_next reads on from its record.
    void let_go() { drop_batch(); }

private:
    // Input opens and closes change nothing and are not counted.
    Status injected_fault(fault::Operation operation) const {
        if (mode_ == OpenMode::input) return status::ok;
        return file_support::fault_point(operation, shape_.path);
    }

    Status injected_change_fault(fault::Operation operation) {
        Status injected = file_support::fault_point(operation, shape_.path);
        if (!injected.ok() && mode_ == OpenMode::output && broken_.ok()) broken_ = injected;
        return injected;
    }

    bool numeric() const { return shape_.organisation == Organisation::relative; }
    bool may_read() const { return mode_ == OpenMode::input || mode_ == OpenMode::io; }
    std::string column() const { return numeric() ? "number" : "key"; }
    std::string table() const { return postgres::quoted(table_); }
    Param key_param(const Key& key) const { return numeric() ? Param(key.number) : Param(key.bytes); }

    // Statements are prepared once per connection, under a name of the table's own.
    Result run(const char* what, const std::string& sql, std::initializer_list<Param> params) {
        return connection_->run(table_ + "/" + what, sql, params);
    }

    Status open_existing() {
        Result layout = run("layout",
                            "SELECT organisation, record_length, key_position, key_length FROM korvenda_files"
                            " WHERE name = $1",
                            {name_});
        if (!layout.status().ok()) return layout.status();  // "35" when no file was ever made
        if (layout.rows() == 0) return status::missing_file;
        const bool same = layout.bytes(0, 0) == organisation_name(shape_.organisation) &&
                          layout.number(0, 1) == static_cast<std::int64_t>(shape_.record_length) &&
                          layout.number(0, 2) == static_cast<std::int64_t>(shape_.key_position) &&
                          layout.number(0, 3) == static_cast<std::int64_t>(shape_.key_length);
        return same ? status::ok : status::wrong_length;
    }

    Status open_new() {
        if (Status catalogue = make_catalogue(); !catalogue.ok()) return catalogue;
        const std::string work = table();
        const std::string make = "BEGIN;DROP TABLE IF EXISTS " + work + ";CREATE TABLE " + work + "(" +
                                 (numeric() ? "number bigint" : "key bytea") + " PRIMARY KEY, record bytea NOT NULL)";
        if (Status made = connection_->execute(make.c_str()).status(); !made.ok()) return made;
        return run("forget_marks", "DELETE FROM korvenda_marks WHERE file = $1", {table_}).status();
    }

    // The tables of every file's layout and marks, made on their own (committed at once, so that
    // no other file's output waits for this one's transaction). Two first outputs at once may
    // meet: the one that finds the table just made tries again.
    Status make_catalogue() {
        const char* make =
            "CREATE TABLE IF NOT EXISTS korvenda_files(name text PRIMARY KEY, organisation text NOT NULL,"
            " record_length bigint NOT NULL, key_position bigint NOT NULL, key_length bigint NOT NULL);"
            "CREATE TABLE IF NOT EXISTS korvenda_marks(file text NOT NULL, name text NOT NULL,"
            " value bytea NOT NULL, PRIMARY KEY(file, name))";
        Status made = connection_->execute(make).status();
        return made.ok() ? made : connection_->execute(make).status();
    }

    // The work table takes the file's place with its marks and layout, in the transaction that
    // made it, under the change lock.
    Status put_in_place() {
        ChangeLock change(directory_of(shape_.path));
        const std::string file = postgres::quoted(name_), work = table();
        const std::string swap = "DROP TABLE IF EXISTS " + file + ";ALTER TABLE " + work + " RENAME TO " + file +
                                 ";ALTER INDEX " + postgres::quoted(table_ + "_pkey") + " RENAME TO " +
                                 postgres::quoted(name_ + "_pkey");
        Status s = run("drop_marks", "DELETE FROM korvenda_marks WHERE file = $1", {name_}).status();
        if (s.ok())
            s = run("move_marks", "UPDATE korvenda_marks SET file = $1 WHERE file = $2", {name_, table_}).status();
        if (s.ok()) s = connection_->execute(swap.c_str()).status();
        if (s.ok())
            s = run("set_layout",
                    "INSERT INTO korvenda_files VALUES($1, $2, $3, $4, $5) ON CONFLICT (name) DO UPDATE SET"
                    " organisation = excluded.organisation, record_length = excluded.record_length,"
                    " key_position = excluded.key_position, key_length = excluded.key_length",
                    {name_, std::string_view(organisation_name(shape_.organisation)),
                     static_cast<std::int64_t>(shape_.record_length), static_cast<std::int64_t>(shape_.key_position),
                     static_cast<std::int64_t>(shape_.key_length)})
                    .status();
        if (s.ok()) s = end_transaction();
        return s;
    }

    // COMMIT of a transaction that met a failure rolls it back: that is no success.
    Status end_transaction() {
        if (connection_->transaction_state() != PQTRANS_INTRANS) return status::io_error;
        return connection_->execute("COMMIT").status();
    }

    Status read_ahead() {
        const std::string columns = "SELECT " + column() + ", record FROM " + table();
        const std::string order = " ORDER BY " + column() + " LIMIT ";
        const std::int64_t limit = static_cast<std::int64_t>(batch_size_);
        std::optional<Result> found;
        switch (position_) {
            case Position::first: found.emplace(run("scan_first", columns + order + "$1", {limit})); break;
            case Position::from:
                found.emplace(run("scan_from", columns + " WHERE " + column() + " >= $1" + order + "$2",
                                  {key_param(position_key_), limit}));
                break;
            default:
                found.emplace(run("scan_after", columns + " WHERE " + column() + " > $1" + order + "$2",
                                  {key_param(position_key_), limit}));
                break;
        }
        if (!found->status().ok()) return found->status();
        batch_.clear();
        next_ = 0;
        for (int row = 0; row < found->rows(); ++row) {
            Key key;
            if (numeric())
                key.number = found->number(row, 0);
            else
                key.bytes = found->bytes(row, 0);
            batch_.emplace_back(std::move(key), std::string(found->bytes(row, 1)));
        }
        read_ahead_ended_ = batch_.size() < batch_size_;
        batch_size_ = std::min(batch_size_ * 2, LAST_BATCH);
        return status::ok;
    }

    void drop_batch() {
        batch_.clear();
        next_ = 0;
        read_ahead_ended_ = false;
        batch_size_ = FIRST_BATCH;
    }

    // Before a change: every open table of this file in the process drops what it read ahead.
    void park_all() {
        drop_batch();
        auto [begin, end] = open_tables().equal_range(identity_);
        for (auto it = begin; it != end; ++it) it->second->drop_batch();
    }

    Status copy_record(std::string_view found, std::string& record) const {
        if (found.size() != shape_.record_length) return status::damaged;
        record.assign(found);
        return status::ok;
    }

    Status change(const char* what, const std::string& sql, std::initializer_list<Param> params, Status absent) {
        if (!broken_.ok()) return broken_;
        park_all();
        std::optional<ChangeLock> on_its_own;
        if (changes_on_its_own()) on_its_own.emplace(directory_of(shape_.path));
        Result changed = run(what, sql, params);
        if (!changed.status().ok()) return change_failed(changed.status());
        return changed.affected() > 0 ? status::ok : absent;
    }

    // A failure inside a transaction costs the whole of it: every later change fails too until
    // commit or rollback, so that no part of the batch is committed alone.
    Status change_failed(Status failed) {
        if (held_ || mode_ == OpenMode::output) broken_ = failed;
        return failed;
    }

    Status end_held_change(bool keep) {
        park_all();
        held_ = false;
        Status result = broken_;
        broken_ = status::ok;
        if (connection_->in_transaction()) {
            if (keep && result.ok()) result = end_transaction();
            if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK").status();
        } else if (keep && result.ok()) {
            result = status::io_error;  // the connection was lost, and the change with it
        }
        change_lock_.reset();
        return result;
    }

    bool changes_on_its_own() const { return !held_ && !joined_ && mode_ != OpenMode::output; }

    void release() {
        if (joined_) connection_ = own_.get();
        joined_ = false;
        held_ = false;
        change_lock_.reset();
        postgres::give_back(std::move(own_));
        connection_ = nullptr;
        if (!identity_.empty()) {
            auto [begin, end] = open_tables().equal_range(identity_);
            for (auto it = begin; it != end; ++it)
                if (it->second == this) {
                    open_tables().erase(it);
                    break;
                }
            identity_.clear();
        }
    }

    Shape shape_;
    std::string url_;
    std::string name_;   // the file's name, and its table's
    std::string table_;  // the table worked on: the file's, or in output mode the work table
    std::string identity_;
    OpenMode mode_ = OpenMode::input;
    std::unique_ptr<Connection> own_;
    Connection* connection_ = nullptr;  // own_, or while joined the group's
    bool joined_ = false;
    bool held_ = false;
    std::optional<ChangeLock> change_lock_;
    Status broken_ = status::ok;

    Position position_ = Position::first;
    Key position_key_;
    std::vector<std::pair<Key, std::string>> batch_;  // read ahead by a scan
    std::size_t next_ = 0;
    std::size_t batch_size_ = FIRST_BATCH;
    bool read_ahead_ended_ = false;
};

}  // namespace

std::unique_ptr<Table> make_postgres_table(const Shape& shape, const std::string& url) {
    return std::make_unique<PgTable>(shape, url);
}

std::unique_ptr<Group> make_postgres_group(const std::string& url) { return std::make_unique<PgGroup>(url); }

void let_go_of_postgres_reads() {
    for (auto& [identity, table] : open_tables()) table->let_go();
}

}  // namespace krv::engine
