/*
 * Tests the sort through its three steps: records go in by release or from a file, sort() orders
 * them, and return_next hands them back until end of file. Both ways in use the same records and
 * the same order check, so they have to give equivalent results.
 */
#include "runtime/sort.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fixture.h"

namespace krv {
namespace {

// 10-byte records: a 2-byte minor key at 5, a 3-byte major key at 1, the rest marks the record.
std::vector<std::string> sorted(Sort& sort) {
    std::vector<std::string> out;
    std::string r;
    Status s;
    while ((s = sort.return_next(r)).ok()) out.push_back(r);
    EXPECT_EQ(s, status::end_of_file);
    EXPECT_EQ(sort.return_next(r), status::end_of_file);
    return out;
}

Sort two_key_sort() { return Sort(10, {{1, 3}, {5, 2}}); }

// The first bytes 00, space, A, B and FF ascend only when compared as unsigned. The explicit
// length 10 keeps the record that starts with a zero byte from ending there, and the split literal
// keeps AA out of the hex escape.
const std::vector<std::string> RELEASED = {
    "BBB-02-a..",
    "AAA-09-b..",
    std::string("\xff"
                "AA-00-c..",
                10),
    "BBB-01-d..",
    "AAA-09-e..",
    std::string("\0AA-05-f..", 10),
    "BBB-02-g..",
    " AA-00-h..",
};

void expect_key_order(const std::vector<std::string>& out) {
    ASSERT_EQ(out.size(), RELEASED.size());
    std::vector<std::string> keys;
    for (const auto& r : out) keys.push_back(r.substr(0, 3) + r.substr(4, 2));
    EXPECT_EQ(keys,
              (std::vector<std::string>{std::string("\0AA05", 5), " AA00", "AAA09", "AAA09", "BBB01", "BBB02", "BBB02",
                                        "\xff"
                                        "AA00"}));
    // Records with equal keys, such as the two AAA09, may come back in either order, so whole
    // records are compared after sorting both copies.
    auto a = out, b = RELEASED;
    std::sort(a.begin(), a.end()), std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "every record comes back once";
}

TEST(Sort, ReleasedRecordsComeBackInKeyOrder) {
    Sort sort = two_key_sort();
    for (const auto& r : RELEASED) ASSERT_EQ(sort.release(r), status::ok);
    // A refused record must not be kept: the size check later still expects the eight.
    EXPECT_EQ(sort.release("short"), status::bad_record_length);
    sort.sort();
    expect_key_order(sorted(sort));
}

TEST(Sort, RecordsFromAFile) {
    test::TempDir dir;
    std::string bytes;
    for (const auto& r : RELEASED) bytes += r;
    test::write_bytes(dir / "IN.DAT", bytes, 10);
    SequentialFile in(dir / "IN.DAT", 10);
    Sort sort = two_key_sort();
    ASSERT_EQ(sort.use_file(in), status::ok);
    EXPECT_FALSE(in.is_open());
    sort.sort();
    expect_key_order(sorted(sort));
}

TEST(Sort, FileProblemsPassThrough) {
    test::TempDir dir;
    SequentialFile missing(dir / "NONE.DAT", 10);
    EXPECT_EQ(two_key_sort().use_file(missing), status::missing_file);
    test::write_bytes(dir / "BAD.DAT", "0123456789012", 10);
    SequentialFile damaged(dir / "BAD.DAT", 10);
    EXPECT_EQ(two_key_sort().use_file(damaged), status::damaged);
    // The 13 bytes would make one whole 13-byte record, yet the file was written with length 10,
    // so the length is refused.
    SequentialFile other_length(dir / "BAD.DAT", 13);
    EXPECT_EQ(two_key_sort().use_file(other_length), status::wrong_length);
}

TEST(Sort, NothingReleased) {
    Sort sort = two_key_sort();
    sort.sort();
    std::string r;
    EXPECT_EQ(sort.return_next(r), status::end_of_file);
}

}  // namespace
}  // namespace krv
