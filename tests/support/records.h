#pragma once
// Records that tests put into their fixture files.
#include <cstdint>
#include <string>
#include <string_view>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/records.h"

namespace krv::test {

// A patient record holding its names and chart, every other byte a space.
inline std::string patient_record(std::string_view last, std::string_view first, std::string_view chart) {
    return krv::patient_record(
        {.last_name = std::string(last), .first_name = std::string(first), .chart = std::string(chart)});
}

// A relative file's record as a dump line: the record number in 5 digits, a space, the record.
inline std::string numbered(std::uint32_t number, std::string_view record) {
    return encode_record_number(number) + " " + std::string(record);
}

}  // namespace krv::test
