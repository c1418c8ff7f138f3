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
    static const char* syllables[] = {"AL", "BER", "CAS", "DOR", "EN", "FAL", "GAR", "HOL", "IN", "JAS",
                                      "KEL", "LIND", "MOR", "NOR", "OST", "PEL", "QUIN", "ROS", "STEN", "TOR"};
    return std::string(syllables[s.next(20)]) + syllables[s.next(20)] + syllables[s.next(20)];
}
inline const char* generated_first_name(Sequence& s) {
    static const char* names[] = {"ANNA", "BEN", "CARL", "DORA", "EMIL", "FAYE", "GUS", "HEDDA", "IVO", "JUNE", "KAI",
                                  "LENA", "MAX", "NINA", "OTTO", "PIA", "QUINN", "RUTH", "SVEN", "TILDA", "UDO",
                                  "VERA", "WES", "XENIA", "YUSUF", "ZOE", "ADA", "BO", "CY", "DI", "ED", "FLO"};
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
        std::string r = blank_record(PATIENT_LENGTH);
        for (long i = 1; s.ok() && i <= patients; ++i) {
            const std::uint32_t number = static_cast<std::uint32_t>(i + 1);
            std::string last = generated_last_name(seq);
            const char* first = generated_first_name(seq);
            r.assign(PATIENT_LENGTH, ' ');
            put(r, PAT_LAST_NAME, last);
            put(r, PAT_FIRST_NAME, first);
            put(r, PAT_ADDRESS, std::to_string(1 + seq.next(9999)) + " GENERATED STREET");
            put(r, PAT_CITY_LINE, "SAMPLETOWN, OR");
            put(r, PAT_ZIP, encode_unsigned(97000 + seq.next(999), 5));
            put(r, PAT_CHART, generated_chart(i));
            put(r, PAT_BIRTH_DATE, encode_unsigned(40 + seq.next(60), 2) + encode_unsigned(1 + seq.next(12), 2) +
                                       encode_unsigned(1 + seq.next(28), 2));
            put(r, PAT_HOME_PHONE, "503555" + encode_unsigned(seq.next(10000), 4));
            put(r, PAT_WORK_PHONE, "0000000000");
            put(r, PAT_PRIMARY_COMPANY, encode_unsigned(seq.next(7), 3));
            put(r, PAT_SECONDARY_COMPANY, "000");
            put(r, PAT_PRIMARY_INSURED, "000000");
            put(r, PAT_SECONDARY_INSURED, "000000");
            put(r, PAT_BILLING_CHART, "000000");
            for (int n = 1; n <= 9; ++n) put(r, pat_recall_date(n), "000000");
            put(r, pat_recall_date(1), "26" + encode_unsigned(1 + seq.next(12), 2) + "15");
            put(r, PAT_RECALL_MONTHS, "06");
            put(r, PAT_RECALL_DAYS, "00");
            put(r, PAT_INACTIVE_CODE, seq.next(50) == 0 ? "M" : " ");
            put(r, PAT_LAST_CHARGE_DATE, "000000");
            put(r, PAT_LAST_PAYMENT_DATE, "000000");
            s = f.write(r, number);
            names.push_back({name_key(last, first), number});
        }
        return s;
    });
    ok = ok && write_all(dir, CHART_INDEX_FILE, g, [&](AnyFile& f) {
        Status s;
        for (long i = 1; s.ok() && i <= patients; ++i)
            s = f.write(generated_chart(i) + encode_record_number(static_cast<std::uint32_t>(i + 1)));
        return s;
    });
    std::stable_sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.key < b.key; });
    ok = ok && write_all(dir, NAME_INDEX_FILE, g, [&](AnyFile& f) {
        Status s;
        std::string sequence = "00";
        for (std::size_t i = 0; s.ok() && i < names.size(); ++i) {
            sequence = i > 0 && names[i].key == names[i - 1].key ? next_sequence(sequence) : "01";
            s = f.write(names[i].key + sequence + encode_record_number(names[i].record));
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
    std::int64_t totals[5] = {};
    bool ok = write_all(dir, BILL_FILE, g, [&](AnyFile& f) {
        Status s;
        std::string r = blank_record(BILL_LENGTH);
        for (long a = 1; s.ok() && a <= accounts; ++a) {
            const std::string chart = generated_chart(a);
            std::int64_t over[3] = {seq.next(3) ? 0 : std::int64_t(seq.next(50000)),
                                    seq.next(4) ? 0 : std::int64_t(seq.next(30000)),
                                    seq.next(6) ? 0 : std::int64_t(seq.next(20000))};
            std::int64_t balance = over[0] + over[1] + over[2];
            r = new_account_header(chart);
            put_signed(r, BILL_PREV_BALANCE, balance);
            put_signed(r, BILL_OVER_30, over[0]);
            put_signed(r, BILL_OVER_60, over[1]);
            put_signed(r, BILL_OVER_90, over[2]);
            s = f.write(r);
            for (long t = 0; s.ok() && t < per_account; ++t) {
                // one transaction a day from the 1st, types in turn: charges mostly
                const int day = static_cast<int>(t % 28) + 1;
                const char type = t % 5 == 4 ? '2' : (t % 11 == 10 ? '3' : '1');
                const bool insurance = seq.next(3) == 0;
                std::int64_t amount = 1000 + seq.next(90000);
                if (type == '3') amount = -amount / 10;
                r.assign(BILL_LENGTH, ' ');
                put(r, BILL_CHART_NO, chart);
                put(r, BILL_DATE, "2612" + encode_unsigned(day, 2));
                put(r, BILL_TYPE, std::string(1, type));
                put(r, BILL_SEQ, encode_unsigned(t / 28 + 1, 2));
                put(r, BILL_PATIENT_CHART, chart);
                put(r, BILL_NUMBER, type == '3' ? "00000" : encode_unsigned(1100 + seq.next(50) * 100, 5));
                put_signed(r, BILL_AMOUNT, amount);
                put(r, BILL_BILLED_INS, insurance ? "Y" : "0");
                if (type == '1') balance += amount, totals[insurance ? 2 : 0] += amount;
                else if (type == '2') balance -= amount, totals[insurance ? 3 : 1] += amount;
                else balance += amount, totals[4] += amount;
                s = f.write(r);
            }
            r = new_account_trailer(chart);
            put_signed(r, BILL_BALANCE, balance);
            if (s.ok()) s = f.write(r);
        }
        r = new_file_trailer();
        const Field fields[5] = {BILL_TOT_CHARGES, BILL_TOT_PAYMENTS, BILL_TOT_INS_CHARGES, BILL_TOT_INS_PAYMENTS,
                                 BILL_TOT_ADJUSTMENTS};
        for (int i = 0; i < 5; ++i) put_signed(r, fields[i], totals[i]);
        if (s.ok()) s = f.write(r);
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
        std::string r = blank_record(TRANSACTION_LENGTH);
        for (long i = 0; s.ok() && i < transactions; ++i) {
            const std::string chart = generated_chart(1 + seq.next(static_cast<std::uint32_t>(std::max(1L, patients))));
            const std::uint32_t kind = seq.next(10);
            const char type = kind < 7 ? '1' : (kind < 9 ? '2' : '3');
            std::int64_t amount = 1000 + seq.next(90000);
            if (type == '3' && seq.next(2)) amount = -amount / 10;
            put(r, TRAN_BILL_CHART, chart);
            put(r, TRAN_DATE, "2612" + encode_unsigned(19 + seq.next(4), 2));
            put(r, TRAN_TYPE, std::string(1, type));
            put(r, TRAN_PATIENT_CHART, chart);
            put(r, TRAN_NUMBER, type == '3' ? "00000" : encode_unsigned(1100 + seq.next(50) * 100, 5));
            put_signed(r, TRAN_AMOUNT, amount);
            put(r, TRAN_BILLED_INS, seq.next(3) == 0 ? "Y" : "0");
            s = f.write(r);
        }
        return s;
    });
    g.transactions = transactions;
    return ok;
}

inline bool generate_reference_files(const Dir& dir, Generated& g) {
    bool ok = write_all(dir, PROCEDURE_FILE, g, [&](AnyFile& f) {
        Status s;
        for (int p = 0; s.ok() && p < 50; ++p) {
            std::string r = blank_record(PROCEDURE_LENGTH);
            put(r, PROC_NUMBER, encode_unsigned(1100 + p * 100, 5));
            put(r, PROC_DESC_1, "PROCEDURE " + std::to_string(p + 1));
            put_unsigned(r, PROC_FEE, 2500 + p * 1500);
            put_unsigned(r, PROC_FUNDED_FEE, 2000 + p * 1000);
            s = f.write(r);
        }
        return s;
    });
    return ok && write_all(dir, COMPANY_FILE, g, [&](AnyFile& f) {
        std::string header = blank_record(COMPANY_LENGTH);
        put(header, INS_LAST_NUMBER, "0006");
        Status s = f.write(header, 1);
        for (std::uint32_t c = 1; s.ok() && c <= 6; ++c) {
            std::string r = new_company_record();
            put(r, INS_NAME, "CARRIER NUMBER " + std::to_string(c));
            put(r, INS_CITY, "SAMPLETOWN");
            put(r, INS_STATE, "OR");
            s = f.write(r, c + 1);
        }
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
