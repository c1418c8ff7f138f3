#pragma once
// Record files: fixed-length records in the data directory, every operation leaving a Status.
//
// The files live where the directory's engine keeps them (runtime/record_engine.h): in the
// directory itself, or in the PostgreSQL database its KORVENDA.CFG names, which keeps every
// promise below the same way (runtime/postgres_file.cpp). On the embedded engine:
// Sequential files are plain files of records back to back. Indexed and relative files are
// SQLite databases (rollback journal, one file at rest) with one table of (key, record) or
// (number, record); key order is byte order. Indexed files keep their keys as TEXT (PRAGMA
// user_version 1), which SQLite compares faster; a file made when they were BLOBs gets TEXT keys
// once, when it is opened (in one transaction under the change lock; a file that cannot be
// written then is not opened, and the open gives why).
//
// Opening for output never destroys the old file before the new one is complete: the records
// go to a new file beside it (".NAME.new"), which takes the old file's place in one rename at
// close(). discard() drops the new file instead and keeps the old one. When a write failed
// (full disk, ...), close() too keeps the old file and gives the write's status.
//
// Changes to an indexed or relative file opened input-output are committed one operation at a
// time, unless hold_changes() was called: then everything up to commit() (or close()) is one
// atomic change, and rollback() or a crash before it leaves the file as it was. commit() and
// rollback() end the holding: later changes are committed one at a time again until the next
// hold_changes(). A batch that changes many records should hold its changes: each commit costs
// a disk sync. When a full disk or an I/O error costs the held change, every later change gives
// that status too, and commit() or close() gives it and commits nothing, so no part of the
// batch is committed alone.
// Several indexed and relative files change as one through a FileGroup (runtime/file_group.h).
//
// Opening checks the file: "35" missing (input, input-output, extend), "37" no write permission
// when writing is wanted (a file without any write permission bit counts even for root), "98"
// not a database or a sequential file whose size is not a multiple of the record length, "39"
// a database made for another record length, key or organisation. An operation the open mode
// does not allow gives "47" (read), "48" (write) or "49" (rewrite, delete); any operation on a
// file that is not open "42"; a read_next after "10" (or after a start that failed) "46".
//
// Indexed and relative files opened for extend take writes only. discard() of a file opened
// input-output rolls back held changes, then closes.
//
// Reads of an indexed or relative file outside a held change share one read transaction that
// lasts until the next change through any open file of the same name in this process, the
// close, or let_go_of_reads(), which the terminal calls whenever it waits for a key or pauses.
// Meanwhile another process's commit of the file waits (BUSY_TIMEOUT_MS at most), so a read
// never holds up another terminal for longer than it runs; a read that finds the file locked by
// a commit lets go of every other read transaction of the process before it waits. Every
// change of a file opened input-output or extend holds the installation's change lock
// (runtime/change_lock.h) for its moment: a change on its own for its operation, a held change
// from hold_changes() to its commit or rollback. A held change takes the file's write lock at
// once, so what it reads before it writes stays true until it commits. Several terminals each
// run in a process of their own; the files of one process are used from one thread.
//
// No exception escapes any operation. Destroying an open file closes it (committing); a file
// may be moved while open.
//
// Every operation that changes a file passes the fault point (runtime/fault_point.h), through
// which a test stops a run before it or makes it fail.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/status.h"

namespace krv {

namespace engine {
class Sequence;
class Table;
class Group;
}  // namespace engine

// How long an indexed or relative file waits for another process's lock on it.
extern const int BUSY_TIMEOUT_MS;

// Ends the read transactions of every open indexed and relative file of this process; scans go
// on where they were at their next read_next.
void let_go_of_reads();

class FileGroup;
// The key to the group hooks of IndexedFile and RelativeFile: only FileGroup makes one.
class GroupKey {
    friend class FileGroup;
    GroupKey() = default;
};

enum class OpenMode { input, output, io, extend };
enum class StartMode { equal, not_less };

// A sequential file; extend appends. Each write in extend mode reaches the file at once, in one
// write() under the file's lock (a failed write leaves no partial record behind, and records
// that terminals append at once never mix); output is replaced whole at close().
// Input-output mode only reads (there is no rewrite of a sequential record).
class SequentialFile {
public:
    SequentialFile(std::filesystem::path path, std::size_t record_length);
    SequentialFile(SequentialFile&&) noexcept;
    SequentialFile& operator=(SequentialFile&&) noexcept;
    ~SequentialFile();

    Status open(OpenMode mode);
    Status read_next(std::string& record);  // record becomes record_length bytes
    Status write(std::string_view record);  // exactly record_length bytes, else "44"
    // Several whole records back to back (a multiple of record_length, else "44"), written as
    // one: in extend mode all of them reach the file or, when the write fails, none of them.
    Status write_all(std::string_view records);
    // Extend: keeps the file's lock until close(), so that no other process appends meanwhile;
    // take_back() then cuts back to the size at this call.
    Status hold_appends();
    // Extend: cuts the file back to its size at open() (or at hold_appends()), taking back every
    // record appended since, so that records of several files can be appended as one change.
    // Only with hold_appends() are they surely this process's own.
    Status take_back();
    Status close();
    void discard();  // output: forget what was written, keep the old file; then closed

