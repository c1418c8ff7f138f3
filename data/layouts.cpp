/*
 * Builds the special records of the data files, by laying fields over a blank record or by joining
 * text of the full length, and the keys that frame an account. Amounts are set to zero digits
 * because a field of spaces does not decode as a signed number.
 */
#include "data/layouts.h"

#include "data/codec.h"

namespace krv {

namespace {
// A constant rather than a std::string, so that static initialisers elsewhere can build records.
constexpr std::string_view ZERO_AMOUNT = "00000000";
}

std::string new_patient_header(std::uint32_t high_number) {
    std::string record = blank_record(PATIENT_LENGTH);
    put(record, HDR_TITLE, HEADER_TITLE);
    put(record, HDR_HIGH_NUMBER, encode_record_number(high_number));
    return record;
}

std::string transaction_placeholder() { return std::string(12, '0') + std::string(21, ' '); }

// With a six-digit chart the key fills its 15 bytes: 000123 gives 000123000000000, which sorts
// before that chart's dated entries, as the trailer's nines sort after them.
std::string account_header_key(std::string_view chart) { return std::string(chart) + "000000000"; }
std::string account_trailer_key(std::string_view chart) { return std::string(chart) + "999999999"; }

std::string new_account_header(std::string_view chart) {
    std::string record = blank_record(BILL_LENGTH);
    put(record, BILL_KEY, account_header_key(chart));
    for (Field f : {BILL_PREV_BALANCE, BILL_OVER_30, BILL_OVER_60, BILL_OVER_90}) put(record, f, ZERO_AMOUNT);
    return record;
}

std::string new_account_trailer(std::string_view chart) {
    std::string record = blank_record(BILL_LENGTH);
    put(record, BILL_KEY, account_trailer_key(chart));
    // Forty digits fill bytes 16 to 55, five amounts of eight; 56 to 60 stay blank.
    put(record, Field{16, 40}, std::string(40, '0'));  // balance, minimum due and three amounts
    return record;
}

std::string new_file_trailer() {
    std::string record = blank_record(BILL_LENGTH);
    put(record, BILL_KEY, FILE_TRAILER_KEY);
    for (Field f : {BILL_TOT_CHARGES, BILL_TOT_PAYMENTS, BILL_TOT_INS_CHARGES, BILL_TOT_INS_PAYMENTS,
                    BILL_TOT_ADJUSTMENTS})
        put(record, f, ZERO_AMOUNT);
    return record;
}

std::string new_company_record() {
    std::string record = blank_record(COMPANY_LENGTH);
    // The digits run from the ZIP through extension, area code and exchange to the line: 5 + 4 + 3
    // + 3 + 4 = 19.
    put(record, Field{113, 19}, std::string(19, '0'));
    return record;
}

std::string claim_work_header() {
    std::string record = blank_record(CLAIM_WORK_LENGTH);
    put(record, Field{1, 6}, "HEADER");
    return record;
}

}  // namespace krv
