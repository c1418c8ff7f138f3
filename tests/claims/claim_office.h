/*
 * Sets up a temporary directory with the data files the claim programs work on, and supplies the
 * key strokes that drive those programs. Building a ClaimOffice writes system data, carriers,
 * procedures, patients and the chart index; a test then runs a program on that directory and reads
 * back the records or the printed text. Runs share the directory, so a later run sees what an
 * earlier one saved. The key strings are joined in screen order: chart, part 1, part 2, service
 * lines, then the end of the lines.
 */
#pragma once
// A small office for the claim program tests: the practice, three carriers, a fee schedule and
// a few patients with no, one and two plans; and the key strokes of the claim screens.
#include <string>
#include <string_view>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/system_data.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv::test::claims {

inline std::string company_record(std::string_view name, std::string_view address, std::string_view city,
                                  std::string_view state, std::string_view zip, std::string_view ext) {
    std::string r = new_company_record();
    put(r, INS_NAME, name);
    put(r, INS_ADDRESS_1, address);
    put(r, INS_CITY, city);
    put(r, INS_STATE, state);
    put(r, INS_ZIP, zip);
    put(r, INS_ZIP_EXT, ext);
    return r;
}

// A procedure whose funded fee is half its fee.
inline std::string procedure_record(std::string_view number, std::string_view desc_1, std::string_view desc_2,
                                    std::int64_t fee) {
    // Integer division drops an odd unit: 17000 gives 8500, but 999999 gives 499999.
    return procedure(number, desc_1, desc_2, fee, fee / 2);
}

// Filled by position in the patient list below, so the order of the members matters. Members left
// off the end keep their defaults: JONES stops after the two carriers and gets insured 000000 and
// relation SELF.
struct OfficePatient {
    std::string chart, last, first;
    std::string primary = "000", secondary = "000";
    std::string insured = "000000", relation = "SELF";
    std::string billing = "000000";
};

inline std::string office_patient(const OfficePatient& p) {
    // Takes last name, first name, chart, whereas the struct starts with the chart.
    std::string r = patient_record(p.last, p.first, p.chart);
    put(r, PAT_MIDDLE_INITIAL, "Q");
    put(r, PAT_ADDRESS, "12 ELM STREET");
    put(r, PAT_CITY_LINE, "SPRINGFIELD, OR 97477");
    put(r, PAT_SEX, "F");
    put(r, PAT_BIRTH_DATE, "800412");
    put(r, PAT_SSN, "012345678");
    put(r, PAT_EMPLOYER, "ACME WIDGETS");
    put(r, PAT_EMPLOYER_ADDRESS, "1 FACTORY ROAD");
    put(r, PAT_PRIMARY_COMPANY, p.primary);
    // Both group numbers are set for every patient, even where the carrier is 000.
    put(r, PAT_PRIMARY_GROUP, "GRP-100");
    put(r, PAT_SECONDARY_COMPANY, p.secondary);
    put(r, PAT_SECONDARY_GROUP, "GRP-200");
    put(r, PAT_OTHER_EMPLOYER, "CITY HALL");
    put(r, PAT_OTHER_EMPLOYER_ADDRESS, "2 MAIN STREET");
    put(r, PAT_PRIMARY_INSURED, p.insured);
    put(r, PAT_PRIMARY_RELATION, p.relation);
    put(r, PAT_SECONDARY_INSURED, "000000");
    put(r, PAT_BILLING_CHART, p.billing);
    return r;
}

