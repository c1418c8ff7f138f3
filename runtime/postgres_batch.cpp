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

Status WindowedRows::find(const Key& key, const std::string*& record) {
    const std::string at = ordinal(key);
    if (Status known = know(at); !known.ok()) return known;
    const Row* row = present_row(at);
    record = row ? &row->record : nullptr;
    return status::ok;
}

Status WindowedRows::next(const Key* from, bool inclusive, Key& key, const std::string*& record) {
    std::string at = from ? ordinal(*from) : std::string();  // "" comes before every key
    for (;;) {
        if (Status known = know(at); !known.ok()) return known;
        const Reach reach = *reach_of(at);
        auto row = inclusive ? rows_.lower_bound(at) : rows_.upper_bound(at);
        for (; row != rows_.end() && (reach.to_end || row->first <= reach.last); ++row)
            if (row->second.present) {
                key = key_of(row->first);
                record = &row->second.record;
                return status::ok;
            }
        if (reach.to_end) {
            record = nullptr;
            return status::ok;
        }
        // On past the window: the next one starts at its last key, which it knows already.
        if (Status fetched = fetch(reach.last); !fetched.ok()) return fetched;
        at = reach.last;
        inclusive = false;
    }
}

Status WindowedRows::insert(const Key& key, std::string_view record) {
    const std::string at = ordinal(key);
    if (Status known = know(at); !known.ok()) return known;
    if (present_row(at)) return status::duplicate;
    auto found = rows_.find(at);
    return change(at, Row{std::string(record), true, found != rows_.end() && found->second.on_server});
}

Status WindowedRows::rewrite(const Key& key, std::string_view record) {
    const std::string at = ordinal(key);
    if (Status known = know(at); !known.ok()) return known;
    const Row* row = present_row(at);
    if (!row) return status::not_found;
    return change(at, Row{std::string(record), true, row->on_server});
}

Status WindowedRows::remove(const Key& key) {
    const std::string at = ordinal(key);
    if (Status known = know(at); !known.ok()) return known;
    const Row* row = present_row(at);
    if (!row) return status::not_found;
    return change(at, Row{std::string(), false, row->on_server});
}

Status WindowedRows::flush() {
    if (!failed_.ok() || pending_.empty()) return failed_;
    std::string gone, changed_keys, changed_records, new_keys, new_records;
    std::size_t gone_count = 0, changed_count = 0, new_count = 0;
    for (const std::string& at : pending_) {
        auto found = rows_.find(at);
        Row& row = found->second;
        if (row.on_server && !row.present) {
            gone += at;
            ++gone_count;
        } else if (row.on_server) {
            changed_keys += at;
            changed_records += row.record;
            ++changed_count;
        } else if (row.present) {
            new_keys += at;
            new_records += row.record;
            ++new_count;
        }
        row.on_server = row.present;
        row.pending = false;
        if (!row.present) rows_.erase(found);  // the window still says it is not there
    }
    pending_.clear();
    const std::string table = postgres::quoted(table_.table), column = key_column();
    const std::string key = block_key_sql(table_.numeric), key_size = std::to_string(key_size_of());
    // The blocks' joins go through the key's index: a plan made for one block's size could
    // scan the whole table instead.
    failed_ = table_.connection->execute("SET LOCAL plan_cache_mode = force_generic_plan").status();
    if (failed_.ok() && gone_count > 0)
        failed_ = send("gone",
                       "DELETE FROM " + table + " USING generate_series(0, $3::bigint - 1) AS i WHERE " + column +
                           " = " + key,
                       {gone, key_size_of(), static_cast<std::int64_t>(gone_count)}, gone_count);
    const std::string series = " generate_series(0, $5::bigint - 1) AS i";
    if (failed_.ok() && changed_count > 0)
        failed_ = send("changed",
                       "UPDATE " + table + " SET record = " + block_record_sql() + " FROM" + series + " WHERE " +
                           column + " = " + key,
                       block_params(changed_keys, changed_records, changed_count), changed_count);
    if (failed_.ok() && new_count > 0)
        failed_ = send("new",
                       "INSERT INTO " + table + "(" + column + ", record) SELECT " + key + ", " + block_record_sql() +
                           " FROM" + series,
                       block_params(new_keys, new_records, new_count), new_count);
    return failed_;
}

