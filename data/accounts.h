#pragma once
// The current balance of one account in ARBILL.DAT, and whether ARTRANS.DAT holds business of a
// chart that is not posted yet.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/failure.h"
#include "runtime/record_file.h"

namespace krv {

struct AccountSum {
    bool on_file = false;      // any record of the account is in the bill file
    std::int64_t balance = 0;  // cents
    FileFailure failure;       // a read that failed, or a record whose amount is damaged
};

// The header's brought-forward balance, plus charges and adjustments, minus payments, read from
// an open ARBILL.DAT. The sum is kept whole: a working field of 7 digits would lose the high
// digits of an account of 100,000.00 or more. The record kinds are told apart by their type,
// never by their dates: a charge may be dated 00/00/00 or 99/99/99.
AccountSum sum_account(IndexedFile& bills, std::string_view chart);

// Whether ARTRANS.DAT, open for input, holds a transaction billed to the chart or made for it
// (the placeholder's charts are 000000, never a patient's); the failure when it cannot be read.
struct UnpostedBusiness {
    bool found = false;
    FileFailure failure;
};
UnpostedBusiness find_unposted_business(SequentialFile& transactions, std::string_view chart);

}  // namespace krv
