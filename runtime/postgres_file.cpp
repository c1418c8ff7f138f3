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
#include <tuple>

#include "runtime/change_lock.h"
#include "runtime/postgres.h"
#include "runtime/postgres_batch.h"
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

// What korvenda_files says of a file.
struct Layout {
    std::string_view name;
    std::string_view organisation;
    std::size_t record_length, key_position, key_length;
};

// "00" when the file exists with this layout, "35" when it was never made or its table is gone,
// "39" when it was made for another layout.
Status check_layout(Connection& connection, const Layout& layout) {
    Result found = connection.run("layout",
                                  "SELECT organisation, record_length, key_position, key_length,"
                                  " (to_regclass($2::text) IS NOT NULL)::int::bigint FROM korvenda_files"
                                  " WHERE name = $1",
                                  {layout.name, postgres::quoted(layout.name)});
    if (!found.status().ok()) return found.status();  // "35" when no file was ever made here
    if (found.rows() == 0 || found.number(0, 4) == 0) return status::missing_file;
    const bool same = found.bytes(0, 0) == layout.organisation &&
                      found.number(0, 1) == static_cast<std::int64_t>(layout.record_length) &&
                      found.number(0, 2) == static_cast<std::int64_t>(layout.key_position) &&
                      found.number(0, 3) == static_cast<std::int64_t>(layout.key_length);
    return same ? status::ok : status::wrong_length;
}

// The tables of every file's layout and marks, made on their own (committed at once, so that
// no other file's output waits for this one's transaction). Two first outputs at once may
// meet: the one that finds the table just made tries again.
Status make_catalogue(Connection& connection) {
    const char* make = "CREATE TABLE IF NOT EXISTS korvenda_files(name text PRIMARY KEY, organisation text NOT NULL,"
                       " record_length bigint NOT NULL, key_position bigint NOT NULL, key_length bigint NOT NULL);"
                       "CREATE TABLE IF NOT EXISTS korvenda_marks(file text NOT NULL, name text NOT NULL,"
                       " value bytea NOT NULL, PRIMARY KEY(file, name))";
    Status made = connection.execute(make).status();
    return made.ok() ? made : connection.execute(make).status();
}

// Opens the transaction of an output: the work table made anew, with `key` its first column.
Status begin_work_table(Connection& connection, const std::string& work, const std::string& key) {
    if (Status catalogue = make_catalogue(connection); !catalogue.ok()) return catalogue;
    const std::string table = postgres::quoted(work);
    const std::string make = "BEGIN;DROP TABLE IF EXISTS " + table + ";CREATE TABLE " + table + "(" + key +
                             ", record bytea NOT NULL)";
    if (Status made = connection.execute(make.c_str()).status(); !made.ok()) return made;
    return connection.run("forget_marks", "DELETE FROM korvenda_marks WHERE file = $1", {work}).status();
}

// COMMIT of a transaction that met a failure rolls it back: that is no success.
Status commit(Connection& connection) {
    if (connection.transaction_state() != PQTRANS_INTRANS) return status::io_error;
    return connection.execute("COMMIT").status();
}

// The work table takes the file's place with its marks and layout, in the transaction that made
// it, under the change lock of the installation in dir; the transaction ends.
Status put_work_table_in_place(Connection& connection, const fs::path& dir, const std::string& work,
                               const Layout& layout) {
    ChangeLock change(dir);
    const std::string name(layout.name);
    const std::string swap = "DROP TABLE IF EXISTS " + postgres::quoted(name) + ";ALTER TABLE " +
                             postgres::quoted(work) + " RENAME TO " + postgres::quoted(name) + ";ALTER INDEX " +
                             postgres::quoted(work + "_pkey") + " RENAME TO " + postgres::quoted(name + "_pkey");
    Status s = connection.run("drop_marks", "DELETE FROM korvenda_marks WHERE file = $1", {name}).status();
    if (s.ok())
        s = connection.run("move_marks", "UPDATE korvenda_marks SET file = $1 WHERE file = $2", {name, work}).status();
    if (s.ok()) s = connection.execute(swap.c_str()).status();
    if (s.ok())
        s = connection
                .run("set_layout",
                     "INSERT INTO korvenda_files VALUES($1, $2, $3, $4, $5) ON CONFLICT (name) DO UPDATE SET"
                     " organisation = excluded.organisation, record_length = excluded.record_length,"
                     " key_position = excluded.key_position, key_length = excluded.key_length",
                     {layout.name, layout.organisation, static_cast<std::int64_t>(layout.record_length),
                      static_cast<std::int64_t>(layout.key_position), static_cast<std::int64_t>(layout.key_length)})
                .status();
    if (s.ok()) s = commit(connection);
    if (connection.in_transaction()) std::ignore = connection.execute("ROLLBACK").status();
    return s;
}

// The rows of a block of records back to back ($1), each $2 bytes, $3 of them, numbered on with i.
constexpr const char* ROWS_OF_A_BLOCK = " + i, substring($1::bytea FROM (i * $2::bigint + 1)::int FOR $2::int) FROM "
                                        "generate_series(0, $3::bigint - 1) AS i";

