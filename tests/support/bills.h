#pragma once
// The bill file's records by their amounts and the transaction file, as the tests' fixture
// directories hold them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/layouts.h"
#include "data/records.h"
#include "tests/support/fixture.h"

namespace krv::test {

// An account header: the balance brought forward and its aged parts.
inline std::string account_header(std::string_view chart, std::int64_t prev, std::int64_t over_30 = 0,
                                  std::int64_t over_60 = 0, std::int64_t over_90 = 0) {
    return account_header_record(chart, {prev, over_30, over_60, over_90});
}

// An account trailer as the posting run leaves it: the three unused amounts zero.
inline std::string account_trailer(std::string_view chart, std::int64_t balance = 0, std::int64_t min_due = 0) {
    return account_trailer_record(chart, {balance, min_due});
}

inline std::string file_trailer(std::int64_t charges, std::int64_t payments, std::int64_t ins_charges,
                                std::int64_t ins_payments, std::int64_t adjustments) {
    return file_trailer_record({charges, payments, ins_charges, ins_payments, adjustments});
}

// A transaction as the entry programs append it to ARTRANS.DAT.
inline std::string tran(std::string_view bill_chart, std::string_view date, char type, std::string_view patient,
                        std::string_view number, std::int64_t cents, char billed_ins = '0') {
    return transaction_record({std::string(bill_chart), std::string(date), type, std::string(patient),
                               std::string(number), cents, billed_ins});
}

// A transaction record of an account, dated 261210, of the account's own patient, number
// "00000", direct patient business.
inline std::string bill_transaction(std::string_view chart, char type, std::string_view seq, std::int64_t amount) {
    return bill_transaction_record(tran(chart, "261210", type, chart, "00000", amount), seq);
}

// A transaction record of the bill file, field by field.
inline std::string bill_line(std::string_view chart, std::string_view date, char type, std::string_view seq,
                             std::string_view patient, std::string_view number, std::int64_t amount, char ins = '0') {
    return bill_transaction_record(tran(chart, date, type, patient, number, amount, ins), seq);
}

// ARBILL.DAT holding the records and the file trailer after them.
inline void load_bills(const TempDir& dir, std::vector<std::string> records) {
    records.push_back(file_trailer_record());
    load(dir / "ARBILL.DAT", records);
}

// ARTRANS.DAT: its placeholder record, then the transactions.
inline std::string transaction_bytes(const std::vector<std::string>& transactions) {
    std::string bytes = transaction_placeholder();
    for (const auto& t : transactions) bytes += t;
    return bytes;
}

inline void write_transactions(const TempDir& dir, const std::vector<std::string>& transactions) {
    write_bytes(dir / "ARTRANS.DAT", transaction_bytes(transactions));
}

}  // namespace krv::test
