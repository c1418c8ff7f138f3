// Company maintenance (KRV01006) stopped dead before any one of its file operations, or with
// any one of them failing on a full disk: an added company is in INSCO.DAT with the header's
// new last number, or neither is; a changed company is the old one or the new one.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "data/layouts.h"
#include "tests/support/fault.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv {
namespace {

using test::numbered;
using test::TempDir;

// The one starting state for the undisturbed run and for each disturbed one: company 1 in record 2
// and a header that says 1. Because they share it, their dumps can be compared record for record.
void make_fixture(const TempDir& dir) {
    test::init_dir(dir.path());
    std::string acme = new_company_record();
    put(acme, INS_NAME, "ACME DENTAL");
    put(acme, INS_ADDRESS_1, "1 MAIN ST");
    test::load(dir / "INSCO.DAT", {numbered(1, company_header_record(1)), numbered(2, acme)});
}

// The text in what also becomes the last part of the test's name, so it may hold only letters,
// digits and underscores.
struct Case {
    const char* what;
    const char* keys;
};
// GoogleTest finds this by its name and argument type and shows the case as add or change instead
// of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
const Case CASES[] = {
    {"add", "ABETA{TAB}2 OAK AVE{TAB}{TAB}SPRINGFIELD{TAB}IL{TAB}02134{ENTER}{ESC}"},
    {"change", "C1{ENTER}{TAB}9 ELM ST{F6}{ESC}"},
};

// SetUp makes the change once without a fault and keeps the dumps from before and after it. The
// tests then hold what each disturbed run leaves against these two.
class CompanyMaintenanceCrash : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        TempDir dir;
        make_fixture(dir);
        before = test::dump(dir / "INSCO.DAT");
        test::Run run = maintain(dir);
        ASSERT_EQ(run.last_program, "KRV01000") << run.final_screen;
        after = test::dump(dir / "INSCO.DAT");
        // If the keys changed nothing, before and after would be equal and the comparisons in the
        // tests would prove nothing.
        ASSERT_NE(after, before);
    }
    test::Run maintain(const TempDir& dir) const { return test::run_program(dir.path(), "KRV01006", GetParam().keys); }
    // The function returned holds a pointer to this fixture, so it can be called only while the
    // test is running.
    test::RunIn run() const {
        return [this](const TempDir& dir) { return maintain(dir); };
    }
    std::vector<std::string> before, after;
};

TEST_P(CompanyMaintenanceCrash, StoppedAtAnyFileOperationTheHeaderAndTheCompanyAreBothChangedOrNeither) {
    int points = test::for_each_stop(make_fixture, run(), [&](const TempDir& dir, const test::FaultAt&) {
        const std::vector<std::string> stopped = test::dump(dir / "INSCO.DAT");
        EXPECT_TRUE(stopped == before || stopped == after);
        // Only a run that left the old file is repeated, to show that the change can still be
        // made. Repeating a finished add would store BETA a second time.
        if (stopped == before) maintain(dir);
        EXPECT_EQ(test::dump(dir / "INSCO.DAT"), after);
    });
    // Guards against a loop that finds no operation to stop at and so passes without checking
    // anything.
    EXPECT_GE(points, 2);
}

TEST_P(CompanyMaintenanceCrash, AFailedOperationIsReportedAndLeavesTheOldOrTheNew) {
    int reported = 0;
    test::for_each_failure(status::disk_full, make_fixture, run(),
                           [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
                               const std::vector<std::string> left = test::dump(dir / "INSCO.DAT");
                               // Status 34 is the full disk as the operator sees it. After that
                               // message the old or the new file is accepted; without it the
                               // change has to be complete.
                               if (failed.find("ERROR IN RELATIVE FILE - STATUS = 34")) {
                                   ++reported;
                                   EXPECT_TRUE(left == before || left == after);
                               } else {
                                   EXPECT_EQ(left, after) << "a failure passed over in silence";
                               }
                           });
    // At least one failure must have reached the screen, or the branch above was never tried.
    EXPECT_GT(reported, 0);
}

// The tests are named by the case, ending in /add and /change.
INSTANTIATE_TEST_SUITE_P(Changes, CompanyMaintenanceCrash, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace krv