// Records back to back appended to a sequential file's table in one statement, numbered on
// from its last record.
Status append_rows(Connection& connection, const std::string& table, std::size_t length, std::string_view records) {
    const std::string quoted = postgres::quoted(table);
    return connection
        .run(table + "/append",
             "INSERT INTO " + quoted + "(seq, record) SELECT (SELECT coalesce(max(seq), 0) + 1 FROM " + quoted + ")" +
                 ROWS_OF_A_BLOCK,
             {records, static_cast<std::int64_t>(length), static_cast<std::int64_t>(records.size() / length)})
        .status();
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
    bool in_transaction() override { return connection_ && connection_->transaction_state() == PQTRANS_INTRANS; }

    Status commit() override {
        if (!in_transaction()) {
            rollback();
            return status::io_error;
        }
        Status committed = engine::commit(*connection_);
        rollback();
        return committed;
    }

    void rollback() override {
        if (connection_ && connection_->in_transaction()) std::ignore = connection_->execute("ROLLBACK").status();
    }

    Connection* connection() { return connection_.get(); }

private:
    std::string url_;
    std::unique_ptr<Connection> connection_;
};

// Runs `body` in one transaction on a connection to url, under the change lock of dir; false
// when any of it failed (then nothing of it is kept).
template <class Body>
bool in_one_transaction(const std::string& url, const fs::path& dir, Body body) {
    ChangeLock change(dir);
    std::string error;
    std::unique_ptr<Connection> connection = postgres::borrow(url, error);
    if (!connection) return false;
    Status s = connection->execute("BEGIN").status();
    if (s.ok()) s = body(*connection);
    if (s.ok()) s = commit(*connection);
    if (connection->in_transaction()) std::ignore = connection->execute("ROLLBACK").status();
    postgres::give_back(std::move(connection));
    return s.ok();
}

// Drops a file's table, layout and marks inside a transaction.
Status drop_file(Connection& connection, const std::string& name) {
    Status s = connection.execute(("DROP TABLE IF EXISTS " + postgres::quoted(name)).c_str()).status();
    if (s.ok()) s = connection.run("drop_marks", "DELETE FROM korvenda_marks WHERE file = $1", {name}).status();
    if (s.ok()) s = connection.run("drop_layout", "DELETE FROM korvenda_files WHERE name = $1", {name}).status();
    return s;
}

}  // namespace

bool rename_postgres_file(const std::string& url, const fs::path& from, const fs::path& to) {
    const std::string old_name = from.filename().string(), new_name = to.filename().string();
    if (!fit_for_a_table(old_name) || !fit_for_a_table(new_name)) return false;
    return in_one_transaction(url, directory_of(from), [&](Connection& c) {
        Status s = drop_file(c, new_name);
        const std::string rename = "ALTER TABLE " + postgres::quoted(old_name) + " RENAME TO " +
                                   postgres::quoted(new_name) + ";ALTER INDEX " + postgres::quoted(old_name + "_pkey") +
                                   " RENAME TO " + postgres::quoted(new_name + "_pkey");
        if (s.ok()) s = c.execute(rename.c_str()).status();
        if (s.ok())
            s = c.run("rename_layout", "UPDATE korvenda_files SET name = $1 WHERE name = $2", {new_name, old_name})
                    .status();
        if (s.ok())
            s = c.run("rename_marks", "UPDATE korvenda_marks SET file = $1 WHERE file = $2", {new_name, old_name})
                    .status();
        return s;
    });
}

bool copy_postgres_file(const std::string& url, const fs::path& from, const fs::path& to) {
    const std::string old_name = from.filename().string(), new_name = to.filename().string();
    if (!fit_for_a_table(old_name) || !fit_for_a_table(new_name)) return false;
    return in_one_transaction(url, directory_of(from), [&](Connection& c) {
        Status s = drop_file(c, new_name);
        const std::string copy = "CREATE TABLE " + postgres::quoted(new_name) + " (LIKE " + postgres::quoted(old_name) +
                                 " INCLUDING ALL);INSERT INTO " + postgres::quoted(new_name) + " SELECT * FROM " +
                                 postgres::quoted(old_name);
        if (s.ok()) s = c.execute(copy.c_str()).status();
        if (s.ok())
            s = c.run("copy_layout",
                      "INSERT INTO korvenda_files SELECT $1, organisation, record_length, key_position, key_length"
                      " FROM korvenda_files WHERE name = $2",
                      {new_name, old_name})
                    .status();
        if (s.ok())
            s = c.run("copy_marks",
                      "INSERT INTO korvenda_marks SELECT $1, name, value FROM korvenda_marks WHERE file = $2",
                      {new_name, old_name})
                    .status();
        return s;
    });
}

std::optional<std::uint64_t> postgres_file_size(const std::string& url, const std::string& name) {
    if (!fit_for_a_table(name)) return std::nullopt;
    std::string error;
    std::unique_ptr<Connection> connection = postgres::borrow(url, error);
    if (!connection) return std::nullopt;
    Result found = connection->run(
        name + "/size",
        "SELECT count(*) * (SELECT record_length FROM korvenda_files WHERE name = $1) FROM " + postgres::quoted(name),
        {name});
    std::optional<std::uint64_t> size;
    if (found.status().ok() && found.rows() == 1) size = static_cast<std::uint64_t>(found.number(0, 0));
    postgres::give_back(std::move(connection));
    return size;
}

