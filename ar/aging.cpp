/*
 * Sets an account's payments against its aged parts and sums what is left, cutting each result to
 * WORKING_DIGITS through working.
 */
#include "ar/aging.h"

#include "data/codec.h"

namespace krv {

std::int64_t working(std::int64_t value) { return truncate_digits(value, WORKING_DIGITS); }

void apply_payments(Account& a) {
    for (std::int64_t* part : {&a.over_90, &a.over_60, &a.over_30}) {
        if (a.payments == 0) return;
        if (*part == 0) continue;
        if (a.payments <= *part) {
            *part = working(*part - a.payments);
            a.payments = 0;
            return;
        }
        // Payments of 50.00 against 30.00 over 90 and 40.00 over 60 leave 0.00 and 20.00.
        a.payments = working(a.payments - *part);
        *part = 0;
    }
    if (a.payments != 0) a.charges = working(a.charges - a.payments);
}

// Works on its own copy, so the caller's account keeps its payments.
Aged finish_account(Account a) {
    apply_payments(a);
    Aged aged;
    aged.charges = a.charges;
    aged.over_30 = a.over_30;
    aged.over_60 = a.over_60;
    aged.over_90 = a.over_90;
    aged.balance = working(a.charges + a.over_30 + a.over_60 + a.over_90);
    return aged;
}

}  // namespace krv
