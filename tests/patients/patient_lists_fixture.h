#pragma once
// What the mass update and selected records tests share: an installation whose patient file
// and its two indexes hold the patients a test gives, and the records read back.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv::test::lists {

// A patient as the office's files hold one: names, chart, digits where the layout has digits
// (no telephone, no companies, no recall dates or interval), active.
inline std::string patient(std::string_view last, std::string_view first, std::string_view chart) {
    return krv::patient_record(patient_with_zeros(last, first, chart));
}

inline std::string with(std::string record, Field f, std::string_view value) {
    put(record, f, value);
    return record;
}

// A new installation whose PATIENT.DAT holds the header and the patients from record 2 on,
// with one chart entry and one name entry for each.
inline void make_patient_files(const TempDir& dir, const std::vector<std::string>& patients) {
    init_dir(dir.path());
    std::vector<std::string> records{numbered(1, new_patient_header(static_cast<std::uint32_t>(patients.size() + 1)))};
    std::vector<std::string> charts, names;
    std::map<std::string, std::string> sequences;
    for (std::size_t i = 0; i < patients.size(); ++i) {
        const std::uint32_t number = static_cast<std::uint32_t>(i + 2);
        const std::string& p = patients[i];
        records.push_back(numbered(number, p));
        charts.push_back(std::string(get(p, PAT_CHART)) + encode_record_number(number));
        const std::string key = name_key(get(p, PAT_LAST_NAME), get(p, PAT_FIRST_NAME));
        std::string& seq = sequences[key];
        seq = seq.empty() ? "01" : next_sequence(seq);
        names.push_back(key + seq + encode_record_number(number));
    }
    load(dir / "PATIENT.DAT", records);
    load(dir / "PATCHART.DAT", charts);
    load(dir / "PATNAME.DAT", names);
}

// The patient records by number (the header left out).
inline std::map<std::uint32_t, std::string> patient_records(const TempDir& dir) {
    std::map<std::uint32_t, std::string> records;
    for (const std::string& line : dump(dir / "PATIENT.DAT")) {
        const std::uint32_t number = *decode_record_number(line.substr(0, 5));
        if (number > 1) records[number] = line.substr(6);
    }
    return records;
}

inline std::string lpt1(const TempDir& dir) { return read_bytes(dir / "LPT1"); }

}  // namespace krv::test::lists