bool set_postgres_file_size(const std::string& url, const fs::path& file, std::uint64_t size) {
    const std::string name = file.filename().string();
    if (!fit_for_a_table(name)) return false;
    return in_one_transaction(url, directory_of(file), [&](Connection& c) {
        Result layout = c.run("layout_length", "SELECT record_length, organisation FROM korvenda_files WHERE name = $1",
                              {name});
        if (!layout.status().ok()) return layout.status();
        if (layout.rows() != 1 || layout.bytes(0, 1) != "sequential" || layout.number(0, 0) <= 0 ||
            size % static_cast<std::uint64_t>(layout.number(0, 0)) != 0)
            return status::io_error;
        const auto keep = static_cast<std::int64_t>(size / static_cast<std::uint64_t>(layout.number(0, 0)));
        Result cut = c.run(name + "/cut",
                           "DELETE FROM " + postgres::quoted(name) + " WHERE seq IN (SELECT seq FROM " +
                               postgres::quoted(name) + " ORDER BY seq OFFSET $1)",
                           {keep});
        return cut.status();
    });
}

std::string postgres_file_identity(const std::string& url, const std::string& name) {
    if (!fit_for_a_table(name)) return {};
    std::string error;
    std::unique_ptr<Connection> connection = postgres::borrow(url, error);
    if (!connection) return {};
    Result found = connection->run("identity", "SELECT to_regclass($1::text)::oid::bigint", {postgres::quoted(name)});
    std::string identity;
    if (found.status().ok() && found.rows() == 1 && found.bytes(0, 0).size() == 8)
        identity = "pg-" + std::to_string(found.number(0, 0));
    postgres::give_back(std::move(connection));
    return identity;
}

namespace {

class PgTable;

// Every open file of the process by database and table, so that a change through one of them
// drops what the others read ahead.
file_support::OpenFiles<PgTable>& open_tables() {
    static file_support::OpenFiles<PgTable> tables;
    return tables;
}

enum class Position { first, from, after, lost, ended };

// The batches held alone (hold_changes_alone) that this thread has open, by database. Only a run
// that has the installation alone holds one, so while it lasts the thread's other files of that
// database read through windows too: nobody else changes them meanwhile.
std::map<std::string, int>& batches_alone() {
    thread_local std::map<std::string, int> batches;
    return batches;
}

class PgTable final : public Table {
public:
    PgTable(const Shape& shape, std::string url)
        : shape_(shape), url_(std::move(url)), name_(shape.path.filename().string()) {}

    ~PgTable() override {
        if (connection_) std::ignore = close();
    }

    PgTable(const PgTable&) = delete;
    PgTable& operator=(const PgTable&) = delete;

    Status open(OpenMode mode) override {
        mode_ = mode;
        if (Status injected = injected_fault(fault::Operation::open); !injected.ok()) return injected;
        if (!fit_for_a_table(name_)) return status::io_error;
        std::string error;
        reading_ = postgres::reading_connection(url_, error);
        if (reading_) reading_->use();
        if (mode == OpenMode::output) own_ = postgres::borrow(url_, error);
        connection_ = mode == OpenMode::output ? own_.get() : reading_;
        if (!connection_) return status::io_error;
        table_ = mode == OpenMode::output ? "." + name_ + ".new" : name_;
        Status opened = mode == OpenMode::output ? open_new() : open_existing();
        if (!opened.ok()) {
            if (connection_->in_transaction()) std::ignore = connection_->execute("ROLLBACK").status();
            release();
            return opened;
        }
        identity_ = url_ + "\n" + name_;
        open_tables().add(identity_, this);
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
            if (result.ok()) result = flush_new();
            if (result.ok()) result = put_in_place();
            if (connection_->in_transaction()) std::ignore = connection_->execute("ROLLBACK").status();
        } else if (held_ && !joined_) {
            result = end_held_change(true);
        }
        release();
        return result;
    }

    void discard() override {
        if (mode_ == OpenMode::output) {
            if (connection_->in_transaction()) std::ignore = connection_->execute("ROLLBACK").status();
        } else if (held_ && !joined_) {
            std::ignore = end_held_change(false);
        }
        release();
    }

    Status read(const Key& key, std::string& record) override {
        if (!may_read()) return status::read_not_allowed;
        if (WindowedRows* rows = windows()) return read_through(*rows, key, record);
        Result found = run("get", "SELECT record FROM " + table() + " WHERE " + column() + " = $1", {key_param(key)});
        if (!found.status().ok()) return found.status();
        if (found.rows() == 0) return status::not_found;
        Status copied = copy_record(found.bytes(0, 0), key, record);
        if (!copied.ok()) return copied;
        drop_batch();
        position_ = Position::after;
        position_key_ = key;
        return status::ok;
    }

