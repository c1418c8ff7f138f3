/*
 * Totals one account's balance from its run of bill records, and scans a transaction file for the
 * first record naming a chart. Both stop at the first failure and return it in the result, so
 * check `failure` before using the rest.
 */
#include "data/accounts.h"

#include <optional>

#include "data/layouts.h"
#include "data/records.h"

namespace krv {

AccountSum sum_account(IndexedFile& bills, std::string_view chart) {
    AccountSum sum;
    Status status = bills.start(account_header_key(chart), StartMode::not_less);
    if (status.invalid_key()) return sum;  // no record at or after the account
    if (!status.ok()) {
        sum.failure = {bills.name(), status};
        return sum;
    }
    std::string record;
    for (;;) {
        status = bills.read_next(record);
        if (status.at_end()) break;
        if (!status.ok()) {
            sum.failure = {bills.name(), status};
            return sum;
        }
        // Reading runs on into the next account, so another chart ends the sum.
        if (get(record, BILL_CHART_NO) != chart) break;
        sum.on_file = true;
        const char type = get(record, BILL_TYPE)[0];
        if (type == '9') break;
        const bool header = type == '0';
        std::optional<std::int64_t> amount;
        if (header)
            amount = decode_account_header(record).prev_balance;
        else if (type == '1' || type == '2' || type == '3')
            if (std::optional<TransactionFields> posted = decode_bill_transaction(record)) amount = posted->amount;
        // An unknown record type leaves the amount empty too, and counts as damage.
        if (!amount) {
            sum.failure = FileFailure::damaged(bills.name(), get(record, BILL_KEY));
            return sum;
        }
        // The header sets the balance and later records move it: header 100, type 1 of 50, type 2
        // of 30 give 120.
        if (header)
            sum.balance = *amount;
        else if (type == '2')
            sum.balance -= *amount;
        else
            sum.balance += *amount;
    }
    return sum;
}

// Reads on from the file's current position, so the caller opens it first.
UnpostedBusiness find_unposted_business(SequentialFile& transactions, std::string_view chart) {
    UnpostedBusiness result;
    std::string record;
    for (;;) {
        Status s = transactions.read_next(record);
        if (s.at_end()) return result;
        if (!s.ok()) {
            result.failure = {transactions.name(), s};
            return result;
        }
        if (get(record, TRAN_BILL_CHART) == chart || get(record, TRAN_PATIENT_CHART) == chart) {
            result.found = true;
            return result;
        }
    }
}

}  // namespace krv
