#pragma once
// Records that tests put into their fixture files.
#include <cstdint>
#include <string>
#include <string_view>

#include "data/codec.h"
#include "data/layouts.h"

namespace krv::test {

// A patient record holding its names and chart, every other byte a space.
inline std::string patient_record(std::string_view last, std::string_view first, std::string_view chart) {
    std::string record = blank_record(PATIENT_LENGTH);
    put(record, PAT_LAST_NAME, last);
    put(record, PAT_FIRST_NAME, first);
    put(record, PAT_CHART, chart);
    return record;
}

// A relative file's record as a dump line: the record number in 5 digits, a space, the record.
inline std::string numbered(std::uint32_t number, std::string_view record) {
    return encode_record_number(number) + " " + std::string(record);
}

}  // namespace krv::test