    const std::filesystem::path& path() const { return path_; }
    std::string name() const { return path_.filename().string(); }
    std::size_t record_length() const { return length_; }
    bool is_open() const;

private:
    using Impl = engine::Sequence;
    std::filesystem::path path_;
    std::size_t length_;
    OpenMode mode_ = OpenMode::input;  // while open
    std::unique_ptr<Impl> impl_;
};

// An indexed file with one unique key at 1-based (key_position, key_length) of the record.
class IndexedFile {
public:
    IndexedFile(std::filesystem::path path, std::size_t record_length, std::size_t key_position,
                std::size_t key_length);
    IndexedFile(IndexedFile&&) noexcept;
    IndexedFile& operator=(IndexedFile&&) noexcept;
    ~IndexedFile();

    // Keys given to read and remove are cut or filled with spaces to the key length; start
    // takes a shorter key as the leading part of the key (equal: the first key that begins
    // with it). read and start set where read_next goes on: after the record read, at the
    // record started at.
    Status open(OpenMode mode);  // output creates an empty file (replacing the old one at close)
    Status read(std::string_view key, std::string& record);  // "23" when absent
    Status start(std::string_view key, StartMode mode);      // "23" when no key fits
    Status read_next(std::string& record);                   // ascending key; "10" at the end
    Status write(std::string_view record);                   // "22" when the key exists
    Status rewrite(std::string_view record);                 // "23" when the key is absent
    Status remove(std::string_view key);                     // "23" when absent
    Status close();
    void discard();

    void hold_changes();
    // For a batch run that has the installation alone (no other process, of this machine or
    // another office's, opens its files until the change ends): holds the changes as
    // hold_changes() does. On the embedded engine a batch of at least half as many
    // changes as the file has pages (the journal would write as much as a copy: a page to the
    // journal and one to the file for each) is made on a private copy (".NAME.new") without a
    // journal, which commit() syncs and puts in the file's place in one rename; rollback(), a
    // failure or a crash before the rename leave the file as it was. The copy counts as an open for the
    // fault point. While the batch goes on, a second thread syncs what has reached the copy. On a
    // database the batch is the server's transaction, read through windows of rows and sent in
    // blocks (runtime/postgres_batch.h); the thread's other files of that database are read
    // through windows too while it lasts.
    void hold_changes_alone(std::size_t expected_changes);
    // Whether the held change is being made on a private copy: the file itself stays as it was
    // until commit().
    bool held_on_copy() const;
    Status commit();
    void rollback();

    // FileGroup's hooks. join_group: until leave_group(), every operation of the file goes
    // through the group's transaction, where it is member number `member` (held changes of the
    // file's own are committed first). Meanwhile the file's own commit, rollback and close leave
    // the change to the group. group_status: the status that cost the group's change ("00" when
    // none), after letting go of every read.
    Status join_group(GroupKey, engine::Group& group, std::size_t member);
    Status group_status(GroupKey);
    void leave_group(GroupKey);

    // A named mark kept inside the file beside its records: no read, start or dump shows it.
    // It changes within the same atomic change as the records, so a batch run can tie its
    // other files to this file's commit. mark() gives "" when the name is not set.
    Status set_mark(std::string_view name, std::string_view value);
    std::string mark(std::string_view name);
    // Every mark set, by name: what a copy of the file whole carries over.
    std::vector<std::pair<std::string, std::string>> marks();

    const std::filesystem::path& path() const { return path_; }
    std::string name() const { return path_.filename().string(); }
    std::size_t record_length() const { return length_; }
    std::string_view key_of(std::string_view record) const { return record.substr(key_position_ - 1, key_length_); }
    bool is_open() const;

private:
    using Impl = engine::Table;
    std::filesystem::path path_;
    std::size_t length_, key_position_, key_length_;
    std::unique_ptr<Impl> impl_;
};

// A relative file: records addressed by number 1..max_number; empty slots are passed over.
class RelativeFile {
public:
    RelativeFile(std::filesystem::path path, std::size_t record_length, std::uint32_t max_number);
    RelativeFile(RelativeFile&&) noexcept;
    RelativeFile& operator=(RelativeFile&&) noexcept;
    ~RelativeFile();

    Status open(OpenMode mode);
    // A number of 0 or above max_number gives "24" to read, write, rewrite and remove.
    Status read(std::uint32_t number, std::string& record);                  // "23" empty slot, "24" out of range
    Status read_next(std::string& record, std::uint32_t* number = nullptr);  // ascending number
    Status start(std::uint32_t number);                                      // read_next from the first >= number
    Status write(std::uint32_t number, std::string_view record);             // "22" slot in use
    Status rewrite(std::uint32_t number, std::string_view record);           // "23" empty slot
    Status remove(std::uint32_t number);                                     // "23" empty slot
    Status close();
    void discard();

    void hold_changes();
    void hold_changes_alone(std::size_t expected_changes);  // as IndexedFile's
    bool held_on_copy() const;
    Status commit();
    void rollback();

    // FileGroup's hooks. join_group: until leave_group(), every operation of the file goes
    // through the group's transaction, where it is member number `member` (held changes of the
    // file's own are committed first). Meanwhile the file's own commit, rollback and close leave
    // the change to the group. group_status: the status that cost the group's change ("00" when
    // none), after letting go of every read.
    Status join_group(GroupKey, engine::Group& group, std::size_t member);
    Status group_status(GroupKey);
    void leave_group(GroupKey);

    const std::filesystem::path& path() const { return path_; }
    std::string name() const { return path_.filename().string(); }
    std::size_t record_length() const { return length_; }
    std::uint32_t max_number() const { return max_; }
    bool is_open() const;

private:
    using Impl = engine::Table;
    std::filesystem::path path_;
    std::size_t length_;
    std::uint32_t max_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace krv