    Status start(const Key& key, bool prefix) override {
        if (!may_read()) return status::read_not_allowed;
        if (WindowedRows* rows = windows()) return start_through(*rows, key, prefix);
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
        if (WindowedRows* rows = windows()) return next_through(*rows, record, key);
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
        return copy_record(found_record, found_key, record);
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
        if (mode_ == OpenMode::output) return write_new(key, record);
        if (in_batch_alone()) return batch_change([&](WindowedRows& rows) { return rows.insert(key, record); });
        return change("insert",
                      "INSERT INTO " + table() + "(" + column() + ", record) VALUES($1, $2) ON CONFLICT DO NOTHING",
                      {key_param(key), record}, status::duplicate);
    }

    Status rewrite(const Key& key, std::string_view record) override {
        if (Status injected = injected_change_fault(fault::Operation::rewrite); !injected.ok()) return injected;
        if (in_batch_alone()) return batch_change([&](WindowedRows& rows) { return rows.rewrite(key, record); });
        return change("update", "UPDATE " + table() + " SET record = $2 WHERE " + column() + " = $1",
                      {key_param(key), record}, status::not_found);
    }

    Status remove(const Key& key) override {
        if (Status injected = injected_change_fault(fault::Operation::remove); !injected.ok()) return injected;
        if (in_batch_alone()) return batch_change([&](WindowedRows& rows) { return rows.remove(key); });
        return change("delete", "DELETE FROM " + table() + " WHERE " + column() + " = $1", {key_param(key)},
                      status::not_found);
    }

    void hold_changes() override {
        if (held_ || !(mode_ == OpenMode::io || mode_ == OpenMode::extend)) return;
        park_all();
        change_lock_.emplace(directory_of(shape_.path));
        held_ = true;
        std::string error;
        own_ = postgres::borrow(url_, error);
        if (!own_) {
            broken_ = status::io_error;
            return;
        }
        connection_ = own_.get();
        broken_ = connection_->execute("BEGIN").status();
    }

    // The server's own transaction is what a batch needs: no copy of the table. The batch reads
    // through windows and sends its changes in blocks (runtime/postgres_batch.h).
    void hold_changes_alone(std::size_t) override {
        if (held_ || mode_ != OpenMode::io) return;
        hold_changes();
        begin_batch_alone();
    }

    bool held_on_copy() const override { return false; }

    Status commit() override {
        if (joined_) return broken_;
        if (!held_) return status::ok;
        if (Status injected = injected_fault(fault::Operation::commit); !injected.ok()) {
            std::ignore = end_held_change(false);
            return injected;
        }
        return end_held_change(true);
    }

    void rollback() override {
        if (held_ && !joined_) std::ignore = end_held_change(false);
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
        connection_ = reading_;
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
        Result found = run("get_mark", "SELECT value FROM korvenda_marks WHERE file = $1 AND name = $2",
                           {table_, name});
        if (!found.status().ok() || found.rows() == 0) return {};
        return std::string(found.bytes(0, 0));
    }

