/*
 * Gives program tests their data directories, headless runs and direct access to stored files, on
 * the embedded engine or on a PostgreSQL server. A TempDir decides the engine when it is made:
 * with the test server variable set it creates a schema and writes a KORVENDA.CFG naming it. The
 * file helpers then ask the engine whether a path's directory names a database, and work on tables
 * or on disk files accordingly, so a test reads the same for both. Reading and writing bytes is
 * the base on which much of the damage code stands. Helpers that return void stop at a failed
 * ASSERT, while those that return a value record the failure and carry on.
 */
#include "tests/support/fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "data/files.h"
#include "runtime/change_lock.h"
#include "runtime/installation.h"
#include "runtime/postgres.h"
#include "runtime/record_engine.h"
#include "tools/commands.h"

namespace krv::test {

// Draws names until one is new: create_directory returns false for a directory that already
// exists, and the loop tries again. The same digits name the directory and, on a test server, the
// schema.
TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        const std::string name = std::to_string(rd()) + std::to_string(rd());
        auto candidate = std::filesystem::temp_directory_path() / ("korvenda-test-" + name);
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            if (const char* server = std::getenv(TEST_DATABASE_VARIABLE)) make_database_installation(server, name);
            return;
        }
    }
}

// The directory's files in a schema of their own on the test server, named in its KORVENDA.CFG.
void TempDir::make_database_installation(const std::string& server, const std::string& name) {
    // Set before the connection is tried, so the destructor attempts the drop even when a later
    // step here fails. The name is lower-case letters, digits and an underscore, and so needs no
    // quoting in SQL.
    schema_ = "krv_" + name;
    server_ = server;
    std::string error;
    std::unique_ptr<postgres::Connection> connection = postgres::Connection::open(server_, error);
    // ASSERT leaves only this method, not the constructor that called it: the TempDir still exists
    // after a failure, without its KORVENDA.CFG.
    ASSERT_TRUE(connection) << error;
    ASSERT_EQ(connection->execute(("CREATE SCHEMA " + schema_).c_str()).status(), status::ok);
    write_bytes(path_ / "KORVENDA.CFG", "database = " + database_url(server_, schema_) + "\n");
}

// Adds the search path as a connection option, after "?" or, when the URL already has parameters,
// after "&". The %3D is an encoded "=", so for schema krv_12 the server receives
// -csearch_path=krv_12, and unqualified table names resolve there.
std::string database_url(const std::string& server, const std::string& schema) {
    return server + (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

TempDir::~TempDir() {
    // The error_code form keeps remove_all from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (schema_.empty()) return;
    std::string error;
    // A schema that cannot be dropped does not fail the test: the status is discarded, and a
    // failed connection is passed over. CASCADE takes the tables with the schema.
    if (std::unique_ptr<postgres::Connection> connection = postgres::Connection::open(server_, error))
        (void)connection->execute(("DROP SCHEMA " + schema_ + " CASCADE").c_str()).status();
}

std::vector<Key> keys(std::string_view script) {
    std::vector<Key> parsed;
    std::string error;
    // A failure is recorded without stopping, as this function must return a value; the caller
    // goes on with whatever keys were parsed.
    if (!parse_key_script(script, parsed, error)) ADD_FAILURE() << "bad key script: " << error;
    return parsed;
}

std::string text_at(const std::string& screen, int line, int column, int length) {
    std::size_t start = 0;
    // Steps over line - 1 newlines; a line past the last gives an empty string.
    for (int l = 1; l < line; ++l) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos) return {};
        start = end + 1;
    }
    // Moves on by whole UTF-8 characters: one byte, then any continuation bytes (top bits 10). In
    // "╔═╗", three bytes a character, column 2 with length 1 gives bytes 3 to 5. A newline counts
    // as a character too, so a length that reaches past the line's end runs into the next line.
    auto skip = [&](std::size_t i, int characters) {
        for (; characters > 0 && i < screen.size(); --characters) do
                ++i;
            while (i < screen.size() && (static_cast<unsigned char>(screen[i]) & 0xC0) == 0x80);
        return i;
    };
    std::size_t from = skip(start, column - 1);
    return screen.substr(from, skip(from, length) - from);
}

