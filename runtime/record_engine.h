#pragma once
// The engines that hold the indexed and relative files behind IndexedFile and RelativeFile:
// SQLite in the installation directory, the embedded default, and a PostgreSQL database when the
// directory's KORVENDA.CFG names one ("database = URL"). IndexedFile, RelativeFile and FileGroup
// talk to an engine only through Table and Group; programs never see either.
//
// A Table is one open file and keeps every promise of runtime/record_file.h: the statuses, key
// order as byte order, starts, read_next, held changes, the batch, marks, and reads that hold
// nothing while the program waits for a key. The wrappers check the record's length and the
// relative record number before they call it; the Table checks the open mode.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/failure.h"
#include "runtime/record_file.h"
#include "runtime/status.h"

namespace krv::engine {

enum class Organisation { indexed, relative };

// A record key: bytes for an indexed file, a number for a relative file.
struct Key {
    std::string bytes;
    std::int64_t number = 0;
};

enum class Access { read, write, change };

// What a file is: where, its organisation, record length and key (1-based position and length).
struct Shape {
    Organisation organisation;
    std::filesystem::path path;
    std::size_t record_length;
    std::size_t key_position;
    std::size_t key_length;
};

class Group;

class Table {
public:
    virtual ~Table() = default;

    virtual Status open(OpenMode mode) = 0;
    virtual Status close() = 0;
    virtual void discard() = 0;

    virtual Status read(const Key& key, std::string& record) = 0;
    // Positions read_next at the first key >= key; `prefix` asks for a key that begins with it.
    virtual Status start(const Key& key, bool prefix) = 0;
    virtual Status read_next(std::string& record, Key* key) = 0;
    // "00" when the open mode allows the access, else the status it gives.
    virtual Status refuses(Access access) const = 0;
    virtual Status write(const Key& key, std::string_view record) = 0;
    virtual Status rewrite(const Key& key, std::string_view record) = 0;
    virtual Status remove(const Key& key) = 0;

    virtual void hold_changes() = 0;
    virtual void hold_changes_alone(std::size_t expected_changes) = 0;
    virtual bool held_on_copy() const = 0;
    virtual Status commit() = 0;
    virtual void rollback() = 0;
    // The status every operation gives once the file was lost (its batch's new file could not
    // be opened again), else "00".
    virtual Status lost() const = 0;

    // FileGroup's change: until leave_group(), the file's operations go through the group's
    // transaction, where it is member number `member` (0 for the first file).
    virtual Status join_group(Group& group, std::size_t member) = 0;
    virtual Status group_status() = 0;
    virtual void leave_group() = 0;

    virtual Status set_mark(std::string_view name, std::string_view value) = 0;
    virtual std::string mark(std::string_view name) = 0;
    // Every mark set, by name (for a copy of the file whole).
    virtual std::vector<std::pair<std::string, std::string>> marks() = 0;
};

// One open sequential file: plain records back to back in the directory, or a table of the
// database. The open mode is given when it is made.
class Sequence {
public:
    virtual ~Sequence() = default;
    virtual Status open() = 0;
    virtual Status read_next(std::string& record) = 0;
    virtual Status write(std::string_view record) = 0;
    // Extend mode: whole records appended in one piece, under the file's lock, so that they all
    // reach the file or, on a failure, none of them.
    virtual Status append(std::string_view records) = 0;
    virtual Status hold_appends() = 0;
    virtual Status take_back() = 0;
    virtual Status close() = 0;
    virtual void discard() = 0;
};

// The one transaction of a FileGroup's change over files of one engine.
class Group {
public:
    virtual ~Group() = default;
    // Before the files join: reaches every file of the change.
    virtual Status connect(const std::vector<std::filesystem::path>& files) = 0;
    // After they joined: opens the transaction, with the write locks of every file.
    virtual Status begin() = 0;
    // Whether the transaction is still open (an engine may end one by itself on a failure).
    virtual bool in_transaction() = 0;
    virtual Status commit() = 0;
    virtual void rollback() = 0;
};

// The database that dir's KORVENDA.CFG names ("database = URL"), or nullopt for an embedded
// installation.
std::optional<std::string> database_of(const std::filesystem::path& dir);
// The directory a data file lives in ("." for a bare name).
std::filesystem::path directory_of(const std::filesystem::path& file);

// Whether a data file exists: in the directory, or as a file of the directory's database.
bool data_file_exists(const std::filesystem::path& file);
// Removes a data file (a database's file: its table, layout and marks); true when it is gone or
// was never there.
bool remove_data_file(const std::filesystem::path& file);

// A closed file of the engine that holds its directory's files.
std::unique_ptr<Table> make_table(const Shape& shape);
// A closed sequential file of the engine that holds its directory's files.
std::unique_ptr<Sequence> make_sequence(const std::filesystem::path& path, std::size_t record_length, OpenMode mode);
// A change over files of the engine that holds the first file's directory.
std::unique_ptr<Group> make_group(const std::filesystem::path& first_file);

std::unique_ptr<Table> make_sqlite_table(const Shape& shape);
std::unique_ptr<Group> make_sqlite_group();
std::unique_ptr<Sequence> make_plain_sequence(const std::filesystem::path& path, std::size_t record_length,
                                              OpenMode mode);
std::unique_ptr<Sequence> make_postgres_sequence(const std::filesystem::path& path, std::size_t record_length,
                                                 OpenMode mode, const std::string& url);
std::unique_ptr<Table> make_postgres_table(const Shape& shape, const std::string& url);
std::unique_ptr<Group> make_postgres_group(const std::string& url);

// The database's side of data_file_exists and remove_data_file; nullopt when the database
// cannot be reached.
std::optional<bool> postgres_file_exists(const std::string& url, const std::string& name);
bool remove_postgres_file(const std::string& url, const std::string& name);

// The file services of utility.h on a database's files, each change one transaction under the
// change lock: a rename (replacing the target), a copy, the size of a sequential file and its cut
// back to a size, and an identity that no other file is ever given ("" when there is no file).
bool rename_postgres_file(const std::string& url, const std::filesystem::path& from, const std::filesystem::path& to);
bool copy_postgres_file(const std::string& url, const std::filesystem::path& from, const std::filesystem::path& to);
std::optional<std::uint64_t> postgres_file_size(const std::string& url, const std::string& name);
bool set_postgres_file_size(const std::string& url, const std::filesystem::path& file, std::uint64_t size);
std::string postgres_file_identity(const std::string& url, const std::string& name);
// The database that holds `file` as one of its data files, or nullopt (a file in the directory).
std::optional<std::string> database_holding(const std::filesystem::path& file);

// A block of records back to back for a sequential file.
struct Block {
    std::filesystem::path file;
    std::size_t record_length;
    std::string_view records;
};
// Appends each block to its sequential file of the database as one transaction: every file gets
// its records or none does. The failing file and status, or no failure.
FileFailure append_to_postgres(const std::string& url, const std::vector<Block>& blocks);

// Drops what the PostgreSQL engine's scans read ahead (let_go_of_reads).
void let_go_of_postgres_reads();

}  // namespace krv::engine