    std::vector<std::pair<std::string, std::string>> marks() override {
        std::vector<std::pair<std::string, std::string>> found;
        if (!connection_) return found;
        Result all = run("marks", "SELECT name, value FROM korvenda_marks WHERE file = $1 ORDER BY name", {table_});
        if (!all.status().ok()) return found;
        for (int row = 0; row < all.rows(); ++row)
            found.emplace_back(std::string(all.bytes(row, 0)), std::string(all.bytes(row, 1)));
        return found;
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

    // Statements are prepared once per connection, under a name of the table's own. What the
    // batch sent ahead is received first.
    Result run(const char* what, const std::string& sql, std::initializer_list<Param> params) {
        if (in_batch_alone()) std::ignore = windows_->settle();
        return connection_->run(table_ + "/" + what, sql, params);
    }

    Status open_existing() {
        return check_layout(*connection_, {name_, organisation_name(shape_.organisation), shape_.record_length,
                                           shape_.key_position, shape_.key_length});
    }

    Status open_new() {
        return begin_work_table(*connection_, table_,
                                std::string(numeric() ? "number bigint" : "key bytea") + " PRIMARY KEY");
    }

    // Output: records whose keys rise, the usual case (a load, a rebuild, a close), wait in a
    // block sent as one statement; they can meet no key written before, so each is written.
    // A key that does not rise is written on its own after the block, so that it gets its "22"
    // when it is there already.
    Status write_new(const Key& key, std::string_view record) {
        if (!broken_.ok()) return broken_;
        if (!rises(key)) {
            if (Status sent = flush_new(); !sent.ok()) return sent;
            return change("insert",
                          "INSERT INTO " + table() + "(" + column() + ", record) VALUES($1, $2) ON CONFLICT DO NOTHING",
                          {key_param(key), record}, status::duplicate);
        }
        last_new_key_ = key;
        any_new_ = true;
        if (numeric()) {
            const Param number(key.number);
            new_keys_.append(number.data(), static_cast<std::size_t>(number.size()));
        } else {
            new_keys_ += key.bytes;
        }
        new_records_ += record;
        return ++new_count_ >= NEW_BLOCK ? flush_new() : status::ok;
    }

    bool rises(const Key& key) const {
        if (!any_new_) return true;
        return numeric() ? key.number > last_new_key_.number : key.bytes > last_new_key_.bytes;
    }

    Status flush_new() {
        if (new_count_ == 0 || !broken_.ok()) return broken_;
        const std::int64_t key_size = numeric() ? 8 : static_cast<std::int64_t>(shape_.key_length);
        const std::string key = numeric() ? "('x' || encode(substring($1::bytea FROM (i * $2::bigint + 1)::int FOR 8), "
                                            "'hex'))::bit(64)::bigint"
                                          : "substring($1::bytea FROM (i * $2::bigint + 1)::int FOR $2::int)";
        Result sent = run("insert_block",
                          "INSERT INTO " + table() + "(" + column() + ", record) SELECT " + key +
                              ", substring($3::bytea FROM (i * $4::bigint + 1)::int FOR $4::int)"
                              " FROM generate_series(0, $5::bigint - 1) AS i",
                          {new_keys_, key_size, new_records_, static_cast<std::int64_t>(shape_.record_length),
                           static_cast<std::int64_t>(new_count_)});
        new_keys_.clear();
        new_records_.clear();
        new_count_ = 0;
        if (!sent.status().ok()) broken_ = sent.status();
        return broken_;
    }

    Status put_in_place() {
        return put_work_table_in_place(*connection_, directory_of(shape_.path), table_,
                                       {name_, organisation_name(shape_.organisation), shape_.record_length,
                                        shape_.key_position, shape_.key_length});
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
        if (!in_batch_alone()) windows_.reset();
        batch_.clear();
        next_ = 0;
        read_ahead_ended_ = false;
        batch_size_ = FIRST_BATCH;
    }

    // Before a change: every open table of this file in the process drops what it read ahead.
    void park_all() {
        drop_batch();
        open_tables().each_of(identity_, [](PgTable* table) { table->drop_batch(); });
    }

    // A row is a record of the file's length that holds its own key where the file keeps it
    // (an indexed file's), as every write makes it; any other row is damaged.
    Status copy_record(std::string_view found, const Key& key, std::string& record) const {
        if (found.size() != shape_.record_length) return status::damaged;
        if (!numeric() && found.substr(shape_.key_position - 1, shape_.key_length) != key.bytes) return status::damaged;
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
        if (Status sent = end_batch_alone(keep && broken_.ok()); !sent.ok()) broken_ = sent;
        park_all();
        held_ = false;
        Status result = broken_;
        broken_ = status::ok;
        if (connection_ != reading_ && connection_->in_transaction()) {
            if (keep && result.ok()) result = engine::commit(*connection_);
            if (connection_->in_transaction()) std::ignore = connection_->execute("ROLLBACK").status();
        } else if (keep && result.ok()) {
            result = status::io_error;  // the connection was lost, and the change with it
        }
        change_lock_.reset();
        postgres::give_back(std::move(own_));
        connection_ = reading_;
        return result;
    }

    bool changes_on_its_own() const { return !held_ && !joined_ && mode_ != OpenMode::output; }

    // ---- a batch held alone, and the reads through windows while one lasts ----

    bool in_batch_alone() const { return windows_ && windows_are_batch_; }

    void begin_batch_alone() {
        if (!held_ || !broken_.ok() || !own_) return;
        // The batch's blocks of changes find their rows key by key through the key's index:
        // the planner, which reckons with rows read from disk, would rather read the whole table
        // into a hash for a block of many keys, and does so for a small table even for a few.
        broken_ = connection_->execute("SET LOCAL enable_hashjoin = off; SET LOCAL enable_mergejoin = off").status();
        if (!broken_.ok()) return;
        windows_ = std::make_unique<WindowedRows>(
            TableRows{own_.get(), table_, numeric(), shape_.key_length, shape_.record_length, true});
        windows_are_batch_ = true;
        ++batches_alone()[url_];
    }

    // Sends what the batch has not sent yet when it is kept; "00" when there was no batch.
    Status end_batch_alone(bool keep) {
        if (!in_batch_alone()) return status::ok;
        Status sent = keep ? windows_->flush() : windows_->settle();
        windows_.reset();
        windows_are_batch_ = false;
        if (--batches_alone()[url_] <= 0) batches_alone().erase(url_);
        return sent;
    }

    // The windows reads go through: the batch's own, or for a file read on its own while this
    // thread has a batch of its database held alone, windows of the committed rows (dropped
    // with any change of the file and when the batch ends).
    WindowedRows* windows() {
        if (in_batch_alone()) return windows_.get();
        if (!changes_on_its_own() || !batches_alone().contains(url_) || !reading_) {
            windows_.reset();
            return nullptr;
        }
        if (!windows_)
            windows_ = std::make_unique<WindowedRows>(
                TableRows{reading_, table_, numeric(), shape_.key_length, shape_.record_length, false});
        return windows_.get();
    }

    // A failed window read: a batch's fails whole; windows read on their own start again.
    Status window_failed(Status failed) {
        if (in_batch_alone())
            std::ignore = change_failed(failed);
        else
            windows_.reset();
        return failed;
    }

    Status read_through(WindowedRows& rows, const Key& key, std::string& record) {
        std::optional<std::string_view> found;
        if (Status s = rows.find(key, found); !s.ok()) return window_failed(s);
        if (!found) return status::not_found;
        if (Status copied = copy_record(*found, key, record); !copied.ok()) return copied;
        position_ = Position::after;
        position_key_ = key;
        return status::ok;
    }

    Status start_through(WindowedRows& rows, const Key& key, bool prefix) {
        position_ = Position::lost;
        Key found_key;
        std::optional<std::string_view> found;
        if (Status s = rows.next(&key, true, found_key, found); !s.ok()) return window_failed(s);
        if (!found || (prefix && !found_key.bytes.starts_with(key.bytes))) return status::not_found;
        position_ = Position::from;
        position_key_ = key;
        return status::ok;
    }

    Status next_through(WindowedRows& rows, std::string& record, Key* key) {
        Key found_key;
        std::optional<std::string_view> found;
        const Key* from = position_ == Position::first ? nullptr : &position_key_;
        if (Status s = rows.next(from, position_ != Position::after, found_key, found); !s.ok())
            return window_failed(s);
        if (!found) {
            position_ = Position::ended;
            return status::end_of_file;
        }
        position_ = Position::after;
        position_key_ = found_key;
        if (key) *key = found_key;
        return copy_record(*found, found_key, record);
    }

    // A change of the batch: "22" and "23" as they come, any other failure the whole batch's.
    template <class Change>
    Status batch_change(Change change) {
        if (!broken_.ok()) return broken_;
        Status changed = change(*windows_);
        return changed.hard_error() ? change_failed(changed) : changed;
    }

    void release() {
        std::ignore = end_batch_alone(false);
        joined_ = false;
        held_ = false;
        change_lock_.reset();
        postgres::give_back(std::move(own_));
        if (reading_) reading_->let_go();
        reading_ = nullptr;
        connection_ = nullptr;
        if (!identity_.empty()) open_tables().remove(identity_, this);
        identity_.clear();
    }

    Shape shape_;
    std::string url_;
    std::string name_;   // the file's name, and its table's
    std::string table_;  // the table worked on: the file's, or in output mode the work table
    std::string identity_;
    OpenMode mode_ = OpenMode::input;
    Connection* reading_ = nullptr;     // the thread's connection for what runs on its own
    std::unique_ptr<Connection> own_;   // the connection of a held change or an output
    Connection* connection_ = nullptr;  // reading_, own_, or while joined the group's
    bool joined_ = false;
    bool held_ = false;
    std::optional<ChangeLock> change_lock_;
    Status broken_ = status::ok;

    static constexpr std::size_t NEW_BLOCK = 2048;
    std::string new_keys_, new_records_;  // output: records waiting to be sent as one block
    std::size_t new_count_ = 0;
    Key last_new_key_;
    bool any_new_ = false;

    Position position_ = Position::first;
    Key position_key_;
    std::unique_ptr<WindowedRows> windows_;           // see windows()
    bool windows_are_batch_ = false;                  // the windows of a batch held alone, with its changes
    std::vector<std::pair<Key, std::string>> batch_;  // read ahead by a scan
    std::size_t next_ = 0;
    std::size_t batch_size_ = FIRST_BATCH;
    bool read_ahead_ended_ = false;
};

// A sequential file's table: (seq, record) in the order the records were written. Output builds
// a work table as an indexed file's output does; extend appends each block in one statement
// that is committed at once, numbered in its order; hold_appends() opens a transaction that
// locks the table against other appenders until close(), and take_back() deletes what it
// appended.
class PgSequence final : public Sequence {
public:
    PgSequence(const fs::path& path, std::size_t record_length, OpenMode mode, std::string url)
        : path_(path), url_(std::move(url)), name_(path.filename().string()), length_(record_length), mode_(mode) {}

