// Chart and name look-ups and the patient delete on a small patient file.
#include <gtest/gtest.h>

#include <tuple>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"

namespace krv {
namespace {

using test::TempDir;

using test::numbered;
using test::patient_record;

// Header as record 1; SMITHERSON Jim (2), Smithersons Joan (3), smitherson-ward Jo (4) all
// under SMITHERSONJ, and Smith John (5).
class PatientFiles : public ::testing::Test {
protected:
    // The three files are written in full first and opened afterwards, so every test starts with
    // open handles on the same known contents. The header is made with 5, the number of the last
    // record loaded.
    void SetUp() override {
        test::init_dir(dir.path());
        test::load(dir / PATIENT_FILE,
                   {numbered(1, new_patient_header(5)), numbered(2, patient_record("SMITHERSON", "Jim", "000102")),
                    numbered(3, patient_record("Smithersons", "Joan", "000103")),
                    numbered(4, patient_record("smitherson-ward", "Jo", "000104")),
                    numbered(5, patient_record("Smith", "John", "000105"))});
        // An entry is the six-digit chart number followed by the five-digit record number:
        // "00010300003" sends chart 000103 to record 3.
        test::load(dir / CHART_INDEX_FILE, {"00010200002", "00010300003", "00010400004", "00010500005"});
        // The key is ten characters of last name, the first initial and a two-digit sequence; the
        // record number follows. "Smithersons" and "smitherson-ward" both shorten to SMITHERSON in
        // capitals, so only the sequence 01 to 03 tells the three apart. SMITH is filled up with
        // spaces and is a group of its own.
        test::load(dir / NAME_INDEX_FILE,
                   {"SMITHERSONJ0100002", "SMITHERSONJ0200003", "SMITHERSONJ0300004", "SMITH     J0100005"});
        ASSERT_TRUE(charts.open(OpenMode::io).ok());
        ASSERT_TRUE(names.open(OpenMode::io).ok());
        ASSERT_TRUE(patients.open(OpenMode::io).ok());
    }
    // Called before the files are dumped by path, so that the dump does not compete with handles
    // still open. The close results are dropped because the tests judge the contents afterwards.
    void close_all() {
        std::ignore = charts.close();
        std::ignore = names.close();
        std::ignore = patients.close();
    }

