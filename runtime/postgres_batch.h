#pragma once
// The rows of one PostgreSQL table as a batch held alone sees them (runtime/postgres_file.cpp):
// while a run has the installation alone, nobody else changes its files, so what the server
// said once stays true until the run itself changes it. Reads then go by windows: a key that is
// not known yet fetches the rows from it on in key order, one statement for many rows, and a key
// that falls inside a fetched window and is not in it does not exist. The batch's inserts,
// rewrites and deletes are checked against what is known ("22", "23" at once, as a statement
// would give them), kept over the windows so that every later read sees them, and sent to the
// server in blocks, one statement for each kind of change. Whatever the server refuses then, or
// a block that does not change exactly the rows it should, fails the whole batch: every later
// call gives that status.
//
// Not for programs: postgres_file.cpp's tables use it for the batches of hold_changes_alone()
// and, read-only, for the other files of the installation while such a batch lasts.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/postgres.h"
#include "runtime/record_engine.h"

namespace krv::engine {

// The rows of a block of fixed-size keys ($1, $2 bytes each) and records ($3, $4 bytes each), $5
// of them, as (key, record) for a SELECT list over "generate_series(0, $5 - 1) AS i"; a
// relative file's keys are 8-byte big-endian numbers.
std::string block_key_sql(bool numeric);
std::string block_record_sql();

// How one table is reached: its connection, its name, and what its keys and records are.
struct TableRows {
    postgres::Connection* connection;
    std::string table;  // the table's own name (unquoted); its statements are prepared under it
    bool numeric;       // (number bigint) of a relative file, else (key bytea) of an indexed one
    std::size_t key_length;
    std::size_t record_length;
    bool ahead;  // asks for the next window while the reads go forward (a connection of its own)
};

class WindowedRows {
public:
    explicit WindowedRows(TableRows table);

    // The record under `key`, or nullopt when there is none; valid until the next call.
    Status find(const Key& key, std::optional<std::string_view>& record);
    // The first record whose key is at `from` or after it (after it only, when !inclusive;
    // the file's first record when `from` is not given); nullopt at the end of the file.
    Status next(const Key* from, bool inclusive, Key& key, std::optional<std::string_view>& record);

    Status insert(const Key& key, std::string_view record);   // "22" when the key exists
    Status rewrite(const Key& key, std::string_view record);  // "23" when it does not
    Status remove(const Key& key);                            // "23" when it does not

    // Sends every change not sent yet and waits for the server to take them; the batch's
    // transaction still holds them.
    Status flush();
    // Waits for everything sent to the server (before the connection is used for anything
    // else); the status of the batch.
    Status settle();

private:
    // A key the batch changed: what it holds now, over what any window says of it.
    struct Change {
        std::string record;
        bool present = true;    // in the batch's view of the file
        bool on_server = true;  // in the table as the server holds it after the blocks sent
        bool pending = false;   // changed since the last block was sent
    };
    // Rows as the server gave them, in key order from the window's first key to `last` (or to
    // the end of the file).
    struct Window {
        postgres::Result rows;
        std::string last;
        bool to_end = false;
    };
    using Windows = std::map<std::string, Window>;  // by first key; none begins inside another
    // A statement sent and not yet received: a window from `from` of `limit` rows, or a block
    // of changes that must change `changes` rows.
    struct InFlight {
        std::string from;
        std::size_t limit = 0;
        std::int64_t changes = -1;
    };

    std::string ordinal(const Key& key) const;
    Key key_of(std::string_view ordinal) const;
    std::string_view key_at(const Window& window, int row) const { return window.rows.bytes(row, 0); }
    static bool reaches(const Window& window, std::string_view at) { return window.to_end || at <= window.last; }
    Windows::const_iterator window_of(const std::string& at) const;
    int first_row_from(const Window& window, std::string_view at, bool inclusive) const;
    std::optional<std::string_view> record_at(const std::string& at) const;
    Status know(const std::string& at);
    void ask_for_the_next(Windows::const_iterator window);
    Status fetch(const std::string& from);
    void send_window(const std::string& from);
    Status send_changes();
    void send_change(const char* what, const std::string& sql, const std::vector<postgres::Param>& params,
                     std::size_t count);
    Status receive_one();
    void add_window(const std::string& from, std::size_t limit, postgres::Result rows);
    std::size_t bytes_of(const Window& window) const;
    Status change(const std::string& at, Change change);
    std::string key_column() const { return table_.numeric ? "number" : "key"; }
    std::int64_t key_size() const { return table_.numeric ? 8 : static_cast<std::int64_t>(table_.key_length); }
    std::vector<postgres::Param> block_params(const std::string& keys, const std::string& records,
                                              std::size_t count) const;

    TableRows table_;
    Windows windows_;
    std::map<std::string, Change, std::less<>> changes_;  // by ordinal: the key's bytes, a number big-endian
    std::vector<std::string> pending_;                    // the ordinals changed since the last block was sent
    std::size_t held_bytes_ = 0;                          // of the windows and changes held
    std::size_t window_;                                  // rows the next window fetches
    std::optional<std::string> last_reach_;               // where the last window ended
    std::deque<InFlight> in_flight_;                      // in the order sent
    bool window_on_its_way_ = false;
    Status failed_ = status::ok;
};

}  // namespace krv::engine
