#pragma once
// The order the posting run posts the transactions of ARTRANS.DAT in: by account and date
// (positions 1-6 then 7-12, both ascending), records of equal keys in file order. The run lays
// the records out in that order, reads them straight on, and gives back the memory of those it
// is done with (at 3,000,000 transactions they are 99 MB).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ar/posting.h"

namespace krv::posting {

// The numbers (0-based) of the records sorted into posting order. Every record is checked to
// hold digits in positions 1-12 before.
std::vector<std::uint32_t> sorted_by_account_and_date(const Transactions& transactions,
                                                      std::vector<std::uint32_t> numbers);

// How many accounts the records are for, `order` holding their numbers in posting order.
std::size_t accounts_in(const Transactions& transactions, const std::vector<std::uint32_t>& order);

// Moves the records into `order` (record k of the result is record order[k] of the file), the
// records not in `order` after them in the order of `rest`.
void lay_out(Transactions& transactions, const std::vector<std::uint32_t>& order,
             const std::vector<std::uint32_t>& rest);

// Gives back to the system the memory of the records before `position`, in whole pages.
class MemoryRelease {
public:
    explicit MemoryRelease(Transactions& transactions) : transactions_(transactions) {}
    void before(std::size_t position);

private:
    Transactions& transactions_;
    std::size_t released_ = 0;  // bytes given back
};

}  // namespace krv::posting
