/*
 * Builds a small data directory, runs the posting program in it and reads back the files a run can
 * change. make_two_accounts lays down the bill file, the patients and the transactions; a test may
 * then alter a file, call run_posting and compare two results of files_of. Records are put
 * together as fixed-width text, so a field of the wrong length shifts everything after it. The
 * registries decide where a run stops: the menu, and on request the billing history, are replaced
 * by a function that returns at once.
 */
#pragma once
// Small data directories for the posting run and billing history tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/session.h"
#include "tests/ar/helpers.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv::test::posting_fixture {

using namespace krv::test::ar;

struct Patient {
    std::string chart;
    std::string last_charge;
    std::string last_payment;
};

// The billing chart is 000000 for every patient, so only the transactions tie 000124 to account
// 000123.
inline std::string patient_record(const Patient& p) {
    return krv::patient_record({.last_name = "PATIENT " + p.chart,
                                .first_name = "ANNA",
                                .chart = p.chart,
                                .billing_chart = "000000",
                                .last_charge_date = p.last_charge,
                                .last_payment_date = p.last_payment});
}

// PATIENT.DAT with its header as record 1 and the patients from record 2 on; PATCHART.DAT
// pointing at them.
inline void load_patients(const TempDir& dir, const std::vector<Patient>& patients) {
    std::vector<std::string> master{"00001 " + new_patient_header(static_cast<std::uint32_t>(patients.size() + 1))};
    std::vector<std::string> charts;
    std::uint32_t number = 1;
    for (const auto& p : patients) {
        // Raised before use: three patients get records 2, 3 and 4, and the header above is given
        // 4, the last record in use.
        ++number;
        master.push_back(numbered(number, patient_record(p)));
        charts.push_back(chart_index_entry(p.chart, number));
    }
    load(dir / "PATIENT.DAT", master);
    load(dir / "PATCHART.DAT", charts);
}

inline std::string amounts(std::initializer_list<std::int64_t> cents) {
    std::string text;
    // A negative amount carries its sign in the last digit: -500 becomes 0000050p.
    for (auto c : cents) text += encode_signed(c, FILE_AMOUNT_DIGITS);
    return text;
}

// A transaction record of the bill file.
inline std::string bill_tran(std::string_view key, std::string_view patient, std::string_view number,
                             std::string_view amount, char billed_ins) {
    // With a key of 15 characters (account 6, date 6, type 1, sequence 2), patient 6, number 5 and
    // amount 8, the flag and 25 blanks make 60.
    return std::string(key) + std::string(patient) + std::string(number) + std::string(amount) + billed_ins +
           std::string(25, ' ');
}

inline void set_billing_history(const TempDir& dir, char answer) {
    std::string bytes = read_bytes(dir / "STATIC.DAT");
    // The position counts from 1, hence the minus 1. One byte is replaced in place, so STATIC.DAT
    // must already exist and keeps its length.
    bytes[SYSTEM_LENGTH + SYS_BILLING_HISTORY.position - 1] = answer;
    write_bytes(dir / "STATIC.DAT", bytes);
}

// The posting programs with a menu that only ends the run, and, unless real_history, a
// billing history that does nothing either.
inline void end_here(Session&) {}
inline Registry posting_programs(bool real_history = true) {
    Registry r;
    r.add("KRV03009", suite_programs().find("KRV03009"));
    r.add("KRV03014", real_history ? suite_programs().find("KRV03014") : &end_here);
    r.add("KRV03000", &end_here);
    return r;
}

inline Run run_posting(const TempDir& dir, std::string_view program = "KRV03009", std::string_view keys = "",
                       bool real_history = true) {
    // Static because the options hold only a pointer to the registry, which has to outlive the
    // run.
    static Registry real = posting_programs(true);
    static Registry stubbed = posting_programs(false);
    RunOptions options;
    options.programs = real_history ? &real : &stubbed;
    return run_program(dir.path(), program, keys, options);
}

// What the posting touches, for before/after comparisons.
struct Files {
    std::vector<std::string> bill, patients;
    std::string transactions, history;
    friend bool operator==(const Files&, const Files&) = default;
};

inline Files files_of(const TempDir& dir) {
    return {dump(dir / "ARBILL.DAT"), dump(dir / "PATIENT.DAT"), read_bytes(dir / "ARTRANS.DAT"),
            read_bytes(dir / "ARHIST.DAT")};
}

// Two accounts: 000123 on file with one earlier charge, 000456 new; family member 000124 is
// billed to 000123; one transaction under chart 000000.
inline const std::vector<std::string>& two_account_transactions() {
    // Deliberately out of order by account and date. The two equal charges of 000456 must both be
    // posted, under sequences 01 and 02. Callers that damage a record work on a copy.
    static const std::vector<std::string> t{
        tran("000456", "261205", '1', "000456", "01110", 8000, '0'),
        tran("000123", "261210", '2', "000123", "00415", 2500, '0'),
        tran("000123", "261203", '1', "000124", "00120", 4500, '0'),
        tran("000000", "261207", '3', "000000", "00000", -1250, '0'),
        tran("000456", "261205", '1', "000456", "01110", 8000, '0'),
        tran("000123", "261208", '1', "000124", "02750", 12000, 'Y'),
        tran("000456", "261215", '2', "000456", "00000", 3000, 'Y'),
        tran("000123", "261215", '3', "000123", "00000", -500, '0'),
    };
    return t;
}

inline void make_two_accounts(const TempDir& dir) {
    init_dir(dir.path());
    // The balance of 95.00 is the 50.00 brought forward in the header plus the 45.00 charge on
    // file.
    load(dir / "ARBILL.DAT",
         {account_header("000123", 5000, 5000), bill_tran("000123261203101", "000123", "00120", "00004500", '0'),
          account_trailer("000123", 9500, 1000), file_trailer(4500, 0, 0, 0, 0)});
    load_patients(dir,
                  {{"000123", "261204", "261101"}, {"000124", "261001", "000000"}, {"000456", "000000", "000000"}});
    write_transactions(dir, two_account_transactions());
}

}  // namespace krv::test::posting_fixture
