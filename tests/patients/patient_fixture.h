#pragma once
// Small installations for the patient file utilities: patients at chosen record numbers with
// their chart entries and name groups, and the screens and files the tests look at.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv::test::patients {

struct Patient {
    std::uint32_t number;
    std::string last, first, chart;
    char inactive = ' ';
    std::string birth = "500315";
};

inline std::string record_of(const Patient& p) {
    std::string r = patient_record(p.last, p.first, p.chart);
    put(r, PAT_ADDRESS, "12 ELM STREET");
    put(r, PAT_CITY_LINE, "SAMPLETOWN, OR");
    put(r, PAT_BIRTH_DATE, p.birth);
    put(r, PAT_INACTIVE_CODE, std::string(1, p.inactive));
    return r;
}

// A new installation holding the patients (header as record 1 with HDR-HIGH-NUMBER `high`, or
// the highest record number when 0); each name group numbered "01" upward in record order.
inline void install(const TempDir& dir, const std::vector<Patient>& patients, std::uint32_t high = 0) {
    init_dir(dir.path());
    std::uint32_t highest = 1;
    for (const Patient& p : patients) highest = std::max(highest, p.number);
    std::vector<std::string> master{numbered(1, new_patient_header(high ? high : highest))};
    std::vector<std::string> charts, names;
    std::vector<std::string> keys;
    for (const Patient& p : patients) {
        master.push_back(numbered(p.number, record_of(p)));
        charts.push_back(p.chart + encode_record_number(p.number));
        std::string key = name_key(p.last, p.first);
        std::string seq = "01";
        for (const std::string& k : keys)
            if (k == key) seq = next_sequence(seq);
        keys.push_back(key);
        names.push_back(key + seq + encode_record_number(p.number));
    }
    load(dir / "PATIENT.DAT", master);
    load(dir / "PATCHART.DAT", charts);
    load(dir / "PATNAME.DAT", names);
}

struct Dumps {
    std::vector<std::string> patients, charts, names;
    friend bool operator==(const Dumps&, const Dumps&) = default;
};

inline Dumps dumps(const TempDir& dir) {
    return {dump(dir / "PATIENT.DAT"), dump(dir / "PATCHART.DAT"), dump(dir / "PATNAME.DAT")};
}

inline std::string at(const std::string& screen, int line, int column, int length) {
    return text_at(screen, line, column, length);
}

// The first snapshot after the n-th whose screen holds text (nullptr when none).
inline const VirtualTerminal::Snapshot* first_with(const Run& run, std::string_view text, std::size_t from = 0) {
    for (std::size_t i = from; i < run.snapshots.size(); ++i)
        if (run.snapshots[i].screen.find(text) != std::string::npos) return &run.snapshots[i];
    return nullptr;
}

}  // namespace krv::test::patients