const VirtualTerminal::Snapshot* Run::find(std::string_view text) const {
    // Searches from the newest snapshot back. The pointer is into `snapshots`, so it holds only as
    // long as this Run and its vector stay unchanged.
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
        if (it->screen.find(text) != std::string::npos) return &*it;
    return nullptr;
}

std::string Run::line(const VirtualTerminal::Snapshot& s, int n) {
    std::istringstream in(s.screen);
    std::string text;
    // Each getline replaces the text before it, so line n is what is left after n reads.
    for (int i = 0; i < n && std::getline(in, text); ++i) {
    }
    return text;
}

Run run_program(const std::filesystem::path& dir, std::string_view program, std::string_view keys,
                const RunOptions& options) {
    // The parameter `keys` hides the function of that name, hence the qualified call.
    VirtualTerminal term(test::keys(keys));
    // No program holds a change, and so the installation's change lock, across a wait.
    term.on_snapshot = [](const VirtualTerminal::Snapshot& s) {
        if (change_lock_held()) ADD_FAILURE() << s.heading() << ": a change is held across this wait";
    };
    TestClock clock(options.date, options.time);
    Session session(dir, term, clock, options.programs ? *options.programs : suite_programs());
    Run run;
    try {
        run.return_code = session.run(program);
    } catch (const KeysRanOut&) {
        // return_code keeps its 0 here, so a test must look at keys_ran_out to tell this from a
        // program that ended with 0. What the terminal recorded is collected below in both cases.
        run.keys_ran_out = true;
    }
    run.last_program = term.program();
    run.snapshots = term.snapshots();
    run.bells = term.bells();
    run.final_screen = term.screen_text();
    return run;
}

void init_dir(const std::filesystem::path& dir) {
    std::ostringstream err;
    ASSERT_EQ(init_installation(dir, DEFAULT_PASSWORD, err), 0) << err.str();
}

