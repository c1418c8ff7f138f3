#include "runtime/postgres_batch.h"

#include <algorithm>
#include <iterator>

namespace krv::engine {

namespace {

using postgres::Param;
using postgres::Result;

constexpr std::size_t FIRST_WINDOW = 16;
constexpr std::size_t LAST_WINDOW = 4096;
constexpr std::size_t WINDOW_BYTES = 256 * 1024;  // at most about this much a window
constexpr std::size_t HELD_BYTES = 8 << 20;       // records held before the rows are sent and let go of
constexpr std::size_t FLUSH_ROWS = 8192;          // changes sent in one block

// Windows grow while the reads go forward, up to about WINDOW_BYTES; a read back starts small again.
std::size_t largest_window(std::size_t record_length) {
    return std::clamp(WINDOW_BYTES / (record_length + 16), FIRST_WINDOW, LAST_WINDOW);
}

// The i-th value of a block of values back to back in parameter `block`, each `size` bytes.
std::string nth_value_sql(std::string_view block, std::string_view size) {
    const std::string b(block), s(size);
    return "substring(" + b + "::bytea FROM (i * " + s + "::bigint + 1)::int FOR " + s + "::int)";
}

// The i-th of a block of big-endian numbers in parameter `block`, each `size` (8) bytes.
std::string nth_number_sql(std::string_view block, std::string_view size) {
    return "('x' || encode(" + nth_value_sql(block, size) + ", 'hex'))::bit(64)::bigint";
}

}  // namespace

std::string block_key_sql(bool numeric) { return numeric ? nth_number_sql("$1", "$2") : nth_value_sql("$1", "$2"); }
std::string block_record_sql() { return nth_value_sql("$3", "$4"); }

WindowedRows::WindowedRows(TableRows table) : table_(std::move(table)), window_(FIRST_WINDOW) {}

Status WindowedRows::find(const Key& key, std::optional<std::string_view>& record) {
    const std::string at = ordinal(key);
    if (Status known = know(at); !known.ok()) return known;
    record = record_at(at);
    return status::ok;
}

Status WindowedRows::next(const Key* from, bool inclusive, Key& key, std::optional<std::string_view>& record) {
    std::string at = from ? ordinal(*from) : std::string();  // "" comes before every key
    for (;;) {
        if (Status known = know(at); !known.ok()) return known;
        const Window& window = window_of(at)->second;
        // The window's first row past `at` that no change of the batch decides, and the first
        // change past `at` that the batch holds: the lower of the two is the next record.
        int row = first_row_from(window, at, inclusive);
        while (row < window.rows.rows() && changes_.contains(key_at(window, row))) ++row;
        auto change = inclusive ? changes_.lower_bound(at) : changes_.upper_bound(at);
        while (change != changes_.end() && reaches(window, change->first) && !change->second.present) ++change;
        const bool by_change = change != changes_.end() && reaches(window, change->first);
        if (row < window.rows.rows() && (!by_change || key_at(window, row) < change->first)) {
            key = key_of(key_at(window, row));
            record = window.rows.bytes(row, 1);
            return status::ok;
        }
        if (by_change) {
            key = key_of(change->first);
            record = change->second.record;
            return status::ok;
        }
        if (window.to_end) {
            record = std::nullopt;
            return status::ok;
        }
        // On past the window: the next one begins at its last key.
        at = window.last;
        inclusive = false;
        if (!windows_.contains(at))
            if (Status fetched = fetch(at); !fetched.ok()) return fetched;
    }
}

Status WindowedRows::insert(const Key& key, std::string_view record) {
    const std::string at = ordinal(key);
    if (Status known = know(at); !known.ok()) return known;
    if (record_at(at)) return status::duplicate;
    auto changed = changes_.find(at);
    return change(at, Change{std::string(record), true, changed != changes_.end() && changed->second.on_server});
}

Status WindowedRows::rewrite(const Key& key, std::string_view record) {
    const std::string at = ordinal(key);
    if (Status known = know(at); !known.ok()) return known;
    if (!record_at(at)) return status::not_found;
    auto changed = changes_.find(at);
    return change(at, Change{std::string(record), true, changed == changes_.end() || changed->second.on_server});
}

Status WindowedRows::remove(const Key& key) {
    const std::string at = ordinal(key);
    if (Status known = know(at); !known.ok()) return known;
    if (!record_at(at)) return status::not_found;
    auto changed = changes_.find(at);
    return change(at, Change{std::string(), false, changed == changes_.end() || changed->second.on_server});
}

Status WindowedRows::flush() {
    if (Status sent = send_changes(); !sent.ok()) return sent;
    return settle();
}

Status WindowedRows::settle() {
    while (!in_flight_.empty())
        if (Status received = receive_one(); !received.ok() && failed_.ok()) failed_ = received;
    return failed_;
}

// Sends a block for each kind of change not sent yet, without waiting for the server.
Status WindowedRows::send_changes() {
    if (!failed_.ok() || pending_.empty()) return failed_;
    std::string gone, changed_keys, changed_records, new_keys, new_records;
    std::size_t gone_count = 0, changed_count = 0, new_count = 0;
    for (const std::string& at : pending_) {
        Change& change = changes_.find(at)->second;
        if (change.on_server && !change.present) {
            gone += at;
            ++gone_count;
        } else if (change.on_server) {
            changed_keys += at;
            changed_records += change.record;
            ++changed_count;
        } else if (change.present) {
            new_keys += at;
            new_records += change.record;
            ++new_count;
        }
        change.on_server = change.present;
        change.pending = false;
    }
    pending_.clear();
    const std::string table = postgres::quoted(table_.table), column = key_column();
    const std::string key = block_key_sql(table_.numeric);
    if (gone_count > 0)
        send_change(
            "gone",
            "DELETE FROM " + table + " USING generate_series(0, $3::bigint - 1) AS i WHERE " + column + " = " + key,
            {gone, key_size(), static_cast<std::int64_t>(gone_count)}, gone_count);
    const std::string series = " generate_series(0, $5::bigint - 1) AS i";
    if (changed_count > 0)
        send_change("changed",
                    "UPDATE " + table + " SET record = " + block_record_sql() + " FROM" + series + " WHERE " + column +
                        " = " + key,
                    block_params(changed_keys, changed_records, changed_count), changed_count);
    if (new_count > 0)
        send_change("new",
                    "INSERT INTO " + table + "(" + column + ", record) SELECT " + key + ", " + block_record_sql() +
                        " FROM" + series,
                    block_params(new_keys, new_records, new_count), new_count);
    return failed_;
}

// The ordinal orders keys as the file does: an indexed file's bytes as they are, a relative
// file's numbers (never negative) big-endian, as the server gives a bigint in binary.
std::string WindowedRows::ordinal(const Key& key) const {
    if (!table_.numeric) return key.bytes;
    const Param number(key.number);
    return std::string(number.data(), static_cast<std::size_t>(number.size()));
}

Key WindowedRows::key_of(std::string_view ordinal) const {
    Key key;
    if (!table_.numeric) {
        key.bytes = ordinal;
        return key;
    }
    std::uint64_t value = 0;
    for (char c : ordinal) value = value << 8 | static_cast<unsigned char>(c);
    key.number = static_cast<std::int64_t>(value);
    return key;
}

// The window that holds `at` (end() when none does): the last to begin at or before it.
WindowedRows::Windows::const_iterator WindowedRows::window_of(const std::string& at) const {
    auto after = windows_.upper_bound(at);
    if (after == windows_.begin()) return windows_.end();
    auto window = std::prev(after);
    return reaches(window->second, at) ? window : windows_.end();
}

// The first row of the window whose key is at `at` or after it (after it only, when !inclusive).
int WindowedRows::first_row_from(const Window& window, std::string_view at, bool inclusive) const {
    int low = 0, high = window.rows.rows();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const std::string_view key = key_at(window, middle);
        if (key < at || (!inclusive && key == at))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// What the batch knows of a key it knows of: its change, else its window's row.
std::optional<std::string_view> WindowedRows::record_at(const std::string& at) const {
    if (auto changed = changes_.find(at); changed != changes_.end())
        return changed->second.present ? std::optional<std::string_view>(changed->second.record) : std::nullopt;
    const Window& window = window_of(at)->second;
    const int row = first_row_from(window, at, true);
    if (row < window.rows.rows() && key_at(window, row) == at) return window.rows.bytes(row, 1);
    return std::nullopt;
}

// Makes `at` known: from the windows held, else from the one on its way, else from a window
// fetched from it. While the reads go forward, the window after the one that holds `at` is
// asked for at once, and the changes made so far are sent behind it, so that the server finds
// the one and makes the others while the batch works on this window.
Status WindowedRows::know(const std::string& at) {
    if (!failed_.ok()) return failed_;
    while (window_of(at) == windows_.end() && window_on_its_way_)
        if (Status received = receive_one(); !received.ok() && failed_.ok()) failed_ = received;
    if (window_of(at) == windows_.end())
        if (Status fetched = fetch(at); !fetched.ok()) return fetched;
    ask_for_the_next(window_of(at));
    return failed_;
}

void WindowedRows::ask_for_the_next(Windows::const_iterator window) {
    if (!table_.ahead || window_ == FIRST_WINDOW || window_on_its_way_ || window->second.to_end) return;
    const std::string& last = window->second.last;
    if (auto next = std::next(window); next != windows_.end() && next->first == last) return;
    window_ = std::min(window_ * 4, largest_window(table_.record_length));
    send_window(last);
    std::ignore = send_changes();
}

// The rows from `from` on, as many as the window takes. Once the memory's share is held, every
// change is sent and all is let go of first.
Status WindowedRows::fetch(const std::string& from) {
    if (held_bytes_ >= HELD_BYTES) {
        if (Status sent = flush(); !sent.ok()) return sent;
        windows_.clear();
        changes_.clear();
        held_bytes_ = 0;
    }
    window_ = last_reach_ && from >= *last_reach_ ? std::min(window_ * 4, largest_window(table_.record_length))
                                                  : FIRST_WINDOW;
    send_window(from);
    return settle();
}

void WindowedRows::send_window(const std::string& from) {
    const std::string column = key_column();
    const Key start = key_of(from);
    const Param params[] = {table_.numeric ? Param(start.number) : Param(start.bytes),
                            static_cast<std::int64_t>(window_)};
    const bool sent = table_.connection->send(table_.table + "/window",
                                              "SELECT " + column + ", record FROM " + postgres::quoted(table_.table) +
                                                  " WHERE " + column + " >= $1 ORDER BY " + column + " LIMIT $2",
                                              params);
    in_flight_.push_back(InFlight{from, window_, -1});
    window_on_its_way_ = true;
    if (!sent && failed_.ok()) failed_ = status::io_error;
}

void WindowedRows::send_change(const char* what, const std::string& sql, const std::vector<Param>& params,
                               std::size_t count) {
    const bool sent = table_.connection->send(table_.table + "/" + what, sql, params);
    in_flight_.push_back(InFlight{{}, 0, static_cast<std::int64_t>(count)});
    if (!sent && failed_.ok()) failed_ = status::io_error;
}

Status WindowedRows::receive_one() {
    const InFlight sent = std::move(in_flight_.front());
    in_flight_.pop_front();
    Result result = table_.connection->receive();
    if (sent.changes >= 0) {
        if (result.status().invalid_key()) return status::io_error;  // a key the batch did not expect: not its "22"
        if (!result.status().ok()) return result.status();
        // Nobody else changes the file while the batch lasts: a block that changed other rows
        // than the batch knows of means the file is not what it seemed, and it must not be kept.
        return result.affected() == sent.changes ? status::ok : status::io_error;
    }
    window_on_its_way_ = false;
    if (!result.status().ok()) return result.status();
    add_window(sent.from, sent.limit, std::move(result));
    return status::ok;
}

// A window as the server gave it joins those held; the windows that begin inside it give way.
void WindowedRows::add_window(const std::string& from, std::size_t limit, Result rows) {
    const int count = rows.rows();
    Window window{std::move(rows), from, static_cast<std::size_t>(count) < limit};
    if (count > 0) window.last = key_at(window, count - 1);
    for (auto inside = windows_.lower_bound(from);
         inside != windows_.end() && (window.to_end || inside->first <= window.last);) {
        held_bytes_ -= std::min(held_bytes_, bytes_of(inside->second));
        inside = windows_.erase(inside);
    }
    held_bytes_ += bytes_of(window);
    last_reach_ = window.last;
    windows_.emplace(from, std::move(window));
}

std::size_t WindowedRows::bytes_of(const Window& window) const {
    return static_cast<std::size_t>(window.rows.rows()) * (table_.record_length + static_cast<std::size_t>(key_size()));
}

Status WindowedRows::change(const std::string& at, Change change) {
    auto [changed, made] = changes_.try_emplace(at);
    Change& held = changed->second;
    if (!held.pending) pending_.push_back(at);
    held_bytes_ += change.record.size();
    held_bytes_ -= std::min(held_bytes_, held.record.size());
    held = std::move(change);
    held.pending = true;
    return pending_.size() >= FLUSH_ROWS ? send_changes() : failed_;
}

std::vector<Param> WindowedRows::block_params(const std::string& keys, const std::string& records,
                                              std::size_t count) const {
    return {keys, key_size(), records, static_cast<std::int64_t>(table_.record_length),
            static_cast<std::int64_t>(count)};
}

}  // namespace krv::engine
