#pragma once
// A generator of large installations, written straight through the file layer: a patient file
// with its two indexes, a bill file of accounts with posted transactions and a file trailer
// that add up, a transaction file, a fee schedule and carriers. Header only: every benchmark
// is its own executable.
//
//   krv::bench::generate_installation(dir, 99998, 100000, 1000000, 1000000);
//
// PATIENT.DAT holds at most 99,998 patients (records 2 to 99,999; record 1 is the header).
// Patient n has chart n; account n is chart n too, so accounts beyond the patients have no
// patient record.
// Everything comes from a fixed sequence of numbers: the same sizes give the same files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "data/any_file.h"
#include "data/codec.h"
#include "data/layouts.h"
#include "data/records.h"
#include "data/system_data.h"
#include "tools/commands.h"

namespace krv::bench {

struct Generated {
    long patients = 0, accounts = 0, bill_records = 0, transactions = 0;
    bool ok = false;
    std::string error;
};

class Sequence {
public:
    std::uint32_t next(std::uint32_t n) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>((state_ >> 33) % n);
    }

private:
    std::uint64_t state_ = 0x4b52563030303032ull;
};

inline std::string generated_chart(long n) { return encode_unsigned(n, 6); }

// A last name made of three syllables (8,000 of them) and one of 32 first names.
inline std::string generated_last_name(Sequence& s) {
    static const char* syllables[] = {"AL",  "BER",  "CAS", "DOR", "EN",  "FAL", "GAR",  "HOL", "IN",   "JAS",
                                      "KEL", "LIND", "MOR", "NOR", "OST", "PEL", "QUIN", "ROS", "STEN", "TOR"};
    return std::string(syllables[s.next(20)]) + syllables[s.next(20)] + syllables[s.next(20)];
}
inline const char* generated_first_name(Sequence& s) {
    static const char* names[] = {"ANNA",  "BEN",  "CARL", "DORA",  "EMIL", "FAYE", "GUS",  "HEDDA",
                                  "IVO",   "JUNE", "KAI",  "LENA",  "MAX",  "NINA", "OTTO", "PIA",
                                  "QUINN", "RUTH", "SVEN", "TILDA", "UDO",  "VERA", "WES",  "XENIA",
                                  "YUSUF", "ZOE",  "ADA",  "BO",    "CY",   "DI",   "ED",   "FLO"};
    return names[s.next(32)];
}

inline bool write_all(const Dir& dir, std::string_view name, Generated& g,
                      const std::function<Status(AnyFile&)>& fill) {
    AnyFile file = AnyFile::in(dir, file_layout(name));
    Status s = replace_file(file, fill);
    if (!s.ok()) g.error = std::string(name) + ": status " + s.text();
    return s.ok();
}

inline bool generate_patients(const Dir& dir, long patients, Generated& g) {
    Sequence seq;
    struct Name {
        std::string key;
        std::uint32_t record;
    };
    std::vector<Name> names;
    names.reserve(static_cast<std::size_t>(patients));
    bool ok = write_all(dir, PATIENT_FILE, g, [&](AnyFile& f) {
        Status s = f.write(new_patient_header(static_cast<std::uint32_t>(patients + 1)), 1);
        PatientFields p;
        p.city_line = "SAMPLETOWN, OR";
        p.work_phone = "0000000000";
        p.secondary_company = "000";
        p.primary_insured = p.secondary_insured = p.billing_chart = "000000";
        p.recall_months = "06";
        p.recall_days = "00";
        p.last_charge_date = p.last_payment_date = "000000";
        p.recall_dates.fill("000000");
        for (long i = 1; s.ok() && i <= patients; ++i) {
            const std::uint32_t number = static_cast<std::uint32_t>(i + 1);
            p.last_name = generated_last_name(seq);
            p.first_name = generated_first_name(seq);
            p.address = std::to_string(1 + seq.next(9999)) + " GENERATED STREET";
            p.zip = encode_unsigned(97000 + seq.next(999), 5);
            p.chart = generated_chart(i);
            p.birth_date = encode_unsigned(40 + seq.next(60), 2) + encode_unsigned(1 + seq.next(12), 2) +
                           encode_unsigned(1 + seq.next(28), 2);
            p.home_phone = "503555" + encode_unsigned(seq.next(10000), 4);
            p.primary_company = encode_unsigned(seq.next(7), 3);
            p.recall_dates[0] = "26" + encode_unsigned(1 + seq.next(12), 2) + "15";
            p.inactive_code = seq.next(50) == 0 ? "M" : " ";
            s = f.write(patient_record(p), number);
            names.push_back({name_key(p.last_name, p.first_name), number});
        }
        return s;
    });
    ok = ok && write_all(dir, CHART_INDEX_FILE, g, [&](AnyFile& f) {
             Status s;
             for (long i = 1; s.ok() && i <= patients; ++i)
                 s = f.write(chart_index_entry(generated_chart(i), static_cast<std::uint32_t>(i + 1)));
             return s;
         });
    std::stable_sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.key < b.key; });
    ok = ok && write_all(dir, NAME_INDEX_FILE, g, [&](AnyFile& f) {
             Status s;
             std::string sequence = "00";
             for (std::size_t i = 0; s.ok() && i < names.size(); ++i) {
                 sequence = i > 0 && names[i].key == names[i - 1].key ? next_sequence(sequence) : "01";
                 s = f.write(name_index_entry(names[i].key, sequence, names[i].record));
             }
             return s;
         });
    g.patients = patients;
    return ok;
}

