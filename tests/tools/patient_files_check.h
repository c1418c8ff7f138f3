#pragma once
// Checks that PATIENT.DAT, PATCHART.DAT and PATNAME.DAT of a directory agree: one chart entry
// and one name entry per patient, name groups numbered "01" upward in record-number order,
// pointers to live records, HDR-HIGH-NUMBER not below the highest record in use.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "data/codec.h"
#include "data/layouts.h"
#include "tests/support/fixture.h"

namespace krv::test {

struct PatientFiles {
    std::map<std::uint32_t, std::string> records;  // every record of PATIENT.DAT by number
    std::map<std::string, std::uint32_t> charts;   // chart: record
    std::map<std::string, std::uint32_t> names;    // 13-character key: record
};

inline PatientFiles read_patient_files(const std::filesystem::path& dir) {
    PatientFiles f;
    for (const std::string& line : dump(dir / "PATIENT.DAT"))
        f.records[*decode_record_number(line.substr(0, 5))] = line.substr(6);
    for (const std::string& e : dump(dir / "PATCHART.DAT"))
        f.charts[e.substr(0, 6)] = *decode_record_number(e.substr(6, 5));
    for (const std::string& e : dump(dir / "PATNAME.DAT"))
        f.names[e.substr(0, 13)] = *decode_record_number(e.substr(13, 5));
    return f;
}

inline void expect_consistent_patient_files(const std::filesystem::path& dir) {
    PatientFiles f = read_patient_files(dir);
    ASSERT_FALSE(f.records.empty());
    const std::string& header = f.records.begin()->second;
    ASSERT_TRUE(is_patient_header(header));
    EXPECT_GE(*decode_record_number(get(header, HDR_HIGH_NUMBER)), f.records.rbegin()->first);

    std::map<std::string, std::vector<std::uint32_t>> groups;  // key: records in number order
    std::size_t patients = 0;
    for (const auto& [number, record] : f.records) {
        if (is_patient_header(record) || is_non_patient_record(record)) continue;
        ++patients;
        std::string chart(get(record, PAT_CHART));
        EXPECT_EQ(f.charts[chart], number) << "chart " << chart;
        groups[name_key(get(record, PAT_LAST_NAME), get(record, PAT_FIRST_NAME))].push_back(number);
    }
    EXPECT_EQ(f.charts.size(), patients);
    EXPECT_EQ(f.names.size(), patients);
    for (const auto& [key, numbers] : groups) {
        std::string seq = "01";
        for (std::uint32_t number : numbers) {
            EXPECT_EQ(f.names[key + seq], number) << key << seq;
            seq = next_sequence(seq);
        }
    }
}

}  // namespace krv::test
