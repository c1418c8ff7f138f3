/*
 * Builds the data files that the statement tests run programs against, and reads back what was
 * printed. load_people numbers the patients from record 2 and writes a chart index to match, while
 * write_system lays the office's data and a set of Answers over the starting system data and
 * stores them as STATIC.DAT. Bills are loaded by the tests themselves and meet these files through
 * chart and procedure numbers. lpt1 and lines_of turn the printer file into lines to compare.
 */
#pragma once
// Small installations for the statement, history and open insurance tests: patients with
// their addresses, the office's data and answers, a fee schedule and a bill file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/records.h"
#include "data/system_data.h"
#include "tests/ar/helpers.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv::test::statement_fixture {

using namespace krv::test::ar;

// A billing chart of zeros leaves the patient billed under their own chart.
struct Person {
    std::string chart, last, first, billing = "000000", company = "000";
};

inline std::string person_record(const Person& p) {
    std::string r = blank_record(PATIENT_LENGTH);
    put(r, PAT_LAST_NAME, p.last);
    put(r, PAT_FIRST_NAME, p.first);
    put(r, PAT_MIDDLE_INITIAL, "Q");
    put(r, PAT_ADDRESS, "12 ELM STREET");
    put(r, PAT_CITY_LINE, "MILLBROOK, OR");
    put(r, PAT_ZIP, "97931");
    put(r, PAT_CHART, p.chart);
    put(r, PAT_BILLING_CHART, p.billing);
    put(r, PAT_PRIMARY_COMPANY, p.company);
    return r;
}

// PATIENT.DAT (header as record 1) and PATCHART.DAT.
inline void load_people(const TempDir& dir, const std::vector<Person>& people) {
    // The header gets the number of the last record: two people fill records 2 and 3, so it gets
    // 3.
    std::vector<std::string> master{"00001 " + new_patient_header(static_cast<std::uint32_t>(people.size() + 1))};
    std::vector<std::string> charts;
    std::uint32_t number = 1;
    for (const Person& p : people) {
        ++number;
        master.push_back(numbered(number, person_record(p)));
        // The number just given to the patient record is used again here, which keeps the index
        // pointing at the right record.
        charts.push_back(p.chart + encode_record_number(number));
    }
    load(dir / "PATIENT.DAT", master);
    load(dir / "PATCHART.DAT", charts);
}

struct Answers {
    char preprinted = 'N', zero_balance = 'N', counts = ' ', period_state = ' ', history = 'N';
};

inline SystemData system_data(const Answers& a) {
    SystemData s = starting_system_data("GRANITEX");
    put(s.records[0], SYS_DENTIST_NAME, "MARA OSTEN, D.D.S.");
    put(s.records[0], SYS_DENTIST_ADDRESS, "4 HARBOR ROAD");
    put(s.records[0], SYS_DENTIST_CITY, "MILLBROOK, OR 97931");
    put(s.records[1], SYS_PHONE, "5035550137");
    put(s.records[1], SYS_PREPRINTED_STATEMENTS, std::string(1, a.preprinted));
    put(s.records[1], SYS_ZERO_BALANCE, std::string(1, a.zero_balance));
    put(s.records[1], SYS_STATEMENT_COUNTS, std::string(1, a.counts));
    put(s.records[1], SYS_PERIOD_STATE, std::string(1, a.period_state));
    put(s.records[1], SYS_BILLING_HISTORY, std::string(1, a.history));
    return s;
}

inline void write_system(const TempDir& dir, const Answers& a) {
    SystemData s = system_data(a);
    // The three records lie back to back, so a field of the second one starts at SYSTEM_LENGTH
    // plus its position less one.
    write_bytes(dir / "STATIC.DAT", s.records[0] + s.records[1] + s.records[2]);
}

inline void load_procedures(const TempDir& dir) {
    auto proc = [](std::string_view number, std::string_view description) {
        return procedure(number, description, "", 5000, 4000);
    };
    load(dir / "PROCEDUR.DAT", {proc("01110", "ADULT CLEANING"), proc("02140", "AMALGAM, ONE SURFACE")});
}

inline std::string lpt1(const TempDir& dir) { return read_bytes(dir / "LPT1"); }

// The lines of a printout (form feeds kept at the start of their line).
inline std::vector<std::string> lines_of(const std::string& text) {
    // Text that ends in a newline gives one more, empty line: "A\n" comes back as "A" and "".
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find('\n', from);
        lines.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return lines;
        from = at + 1;
    }
}

}  // namespace krv::test::statement_fixture