    ~PgSequence() override {
        if (connection_) std::ignore = close();
    }

    Status open() override {
        if (length_ == 0) return status::wrong_length;
        if (mode_ != OpenMode::input && mode_ != OpenMode::io)
            if (Status injected = file_support::fault_point(fault::Operation::open, path_); !injected.ok())
                return injected;
        if (!fit_for_a_table(name_)) return status::io_error;
        std::string error;
        if (mode_ == OpenMode::output) own_ = postgres::borrow(url_, error);
        if (mode_ != OpenMode::output && (reading_ = postgres::reading_connection(url_, error))) reading_->use();
        connection_ = mode_ == OpenMode::output ? own_.get() : reading_;
        if (!connection_) return status::io_error;
        table_ = mode_ == OpenMode::output ? "." + name_ + ".new" : name_;
        Status opened = mode_ == OpenMode::output ? begin_work_table(*connection_, table_, "seq bigint PRIMARY KEY")
                                                  : check_layout(*connection_, {name_, "sequential", length_, 0, 0});
        if (opened.ok() && mode_ != OpenMode::output) opened = check_records();
        if (!opened.ok()) {
            drop();
            return opened;
        }
        return status::ok;
    }

    Status read_next(std::string& record) override {
        if (mode_ == OpenMode::output || mode_ == OpenMode::extend) return status::read_not_allowed;
        if (ended_) return status::read_past_end;
        if (next_ == batch_.size()) {
            Result found = run("scan", "SELECT seq, record FROM " + table() + " WHERE seq > $1 ORDER BY seq LIMIT $2",
                               {last_read_, static_cast<std::int64_t>(LAST_BATCH)});
            if (!found.status().ok()) return found.status();
            batch_.clear();
            next_ = 0;
            for (int row = 0; row < found.rows(); ++row)
                batch_.emplace_back(found.number(row, 0), std::string(found.bytes(row, 1)));
            if (batch_.empty()) {
                ended_ = true;
                return status::end_of_file;
            }
        }
        auto& [seq, found_record] = batch_[next_++];
        last_read_ = seq;
        if (found_record.size() != length_) return status::damaged;
        record = std::move(found_record);
        return status::ok;
    }