// The ordinal orders keys as the file does: an indexed file's bytes as they are, a relative
// file's numbers (never negative) big-endian.
std::string WindowedRows::ordinal(const Key& key) const {
    if (!table_.numeric) return key.bytes;
    const Param number(key.number);
    return std::string(number.data(), static_cast<std::size_t>(number.size()));
}

Key WindowedRows::key_of(const std::string& ordinal) const {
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

const WindowedRows::Reach* WindowedRows::reach_of(const std::string& at) const {
    auto after = known_.upper_bound(at);
    if (after == known_.begin()) return nullptr;
    const Reach& reach = std::prev(after)->second;
    return reach.to_end || at <= reach.last ? &reach : nullptr;
}

Status WindowedRows::know(const std::string& at) {
    if (!failed_.ok()) return failed_;
    return reach_of(at) ? status::ok : fetch(at);
}

// The rows from `from` on, as many as the window takes, join what is known; rows the batch
// knows already stay as it knows them (it may have changed them since).
Status WindowedRows::fetch(const std::string& from) {
    if (record_bytes_ >= HELD_BYTES) {
        if (Status sent = flush(); !sent.ok()) return sent;
        rows_.clear();
        known_.clear();
        record_bytes_ = 0;
    }
    window_ = last_reach_ && from >= *last_reach_ ? std::min(window_ * 4, largest_window(table_.record_length))
                                                 : FIRST_WINDOW;
    const std::string column = key_column();
    const Key start = key_of(from);
    Result found = table_.connection->run(table_.table + "/window",
                                          "SELECT " + column + ", record FROM " + postgres::quoted(table_.table) +
                                              " WHERE " + column + " >= $1 ORDER BY " + column + " LIMIT $2",
                                          {table_.numeric ? Param(start.number) : Param(start.bytes),
                                           static_cast<std::int64_t>(window_)});
    if (!found.status().ok()) return failed_ = found.status();
    std::string last;
    for (int i = 0; i < found.rows(); ++i) {
        last = table_.numeric ? ordinal(Key{{}, found.number(i, 0)}) : std::string(found.bytes(i, 0));
        auto [row, made] = rows_.try_emplace(last, Row{std::string(found.bytes(i, 1))});
        if (made) record_bytes_ += row->second.record.size();
    }
    const bool to_end = static_cast<std::size_t>(found.rows()) < window_;
    cover(from, Reach{last, to_end});
    last_reach_ = to_end ? from : last;
    return status::ok;
}

// Adds the window [from, reach] to what is known, joined with the windows it meets.
void WindowedRows::cover(const std::string& from, Reach reach) {
    auto window = known_.upper_bound(from);
    if (window != known_.begin() && reach_of(from)) --window;
    std::string first = from;
    while (window != known_.end() && (reach.to_end || window->first <= reach.last)) {
        first = std::min(first, window->first);
        if (window->second.to_end || (!reach.to_end && window->second.last > reach.last)) reach = window->second;
        window = known_.erase(window);
    }
    known_[first] = reach;
}

WindowedRows::Row* WindowedRows::present_row(const std::string& at) {
    auto found = rows_.find(at);
    return found != rows_.end() && found->second.present ? &found->second : nullptr;
}

Status WindowedRows::change(const std::string& at, Row row) {
    auto [found, made] = rows_.try_emplace(at);
    Row& held = found->second;
    if (!held.pending) pending_.push_back(at);
    record_bytes_ += row.record.size();
    record_bytes_ -= std::min(record_bytes_, held.record.size());
    held = std::move(row);
    held.pending = true;
    return pending_.size() >= FLUSH_ROWS ? flush() : status::ok;
}

std::vector<Param> WindowedRows::block_params(const std::string& keys, const std::string& records,
                                             std::size_t count) const {
    return {keys, key_size_of(), records, static_cast<std::int64_t>(table_.record_length),
            static_cast<std::int64_t>(count)};
}

Status WindowedRows::send(const char* what, const std::string& sql, const std::vector<Param>& params,
                          std::size_t count) {
    Result sent = table_.connection->run(table_.table + "/" + what, sql, params);
    if (sent.status().invalid_key()) return status::io_error;  // a key the batch did not expect: not its "22"
    if (!sent.status().ok()) return sent.status();
    // Nobody else changes the file while the batch lasts: a block that changed other rows than
    // the batch knows of means the file is not what it seemed, and the batch must not be kept.
    return sent.affected() == static_cast<std::int64_t>(count) ? status::ok : status::io_error;
}

}  // namespace krv::engine
