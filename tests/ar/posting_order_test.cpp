// The order the posting run posts in: by account and date, records of equal keys in file order,
// for a batch of a few records and for one large enough for the radix sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ar/posting_order.h"
#include "tests/ar/posting_fixture.h"

namespace krv {
namespace {

using test::tran;

// Records over few accounts and dates, so that many have equal keys; the amount tells them apart.
posting::Transactions random_transactions(std::size_t count) {
    std::mt19937 random(27);
    posting::Transactions t;
    for (std::size_t i = 0; i < count; ++i)
        t.bytes += tran(encode_unsigned(random() % 40 * 24999, 6), "2612" + encode_unsigned(1 + random() % 3, 2),
                        "123"[random() % 3], "000124", "00000", static_cast<std::int64_t>(i), 'Y');
    return t;
}

TEST(PostingOrder, ByAccountAndDateWithEqualKeysInFileOrder) {
    for (std::size_t count : {5u, 20000u}) {
        posting::Transactions t = random_transactions(count);
        std::vector<std::uint32_t> numbers(count);
        std::iota(numbers.begin(), numbers.end(), 0u);
        std::vector<std::uint32_t> expected = numbers;
        std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
            return t.record(a).substr(0, 12) < t.record(b).substr(0, 12);
        });
        EXPECT_EQ(posting::sorted_by_account_and_date(t, numbers), expected) << count << " records";

        // Laid out in that order, the others after them.
        std::vector<std::uint32_t> first(expected.begin(), expected.begin() + count / 2);
        std::vector<std::uint32_t> rest(expected.begin() + count / 2, expected.end());
        std::reverse(rest.begin(), rest.end());
        posting::Transactions laid_out = t;
        posting::lay_out(laid_out, first, rest);
        std::string want;
        for (auto n : first) want += t.record(n);
        for (auto n : rest) want += t.record(n);
        EXPECT_EQ(laid_out.bytes, want) << count << " records";
    }
}

}  // namespace
}  // namespace krv
