// KRV00002: fresh chart and name indexes from PATIENT.DAT alone.
#include <gtest/gtest.h>

#include "data/codec.h"
#include "data/layouts.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"
#include "tests/tools/patient_files_check.h"

namespace krv {
namespace {

using test::TempDir;
using Lines = std::vector<std::string>;

// Every patient carries a caller-chosen record number, so a test can leave gaps in the file and
// foresee which number each index entry must end with.
std::string patient(std::uint32_t number, std::string_view last, std::string_view first, std::string_view chart) {
    return test::numbered(number, test::patient_record(last, first, chart));
}

// The header is record 1, so patients start at record 2. Its high number is a claim about the file
// that the rebuild checks against the records found.
std::string header(std::uint32_t high) { return test::numbered(1, new_patient_header(high)); }

TEST(RebuildPatientFiles, APatientFileLoadedAloneGetsConsistentIndexes) {
    TempDir dir;
    test::init_dir(dir.path());
    // A patient record whose first two bytes are 0xFF must get no index entry: record 6 appears in
    // neither list expected below.
    std::string marker = blank_record(PATIENT_LENGTH);
    marker[0] = marker[1] = '\xff';
    test::load(dir / "PATIENT.DAT",
               {header(9), patient(2, "Smitherson", "Jim", "000300"), patient(3, "SMITH", "John", "000100"),
                patient(5, "smithersons", "joan", "000200"), test::numbered(6, marker),
                patient(7, "SMITHERSON-LEE", "Jo", "000050"), patient(9, "Smith", "jane", "000400")});
    // An entry for a record that does not exist shows that the old index is replaced, not added
    // to.
    test::load(dir / "PATNAME.DAT", {"STALE     X0100042"});
    test::Run run = test::run_program(dir.path(), "KRV00002", "");
    EXPECT_EQ(run.last_program, "KRV02000");
    for (const auto& s : run.snapshots) EXPECT_NE(s.program, "KRV00002");  // nothing to report: no wait
    test::expect_consistent_patient_files(dir.path());
    // A name entry is ten characters of the last name in capitals, the first initial, a two-digit
    // sequence and the record number. Smitherson, smithersons and SMITHERSON-LEE all cut to
    // SMITHERSON with J, so records 2, 5 and 7 take 01, 02 and 03 in record order.
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"), (Lines{"SMITH     J0100003", "SMITH     J0200009", "SMITHERSONJ0100002",
                                                      "SMITHERSONJ0200005", "SMITHERSONJ0300007"}));
    // Entries are the six-digit chart followed by the five-digit record number, in chart order:
    // chart 000050 of record 7 comes first as 00005000007.
    EXPECT_EQ(test::dump(dir / "PATCHART.DAT"),
              (Lines{"00005000007", "00010000003", "00020000005", "00030000002", "00040000009"}));
}

TEST(RebuildPatientFiles, ChartClashesAndBadChartsAreListedAndTheHighNumberRaised) {
    TempDir dir;
    test::init_dir(dir.path());
    // The header says 3 while records run to 7. Records 2 and 4 share a chart, 3 has a letter in
    // its chart, and 6 and 7 hold the two reserved charts.
    test::load(dir / "PATIENT.DAT",
               {header(3), patient(2, "ABEL", "Ann", "000102"), patient(3, "BRANDT", "Bo", "0001X2"),
                patient(4, "CORDES", "Cy", "000102"), patient(5, "DOYLE", "Di", "000105"),
                patient(6, "EKBERG", "Ed", "000000"), patient(7, "FALK", "Fy", "999999")});
    test::Run run = test::run_program(dir.path(), "KRV00002", "x");
    const auto* list = run.find("Press any key to continue:");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->program, "KRV00002");
    EXPECT_EQ(test::Run::line(*list, 1).substr(26, 10), " KORVENDA ");
    const std::string screen = list->screen;
    EXPECT_NE(screen.find("RECORD 00004: CHART 000102 ALREADY USED BY RECORD 00002 - NOT INDEXED"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("RECORD 00003: CHART \"0001X2\" IS NOT 6 DIGITS - NOT INDEXED"), std::string::npos);
    EXPECT_NE(screen.find("RECORD 00006: CHART 000000 IS NEVER A PATIENT - NOT INDEXED"), std::string::npos);
    EXPECT_NE(screen.find("RECORD 00007: CHART 999999 IS NEVER A PATIENT - NOT INDEXED"), std::string::npos);
    EXPECT_NE(screen.find("HIGH RECORD NUMBER RAISED FROM 00003 TO 00007"), std::string::npos);
    EXPECT_EQ(run.last_program, "KRV02000");

    // Of two records with one chart the lower record number keeps it, so 000102 points to record
    // 2.
    EXPECT_EQ(test::dump(dir / "PATCHART.DAT"), (Lines{"00010200002", "00010500005"}));
    // A rejected chart costs a patient only the chart entry; all six stay findable by name.
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT").size(), 6u);
    // A dumped line starts with the five-digit record number and one more character, so the record
    // itself begins at offset 6.
    EXPECT_EQ(get(test::dump(dir / "PATIENT.DAT")[0].substr(6), HDR_HIGH_NUMBER), "00007");
}

// Without init_dir there is no PATIENT.DAT here. The run must stop with code 1 before it empties
// the index, which could not be rebuilt.
TEST(RebuildPatientFiles, AMissingPatientFileLeavesTheIndexesAlone) {
    TempDir dir;
    test::load(dir / "PATCHART.DAT", {"00010000002"});
    test::Run run = test::run_program(dir.path(), "KRV00002", "x");
    EXPECT_NE(run.find("PATIENT.DAT"), nullptr);
    EXPECT_EQ(run.return_code, 1);
    EXPECT_EQ(test::dump(dir / "PATCHART.DAT"), Lines{"00010000002"});
}

}  // namespace
}  // namespace krv
