#pragma once
// Codecs of field bytes: unsigned digits, signed amounts with the sign in the last digit,
// YYMMDD dates, the name key and its sequence. Decoding never fails loudly: a field that does
// not hold what it should gives std::nullopt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/record.h"

namespace krv {

// "000123" -> 123. With space_is_zero a space counts as 0. Anything else -> nullopt.
std::optional<std::int64_t> decode_unsigned(std::string_view digits, bool space_is_zero = false);
// 123 in 6 digits -> "000123". Digits above the length are lost; a negative value stores its
// absolute value.
std::string encode_unsigned(std::int64_t value, std::size_t length);

// A signed amount: plain digits when positive or zero; when negative the last digit is the
// character 0x70 + digit ("p".."y"). The sign is tested by the 0x40 bit of the last byte.
// "0000125p" -> -1250. A byte that is neither a digit nor "p".."y" -> nullopt.
std::optional<std::int64_t> decode_signed(std::string_view digits);
// -1250 in 8 digits -> "0000125p"; zero is stored positive; high digits are lost.
std::string encode_signed(std::int64_t value, std::size_t length);

// Keeps the lower `digits` digits of a value, sign kept: what a working field of that many
// digits holds after an overflow. truncate_digits(12345678, 7) == 2345678.
std::int64_t truncate_digits(std::int64_t value, int digits);

// Field helpers on whole records.
std::optional<std::int64_t> unsigned_field(std::string_view record, Field f, bool space_is_zero = false);
std::optional<std::int64_t> signed_field(std::string_view record, Field f);
void put_unsigned(std::string& record, Field f, std::int64_t value);
void put_signed(std::string& record, Field f, std::int64_t value);

// Dates: "YYMMDD" -> "MMDDYY" and "MM/DD/YY"; the text is rearranged as it stands.
std::string mmddyy(std::string_view yymmdd);
std::string mm_dd_yy(std::string_view yymmdd);

// The relative record number kept in the indexes as 5 digits. nullopt when not digits.
std::optional<std::uint32_t> decode_record_number(std::string_view five_digits);
std::string encode_record_number(std::uint32_t number);

// The 11 characters of a name key: the first ten characters of the last name and the first
// character of the first name, upper-cased, padded with spaces.
std::string name_key(std::string_view last_name, std::string_view first_name);
// Two-digit sequence arithmetic: the units digit counts 0..9 and carries into the tens digit;
// "99" + 1 is "00". Subtracting works the other way round.
std::string next_sequence(std::string_view seq);
std::string previous_sequence(std::string_view seq);

}  // namespace krv
