// KRV01009 stopped dead before any one of its file operations: no patient posted or every one of
// them; with any one of them failing on a full disk: the patients before the failure posted or
// none. LPT1 lists a posting only when it was committed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/failure.h"
#include "tests/patients/patient_lists_fixture.h"
#include "tests/support/fault.h"

namespace krv {
namespace {

using namespace test::lists;
using test::TempDir;

void make_fixture(const TempDir& dir) {
    make_patient_files(
        dir, {patient("HOLM", "ANNA", "000101"), patient("AHO", "EERO", "000222"), patient("BERG", "CARL", "004711")});
}

// BRIDGE (recall date 4) posted on 03/07/27 to 101 and 4711; a key for a report's wait.
test::Run post(const TempDir& dir) {
    return test::run_program(dir.path(), "KRV01009", "05{ENTER}03{TAB}07{TAB}27{ENTER}101{ENTER}y4711{F2}yx");
}

struct Reference {
    std::string before, after, report;
};

Reference reference() {
    Reference r;
    TempDir dir;
    make_fixture(dir);
    r.before = test::read_bytes(dir / "PATIENT.DAT");
    test::Run run = post(dir);
    EXPECT_EQ(run.last_program, "KRV01000") << run.final_screen;
    r.after = test::read_bytes(dir / "PATIENT.DAT");
    r.report = lpt1(dir);
    auto records = patient_records(dir);
    EXPECT_EQ(get(records[2], pat_recall_date(4)), "270307");
    EXPECT_EQ(get(records[4], pat_recall_date(4)), "270307");
    EXPECT_NE(r.report.find("BERG"), std::string::npos);
    return r;
}

// What the patient file holds, once opened (a change left half done is taken back).
std::string patients_of(const TempDir& dir) {
    test::dump(dir / "PATIENT.DAT");
    return test::read_bytes(dir / "PATIENT.DAT");
}

bool lists_a_posting(const TempDir& dir) { return lpt1(dir).find("HOLM") != std::string::npos; }

TEST(MassUpdateCrash, StoppedAtAnyFileOperationNobodyOrEverybodyIsPostedAndTheReportOnlyAfterTheCommit) {
    const Reference ref = reference();
    int posted = 0;
    int points = test::for_each_stop(make_fixture, post, [&](const TempDir& dir, const test::FaultAt&) {
        const std::string stopped = patients_of(dir);
        EXPECT_TRUE(stopped == ref.before || stopped == ref.after);
        if (lists_a_posting(dir)) {
            EXPECT_EQ(stopped, ref.after) << "LPT1 lists a posting that did not happen";
        }
        if (stopped == ref.after) {
            ++posted;
            return;
        }
        post(dir);
        EXPECT_EQ(patients_of(dir), ref.after);
        EXPECT_EQ(lpt1(dir), ref.report);
    });
    EXPECT_GT(points, 5);
    EXPECT_GT(posted, 0);
}

// A failing rewrite stops the posting; the patients posted before it stay posted, and the
// report lists exactly those.
TEST(MassUpdateCrash, AFailedOperationIsReportedAndLeavesThePatientsBeforeItPosted) {
    const Reference ref = reference();
    std::vector<std::string> before, first_only, after;
    {
        TempDir dir;
        make_fixture(dir);
        before = test::dump(dir / "PATIENT.DAT");
        test::run_program(dir.path(), "KRV01009", "05{ENTER}03{TAB}07{TAB}27{ENTER}101{F2}yx");
        first_only = test::dump(dir / "PATIENT.DAT");
        post(dir);
        after = test::dump(dir / "PATIENT.DAT");
    }
    int reported = 0, prefixes = 0;
    test::for_each_failure(
        status::disk_full, make_fixture, post, [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
            const std::vector<std::string> left = test::dump(dir / "PATIENT.DAT");
            const bool report = failed.find("STATUS = 34") ||
                                failed.final_screen.find("STATUS = 34") != std::string::npos;
            reported += report;
            EXPECT_TRUE(left == before || left == first_only || left == after);
            const std::string printed = lpt1(dir);
            if (printed.find("HOLM") != std::string::npos) {
                EXPECT_NE(left, before) << "LPT1 lists a posting that did not happen";
            }
            if (printed.find("BERG") != std::string::npos) {
                EXPECT_EQ(left, after) << "LPT1 lists a posting that did not happen";
            }
            if (left != after) {
                EXPECT_TRUE(report) << "a failure passed over in silence";
            }
            if (left == first_only) {
                ++prefixes;
                EXPECT_NE(printed.find("POSTING STOPPED: RELATIVE FILE - STATUS = 34"), std::string::npos) << printed;
            }
            if (!report) {
                EXPECT_EQ(printed, ref.report);
            }
        });
    EXPECT_GT(reported, 3);
    EXPECT_GT(prefixes, 0);
}

// A rewrite that fails, and then the rewrite made again of the patient posted before it: the
// commit that follows keeps nobody, and LPT1 lists nobody as posted.
TEST(MassUpdateCrash, ARewriteMadeAgainThatFailsPostsNobodyAndListsNobody) {
    TempDir dir;
    make_fixture(dir);
    const std::vector<std::string> before = test::dump(dir / "PATIENT.DAT");
    const std::int64_t last_rewrite = test::find_operation(test::operations_of(make_fixture, post),
                                                           fault::Operation::rewrite, "PATIENT.DAT", true);
    ASSERT_GT(last_rewrite, 0);
    fault::fail_at(last_rewrite, status::disk_full, 2);
    const test::Run failed = post(dir);
    fault::clear();
    EXPECT_TRUE(failed.find("STATUS = 34") || failed.final_screen.find("STATUS = 34") != std::string::npos);
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT"), before);
    EXPECT_EQ(lpt1(dir).find("HOLM"), std::string::npos) << "LPT1 lists a posting that did not happen";
}

}  // namespace
}  // namespace krv
