// In-memory sort: the records lie back to back in one buffer and an index of them is ordered.
#include "runtime/sort.h"

#include <algorithm>
#include <cstring>

namespace krv {

Sort::Sort(std::size_t record_length, std::vector<SortKey> keys)
    : length_(record_length), keys_(std::move(keys)) {
    // A key reaching past the record compares only the part inside it.
    for (SortKey& key : keys_) {
        if (key.position == 0) key.position = 1;
        if (key.position > length_) key.length = 0;
        else key.length = std::min(key.length, length_ - (key.position - 1));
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
            file.close();
            return released;
        }
    }
    Status closed = file.close();
    if (!read.at_end()) return read;
    return closed;
}

void Sort::sort() {
    std::size_t count = length_ == 0 ? 0 : data_.size() / length_;
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) order_[i] = static_cast<std::uint32_t>(i);
    const char* base = data_.data();
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        const char* ra = base + std::size_t{a} * length_;
        const char* rb = base + std::size_t{b} * length_;
        for (const SortKey& key : keys_) {
            int c = std::memcmp(ra + key.position - 1, rb + key.position - 1, key.length);
            if (c != 0) return c < 0;
        }
        return false;
    };
    std::stable_sort(order_.begin(), order_.end(), before);
    next_ = 0;
    sorted_ = true;
}

Status Sort::return_next(std::string& record) {
    if (!sorted_) sort();
    if (next_ >= order_.size()) return status::end_of_file;
    record.assign(data_, std::size_t{order_[next_]} * length_, length_);
    ++next_;
    return status::ok;
}

}  // namespace krv