    Status write(std::string_view record) override {
        if (mode_ == OpenMode::input || mode_ == OpenMode::io) return status::write_not_allowed;
        if (record.size() != length_) return status::bad_record_length;
        if (Status injected = file_support::fault_point(fault::Operation::write, path_); !injected.ok()) {
            if (mode_ == OpenMode::output && failure_.ok()) failure_ = injected;
            return injected;
        }
        if (mode_ == OpenMode::extend) return append(record);
        if (!failure_.ok()) return failure_;
        pending_.append(record);
        return pending_.size() >= OUTPUT_BLOCK ? flush() : status::ok;
    }

    // Under the table's lock for the moment of the statement (or the held appends' lock), so that
    // appenders at once number their records one after another.
    Status append(std::string_view records) override {
        if (held_) return insert(records);
        const std::string lock = "BEGIN;LOCK TABLE " + table() + " IN EXCLUSIVE MODE";
        Status s = connection_->execute(lock.c_str()).status();
        if (s.ok()) s = insert(records);
        if (s.ok()) s = commit(*connection_);
        if (connection_->in_transaction()) std::ignore = connection_->execute("ROLLBACK").status();
        return s;
    }

    Status hold_appends() override {
        if (mode_ != OpenMode::extend) return status::write_not_allowed;
        if (held_) return status::ok;
        std::string error;
        own_ = postgres::borrow(url_, error);
        if (!own_) return status::io_error;
        connection_ = own_.get();
        const std::string lock = "BEGIN;LOCK TABLE " + table() + " IN EXCLUSIVE MODE";
        if (Status locked = connection_->execute(lock.c_str()).status(); !locked.ok()) return locked;
        Result last = run("last", "SELECT coalesce(max(seq), 0) FROM " + table(), {});
        if (!last.status().ok()) return last.status();
        back_to_ = last.number(0, 0);
        held_ = true;
        return status::ok;
    }

    // Back to the last record at hold_appends(), or without it at open() (then, as with a plain
    // file, what another appender added since goes too).
    Status take_back() override {
        if (mode_ != OpenMode::extend) return status::write_not_allowed;
        return run("take_back", "DELETE FROM " + table() + " WHERE seq > $1", {back_to_}).status();
    }

    Status close() override {
        if (mode_ == OpenMode::output || mode_ == OpenMode::extend)
            if (Status injected = file_support::fault_point(fault::Operation::close, path_); !injected.ok()) {
                if (mode_ == OpenMode::output)
                    drop();
                else
                    std::ignore = finish();
                return injected;
            }
        return finish();
    }

    void discard() override {
        if (mode_ == OpenMode::output)
            drop();
        else
            std::ignore = finish();
    }

private:
    static constexpr std::size_t OUTPUT_BLOCK = 1 << 20;

    std::string table() const { return postgres::quoted(table_); }
    Result run(const char* what, const std::string& sql, std::initializer_list<Param> params) {
        return connection_->run(table_ + "/" + what, sql, params);
    }

    // A file whose table holds a record of another length is damaged as a whole, as a plain file
    // cut short inside a record is: reading its sound records first would let a program act on
    // part of it before it meets the damage, and appending would bury the damage in the middle.
    // The last record is where take_back() goes back to.
    Status check_records() {
        Result found = run(
            "look",
            "SELECT coalesce(max(seq), 0), count(*) FILTER (WHERE length(record) <> $1::bigint) FROM " + table(),
            {static_cast<std::int64_t>(length_)});
        if (!found.status().ok()) return found.status();
        back_to_ = found.number(0, 0);
        return found.number(0, 1) == 0 ? status::ok : status::damaged;
    }

    // Records back to back as rows in one statement, numbered from `first` (output) or else on
    // from the table's last.
    Status insert(std::string_view records, std::optional<std::int64_t> first = std::nullopt) {
        if (!first) return append_rows(*connection_, table_, length_, records);
        return run("output", "INSERT INTO " + table() + "(seq, record) SELECT $4::bigint" + ROWS_OF_A_BLOCK,
                   {records, static_cast<std::int64_t>(length_), static_cast<std::int64_t>(records.size() / length_),
                    *first})
            .status();
    }

