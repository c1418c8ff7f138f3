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

// A patient of whom the names and the chart are known, zeros in the birth date, the telephones,
// the companies and the recall fields, as the office's files hold one.
inline PatientFields patient_with_zeros(std::string_view last, std::string_view first, std::string_view chart) {
    PatientFields p{.last_name = std::string(last),
                    .first_name = std::string(first),
                    .chart = std::string(chart),
                    .birth_date = "000000",
                    .home_phone = "0000000000",
                    .work_phone = "0000000000",
                    .primary_company = "000",
                    .secondary_company = "000",
                    .recall_months = "00",
                    .recall_days = "00"};
    p.recall_dates.fill("000000");
    return p;
}

// A patient as the registration stores one of which only the names and the chart were typed:
// every field of digits holds zeros.
inline std::string registered_patient(std::string_view last, std::string_view first, std::string_view chart) {
    PatientFields p = patient_with_zeros(last, first, chart);
    p.age = "00";
    p.ssn = "000000000";
    for (std::string* chart_field : {&p.primary_insured, &p.secondary_insured, &p.billing_chart})
        *chart_field = "000000";
    p.last_charge_date = p.last_payment_date = "000000";
    return krv::patient_record(p);
}

// A procedure of PROCEDUR.DAT; fees in cents.
inline std::string procedure(std::string_view number, std::string_view desc_1, std::string_view desc_2,
                             std::int64_t fee, std::int64_t funded_fee) {
    return krv::procedure_record({.number = std::string(number),
                                  .desc_1 = std::string(desc_1),
                                  .desc_2 = std::string(desc_2),
                                  .fee = fee,
                                  .funded_fee = funded_fee});
}

// A relative file's record as a dump line: the record number in 5 digits, a space, the record.
inline std::string numbered(std::uint32_t number, std::string_view record) {
    return encode_record_number(number) + " " + std::string(record);
}

}  // namespace krv::test
