// The history index writer (ar/history_index.cpp) stopped dead before any one of its file
// operations, or with any one of them failing on a full disk: ARHIST.IDX is the old index, the
// new one whole, or absent, never wrong; every look-up after it finds the account's records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ar/history_index.h"
#include "tests/ar/statement_fixture.h"
#include "tests/support/fault.h"

namespace krv {
namespace {

using namespace test;
using namespace test::statement_fixture;
using test::read_bytes;
using test::TempDir;

std::string hist(std::string_view chart, std::string_view date, std::int64_t cents) {
    return tran(chart, date, '1', chart, "01110", cents);
}

const std::string A1 = hist("000200", "261201", 100), B1 = hist("000300", "261201", 200),
                  A2 = hist("000200", "261202", 300), B2 = hist("000300", "261203", 400),
                  A3 = hist("000200", "261204", 500);

std::vector<std::string> history_of(const TempDir& dir, std::string_view chart) {
    std::vector<std::string> records;
    bool kept = false;
    FileFailure f = history::account_records(dir.path(), chart, records, kept);
    EXPECT_FALSE(f.failed()) << f.file << " " << f.status.text();
    EXPECT_TRUE(kept);
    return records;
}

// An index made for the first three records; the history has grown by two since.
void make_fixture(const TempDir& dir) {
    test::write_bytes(dir / "ARHIST.DAT", A1 + B1 + A2);
    history_of(dir, "000200");
    test::write_bytes(dir / "ARHIST.DAT", A1 + B1 + A2 + B2 + A3);
}

test::Run look_up(const TempDir& dir) {
    EXPECT_EQ(history_of(dir, "000200"), (std::vector<std::string>{A1, A2, A3}));
    return {};
}

std::string index_of(const TempDir& dir) {
    return std::filesystem::exists(dir / "ARHIST.IDX") ? read_bytes(dir / "ARHIST.IDX") : "absent";
}

struct Reference {
    std::string old_index, new_index;
};

Reference reference() {
    Reference r;
    TempDir dir;
    make_fixture(dir);
    r.old_index = index_of(dir);
    look_up(dir);
    r.new_index = index_of(dir);
    EXPECT_NE(r.old_index, "absent");
    EXPECT_NE(r.new_index, r.old_index);
    return r;
}

// After the stop or the failure: the index old, new or absent; look-ups right; the index then
// brought up to date, and no work file left behind it.
void expect_whole_index_and_right_look_ups(const TempDir& dir, const Reference& ref) {
    const std::string left = index_of(dir);
    EXPECT_TRUE(left == ref.old_index || left == ref.new_index || left == "absent");
    EXPECT_EQ(history_of(dir, "000300"), (std::vector<std::string>{B1, B2}));
    look_up(dir);
    EXPECT_EQ(index_of(dir), ref.new_index);
    EXPECT_FALSE(std::filesystem::exists(dir / "ARHIST.IDX.new"));
}

TEST(HistoryIndexCrash, StoppedAtAnyFileOperationTheIndexIsWholeOrAbsentAndNeverWrong) {
    const Reference ref = reference();
    int points = test::for_each_stop(make_fixture, look_up, [&](const TempDir& dir, const test::FaultAt&) {
        expect_whole_index_and_right_look_ups(dir, ref);
    });
    EXPECT_EQ(points, 3);  // the work file's write and sync, the rename
}

TEST(HistoryIndexCrash, AFailedOperationCostsOnlyTheIndexNeverTheLookUp) {
    const Reference ref = reference();
    int failures = test::for_each_failure(status::disk_full, make_fixture, look_up,
                                          [&](const TempDir& dir, const test::FaultAt&, const test::Run&) {
                                              EXPECT_FALSE(std::filesystem::exists(dir / "ARHIST.IDX.new"));
                                              expect_whole_index_and_right_look_ups(dir, ref);
                                          });
    EXPECT_EQ(failures, 3);
}

}  // namespace
}  // namespace krv
