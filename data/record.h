#pragma once
// A record is its bytes; a field is a 1-based position and a length, as the layouts give them.
#include <cstddef>
#include <string>
#include <string_view>

namespace krv {

struct Field {
    std::size_t position;  // 1-based
    std::size_t length;
    constexpr std::size_t end() const { return position + length - 1; }  // last position
};

// The field's bytes; the record must be long enough.
inline std::string_view get(std::string_view record, Field f) { return record.substr(f.position - 1, f.length); }
// put() for a record too short for the field (data/codec.cpp).
void put_past_the_end(std::string& record, Field f, std::string_view value);

// Stores value into the field: padded with spaces or cut to the field's length.
inline void put(std::string& record, Field f, std::string_view value) {
    if (record.size() < f.end()) return put_past_the_end(record, f, value);
    std::size_t n = value.size() < f.length ? value.size() : f.length;
    char* at = record.data() + (f.position - 1);
    std::char_traits<char>::move(at, value.data(), n);  // the value may be part of the record
    for (std::size_t i = n; i < f.length; ++i) at[i] = ' ';
}
inline std::string blank_record(std::size_t length) { return std::string(length, ' '); }

}  // namespace krv
