#include "data/layouts.h"

#include "data/codec.h"

namespace krv {

std::string new_patient_header(std::uint32_t high_number) {
    std::string record = blank_record(PATIENT_LENGTH);
    put(record, HDR_TITLE, HEADER_TITLE);
    put(record, HDR_HIGH_NUMBER, encode_record_number(high_number));
    return record;
}

std::string transaction_placeholder() { return std::string(12, '0') + std::string(21, ' '); }

std::string account_header_key(std::string_view chart) { return std::string(chart) + "000000000"; }
std::string account_trailer_key(std::string_view chart) { return std::string(chart) + "999999999"; }

std::string new_company_record() {
    std::string record = blank_record(COMPANY_LENGTH);
    put(record, Field{113, 19}, std::string(19, '0'));
    return record;
}

std::string claim_work_header() {
    std::string record = blank_record(CLAIM_WORK_LENGTH);
    put(record, Field{1, 6}, "HEADER");
    return record;
}

}  // namespace krv