    // The directory has to stay the first member: the three files take its path in their
    // initialisers, and members are destroyed in reverse order, so the files go before the
    // directory does.
    TempDir dir;
    IndexedFile charts = chart_index(dir.path());
    IndexedFile names = name_index(dir.path());
    RelativeFile patients = patient_file(dir.path());
};

TEST_F(PatientFiles, ChartLookUpFindsThePatientThroughItsEntry) {
    PatientLookup r = look_up_chart(charts, patients, "000103");
    ASSERT_EQ(r.result, PatientLookup::found);
    EXPECT_EQ(r.number, 3u);
    // The field comes back at its full width of 12, with its trailing spaces.
    EXPECT_EQ(get(r.record, PAT_FIRST_NAME), "Joan        ");

    // A chart without an index entry is an ordinary answer, unlike an entry whose record is
    // missing, which the next test covers.
    EXPECT_EQ(look_up_chart(charts, patients, "000999").result, PatientLookup::not_on_file);
}

TEST_F(PatientFiles, BrokenChartEntriesAreReportedNotFollowed) {
    // The index read succeeds here and the relative read fails, so the result names the patient
    // file and carries that file's invalid key status.
    ASSERT_TRUE(charts.write("00077700042").ok());  // no record 42
    // The pointer part is "0004x". It is refused before a record is read, so the file blamed is
    // the index.
    ASSERT_TRUE(charts.write("0007780004x").ok());  // pointer not digits
    PatientLookup missing = look_up_chart(charts, patients, "000777");
    EXPECT_EQ(missing.result, PatientLookup::master_missing);
    EXPECT_TRUE(missing.status.invalid_key());
    EXPECT_EQ(missing.failed_file, "PATIENT.DAT");
    PatientLookup damaged = look_up_chart(charts, patients, "000778");
    EXPECT_EQ(damaged.result, PatientLookup::error);
    EXPECT_EQ(damaged.status, status::damaged);
    EXPECT_EQ(damaged.failed_file, "PATCHART.DAT");
}

TEST_F(PatientFiles, NameLookUpOfALowerCaseNameWalksTheGroup) {
    // The eleven letters of "smithersons" are cut to ten and put in capitals, which gives the
    // group key SMITHERSONJ without its sequence.
    const std::string key = name_key("smithersons", "joan");
    std::vector<std::uint32_t> found;
    // The walk ends at the first sequence without an entry, so it reaches a whole group only while
    // its numbers run on from 01 without a gap. Any other failure stops the test at the assertion.
    for (std::string seq = "01";; seq = next_sequence(seq)) {
        PatientLookup r = look_up_name(names, patients, key, seq);
        if (r.result == PatientLookup::not_on_file) break;
        ASSERT_EQ(r.result, PatientLookup::found);
        found.push_back(r.number);
    }
    EXPECT_EQ(found, (std::vector<std::uint32_t>{2, 3, 4}));
}

TEST_F(PatientFiles, DeletingTheFirstOfThreeClosesTheGap) {
    PatientLookup r = look_up_chart(charts, patients, "000102");
    ASSERT_EQ(r.result, PatientLookup::found);
    DeleteResult d = delete_patient(charts, names, patients, r.record, r.number);
    EXPECT_EQ(d.result, DeleteResult::deleted);
    close_all();
    // Sequence 02 moves down to 01 and 03 to 02, each with its own record number. The dump is in
    // key order: SMITH comes first because a space sorts before E.
    EXPECT_EQ(test::dump(dir / NAME_INDEX_FILE),
              (std::vector<std::string>{"SMITH     J0100005", "SMITHERSONJ0100003", "SMITHERSONJ0200004"}));
    EXPECT_EQ(test::dump(dir / CHART_INDEX_FILE),
              (std::vector<std::string>{"00010300003", "00010400004", "00010500005"}));
    std::vector<std::string> master = test::dump(dir / PATIENT_FILE);
    ASSERT_EQ(master.size(), 4u);
    // Only index entries are renumbered. Record 3 keeps its number, now second in the dump because
    // slot 2 is empty, so the pointers in both indexes stay right.
    EXPECT_EQ(master[1].substr(0, 5), "00003");
    EXPECT_EQ(master[0].substr(0, 5), "00001");  // the header stays
}

TEST_F(PatientFiles, DeletingTheLastOfAGroupOnlyRemovesItsEntry) {
    PatientLookup r = look_up_chart(charts, patients, "000104");
    ASSERT_EQ(delete_patient(charts, names, patients, r.record, r.number).result, DeleteResult::deleted);
    close_all();
    // No entry follows sequence 03, so 01 and 02 keep their numbers.
    EXPECT_EQ(test::dump(dir / NAME_INDEX_FILE),
              (std::vector<std::string>{"SMITH     J0100005", "SMITHERSONJ0100002", "SMITHERSONJ0200003"}));
}

TEST_F(PatientFiles, AMissingNameEntryChangesNothing) {
    // The entry is removed by its key alone: name, initial and sequence, without the record
    // number.
    ASSERT_TRUE(names.remove("SMITH     J01").ok());
    PatientLookup r = look_up_chart(charts, patients, "000105");
    DeleteResult d = delete_patient(charts, names, patients, r.record, r.number);
    EXPECT_EQ(d.result, DeleteResult::name_missing);
    EXPECT_TRUE(d.status.not_found());
    close_all();
    // The delete is all or nothing: without the name entry, the chart entry and the patient record
    // both have to be there still.
    EXPECT_EQ(test::dump(dir / CHART_INDEX_FILE).size(), 4u);
    EXPECT_EQ(test::dump(dir / PATIENT_FILE).size(), 5u);
}

TEST_F(PatientFiles, AChartEntryPointingElsewhereIsNotDeleted) {
    // Chart 000105 now points at record 2 while the patient being deleted is record 5. Going by
    // the chart number alone would remove an entry that leads to somebody else.
    ASSERT_TRUE(charts.rewrite("00010500002").ok());
    std::string record;
    // Read by record number, because a look-up by chart would follow the changed entry to record
    // 2.
    ASSERT_TRUE(patients.read(5, record).ok());
    DeleteResult d = delete_patient(charts, names, patients, record, 5);
    EXPECT_EQ(d.result, DeleteResult::error);
    EXPECT_EQ(d.stage, DeleteResult::chart);
    close_all();
    EXPECT_EQ(test::dump(dir / CHART_INDEX_FILE).size(), 4u);
    EXPECT_EQ(test::dump(dir / NAME_INDEX_FILE).size(), 4u);
}

// The last name field is 20 wide and the first name 12. A name that fills its field has no pair of
// spaces and comes back whole. One that is a single character short leaves one space, which is no
// pair either, so that space stays in the result.
TEST(PatientNames, NamePartsStopAtTheFirstPairOfSpaces) {
    struct Case {
        const char* last;
        const char* first;
        std::string_view last_part, first_part;
    } cases[] = {
        {"SMITH", "JOHN", "SMITH", "JOHN"},
        {"VAN DER BERG", "MARY ANN", "VAN DER BERG", "MARY ANN"},
        {"NAKAMURA  HALE", "JO  ANN", "NAKAMURA", "JO"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKL", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKL"},
        {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJK", "ABCDEFGHIJKLMNOPQRS ", "ABCDEFGHIJK "},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const std::string record = patient_record(c.last, c.first, "000100");
        EXPECT_EQ(last_name_part(record), c.last_part) << c.last;
        EXPECT_EQ(first_name_part(record), c.first_part) << c.first;
    }
    EXPECT_EQ(last_name_part("SMITH"), "SMITH");  // a short record gives what it holds
    // Five characters end before the first name field begins, so that part is empty.
    EXPECT_EQ(first_name_part("SMITH"), "");
}

}  // namespace
}  // namespace krv