std::vector<std::string> dump(const std::filesystem::path& file) {
    std::ostringstream out, err;
    // EXPECT rather than ASSERT, as the function returns a value: after a failure the caller gets
    // the lines printed up to then.
    EXPECT_EQ(dump_file(file, out, err), 0) << err.str();
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void load(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    std::istringstream in(text);
    std::ostringstream err;
    ASSERT_EQ(load_file(file, in, err), 0) << err.str();
}

namespace {

// The database that holds dir's data files: a connection to it (nullptr for an embedded
// installation, and a failed test when it cannot be reached).
std::unique_ptr<postgres::Connection> database_of_directory(const std::filesystem::path& dir) {
    // Two cases give nullptr: no database, which is no failure, and a database that cannot be
    // reached, which fails the test at the EXPECT below.
    std::optional<std::string> url = engine::database_of(dir);
    if (!url) return nullptr;
    std::string error;
    std::unique_ptr<postgres::Connection> connection = postgres::Connection::open(*url, error);
    EXPECT_TRUE(connection) << error;
    return connection;
}

// A connection to the database of the installation that `file` belongs to (nullptr for an
// embedded one).
std::unique_ptr<postgres::Connection> database_holding(const std::filesystem::path& file) {
    return database_of_directory(engine::directory_of(file));
}

// The record length of a sequential file that a database holds: a data file of the suite, or a
// test's own that the database lists; 0 for any other file.
std::size_t sequential_in_a_database(const std::filesystem::path& file) {
    const std::optional<std::string> url = engine::database_of(engine::directory_of(file));
    if (!url) return 0;
    // The suite's own layouts answer first, without a query. A known file of another organisation
    // gives 0 at once; only names without a layout are looked up in the database.
    if (const FileLayout* layout = find_file_layout(file.filename().string()))
        return layout->organisation == Organisation::sequential ? layout->record_length : 0;
    std::string error;
    std::unique_ptr<postgres::Connection> connection = postgres::Connection::open(*url, error);
    if (!connection) return 0;  // a test of a database that cannot be reached writes its own files
    postgres::Result found = connection->run(
        "length", "SELECT record_length FROM korvenda_files WHERE name = $1 AND organisation = 'sequential'",
        {file.filename().string()});
    return found.status().ok() && found.rows() == 1 ? static_cast<std::size_t>(found.number(0, 0)) : 0;
}

}  // namespace

std::string read_bytes(const std::filesystem::path& file) {
    if (sequential_in_a_database(file)) {
        std::string bytes;
        std::unique_ptr<postgres::Connection> connection = database_holding(file);
        if (!connection) return bytes;
        const std::string table = postgres::quoted(file.filename().string());
        // A table has no order of its own: without ORDER BY the records could come back in another
        // sequence than the file's.
        postgres::Result rows = connection->run("read", "SELECT record FROM " + table + " ORDER BY seq", {});
        if (!rows.status().ok()) return bytes;  // no such file
        for (int row = 0; row < rows.rows(); ++row) bytes += rows.bytes(row, 0);
        return bytes;
    }
    // A file that cannot be opened reads as an empty string, just as a missing table does above.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes, std::size_t record_length) {
    std::size_t length = sequential_in_a_database(file);
    // The caller's record_length counts only for a file that neither the suite nor the database
    // knows, and only in a database's directory. Elsewhere it is ignored and the bytes go to disk
    // as they are.
    if (!length && record_length && engine::database_of(engine::directory_of(file))) length = record_length;
    if (length) {
        // Opening for output and closing makes the empty data file through the engine, so that
        // there is a table for the statements below to fill.
        if (!engine::data_file_exists(file)) {
            SequentialFile made(file, length);
            ASSERT_EQ(made.open(OpenMode::output), status::ok) << file;
            ASSERT_EQ(made.close(), status::ok) << file;
        }
        // In place, as a file written over keeps its identity (the posting run's marks name it).
        std::unique_ptr<postgres::Connection> connection = database_holding(file);
        ASSERT_TRUE(connection);
        const std::string table = postgres::quoted(file.filename().string());
        const auto size = static_cast<std::int64_t>(length);
        // Rounds up, so a partial last record gets a row. With length 80, 200 bytes make (200 +
        // 79) / 80 = 3 rows, the last of 40 bytes. No bytes make 79 / 80 = 0 rows, and the series
        // from 0 to -1 is then empty.
        const auto rows = (static_cast<std::int64_t>(bytes.size()) + size - 1) / size;
        // The delete and the insert share one transaction, so other connections see the old
        // records or the new ones but not an empty table between. An insert that fails returns
        // before the COMMIT.
        ASSERT_EQ(connection->execute(("BEGIN;DELETE FROM " + table).c_str()).status(), status::ok);
        // Slices the bytes on the server: row i + 1 takes the bytes from i * length + 1, as
        // substring counts from 1. With length 80 the second row (i = 1) starts at byte 81.
        postgres::Result written = connection->run(
            "write",
            "INSERT INTO " + table +
                " SELECT i + 1, substring($1::bytea FROM (i * $2::bigint + 1)::int FOR $2::int)"
                " FROM generate_series(0, $3::bigint - 1) AS i",
            {bytes, size, rows});
        ASSERT_EQ(written.status(), status::ok) << file;
        ASSERT_EQ(connection->execute("COMMIT").status(), status::ok) << file;
        return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::filesystem::path& file) {
    return std::filesystem::exists(file) || engine::data_file_exists(file);
}

void remove_file(const std::filesystem::path& file) {
    // Removing a path that does not exist is no error here, so a data file held only as a table
    // passes through to the engine's own removal. That call is expected to succeed on either
    // engine.
    std::filesystem::remove(file);
    EXPECT_TRUE(engine::remove_data_file(file)) << file;
}

void put_damaged_record(const std::filesystem::path& file, std::string_view key, std::string_view record,
                        std::int64_t number) {
    // Writes straight to the store, past the file classes. A number of 0 means that the record is
    // chosen by its key.
    if (std::unique_ptr<postgres::Connection> connection = database_holding(file)) {
        const std::string table = postgres::quoted(file.filename().string());
        postgres::Result put =
            number
                ? connection->run("damage", "UPDATE " + table + " SET record = $2 WHERE number = $1", {number, record})
                : connection->run("damage", "UPDATE " + table + " SET record = $2 WHERE key = $1", {key, record});
        ASSERT_EQ(put.status(), status::ok) << file;
        // An update that matches no row succeeds in SQL, so the count is what shows that the key
        // or number was really there.
        EXPECT_EQ(put.affected(), 1) << file;
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* update = nullptr;
    // SQLite does not hold a text value equal to a blob, whatever their bytes. The key is bound as
    // a blob below, so the column is cast to one as well.
    const char* sql = number ? "UPDATE records SET record = ?2 WHERE number = ?1"
                             : "UPDATE records SET record = ?2 WHERE CAST(key AS BLOB) = ?1";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &update, nullptr), SQLITE_OK);
    if (number)
        sqlite3_bind_int64(update, 1, number);
    else
        sqlite3_bind_blob(update, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(update, 2, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    // The statement must be finalized before the close, as sqlite3_close refuses a connection with
    // open statements. The change count is read while the connection is still open.
    sqlite3_finalize(update);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
}

const char* name_of(Damage damage) {
    switch (damage) {
        case Damage::missing: return "missing";
        case Damage::empty: return "empty";
        case Damage::truncated: return "truncated";
        case Damage::junk_appended: return "junk appended";
        case Damage::zeroed: return "zeroed";
        case Damage::directory: return "a directory";
        case Damage::unreadable: return "unreadable";
        case Damage::other_length: return "of another record length";
    }
    return "?";
}

bool has_a_form(const std::filesystem::path& file, Damage damage) {
    // On the embedded engine a data file is a file on disk, which can take each form of damage;
    // the limits below are those of tables.
    if (!engine::database_of(engine::directory_of(file))) return true;
    // Zeros in a relative file's records are data to the engine: on disk they damage SQLite's pages.
    if (damage == Damage::zeroed) return file_layout(file.filename().string()).organisation != Organisation::relative;
    return damage != Damage::directory && damage != Damage::unreadable;
}

namespace {

// The file made anew for records 12 bytes longer, as many as it held (one at least).
void make_of_another_length(const std::filesystem::path& file, const FileLayout& layout, std::size_t records) {
    // Only the record length differs from the real layout; the organisation and the other fields
    // are kept. The old file goes first, so the new one is made from nothing.
    FileLayout other = layout;
    other.record_length = layout.record_length + 12;
    remove_file(file);
    switch (layout.organisation) {
        case Organisation::sequential: {
            SequentialFile f = make_sequential_file(file, other);
            ASSERT_EQ(f.open(OpenMode::output), status::ok);
            // Three records of 80 bytes become 3 * 92 = 276 bytes of "A". An empty file still gets
            // one record, so that there is data of the wrong length to read.
            ASSERT_EQ(f.write_all(std::string(std::max<std::size_t>(records, 1) * other.record_length, 'A')),
                      status::ok);
            ASSERT_EQ(f.close(), status::ok);
            return;
        }
        case Organisation::indexed: {
            IndexedFile f = make_indexed_file(file, other);
            ASSERT_EQ(f.open(OpenMode::output), status::ok);
            // One record, whatever the count passed in.
            ASSERT_EQ(f.write(std::string(other.record_length, '1')), status::ok);
            ASSERT_EQ(f.close(), status::ok);
            return;
        }
        case Organisation::relative: {
            RelativeFile f = make_relative_file(file, other);
            // Opened and closed without a write: the file differs in its layout alone.
            ASSERT_EQ(f.open(OpenMode::output), status::ok);
            ASSERT_EQ(f.close(), status::ok);
            return;
        }
    }
}

// The rows of an indexed or relative file's table changed by `sql` ("%" stands for the table).
void change_rows(postgres::Connection& connection, const std::filesystem::path& file, std::string sql) {
    const std::string table = postgres::quoted(file.filename().string());
    // The search starts again from the front after each replacement, so it ends only if the
    // table's name holds no "%" itself. The SQL given must not use "%" for anything else either.
    for (std::size_t at; (at = sql.find('%')) != std::string::npos;) sql.replace(at, 1, table);
    ASSERT_EQ(connection.execute(sql.c_str()).status(), status::ok) << sql;
}

}  // namespace

void damage_file(const std::filesystem::path& file, Damage damage) {
    namespace fs = std::filesystem;
    const FileLayout& layout = file_layout(file.filename().string());
    // Read before anything is changed: the record count for another length and the cut, extended
    // or zeroed contents all come from these bytes.
    const std::string bytes = read_bytes(file);
    if (damage == Damage::missing) return remove_file(file);
    if (damage == Damage::other_length)
        return make_of_another_length(file, layout, bytes.size() / layout.record_length);
    std::unique_ptr<postgres::Connection> connection = database_holding(file);
    // Indexed and relative tables are damaged by SQL on their rows. Sequential files go on to the
    // second switch, where write_bytes turns the damaged bytes back into rows.
    if (connection && layout.organisation != Organisation::sequential) {
        switch (damage) {
            case Damage::empty: return change_rows(*connection, file, "DROP TABLE %");
            case Damage::truncated:
                return change_rows(*connection, file,
                                   "UPDATE % SET record = substring(record FROM 1 FOR length(record) / 2)");
            case Damage::junk_appended:
                // A key of ff bytes, as long as the layout's key, sorts after other keys: a key
                // length of 4 gives ffffffff. A relative file takes the number after its highest,
                // or 1 when it has no records.
                return layout.organisation == Organisation::indexed
                           ? change_rows(*connection, file,
                                         "INSERT INTO % VALUES (decode(repeat('ff', " +
                                             std::to_string(layout.key_length) + "), 'hex'), 'JUNK')")
                           : change_rows(*connection, file,
                                         "INSERT INTO % SELECT coalesce(max(number), 0) + 1, 'JUNK' FROM %");
            case Damage::zeroed:
                return change_rows(*connection, file,
                                   "UPDATE % SET record = decode(repeat('00', length(record)), 'hex')");
            default: ADD_FAILURE() << name_of(damage) << " has no form on a database"; return;
        }
    }
    switch (damage) {
        case Damage::empty: return write_bytes(file, "");
        case Damage::truncated: {
            std::size_t size = bytes.size() / 2;
            // A cut on a record boundary would leave a shorter but well-formed file. With 80-byte
            // records, 800 bytes halve to 400, five whole records, so 401 are kept; 240 halve to
            // 120, which already ends inside a record.
            if (size % layout.record_length == 0) ++size;
            return write_bytes(file, bytes.substr(0, size));
        }
        case Damage::junk_appended: return write_bytes(file, bytes + "JUNK");
        case Damage::zeroed: return write_bytes(file, std::string(bytes.size(), '\0'));
        case Damage::directory:
            fs::remove(file);
            fs::create_directory(file);
            return;
        case Damage::unreadable: fs::permissions(file, fs::perms::owner_write); return;
        default: return;
    }
}

void copy_installation(const TempDir& from, const TempDir& to, const std::vector<std::string>& only) {
    namespace fs = std::filesystem;
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    // On the embedded engine the named data files are plain files, and copying them is all there
    // is to do.
    if (!only.empty() && from.schema().empty()) {
        for (const std::string& name : only) fs::copy(from / name, to / name, options);
        return;
    }
    // The session records and locks are the running programs' own, not the installation's.
    for (const fs::directory_entry& entry : fs::directory_iterator(from.path())) {
        const fs::path name = entry.path().filename();
        // With names given on a database, nothing is copied from the directory, as the data is in
        // tables. The target's KORVENDA.CFG must stay its own: the source's would point it at the
        // source's schema.
        if (!only.empty() || name == RUN_FOLDER || (name == "KORVENDA.CFG" && !from.schema().empty())) continue;
        fs::copy(entry.path(), to / name.string(), options);
    }
    if (from.schema().empty()) return;
    // One connection serves both schemas, as the statements below name each table with its schema;
    // both directories must therefore be on the same server.
    std::unique_ptr<postgres::Connection> connection = database_of_directory(from.path());
    ASSERT_TRUE(connection);
    std::vector<std::string> tables = only;
    if (only.empty()) {
        // The backslash makes the underscore a plain character instead of a wildcard. Tables with
        // the korvenda_ prefix are left out here, as they hold rows about many files; the rows
        // that belong to the copied files are taken below.
        postgres::Result all = connection->run(
            "tables", "SELECT tablename FROM pg_tables WHERE schemaname = $1 AND tablename NOT LIKE 'korvenda\\_%'",
            {from.schema()});
        ASSERT_EQ(all.status(), status::ok);
        for (int row = 0; row < all.rows(); ++row) tables.emplace_back(all.bytes(row, 0));
    }
    std::string copy = "BEGIN;";
    // Adds the SQL that makes one table in the target schema, with the source's indexes and
    // defaults, and copies its rows. A table already there is kept and added to, which is why the
    // target must be fresh.
    auto like = [&](const std::string& table, const std::string& rows) {
        const std::string source = from.schema() + "." + table, target = to.schema() + "." + table;
        copy += "CREATE TABLE IF NOT EXISTS " + target + " (LIKE " + source + " INCLUDING ALL);INSERT INTO " + target +
                " SELECT * FROM " + source + rows + ";";
    };
    // The same names as string literals, to match the name and file columns; the table names above
    // are quoted as identifiers instead.
    std::string names;
    for (const std::string& table : tables) {
        like(postgres::quoted(table), "");
        names += (names.empty() ? "'" : ", '") + table + "'";
    }
    // With no tables the list would be empty, and "IN ()" is a syntax error in PostgreSQL.
    if (!tables.empty()) {
        like("korvenda_files", " WHERE name IN (" + names + ")");
        like("korvenda_marks", " WHERE file IN (" + names + ")");
    }
    // The whole copy goes as one transaction, so an error in one table leaves none of it in the
    // target.
    ASSERT_EQ(connection->execute((copy + "COMMIT").c_str()).status(), status::ok);
}

int restore_into(const std::filesystem::path& archive, const TempDir& to, std::ostream& out, std::ostream& err) {
    if (to.schema().empty()) return restore_installation(archive, to.path(), out, err);
    // With this file gone the directory names no database when the restore begins; the URL passed
    // below gives the server and the schema instead. The test server variable must still be set,
    // as it was when `to` was made.
    std::filesystem::remove(to / "KORVENDA.CFG");
    return restore_installation(archive, to.path(), out, err,
                                database_url(std::getenv(TEST_DATABASE_VARIABLE), to.schema()));
}

std::string who_heading(const std::filesystem::path& dir) {
    const std::string heading = "TERMINAL      PROGRAM   USE       SINCE               PID";
    // The spacing is part of the expected text, as it places the columns.
    return engine::database_of(dir) ? heading + "     MACHINE" : heading;
}

void make_full_printer(const std::filesystem::path& path) {
    // Device 1, 7 is /dev/full on Linux. Making a device node needs privileges, and without them
    // the test fails here with the system's reason.
    ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0660, makedev(1, 7)), 0) << path << ": " << std::strerror(errno);
}

int with_file_size_limit(std::uint64_t limit, const std::function<int()>& body) {
    pid_t child = ::fork();
    // The child is a copy of the test process: what body changes in memory, test failures
    // included, does not reach the parent. Only the exit code does, and of that just the low 8
    // bits, so 256 would arrive as 0.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error that the program can
        // handle, instead of the signal ending the child. Leaving by _exit skips the exit handlers
        // and buffered output inherited from the parent.
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(body());
    }
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    // A child ended by a signal has no exit code, and -1 cannot be mistaken for one, as those run
    // from 0 to 255.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace krv::test