// SMITH 000120 has one plan (billed to 000100), JONES 000130 two, KIDD 000140 is covered through
// an insured person who is not on file.
class ClaimOffice {
public:
    explicit ClaimOffice(std::string_view preprinted = "N", std::string_view billing_interface = "X") {
        init_dir(dir.path());
        SystemData sys = starting_system_data("GRANITEX");
        put(sys.records[0], SYS_DENTIST_NAME, "ROSALIND VANTERHAVEN, D.D.S.");
        put(sys.records[0], SYS_DENTIST_ADDRESS, "1420 ORCHARD HILL ROAD");
        put(sys.records[0], SYS_DENTIST_CITY, "MILLBROOK, OR  97931");
        put(sys.records[1], SYS_TAXPAYER_ID, "93-4417825");
        put(sys.records[1], SYS_LICENSE, "DEN-020931");
        put(sys.records[1], SYS_PHONE, "5035550137");
        put(sys.records[1], SYS_PREPRINTED_CLAIMS, preprinted);
        put(sys.records[1], SYS_BILLING_INTERFACE, billing_interface);
        // A failed write marks the test as failed but does not stop the constructor, so the files
        // below are still loaded.
        EXPECT_TRUE(write_system_data(dir.path(), sys).ok());

        // Record 1 is the header, so carrier code 001 is record 2, HARBORLINE. The 3 given to the
        // header matches the three carriers that follow; keep them in step.
        load(dir / COMPANY_FILE, {numbered(1, company_header_record(3)),
                                  numbered(2, company_record("HARBORLINE DENTAL BENEFITS", "PO BOX 4410", "MILLBROOK",
                                                             "OR", "97931", "0000")),
                                  numbered(3, company_record("NORVALE MUTUAL INSURANCE", "2200 CEDAR PLAZA",
                                                             "EASTON FALLS", "WA", "98877", "4417")),
                                  numbered(4, company_record("PINEWICK HEALTH PLAN", "881 MAPLE STREET", "ASHFORD",
                                                             "OR", "97855", "0000"))});
        load(dir / PROCEDURE_FILE, {procedure_record("01100", "FREE CONSULTATION", "", 0),
                                    procedure_record("04120", "AMALGAM, THREE SURFACES", "", 17000),
                                    procedure_record("05100", "PORCELAIN CROWN", "ON NOBLE METAL", 110000),
                                    procedure_record("08100", "COMPLETE DENTURE", "", 999999)});
        const std::vector<OfficePatient> patients = {
            {"000120", "SMITH", "JOHN", "001", "000", "000120", "SON", "000100"},
            {"000130", "JONES", "MARY", "002", "003"},
            {"000140", "KIDD", "AMY", "000", "000", "000150", "DAUGHTER"},
        };
        // The 4 equals the last record number used: the header plus three patients.
        std::vector<std::string> master{numbered(1, new_patient_header(4))}, charts;
        for (std::size_t i = 0; i < patients.size(); ++i) {
            // Record 1 is the header, so SMITH gets 2, JONES 3 and KIDD 4.
            std::uint32_t number = static_cast<std::uint32_t>(i + 2);
            master.push_back(numbered(number, office_patient(patients[i])));
            // An index entry is the chart number followed by the encoded record number, which must
            // be the one the patient was stored under.
            charts.push_back(patients[i].chart + encode_record_number(number));
        }
        load(dir / PATIENT_FILE, master);
        load(dir / CHART_INDEX_FILE, charts);
    }

    Run run(std::string_view program, std::string_view keys) {
        // The fixed date keeps results independent of the day the tests run.
        return run_program(dir.path(), program, keys, {.date = "261222"});
    }
    std::vector<std::string> records(std::string_view file) { return dump(dir / file); }
    std::string printed() { return read_bytes(dir / "LPT1"); }

    // Public because tests also copy its files and run programs on its path directly.
    TempDir dir;
};

// Key strokes of the claim screens.
inline std::string chart_keys(std::string_view chart) { return std::string(chart) + "{ENTER}"; }
inline constexpr std::string_view ACTUAL = "{TAB}X{F4}";  // part 1: the actual box, on to part 2
// Marks the box the cursor starts on, where ACTUAL tabs past it first.
inline constexpr std::string_view ESTIMATE = "X{F4}";
inline constexpr std::string_view NORMAL_FEES = "{F4}";  // part 2: on to part 3
inline constexpr std::string_view SPECIAL_FEES = "{F5}";
// A service line: tooth, surface, date (month, day, year), procedure, and the fee when keyed.
inline std::string service_keys(std::string_view tooth, std::string_view surface, std::string_view mmddyy,
                                std::string_view procedure, std::string_view fee = "") {
    std::string keys = std::string(tooth) + "{TAB}" + std::string(surface) + "{TAB}" +
                       std::string(mmddyy.substr(0, 2)) + "{TAB}" + std::string(mmddyy.substr(2, 2)) + "{TAB}" +
                       std::string(mmddyy.substr(4, 2)) + "{TAB}" + std::string(procedure);
    // Without a fee, Enter follows the procedure directly and no tab is sent.
    if (!fee.empty()) keys += "{TAB}" + std::string(fee);
    return keys + "{ENTER}";
}
// The same key as SPECIAL_FEES, so its meaning depends on the screen reached; send it only after
// the last service line.
inline constexpr std::string_view END_LINES = "{F5}";

}  // namespace krv::test::claims
