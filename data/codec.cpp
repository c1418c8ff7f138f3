/*
 * Converts between the fixed-width text held in records and integers, dates, name keys and
 * two-digit sequences. Decoders return nullopt for text they cannot accept, whereas encoders never
 * fail: they zero-fill on the left and drop high digits that do not fit. The field helpers add
 * record positions to these conversions, and the signed forms carry the sign in the last
 * character.
 */
#include "data/codec.h"

#include <array>

#include "runtime/utility.h"

namespace krv {
namespace {

constexpr int MAX_DIGITS = 18;  // what an int64 holds without overflow

std::int64_t power_of_ten(std::size_t digits) {
    static constexpr auto POWERS = [] {
        std::array<std::int64_t, MAX_DIGITS + 1> p{};
        p[0] = 1;
        for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
        return p;
    }();
    // Larger counts are clamped to the last entry, which keeps the index inside the table.
    return POWERS[digits < MAX_DIGITS ? digits : MAX_DIGITS];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The lower `length` digits of a magnitude, zero-filled.
std::string digits_of(std::uint64_t magnitude, std::size_t length) {
    std::string text(length, '0');
    // Fills from the right and stops once the magnitude runs out, so 42 in length 5 gives "00042"
    // and 1234 in length 3 gives "234".
    for (std::size_t i = length; i-- > 0 && magnitude > 0;) {
        text[i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    return text;
}

std::uint64_t magnitude_of(std::int64_t value) {
    // Adding 1 before negating keeps the lowest int64 from overflowing, since its magnitude does
    // not fit in an int64.
    return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
}

}  // namespace

std::optional<std::int64_t> decode_unsigned(std::string_view digits, bool space_is_zero) {
    if (digits.empty() || digits.size() > MAX_DIGITS) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (is_digit(c)) {
            value = value * 10 + (c - '0');
        } else if (c == ' ' && space_is_zero) {
            // A space holds its place as a zero digit, so "1 2" decodes to 102 and an all-space
            // field to 0.
            value *= 10;
        } else {
            return std::nullopt;
        }
    }
    return value;
}

// The sign is lost: -5 in length 3 becomes "005".
std::string encode_unsigned(std::int64_t value, std::size_t length) { return digits_of(magnitude_of(value), length); }

std::optional<std::int64_t> decode_signed(std::string_view digits) {
    if (digits.empty() || digits.size() > MAX_DIGITS) return std::nullopt;
    auto leading = decode_unsigned(digits.substr(0, digits.size() - 1));
    // A single character leaves no leading digits, which decode_unsigned reports as nullopt; only
    // longer text treats that as an error.
    if (digits.size() > 1 && !leading) return std::nullopt;
    unsigned char last = static_cast<unsigned char>(digits.back());
    // Bit 0x40 separates 'p' to 'y' (0x70 to 0x79), the negative digits 0 to 9, from plain '0' to
    // '9'. For example, "12s" has leading 12 and units 3, giving -123.
    bool negative = (last & 0x40) != 0;
    int units;
    if (negative && last >= 'p' && last <= 'y') {
        units = last - 'p';
    } else if (!negative && is_digit(static_cast<char>(last))) {
        units = last - '0';
    } else {
        return std::nullopt;
    }
    std::int64_t value = (digits.size() > 1 ? *leading : 0) * 10 + units;
    return negative ? -value : value;
}

std::string encode_signed(std::int64_t value, std::size_t length) {
    if (length == 0) return {};
    std::string text = digits_of(magnitude_of(value), length);
    // Tested after truncation, so a negative value whose kept digits are all zero is written
    // unsigned: -1000 in length 3 gives "000".
    bool zero = text.find_first_not_of('0') == std::string::npos;
    if (value < 0 && !zero) text.back() = static_cast<char>(text.back() - '0' + 'p');
    return text;
}

// Lets a field run beyond the record's current end, growing it. The record must already hold
// position - 1 characters, or replace throws. With 10 characters, a field at position 9 of length
// 4 and value "AB", the record ends up 12 long, its last two spaces.
void put_past_the_end(std::string& record, Field f, std::string_view value) {
    std::size_t n = value.size() < f.length ? value.size() : f.length;
    record.replace(f.position - 1, n, value.substr(0, n));
    if (n < f.length) record.replace(f.position - 1 + n, f.length - n, f.length - n, ' ');
}

std::int64_t truncate_digits(std::int64_t value, int digits) {
    if (digits <= 0) return 0;
    if (digits >= MAX_DIGITS) return value;
    // The remainder keeps the sign: -12345 cut to 3 digits is -345.
    return value % power_of_ten(static_cast<std::size_t>(digits));
}

std::optional<std::int64_t> unsigned_field(std::string_view record, Field f, bool space_is_zero) {
    // The length is checked before get, so a record too short for the field yields nullopt.
    if (record.size() < f.end()) return std::nullopt;
    return decode_unsigned(get(record, f), space_is_zero);
}

std::optional<std::int64_t> signed_field(std::string_view record, Field f) {
    if (record.size() < f.end()) return std::nullopt;
    return decode_signed(get(record, f));
}

void put_unsigned(std::string& record, Field f, std::int64_t value) {
    put(record, f, encode_unsigned(value, f.length));
}

void put_signed(std::string& record, Field f, std::int64_t value) { put(record, f, encode_signed(value, f.length)); }

namespace {
std::string six(std::string_view yymmdd) {
    std::string text(yymmdd.substr(0, 6));
    // Short dates are padded with spaces, so the fixed substr calls in both formatters stay in
    // range.
    text.resize(6, ' ');
    return text;
}
}  // namespace

std::string mmddyy(std::string_view yymmdd) {
    std::string d = six(yymmdd);
    // "260310" becomes "031026".
    return d.substr(2, 4) + d.substr(0, 2);
}

std::string mm_dd_yy(std::string_view yymmdd) {
    std::string d = six(yymmdd);
    return d.substr(2, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 2);
}

std::optional<std::uint32_t> decode_record_number(std::string_view five_digits) {
    if (five_digits.size() != 5) return std::nullopt;
    auto value = decode_unsigned(five_digits);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Numbers above 99999 lose their high digits: 123456 gives "23456".
std::string encode_record_number(std::uint32_t number) { return digits_of(number, 5); }

std::string name_key(std::string_view last_name, std::string_view first_name) {
    std::string key(last_name.substr(0, 10));
    // Padding to ten puts the first initial in the eleventh place whatever the surname's length.
    key.resize(10, ' ');
    key += first_name.empty() ? ' ' : first_name.front();
    return upper_cased(key);
}

// A sequence that is not two digits counts as "00".
std::string next_sequence(std::string_view seq) {
    std::string s = seq.size() == 2 && is_digit(seq[0]) && is_digit(seq[1]) ? std::string(seq) : "00";
    if (s[1] < '9') {
        ++s[1];
    } else {
        s[1] = '0';
        // The tens digit wraps too, so "19" gives "20" and "99" gives "00".
        s[0] = s[0] < '9' ? static_cast<char>(s[0] + 1) : '0';
    }
    return s;
}

std::string previous_sequence(std::string_view seq) {
    // Text that is not two digits starts as "00", and therefore steps back to "99".
    std::string s = seq.size() == 2 && is_digit(seq[0]) && is_digit(seq[1]) ? std::string(seq) : "00";
    if (s[1] > '0') {
        --s[1];
    } else {
        s[1] = '9';
        s[0] = s[0] > '0' ? static_cast<char>(s[0] - 1) : '9';
    }
    return s;
}

}  // namespace krv
