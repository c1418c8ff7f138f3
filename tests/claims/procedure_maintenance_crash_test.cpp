// Procedure maintenance (KRV01011) stopped dead before any one of its file operations, or with
// any one of them failing on a full disk: each add, change and removal is made or not made,
// and a failure is reported and ends the run.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "data/layouts.h"
#include "runtime/failure.h"
#include "tests/support/fault.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv {
namespace {

using test::TempDir;

// Runs each set of keys once undisturbed to record the dump of PROCEDUR.DAT before and after, then
// replays them from the same starting file with a stop or a full disk injected at one file
// operation after another. What each faulted run leaves is compared with the two recorded dumps,
// so SetUp must have filled both before the callbacks in either test read them.
std::string procedure(std::string_view number, std::string_view desc_1, std::int64_t fee) {
    return test::procedure(number, desc_1, "", fee, 0);
}

void make_fixture(const TempDir& dir) {
    test::init_dir(dir.path());
    // Fees are in cents: 123456 is 1234.56. 01110 and 02750 are on file for the change and the
    // removal, while 04120 is not, so the add can be accepted.
    test::load(dir / "PROCEDUR.DAT", {procedure("01110", "PROPHYLAXIS", 5000), procedure("02750", "CROWN", 123456)});
}

struct Case {
    const char* what;
    const char* keys;
};
// GoogleTest finds this by argument-dependent lookup and names the case in a failure instead of
// dumping the bytes of its pointers.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
const Case CASES[] = {
    {"add", "A4120{ENTER}AMALGAM{TAB}{TAB}170{ENTER}{ESC}"},
    {"change", "C1110{ENTER}{TAB}CHILD{TAB}35{ENTER}{ESC}"},
    {"remove", "R2750{ENTER}Y{ESC}"},
};

class ProcedureMaintenanceCrash : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        TempDir dir;
        make_fixture(dir);
        before = test::dump(dir / "PROCEDUR.DAT");
        test::Run run = maintain(dir);
        ASSERT_EQ(run.last_program, "KRV01000") << run.final_screen;
        after = test::dump(dir / "PROCEDUR.DAT");
        // Were the keys to change nothing, the two dumps would be equal and the tests could not
        // tell a change made from one not made.
        ASSERT_NE(after, before);
    }
    test::Run maintain(const TempDir& dir) const { return test::run_program(dir.path(), "KRV01011", GetParam().keys); }
    test::RunIn run() const {
        return [this](const TempDir& dir) { return maintain(dir); };
    }
    std::vector<std::string> before, after;
};

TEST_P(ProcedureMaintenanceCrash, StoppedAtAnyFileOperationTheChangeIsMadeOrNot) {
    int points = test::for_each_stop(make_fixture, run(), [&](const TempDir& dir, const test::FaultAt&) {
        const std::vector<std::string> stopped = test::dump(dir / "PROCEDUR.DAT");
        EXPECT_TRUE(stopped == before || stopped == after);
        // The keys are replayed only over the old file: a second add of 04120 would meet a number
        // already on file, and a second removal would find nothing to remove.
        if (stopped == before) maintain(dir);
        EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"), after);
    });
    EXPECT_GE(points, 2);  // the change, the close
}

TEST_P(ProcedureMaintenanceCrash, AFailedOperationIsReportedAndLeavesTheOldOrTheNew) {
    int reported = 0;
    test::for_each_failure(status::disk_full, make_fixture, run(),
                           [&](const TempDir& dir, const test::FaultAt& at, const test::Run& failed) {
                               const std::vector<std::string> left = test::dump(dir / "PROCEDUR.DAT");
                               if (failed.find("FILE ERROR ON PROCEDUR.DAT  STATUS = 34")) {
                                   ++reported;
                                   // Each change is committed as it is made: the close after it
                                   // has nothing left to lose.
                                   if (at.event.operation == fault::Operation::close) {
                                       EXPECT_EQ(left, after);
                                   } else {
                                       EXPECT_EQ(failed.return_code, FATAL_END);
                                       EXPECT_EQ(left, before);
                                   }
                               } else {
                                   EXPECT_EQ(left, after) << "a failure passed over in silence";
                               }
                           });
    // Without this count the test would pass even if no run reached the checks for a reported
    // failure.
    EXPECT_GT(reported, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, ProcedureMaintenanceCrash, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace krv
