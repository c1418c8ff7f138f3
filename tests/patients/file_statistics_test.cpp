// KRV02001: the counts of the patient file as the result screen shows them.
#include <gtest/gtest.h>

#include "tests/patients/patient_fixture.h"

namespace krv {
namespace {

using namespace test::patients;
using test::TempDir;

// Patients in records 2 to 101 but the numbers left out; two of them inactive.
std::vector<Patient> numbered_patients(std::initializer_list<std::uint32_t> left_out = {}) {
    // Chart numbers equal record numbers, in six digits. The inactive patients are records 10 and
    // 70, with a capital and a small letter as code. They lie on either side of 60, which the case
    // with a limit relies on.
    std::vector<Patient> patients;
    for (std::uint32_t n = 2; n <= 101; ++n) {
        if (std::find(left_out.begin(), left_out.end(), n) != left_out.end()) continue;
        char inactive = n == 10 ? 'A' : n == 70 ? 'z' : ' ';
        patients.push_back({n, "PATIENT", "ANN", encode_unsigned(n, 6), inactive});
    }
    return patients;
}

// The counts are kept as the six characters on the screen, not as numbers, so the comparison
// covers their alignment too. The brackets and bars in the output make leading spaces visible when
// a test fails.
struct Shown {
    std::string total, inactive, deleted;
    friend bool operator==(const Shown&, const Shown&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Shown& s) {
        return o << "[" << s.total << "|" << s.inactive << "|" << s.deleted << "]";
    }
};

// Runs the program with one key for the closing prompt, checks that control goes back to KRV02000,
// and cuts the three counts out of the result screen.
Shown statistics_of(const TempDir& dir) {
    test::Run run = test::run_program(dir.path(), "KRV02001", "x");
    EXPECT_EQ(run.last_program, "KRV02000");
    const auto* result = first_with(run, "RECORD COUNTS:");
    // Without a result screen there is nothing to cut from. The failure shows the last screen, and
    // the empty strings returned cannot match an expected count either.
    if (!result) {
        ADD_FAILURE() << run.final_screen;
        return {};
    }
    return {at(result->screen, 9, 47, 6), at(result->screen, 10, 47, 6), at(result->screen, 12, 47, 6)};
}

TEST(FileStatistics, ResultScreen) {
    TempDir dir;
    install(dir, numbered_patients());
    // No keys are given, so the run ends while the result screen waits, and the last snapshot is
    // that screen.
    test::Run run = test::run_program(dir.path(), "KRV02001", "");
    const auto& s = run.snapshots.back();
    EXPECT_EQ(s.heading(), "--- KRV02001 waiting at 22,28");
    EXPECT_EQ(at(s.screen, 1, 27, 26), "         KORVENDA         ");
    EXPECT_EQ(at(s.screen, 4, 33, 15), "FILE STATISTICS");
    EXPECT_EQ(at(s.screen, 7, 20, 14), "RECORD COUNTS:");
    // The label starts in column 31 and the text is 22 long, so the number ends in column 52: the
    // six columns from 47 that statistics_of reads.
    EXPECT_EQ(at(s.screen, 9, 31, 22), "TOTAL PATIENTS:    100");
    EXPECT_EQ(at(s.screen, 10, 28, 25), "INACTIVE PATIENTS:      2");
    EXPECT_EQ(at(s.screen, 12, 30, 23), "DELETED RECORDS:      0");
    EXPECT_EQ(test::Run::line(s, 22), "Press any key to continue: " + std::string(53, ' '));
}

// The total counts slots from record 2 to the last record found within the limit, gaps included.
// With record 50 deleted it stays 100 and one deletion is shown. With record 101 deleted the last
// record is 100, so the total is 99 and the gap at the end is not counted. A limit of 60 gives 60
// - 1 = 59 and leaves out the inactive patient in record 70.
TEST(FileStatistics, CountsSlotsInactivePatientsAndGapsUpToTheHeadersLimit) {
    struct Case {
        const char* what;
        std::vector<Patient> patients;
        std::uint32_t high;
        Shown shown;
    } cases[] = {
        {"records 2 to 101", numbered_patients(), 0, {"   100", "     2", "     0"}},
        {"record 50 deleted", numbered_patients({50}), 0, {"   100", "     2", "     1"}},
        {"records 50 to 52 deleted", numbered_patients({50, 51, 52}), 0, {"   100", "     2", "     3"}},
        {"the last record deleted", numbered_patients({101}), 101, {"    99", "     2", "     0"}},
        {"a limit of 60", numbered_patients(), 60, {"    59", "     1", "     0"}},
        {"the header alone", {}, 1, {"     0", "     0", "     0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        install(dir, c.patients, c.high);
        EXPECT_EQ(statistics_of(dir), c.shown);
    }
}

TEST(FileStatistics, AnEmptyFileOrOneWithoutHeaderNeverCountsBelowZero) {
    TempDir dir;
    install(dir, {});
    // Replaces the file that install made, header included, with an empty one.
    test::load(dir / "PATIENT.DAT", {});
    EXPECT_EQ(statistics_of(dir), (Shown{"     0", "     0", "     0"}));

    // No header: the first record is passed over, and the scan runs to the end.
    test::load(dir / "PATIENT.DAT", {test::numbered(1, record_of({1, "ONLY", "ONE", "000001"}))});
    EXPECT_EQ(statistics_of(dir), (Shown{"     0", "     0", "     0"}));
    // Record 3 comes first and is passed over as if it were the header. The total still goes by
    // the highest number, 7 - 1 = 6, while gaps are counted after record 3: slots 4, 5 and 6. The
    // one inactive patient is record 7.
    test::load(dir / "PATIENT.DAT", {test::numbered(3, record_of({3, "A", "B", "000003"})),
                                     test::numbered(7, record_of({7, "C", "D", "000007", 'X'}))});
    EXPECT_EQ(statistics_of(dir), (Shown{"     6", "     1", "     3"}));
}

TEST(FileStatistics, AMissingFileOrADamagedHeaderIsReportedAndTheMenuComesBack) {
    TempDir dir;
    install(dir, numbered_patients());
    std::string header = new_patient_header(101);
    // The middle character is the letter O, so the highest number cannot be read as digits. The
    // message names the header by its key, 00001.
    put(header, HDR_HIGH_NUMBER, "1O1  ");
    test::load(dir / "PATIENT.DAT", {test::numbered(1, header)});
    test::Run damaged = test::run_program(dir.path(), "KRV02001", "x");
    EXPECT_EQ(damaged.last_program, "KRV02000");
    ASSERT_NE(damaged.find("DAMAGED RECORD IN PATIENT.DAT  KEY 00001"), nullptr) << damaged.final_screen;

    // With the file gone, the open itself fails with status 35, file not found. The x answers the
    // message, after which the menu has to come back as it does for the damaged header.
    test::remove_file(dir / "PATIENT.DAT");
    test::Run missing = test::run_program(dir.path(), "KRV02001", "x");
    EXPECT_EQ(missing.last_program, "KRV02000");
    ASSERT_NE(missing.find("FILE ERROR ON PATIENT.DAT  STATUS = 35"), nullptr) << missing.final_screen;
}

}  // namespace
}  // namespace krv
