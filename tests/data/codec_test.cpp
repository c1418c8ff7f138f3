// Field codecs: digits, signed amounts, dates, record numbers, the name key and its sequence.
#include <gtest/gtest.h>

#include "data/codec.h"

namespace krv {
namespace {

// Digits are taken strictly unless the second argument is true, when spaces count as zeros: " 12"
// is refused by default and reads as 12 with the flag. Letters and an empty text give nullopt.
TEST(Codec, UnsignedDigits) {
    EXPECT_EQ(decode_unsigned("000123"), 123);
    EXPECT_EQ(decode_unsigned("000000"), 0);
    EXPECT_EQ(decode_unsigned(" 12"), std::nullopt);
    EXPECT_EQ(decode_unsigned(" 12", true), 12);
    EXPECT_EQ(decode_unsigned("12a"), std::nullopt);
    EXPECT_EQ(decode_unsigned("12a", true), std::nullopt);
    EXPECT_EQ(decode_unsigned(""), std::nullopt);
    EXPECT_EQ(decode_unsigned("\xff\xff"), std::nullopt);
    EXPECT_EQ(encode_unsigned(123, 6), "000123");
    // A value too wide for its field keeps its low digits, and a minus sign is dropped, so -5 in
    // three digits becomes "005".
    EXPECT_EQ(encode_unsigned(1234567, 6), "234567");
    EXPECT_EQ(encode_unsigned(-5, 3), "005");
}

// The letters p to y stand for a last digit 0 to 9 of a negative amount. "0000125p" is 125
// followed by 0, so -1250, and a final y makes it -1259. A z or a capital P is refused.
TEST(Codec, SignedAmountsCarryTheSignInTheLastDigit) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0000125p", -1250},
        {"00001250", 1250},
        {"0000125y", -1259},
        {"0000000p", 0},
        {"9999999y", -99999999},
        {"0000125z", std::nullopt},
        {"0000125P", std::nullopt},
        {"000012 5", std::nullopt},
        {"        ", std::nullopt},
        {"0000A250", std::nullopt},
        {"p", 0},
        {"q", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_signed(c.text), c.value) << c.text;

    EXPECT_EQ(encode_signed(-1250, 8), "0000125p");
    EXPECT_EQ(encode_signed(1250, 8), "00001250");
    EXPECT_EQ(encode_signed(0, 8), "00000000");
    EXPECT_EQ(encode_signed(-99999999, 8), "9999999y");
    EXPECT_EQ(encode_signed(123456789, 8), "23456789");   // high digits lost
    EXPECT_EQ(encode_signed(-100000000, 8), "00000000");  // what is left is zero: stored positive
    EXPECT_EQ(encode_signed(-100000001, 8), "0000000q");
}

// The cut is made on the digits and the sign survives it: -12345678 in seven digits is -2345678.
TEST(Codec, WorkingFieldsLoseTheirHighDigits) {
    EXPECT_EQ(truncate_digits(12345678, 7), 2345678);
    EXPECT_EQ(truncate_digits(-12345678, 7), -2345678);
    EXPECT_EQ(truncate_digits(999, 7), 999);
}

// Field takes a start position counted from 1 and a length, so Field{9, 6} covers string offsets 8
// to 13.
TEST(Codec, FieldsOfWholeRecords) {
    std::string record(20, ' ');
    put_signed(record, Field{1, 8}, -1250);
    put_unsigned(record, Field{9, 6}, 42);
    EXPECT_EQ(record, "0000125p000042      ");
    EXPECT_EQ(signed_field(record, Field{1, 8}), -1250);
    EXPECT_EQ(unsigned_field(record, Field{9, 6}), 42);
    EXPECT_EQ(unsigned_field(record, Field{15, 6}), std::nullopt);
    EXPECT_EQ(unsigned_field(record, Field{15, 6}, true), 0);
    EXPECT_EQ(signed_field(record, Field{15, 8}), std::nullopt);  // record too short
}

// Dates are held year first, so "261222" is month 12, day 22 of year 26. A record number must have
// its full five digits: "42" is refused although "00042" is not.
TEST(Codec, DatesAndRecordNumbers) {
    EXPECT_EQ(mmddyy("261222"), "122226");
    EXPECT_EQ(mm_dd_yy("261222"), "12/22/26");
    EXPECT_EQ(decode_record_number("00042"), 42u);
    EXPECT_EQ(decode_record_number("0004a"), std::nullopt);
    EXPECT_EQ(decode_record_number("42"), std::nullopt);
    EXPECT_EQ(encode_record_number(42), "00042");
    EXPECT_EQ(encode_record_number(99999), "99999");
}

// The last name is cut or padded to ten characters. "Smithersons" loses its final s and shares
// SMITHERSONJ with Smitherson Jim, so a key alone doesn't identify one patient.
TEST(Codec, NameKeyIsTenCharactersOfTheLastNameAndTheFirstInitialUpperCased) {
    EXPECT_EQ(name_key("Smith", "John"), "SMITH     J");
    EXPECT_EQ(name_key("Smith               ", "John        "), "SMITH     J");
    EXPECT_EQ(name_key("Smitherson", "Jim"), "SMITHERSONJ");
    EXPECT_EQ(name_key("Smithersons", "Joan"), "SMITHERSONJ");
    EXPECT_EQ(name_key("smith", "john"), "SMITH     J");
    EXPECT_EQ(name_key("", ""), std::string(11, ' '));
}

// The two functions undo each other over the pairs listed, including the wrap from 99 to 00 and on
// to 01.
TEST(Codec, SequenceArithmetic) {
    const char* up[][2] = {{"01", "02"}, {"09", "10"}, {"19", "20"}, {"98", "99"}, {"99", "00"}, {"00", "01"}};
    for (auto& c : up) {
        EXPECT_EQ(next_sequence(c[0]), c[1]);
        EXPECT_EQ(previous_sequence(c[1]), c[0]);
    }
}

}  // namespace
}  // namespace krv
