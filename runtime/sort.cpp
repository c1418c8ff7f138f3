// In-memory sort: the records lie back to back in one buffer, are ordered by their keys and laid
// out again in that order.
#include "runtime/sort.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace krv {

Sort::Sort(std::size_t record_length, std::vector<SortKey> keys) : length_(record_length), keys_(std::move(keys)) {
    // A key reaching past the record compares only the part inside it.
    for (SortKey& key : keys_) {
        if (key.position == 0) key.position = 1;
        if (key.position > length_)
            key.length = 0;
        else
            key.length = std::min(key.length, length_ - (key.position - 1));
    }
}

Status Sort::release(std::string_view record) {
    if (record.size() != length_) return status::bad_record_length;
    try {
        data_.append(record);
        sorted_ = false;
    } catch (...) {
        return status::io_error;
    }
    return status::ok;
}

Status Sort::use_file(SequentialFile& file) {
    if (file.record_length() != length_) return status::wrong_length;
    Status opened = file.open(OpenMode::input);
    if (!opened.ok()) return opened;
    std::string record;
    Status read;
    while ((read = file.read_next(record)).ok()) {
        Status released = release(record);
        if (!released.ok()) {
            std::ignore = file.close();
            return released;
        }
    }
    Status closed = file.close();
    if (!read.at_end()) return read;
    return closed;
}

namespace {

// A record's key bytes (up to 16) packed big-endian into two numbers, so that comparing the
// numbers compares the bytes; the record's number breaks ties, keeping equal keys in arrival order.
struct PackedKey {
    std::uint64_t high = 0, low = 0;
    std::uint32_t record = 0;
    friend bool operator<(const PackedKey& a, const PackedKey& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return a.record < b.record;
    }
};

std::size_t total_key_length(const std::vector<SortKey>& keys) {
    std::size_t total = 0;
    for (const SortKey& key : keys) total += key.length;
    return total;
}

// The record numbers in key order, from keys packed into two numbers each.
std::vector<std::uint32_t> order_by_packed_keys(const std::string& data, std::size_t length,
                                                const std::vector<SortKey>& keys) {
    const std::size_t count = data.size() / length;
    std::vector<PackedKey> packed(count);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char bytes[16] = {};
        std::size_t at = 0;
        for (const SortKey& key : keys) {
            std::memcpy(bytes + at, data.data() + i * length + key.position - 1, key.length);
            at += key.length;
        }
        for (int b = 0; b < 8; ++b) packed[i].high = packed[i].high << 8 | bytes[b];
        for (int b = 8; b < 16; ++b) packed[i].low = packed[i].low << 8 | bytes[b];
        packed[i].record = static_cast<std::uint32_t>(i);
    }
    std::sort(packed.begin(), packed.end());
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = packed[i].record;
    return order;
}

// The record numbers in key order, comparing the key bytes in the records.
std::vector<std::uint32_t> order_by_compared_keys(const std::string& data, std::size_t length,
                                                  const std::vector<SortKey>& keys) {
    std::vector<std::uint32_t> order(data.size() / length);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const char* base = data.data();
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        const char* ra = base + std::size_t{a} * length;
        const char* rb = base + std::size_t{b} * length;
        for (const SortKey& key : keys) {
            int c = std::memcmp(ra + key.position - 1, rb + key.position - 1, key.length);
            if (c != 0) return c < 0;
        }
        return false;
    };
    std::stable_sort(order.begin(), order.end(), before);
    return order;
}

}  // namespace

void Sort::sort() {
    sorted_ = true;
    if (length_ == 0) return;
    const std::vector<std::uint32_t> order = total_key_length(keys_) <= 16
                                                 ? order_by_packed_keys(data_, length_, keys_)
                                                 : order_by_compared_keys(data_, length_, keys_);
    // The records are laid out once in their new order, so returning them reads straight on.
    std::string ordered(data_.size(), '\0');
    for (std::size_t i = 0; i < order.size(); ++i)
        std::memcpy(ordered.data() + i * length_, data_.data() + std::size_t{order[i]} * length_, length_);
    data_.swap(ordered);
    next_ = 0;
}

Status Sort::return_next(std::string& record) {
    if (!sorted_) sort();
    if (length_ == 0 || next_ >= data_.size() / length_) return status::end_of_file;
    record.assign(data_, next_ * length_, length_);
    ++next_;
    return status::ok;
}

}  // namespace krv
