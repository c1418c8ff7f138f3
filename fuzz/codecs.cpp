// The field codecs, edit masks and record decoders on any bytes: none of them crashes, and
// what they decode encodes back to the same value. The first byte picks the codec.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/codec.h"
#include "data/edit.h"
#include "data/layouts.h"
#include "data/records.h"
#include "fuzz/support.h"

namespace {

using namespace krv;
using fuzz::check;

// Takes bytes off the front of the input.
class Input {
public:
    // Only a view is kept, so the fuzzer's buffer must outlive this object.
    Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
    std::uint8_t byte() {
        // Running out yields 0 instead of failing, so a short input still goes through its whole
        // target.
        if (rest_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return b;
    }
    // Takes eight bytes, the first as the most significant, and covers the full signed range. An
    // input with only 01 02 left gives 0x0102000000000000. The shifting is done unsigned so that a
    // high bit can't overflow a signed value.
    std::int64_t number() {
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i) n = n << 8 | byte();
        return static_cast<std::int64_t>(n);
    }
    // Exactly `length` bytes, padded with spaces when the input runs out.
    std::string text(std::size_t length) {
        std::string t(rest_.substr(0, length));
        rest_.remove_prefix(t.size());
        t.resize(length, ' ');
        return t;
    }
    std::string rest() {
        std::string t(rest_);
        rest_ = {};
        return t;
    }

private:
    std::string_view rest_;
};

// The most digits asked for here is 18, and 10^18 still fits in 64 signed bits; 19 digits would
// not.
std::int64_t power_of_ten(std::size_t digits) {
    std::int64_t p = 1;
    while (digits-- > 0) p *= 10;
    return p;
}

void unsigned_digits(Input& in) {
    const std::size_t length = 1 + in.byte() % 18;
    const std::string digits = in.text(length);
    // Arbitrary bytes may be refused. When they are accepted, encoding must give back the very
    // same text, not merely the same value.
    if (auto v = decode_unsigned(digits)) check(encode_unsigned(*v, length) == digits, "unsigned digits round trip");
    (void)decode_unsigned(digits, true);
    // The remainder keeps the sign but has no more than `length` digits: with length 2, -1234
    // becomes -34, and 34 is encoded. Its size stays below 10^18, so negating it can't overflow.
    const std::int64_t value = in.number() % power_of_ten(length);
    check(decode_unsigned(encode_unsigned(value < 0 ? -value : value, length)) == (value < 0 ? -value : value),
          "unsigned value round trip");
}

// Unlike the unsigned case, accepted digits are compared by value after the round trip and not by
// text, so two spellings of one value may both decode.
void signed_digits(Input& in) {
    const std::size_t length = 1 + in.byte() % 18;
    const std::string digits = in.text(length);
    if (auto v = decode_signed(digits))
        check(decode_signed(encode_signed(*v, length)) == v, "signed digits round trip");
    const std::int64_t value = in.number() % power_of_ten(length);
    check(decode_signed(encode_signed(value, length)) == value, "signed value round trip");
    // Runs from 0 to 18 and may exceed `length`. Keeping 0 digits means a remainder by 1, so the
    // result must be 0; keeping 3 of -12345 must give -345.
    const int kept = in.byte() % 19;
    const std::int64_t truncated = truncate_digits(value, kept);
    check(truncated == value % power_of_ten(static_cast<std::size_t>(kept)), "truncate_digits");
}

void edit_masks(Input& in) {
    // Leaves at most 15 digits, with either sign.
    const std::int64_t value = in.number() % 1'000'000'000'000'000;
    const std::string picture = in.text(in.byte() % 24);
    const std::string edited = edit(value, picture);
    // The width is checked only for pictures made wholly of these characters; with others, edit
    // just has to return. An empty picture passes this test too, so it must give an empty result.
    if (picture.find_first_not_of("9Z$,.-") == std::string::npos)
        check(edited.size() == picture.size(), "an edited value is as wide as its picture");
    (void)edit_phone(in.text(10));
}

void dates_and_keys(Input& in) {
    const std::string date = in.text(6);
    // The six characters can be any bytes, not just digits, and the lengths must still come out
    // right.
    check(mmddyy(date).size() == 6 && mm_dd_yy(date).size() == 8, "dates rearranged");
    const std::string number = in.text(5);
    if (auto n = decode_record_number(number)) check(encode_record_number(*n) == number, "record number round trip");
    const std::string last = in.text(in.byte() % 30), first = in.text(in.byte() % 15);
    check(name_key(last, first).size() == 11, "a name key has 11 characters");
    // Always two digits, 00 to 99, so stepping forward and back is also tried at 99, where no
    // higher two-digit number exists.
    const std::string seq = encode_unsigned(in.byte() % 100, 2);
    check(previous_sequence(next_sequence(seq)) == seq, "sequence arithmetic");
    (void)next_sequence(in.text(2));
    (void)previous_sequence(in.text(2));
}

// Compares decoded fields, because a rebuilt record is held to the same meaning and not to the
// same bytes.
bool same(const TransactionFields& a, const TransactionFields& b) {
    return a.bill_chart == b.bill_chart && a.date == b.date && a.type == b.type && a.patient_chart == b.patient_chart &&
           a.number == b.number && a.amount == b.amount && a.billed_ins == b.billed_ins;
}

void records(Input& in) {
    const std::string transaction = in.text(TRANSACTION_LENGTH);
    if (auto t = decode_transaction(transaction)) {
        // The record is rebuilt from the decoded fields alone and decoded again, so a field lost
        // on the way shows up as a difference.
        auto again = decode_transaction(transaction_record(*t));
        check(again && same(*again, *t), "a decoded transaction builds the same transaction");
    }
    const std::string bill = in.text(BILL_LENGTH);
    if (auto whole = decode_account_header(bill).whole()) {
        // The rewrite starts from the original record, and its result must still decode as whole,
        // with the four amounts unchanged.
        auto again = decode_account_header(rewritten_account_header(bill, *whole)).whole();
        check(again && again->prev_balance == whole->prev_balance && again->over_30 == whole->over_30 &&
                  again->over_60 == whole->over_60 && again->over_90 == whole->over_90,
              "a decoded account header rewrites to the same amounts");
    }
    (void)decode_bill_transaction(bill);
    (void)decode_account_trailer(bill);
    if (auto totals = decode_file_trailer(bill)) {
        std::string trailer = bill;
        put_file_totals(trailer, *totals);
        auto again = decode_file_trailer(trailer);
        check(again && again->direct_charges == totals->direct_charges &&
                  again->direct_payments == totals->direct_payments && again->ins_charges == totals->ins_charges &&
                  again->ins_payments == totals->ins_payments && again->adjustments == totals->adjustments,
              "decoded file totals store back as the same totals");
    }
    FileTotals sum;
    // The two characters can be any bytes, while the amount is kept within nine digits; only the
    // call itself is exercised.
    sum.add(static_cast<char>(in.byte()), static_cast<char>(in.byte()), in.number() % 1'000'000'000);
    (void)file_amount(in.number());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // The remainder gives every byte a target: 7 picks edit_masks. An empty input reads as 0 and
    // runs unsigned_digits on a single space.
    switch (in.byte() % 5) {
        case 0: unsigned_digits(in); break;
        case 1: signed_digits(in); break;
        case 2: edit_masks(in); break;
        case 3: dates_and_keys(in); break;
        case 4: records(in); break;
    }
    return 0;
}
