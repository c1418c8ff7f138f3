// KRV02003 stopped dead before any one of its file operations, or with any one of them failing
// on a full disk, for a patient first of a name group of three, alone in its group, and last of
// a group: the patient is on file with its name group as it was, or gone from all three files
// with the group closed; a run stopped before the commit deletes it when run again.
#include <gtest/gtest.h>

#include <string>

#include "runtime/failure.h"
#include "tests/patients/patient_fixture.h"
#include "tests/support/fault.h"
#include "tests/tools/patient_files_check.h"

namespace krv {
namespace {

using namespace test::patients;
using test::TempDir;

// SMITHERSONJ is a group of three (records 2, 3, 4); SMITH J and OLSEN A groups of one.
const std::vector<Patient> PATIENTS = {
    {2, "SMITHERSON", "Jim", "000102"},           {3, "Smithersons", "Joan", "000103"},
    {4, "smitherson-ward", "Jo", "000104"},       {5, "Smith", "John", "000105"},
    {6, "Olsen", "Ann", "000042", ' ', "601225"},
};

void make_fixture(const TempDir& dir) { install(dir, PATIENTS); }

test::RunIn delete_chart(std::string chart) {
    return [chart](const TempDir& dir) {
        return test::run_program(dir.path(), "KRV02003", "GRANITEX{ENTER}" + chart + "{ENTER}y");
    };
}

Dumps after_delete(const test::RunIn& run) {
    TempDir dir;
    make_fixture(dir);
    run(dir);
    return dumps(dir);
}

class PatientDeleteCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(PatientDeleteCrash, StoppedAtAnyFileOperationThePatientIsWholeOrGoneAndRunningAgainDeletesIt) {
    const test::RunIn run = delete_chart(GetParam());
    Dumps before;
    {
        TempDir dir;
        make_fixture(dir);
        before = dumps(dir);
    }
    const Dumps after = after_delete(run);
    ASSERT_NE(after, before);
    int gone = 0;
    int points = test::for_each_stop(make_fixture, run, [&](const TempDir& dir, const test::FaultAt&) {
        const Dumps stopped = dumps(dir);  // the files take back a change left half done here
        EXPECT_TRUE(stopped == before || stopped == after);
        test::expect_consistent_patient_files(dir.path());
        if (stopped == after) {
            ++gone;
            return;
        }
        run(dir);
        EXPECT_EQ(dumps(dir), after);
    });
    EXPECT_GT(points, 3);
    EXPECT_GT(gone, 0) << "a stop after the commit";
}

TEST_P(PatientDeleteCrash, AFailedOperationIsReportedAndLeavesThePatientWholeOrGone) {
    const test::RunIn run = delete_chart(GetParam());
    Dumps before;
    {
        TempDir dir;
        make_fixture(dir);
        before = dumps(dir);
    }
    const Dumps after = after_delete(run);
    int reported = 0;
    test::for_each_failure(status::disk_full, make_fixture, run,
                           [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
                               const Dumps left = dumps(dir);
                               if (failed.final_screen.find("STATUS = 34") != std::string::npos) {
                                   ++reported;
                                   EXPECT_EQ(failed.return_code, FATAL_END);
                                   EXPECT_EQ(left, before);
                               } else {
                                   EXPECT_EQ(left, after) << "a failure passed over in silence";
                               }
                               test::expect_consistent_patient_files(dir.path());
                           });
    EXPECT_GT(reported, 0);
}

INSTANTIATE_TEST_SUITE_P(Groups, PatientDeleteCrash, ::testing::Values("102", "105", "104"), [](const auto& info) {
    return std::string(info.param) == "102"   ? "first_of_three"
           : std::string(info.param) == "105" ? "only_one"
                                              : "last_of_three";
});

}  // namespace
}  // namespace krv