    Status flush() {
        if (!failure_.ok() || pending_.empty()) return failure_;
        failure_ = insert(pending_, written_ + 1);
        written_ += static_cast<std::int64_t>(pending_.size() / length_);
        pending_.clear();
        return failure_;
    }

    Status finish() {
        Status result = status::ok;
        if (mode_ == OpenMode::output) {
            result = flush();
            if (result.ok())
                result = put_work_table_in_place(*connection_, directory_of(path_), table_,
                                                 {name_, "sequential", length_, 0, 0});
        } else if (held_) {
            result = commit(*connection_);
        }
        drop();
        return result;
    }

    // Closes without finishing: output keeps the old file; held appends are rolled back.
    void drop() {
        if (connection_ && connection_->in_transaction()) std::ignore = connection_->execute("ROLLBACK").status();
        postgres::give_back(std::move(own_));
        if (reading_) reading_->let_go();
        reading_ = nullptr;
        connection_ = nullptr;
        held_ = false;
    }

    fs::path path_;
    std::string url_, name_, table_;
    std::size_t length_;
    OpenMode mode_;
    std::unique_ptr<Connection> own_;                          // an output's, or held appends'
    Connection* reading_ = nullptr;                            // the thread's connection for what runs on its own
    Connection* connection_ = nullptr;                         // own_ or reading_
    std::vector<std::pair<std::int64_t, std::string>> batch_;  // read ahead
    std::size_t next_ = 0;
    std::int64_t last_read_ = 0;
    bool ended_ = false;
    std::string pending_;  // output: records not yet sent
    std::int64_t written_ = 0;
    Status failure_ = status::ok;  // output: the first failed write; close() then keeps the old file
    bool held_ = false;
    std::int64_t back_to_ = 0;  // extend: the last record at open() or hold_appends()
};

}  // namespace

std::unique_ptr<Sequence> make_postgres_sequence(const fs::path& path, std::size_t record_length, OpenMode mode,
                                                 const std::string& url) {
    return std::make_unique<PgSequence>(path, record_length, mode, url);
}

std::optional<bool> postgres_file_exists(const std::string& url, const std::string& name) {
    std::string error;
    std::unique_ptr<Connection> connection = postgres::borrow(url, error);
    if (!connection) return std::nullopt;
    Result found = connection->run("exists", "SELECT 1 FROM korvenda_files WHERE name = $1", {name});
    std::optional<bool> exists;
    if (found.status().ok())
        exists = found.rows() > 0;
    else if (found.status() == status::missing_file)
        exists = false;  // no file was ever made in this database
    postgres::give_back(std::move(connection));
    return exists;
}

bool remove_postgres_file(const std::string& url, const std::string& name) {
    if (!fit_for_a_table(name)) return false;
    std::string error;
    std::unique_ptr<Connection> connection = postgres::borrow(url, error);
    if (!connection) return false;
    std::optional<bool> exists = postgres_file_exists(url, name);
    if (exists == false) {
        postgres::give_back(std::move(connection));
        return true;
    }
    Status s = connection->execute("BEGIN").status();
    if (s.ok()) s = drop_file(*connection, name);
    if (s.ok()) s = commit(*connection);
    if (connection->in_transaction()) std::ignore = connection->execute("ROLLBACK").status();
    postgres::give_back(std::move(connection));
    return s.ok();
}

FileFailure append_to_postgres(const std::string& url, const std::vector<Block>& blocks) {
    std::string error;
    std::unique_ptr<Connection> connection = postgres::borrow(url, error);
    if (!connection) return FileFailure(blocks.front().file.filename().string(), status::io_error);
    Status s = connection->execute("BEGIN").status();
    FileFailure failure;
    for (const Block& block : blocks) {
        const std::string name = block.file.filename().string();
        if (s.ok()) s = file_support::fault_point(fault::Operation::open, block.file);
        if (s.ok() && !fit_for_a_table(name)) s = status::io_error;
        if (s.ok()) s = check_layout(*connection, {name, "sequential", block.record_length, 0, 0});
        if (s.ok())
            s = connection->execute(("LOCK TABLE " + postgres::quoted(name) + " IN EXCLUSIVE MODE").c_str()).status();
        if (s.ok()) s = file_support::fault_point(fault::Operation::write, block.file);
        if (s.ok()) s = append_rows(*connection, name, block.record_length, block.records);
        if (!s.ok()) {
            failure = FileFailure(name, s);
            break;
        }
    }
    if (!failure.failed()) {
        s = file_support::fault_point(fault::Operation::close, blocks.back().file);
        if (s.ok()) s = commit(*connection);
        if (!s.ok()) failure = FileFailure(blocks.back().file.filename().string(), s);
    }
    if (connection->in_transaction()) std::ignore = connection->execute("ROLLBACK").status();
    postgres::give_back(std::move(connection));
    return failure;
}

std::unique_ptr<Table> make_postgres_table(const Shape& shape, const std::string& url) {
    return std::make_unique<PgTable>(shape, url);
}

std::unique_ptr<Group> make_postgres_group(const std::string& url) { return std::make_unique<PgGroup>(url); }

void let_go_of_postgres_reads() {
    open_tables().each([](PgTable* table) { table->let_go(); });
}

}  // namespace krv::engine
