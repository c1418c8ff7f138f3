#pragma once
// How an account's balance is aged: the period's payments go to the oldest parts of the
// brought-forward balance first. The aging report and the statements print these figures, so
// they come from this one computation.
#include <cstdint>
#include <string>

namespace krv {

// An account's working fields hold what its printed fields can show (7 integer digits), so an
// account of 100,000.00 or more is printed whole rather than without its highest digit; the
// balance look-up shows the same figure.
inline constexpr int WORKING_DIGITS = 9;

struct Aged {
    std::int64_t charges = 0, over_30 = 0, over_60 = 0, over_90 = 0, balance = 0;
};

// The working fields of the account being read; chart is empty between accounts.
struct Account {
    std::string chart;
    std::int64_t payments = 0, charges = 0, over_30 = 0, over_60 = 0, over_90 = 0;
};

std::int64_t working(std::int64_t value);

// Payments go to over 90, over 60 and over 30 in turn while any are left; a part that is zero
// is passed over. What remains after over 30 lowers the current charges.
void apply_payments(Account& a);

// The aged parts after the payments, and the balance: current charges plus the three parts.
Aged finish_account(Account a);

}  // namespace krv
