#include "ar/posting_order.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "data/layouts.h"

namespace krv::posting {

namespace {

constexpr int NUMBER_BITS = 24;  // record numbers packed beside their keys
constexpr int KEY_BITS = 40;     // twelve digits: below 10^12 < 2^40
constexpr int DIGIT_BITS = 14;   // of the radix sort: three passes over the key
constexpr std::size_t SMALL = 4096;

// Positions 1-12 as a number, above the record number.
std::uint64_t packed(std::string_view record, std::uint32_t number) {
    std::uint64_t key = 0;
    for (int i = 0; i < 12; ++i) key = key * 10 + static_cast<std::uint64_t>(record[i] - '0');
    return key << NUMBER_BITS | number;
}

// Sorts by the key bits only, keeping the order of equal keys (a least significant digit radix
// sort): the numbers come in ascending, so equal keys stay in file order.
void radix_sort(std::vector<std::uint64_t>& values) {
    constexpr std::size_t BUCKETS = std::size_t{1} << DIGIT_BITS;
    std::vector<std::uint64_t> other(values.size());
    std::vector<std::size_t> start(BUCKETS);
    for (int shift = NUMBER_BITS; shift < NUMBER_BITS + KEY_BITS; shift += DIGIT_BITS) {
        std::fill(start.begin(), start.end(), 0);
        for (std::uint64_t v : values) ++start[(v >> shift) & (BUCKETS - 1)];
        std::size_t at = 0;
        for (std::size_t& s : start) at += std::exchange(s, at);
        for (std::uint64_t v : values) other[start[(v >> shift) & (BUCKETS - 1)]++] = v;
        values.swap(other);
    }
}

}  // namespace

// The numbers' memory goes before the sort takes its own: at 3,000,000 records it is 12 MB.
std::vector<std::uint32_t> sorted_by_account_and_date(const Transactions& transactions,
                                                      std::vector<std::uint32_t> numbers) {
    if (transactions.count() >= (std::size_t{1} << NUMBER_BITS)) {
        std::stable_sort(numbers.begin(), numbers.end(), [&](std::uint32_t a, std::uint32_t b) {
            return transactions.record(a).substr(0, 12) < transactions.record(b).substr(0, 12);
        });
        return numbers;
    }
    std::vector<std::uint64_t> keys;
    keys.reserve(numbers.size());
    for (std::uint32_t n : numbers) keys.push_back(packed(transactions.record(n), n));
    numbers = {};
    if (keys.size() < SMALL)
        std::sort(keys.begin(), keys.end());  // the numbers make every key unique
    else
        radix_sort(keys);
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    for (std::uint64_t k : keys) order.push_back(static_cast<std::uint32_t>(k & ((1u << NUMBER_BITS) - 1)));
    return order;
}

std::size_t accounts_in(const Transactions& transactions, const std::vector<std::uint32_t>& order) {
    std::size_t accounts = 0;
    std::string_view last;
    for (std::uint32_t n : order) {
        std::string_view chart = get(transactions.record(n), TRAN_BILL_CHART);
        if (chart != last) ++accounts;
        last = chart;
    }
    return accounts;
}

// Each cycle of the permutation is followed once; a position done is marked in the top bit of
// its entry.
void lay_out(Transactions& transactions, const std::vector<std::uint32_t>& first,
             const std::vector<std::uint32_t>& rest) {
    constexpr std::uint32_t DONE = 1u << 31;
    constexpr std::size_t L = TRANSACTION_LENGTH;
    std::vector<std::uint32_t> order;
    order.reserve(first.size() + rest.size());
    order.insert(order.end(), first.begin(), first.end());
    order.insert(order.end(), rest.begin(), rest.end());
    char* records = transactions.bytes.data();
    char held[TRANSACTION_LENGTH];
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] & DONE) continue;
        std::memcpy(held, records + i * L, L);
        for (std::size_t j = i;;) {
            std::size_t k = order[j];
            order[j] |= DONE;
            if (k == i) {
                std::memcpy(records + j * L, held, L);
                break;
            }
            std::memcpy(records + j * L, records + k * L, L);
            j = k;
        }
    }
}

// Only pages wholly inside the buffer go.
void MemoryRelease::before(std::size_t position) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(transactions_.bytes.data());
    const std::uintptr_t from = (base + released_ + page - 1) / page * page;
    const std::uintptr_t to = (base + position * TRANSACTION_LENGTH) / page * page;
    if (to <= from) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    released_ = to - base;
}

}  // namespace krv::posting