// Every account: a header with an aged balance, `per_account` posted records, a trailer whose
// balance adds them up; then the file trailer with the totals by kind.
inline bool generate_bill_file(const Dir& dir, long accounts, long bill_records, Generated& g) {
    Sequence seq;
    const long per_account = std::max(0L, bill_records / std::max(1L, accounts) - 2);
    FileTotals totals;
    bool ok = write_all(dir, BILL_FILE, g, [&](AnyFile& f) {
        Status s;
        for (long a = 1; s.ok() && a <= accounts; ++a) {
            const std::string chart = generated_chart(a);
            std::int64_t over[3] = {seq.next(3) ? 0 : std::int64_t(seq.next(50000)),
                                    seq.next(4) ? 0 : std::int64_t(seq.next(30000)),
                                    seq.next(6) ? 0 : std::int64_t(seq.next(20000))};
            const AccountHeader header = aged_balance(over[0], over[1], over[2]);
            std::int64_t balance = header.prev_balance;
            s = f.write(account_header_record(chart, header));
            for (long t = 0; s.ok() && t < per_account; ++t) {
                // one transaction a day from the 1st, types in turn: charges mostly
                const int day = static_cast<int>(t % 28) + 1;
                const char type = t % 5 == 4 ? '2' : (t % 11 == 10 ? '3' : '1');
                const bool insurance = seq.next(3) == 0;
                std::int64_t amount = 1000 + seq.next(90000);
                if (type == '3') amount = -amount / 10;
                const char billed_ins = insurance ? 'Y' : '0';
                const std::string number = type == '3' ? "00000" : encode_unsigned(1100 + seq.next(50) * 100, 5);
                const std::string date = "2612" + encode_unsigned(day, 2);
                const std::string transaction = transaction_record(
                    {chart, date, type, chart, number, amount, billed_ins});
                balance += type == '2' ? -amount : amount;
                totals.add(type, billed_ins, amount);
                s = f.write(bill_transaction_record(transaction, encode_unsigned(t / 28 + 1, 2)));
            }
            if (s.ok()) s = f.write(account_trailer_record(chart, {balance}));
        }
        if (s.ok()) s = f.write(file_trailer_record(totals));
        return s;
    });
    g.accounts = accounts;
    g.bill_records = accounts * (per_account + 2) + 1;
    return ok;
}

// The placeholder, then charges, payments and adjustments of existing and new accounts.
inline bool generate_transactions(const Dir& dir, long transactions, long patients, Generated& g) {
    Sequence seq;
    bool ok = write_all(dir, TRANSACTION_FILE, g, [&](AnyFile& f) {
        Status s = f.write(transaction_placeholder());
        for (long i = 0; s.ok() && i < transactions; ++i) {
            const std::string chart = generated_chart(1 + seq.next(static_cast<std::uint32_t>(std::max(1L, patients))));
            const std::uint32_t kind = seq.next(10);
            const char type = kind < 7 ? '1' : (kind < 9 ? '2' : '3');
            std::int64_t amount = 1000 + seq.next(90000);
            if (type == '3' && seq.next(2)) amount = -amount / 10;
            // in the order of the fields: the date, the number and the business each draw a number
            s = f.write(transaction_record({chart, "2612" + encode_unsigned(19 + seq.next(4), 2), type, chart,
                                            type == '3' ? "00000" : encode_unsigned(1100 + seq.next(50) * 100, 5),
                                            amount, seq.next(3) == 0 ? 'Y' : '0'}));
        }
        return s;
    });
    g.transactions = transactions;
    return ok;
}

inline bool generate_reference_files(const Dir& dir, Generated& g) {
    bool ok = write_all(dir, PROCEDURE_FILE, g, [&](AnyFile& f) {
        Status s;
        for (int p = 0; s.ok() && p < 50; ++p)
            s = f.write(procedure_record({.number = encode_unsigned(1100 + p * 100, 5),
                                          .desc_1 = "PROCEDURE " + std::to_string(p + 1),
                                          .fee = 2500 + p * 1500,
                                          .funded_fee = 2000 + p * 1000}));
        return s;
    });
    return ok && write_all(dir, COMPANY_FILE, g, [&](AnyFile& f) {
               Status s = f.write(company_header_record(6), 1);
               for (std::uint32_t c = 1; s.ok() && c <= 6; ++c)
                   s = f.write(
                       company_record(
                           {.name = "CARRIER NUMBER " + std::to_string(c), .city = "SAMPLETOWN", .state = "OR"}),
                       c + 1);
               return s;
           });
}

// A new installation in dir (which must not hold one) with the given sizes.
inline Generated generate_installation(const Dir& dir, long patients, long accounts, long bill_records,
                                       long transactions) {
    Generated g;
    patients = std::clamp(patients, 0L, static_cast<long>(PATIENT_MAX_NUMBER) - 1);
    accounts = std::clamp(accounts, 0L, 999998L);
    std::ostringstream err;
    if (init_installation(dir, DEFAULT_PASSWORD, err) != 0) {
        g.error = err.str();
        return g;
    }
    g.ok = generate_patients(dir, patients, g) && generate_bill_file(dir, accounts, bill_records, g) &&
           generate_transactions(dir, transactions, patients, g) && generate_reference_files(dir, g);
    return g;
}

}  // namespace krv::bench
