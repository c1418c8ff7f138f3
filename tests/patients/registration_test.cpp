// Patient registration: a new patient in all three patient files, every field of the record
// from its two screens, changes that keep the undisplayed bytes, name changes into and out of
// a name group, the look-ups, the refusals, and what a run stopped dead leaves.
//
// After every run that changes the patient files, the index rebuild's checks run over a copy of
// the directory and must find nothing to report, and the indexes it builds must hold the same
// entries as the ones the registration left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/patient_indexes.h"
#include "data/records.h"
#include "runtime/failure.h"
#include "tests/support/fixture.h"
#include "tests/support/records.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

using test::numbered;
using test::patient_record;
using test::TempDir;

// Plays keystrokes into registration on a small prepared directory and compares the files it
// leaves with records and index entries made by the same helpers that prepared it. make_fixture
// lays the files down, register_patients runs the program, and the rebuild check then sets the
// indexes against ones built anew from a copy. Look-ups and refusals are judged by the snapshots
// of the run, together with files that must not have changed. The kill tests run a Session in a
// forked child, and the parent looks at the directory once that child has ended.
std::string header(std::uint32_t high) { return new_patient_header(high); }

std::string patient(std::string_view last, std::string_view first, std::string_view chart) {
    return test::registered_patient(last, first, chart);
}

// Six digits of chart and five of record number: chart 000101 in record 2 gives "00010100002".
std::string chart_entry(std::string_view chart, std::uint32_t record) {
    return std::string(chart) + encode_record_number(record);
}
// The key is 11 characters, ten of the last name and the first initial, then two of sequence and
// five of record number: "SMITH     J" + "01" + "00002". The checks below cut entries at these
// positions.
std::string name_entry(std::string_view last, std::string_view first, std::string_view seq, std::uint32_t record) {
    return name_key(last, first) + std::string(seq) + encode_record_number(record);
}

// Three patients: SMITH JOHN 000101 and SMITH JANE 000102 share the group "SMITH     J",
// JONES MARY 000103 is alone in hers. A company 001 is on file.
void make_fixture(const TempDir& dir) {
    test::init_dir(dir.path());
    test::load(dir / "PATIENT.DAT",
               {numbered(1, header(4)), numbered(2, patient("SMITH", "JOHN", "000101")),
                numbered(3, patient("SMITH", "JANE", "000102")), numbered(4, patient("JONES", "MARY", "000103"))});
    test::load(dir / "PATCHART.DAT", {chart_entry("000101", 2), chart_entry("000102", 3), chart_entry("000103", 4)});
    test::load(dir / "PATNAME.DAT", {name_entry("JONES", "MARY", "01", 4), name_entry("SMITH", "JOHN", "01", 2),
                                     name_entry("SMITH", "JANE", "02", 3)});
    std::string company = new_company_record();
    put(company, INS_NAME, "ACME DENTAL");
    test::load(dir / "INSCO.DAT", {numbered(1, company_header_record(1)), numbered(2, company)});
}

// For screen fields that a test leaves alone; zero gives an empty string.
std::string tabs(int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += "{TAB}";
    return keys;
}

// The directory keeps what a run did, so a second call on it carries on from the files the first
// one left.
test::Run register_patients(const TempDir& dir, const std::string& keys) {
    return test::run_program(dir.path(), "KRV01010", keys);
}

// The first screen of a new patient: chart, last and first name, the rest left; Return.
std::string new_patient(std::string_view chart, std::string_view last, std::string_view first) {
    // The three tabs go from the chart over the billing chart and the inactive code to the last
    // name.
    return std::string(chart) + "{TAB}{TAB}{TAB}" + std::string(last) + "{TAB}" + std::string(first) + "{ENTER}";
}

// The index rebuild finds nothing to report over a copy of the directory, and builds the same
// chart entries and the same name groups (each group's sequences from "01" without a gap).
void expect_files_pass_the_rebuild_checks(const TempDir& dir) {
    // Opened once where they are, the files take back a change that a kill left half done (its
    // journals stay beside them); only then are they copied.
    for (const char* name : {"PATIENT.DAT", "PATCHART.DAT", "PATNAME.DAT"}) test::dump(dir / name);
    TempDir copy;
    test::copy_installation(dir, copy, {"PATIENT.DAT", "PATCHART.DAT", "PATNAME.DAT"});
    IndexRebuild rebuild = rebuild_patient_indexes(copy.path());
    ASSERT_TRUE(rebuild.ok()) << rebuild.status;
    for (const IndexProblem& p : rebuild.problems) ADD_FAILURE() << describe(p);
    EXPECT_EQ(test::dump(copy / "PATCHART.DAT"), test::dump(dir / "PATCHART.DAT"));

    auto groups = [](const std::vector<std::string>& entries) {
        std::map<std::string, std::multiset<std::string>> g;
        for (const std::string& e : entries) g[e.substr(0, 11)].insert(e.substr(13, 5));
        return g;
    };
    const std::vector<std::string> names = test::dump(dir / "PATNAME.DAT");
    EXPECT_EQ(groups(test::dump(copy / "PATNAME.DAT")), groups(names));
    std::map<std::string, std::string> next_sequence_of;
    for (const std::string& e : names) {
        std::string& expected = next_sequence_of.try_emplace(e.substr(0, 11), "01").first->second;
        EXPECT_EQ(e.substr(11, 2), expected) << e;
        expected = next_sequence(expected);
    }
}

// Two patients go in one after the other without a return to the options, so the second must build
// on the header and indexes that the first has just changed.
TEST(PatientRegistration, ANewPatientTakesTheNextRecordNumberAndTheEndOfItsNameGroup) {
    TempDir dir;
    make_fixture(dir);
    test::Run run = register_patients(dir, "1" + new_patient("104", "Smith", "Joe") + "{ENTER}" +
                                               new_patient("105", "BROWN", "ANN") + "{ENTER}{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    std::vector<std::string> records = test::dump(dir / "PATIENT.DAT");
    ASSERT_EQ(records.size(), 6u);
    // The header moves along with the patients, from 4 to 6, past the two new records 5 and 6.
    EXPECT_EQ(records[0], numbered(1, header(6)));
    // The record keeps the name as typed, "Smith", while its index entry below is in capitals.
    // Otherwise he would not come into the group of the other SMITHs.
    EXPECT_EQ(records[4], numbered(5, patient("Smith", "Joe", "000104")));
    EXPECT_EQ(records[5], numbered(6, patient("BROWN", "ANN", "000105")));
    EXPECT_EQ(test::dump(dir / "PATCHART.DAT"),
              (std::vector<std::string>{chart_entry("000101", 2), chart_entry("000102", 3), chart_entry("000103", 4),
                                        chart_entry("000104", 5), chart_entry("000105", 6)}));
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"),
              (std::vector<std::string>{name_entry("BROWN", "ANN", "01", 6), name_entry("JONES", "MARY", "01", 4),
                                        name_entry("SMITH", "JOHN", "01", 2), name_entry("SMITH", "JANE", "02", 3),
                                        name_entry("SMITH", "JOE", "03", 5)}));
    expect_files_pass_the_rebuild_checks(dir);
}

// A header left behind the file: the records above it are passed over, never written over.
TEST(PatientRegistration, ARecordAboveTheHeadersHighNumberIsNeverWrittenOver) {
    TempDir dir;
    make_fixture(dir);
    // The header claims 2 although records 3 and 4 exist. The next number by the header would be
    // 3, which is JANE; the new patient has to land in 5, and the header goes from 2 to 5.
    test::load(dir / "PATIENT.DAT",
               {numbered(1, header(2)), numbered(2, patient("SMITH", "JOHN", "000101")),
                numbered(3, patient("SMITH", "JANE", "000102")), numbered(4, patient("JONES", "MARY", "000103"))});
    register_patients(dir, "1" + new_patient("104", "BROWN", "ANN") + "{ENTER}{ESC}");
    std::vector<std::string> records = test::dump(dir / "PATIENT.DAT");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], numbered(1, header(5)));
    EXPECT_EQ(records[3], numbered(4, patient("JONES", "MARY", "000103")));
    EXPECT_EQ(records[4], numbered(5, patient("BROWN", "ANN", "000104")));
    expect_files_pass_the_rebuild_checks(dir);
}

TEST(PatientRegistration, EveryFieldOfTheScreensGoesToItsPlaceInTheRecord) {
    TempDir dir;
    make_fixture(dir);
    // The fields follow each other in the order of the screen, one tab apart. Dates are typed
    // month, day, year and telephone numbers in three parts, so one field of the record can take
    // three fields here.
    const std::string page_1 =
        "104{TAB}101{TAB}I{TAB}Van Der Berg{TAB}Anna{TAB}K{TAB}12 Elm Street{TAB}Springfield IL{TAB}62704{TAB}F"
        "{TAB}05{TAB}04{TAB}80{TAB}123456789{TAB}217{TAB}555{TAB}0101{TAB}217{TAB}555{TAB}0202{TAB}12"
        "{TAB}DR HOLMES{TAB}ACME STEEL{TAB}1 MILL RD{TAB}REC01{TAB}6{TAB}15{ENTER}";
    const std::string page_2 =
        "1{TAB}GRP-100{TAB}101{TAB}WIFE{TAB}1{TAB}GRP-200{TAB}102{TAB}DAUGHTER{TAB}BIG BANK{TAB}5 MAIN ST"
        "{TAB}12{TAB}01{TAB}26{TAB}06{TAB}01{TAB}27" +
        tabs(19) + "03{TAB}15{TAB}26{ENTER}";
    test::Run run = register_patients(dir, "1" + page_1 + page_2 + "{F1}{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");

    std::string expected = patient("Van Der Berg", "Anna", "000104");
    put(expected, PAT_MIDDLE_INITIAL, "K");
    put(expected, PAT_ADDRESS, "12 Elm Street");
    put(expected, PAT_CITY_LINE, "Springfield IL");
    put(expected, PAT_ZIP, "62704");
    // The age is not typed but worked out from the birth date: born 05/04/80, the patient is 46 on
    // the run's date of 12/22/26, the birthday of that year being past.
    put(expected, PAT_AGE, "46");
    put(expected, PAT_SEX, "F");
    // Typed as 05, 04, 80 and stored year first.
    put(expected, PAT_BIRTH_DATE, "800504");
    put(expected, PAT_SSN, "123456789");
    put(expected, PAT_HOME_PHONE, "2175550101");
    put(expected, PAT_WORK_PHONE, "2175550202");
    put(expected, PAT_WORK_EXT, "12");
    put(expected, PAT_REFERRED_BY, "DR HOLMES");
    put(expected, PAT_EMPLOYER, "ACME STEEL");
    put(expected, PAT_EMPLOYER_ADDRESS, "1 MILL RD");
    // Short numbers are filled up with zeros on the left: company 1 becomes 001, chart 101 becomes
    // 000101 and 6 recall months become 06.
    put(expected, PAT_PRIMARY_COMPANY, "001");
    put(expected, PAT_PRIMARY_GROUP, "GRP-100");
    put(expected, PAT_PRIMARY_INSURED, "000101");
    put(expected, PAT_PRIMARY_RELATION, "WIFE");
    put(expected, PAT_SECONDARY_COMPANY, "001");
    put(expected, PAT_SECONDARY_GROUP, "GRP-200");
    put(expected, PAT_SECONDARY_INSURED, "000102");
    put(expected, PAT_SECONDARY_RELATION, "DAUGHTER");
    put(expected, PAT_OTHER_EMPLOYER, "BIG BANK");
    put(expected, PAT_OTHER_EMPLOYER_ADDRESS, "5 MAIN ST");
    put(expected, PAT_BILLING_CHART, "000101");
    put(expected, pat_recall_date(1), "261201");
    put(expected, pat_recall_date(2), "270601");
    put(expected, pat_recall_date(9), "260315");
    put(expected, PAT_RECALL_CODE, "REC01");
    put(expected, PAT_INACTIVE_CODE, "I");
    put(expected, PAT_RECALL_MONTHS, "06");
    put(expected, PAT_RECALL_DAYS, "15");
    std::vector<std::string> records = test::dump(dir / "PATIENT.DAT");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[4], numbered(5, expected));
    expect_files_pass_the_rebuild_checks(dir);

    // the second screen, as filled in, with the office's names of the recall dates
    const auto* second = run.find("RECALL DATES");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(test::text_at(second->screen, 3, 32, 19), " ADD A NEW PATIENT ");
    EXPECT_EQ(test::text_at(second->screen, 6, 3, 18), "COMPANY:         1");
    // The screen shows the leading zeros of numbers as blanks, so 261201 reads 12/ 1/26.
    EXPECT_EQ(test::text_at(second->screen, 15, 3, 20), "LAST OH:    12/ 1/26");
    EXPECT_EQ(test::text_at(second->screen, 19, 3, 20), "RECALL LTR:  3/15/26");
}

TEST(PatientRegistration, AChangeKeepsTheBytesItDoesNotShowAndTheChart) {
    TempDir dir;
    make_fixture(dir);
    std::string jones = patient("JONES", "MARY", "000103");
    put(jones, PAT_LAST_CHARGE_DATE, "261130");
    put(jones, PAT_LAST_PAYMENT_DATE, "261201");
    // Two places set by bare position and length. The whole record is compared at the end, so a
    // save that rebuilt it from the screen fields would lose these marks and fail.
    put(jones, Field{99, 4}, "XY12");
    put(jones, Field{485, 53}, "KEPT AS IT STANDS");
    test::load(dir / "PATIENT.DAT", {numbered(1, header(4)), numbered(2, patient("SMITH", "JOHN", "000101")),
                                     numbered(3, patient("SMITH", "JANE", "000102")), numbered(4, jones)});
    // A change starts at the billing chart, as the chart itself cannot be altered. Five tabs go
    // over inactive code, last name, first name and middle initial to the address.
    test::Run run = register_patients(dir, "3103{ENTER}{TAB}{TAB}{TAB}{TAB}{TAB}9 OAK AVE{ENTER}{ENTER}{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    const auto* change = run.find("9 OAK AVE");
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(test::text_at(change->screen, 5, 3, 13), "CHART:    103");
    EXPECT_EQ(test::text_at(change->screen, 20, 1, 21), "LAST CHARGE: 11/30/26");
    // The address is the one field altered in the expected record; the charge and payment dates
    // and the marks must come back as they were.
    put(jones, PAT_ADDRESS, "9 OAK AVE");
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT")[3], numbered(4, jones));
    expect_files_pass_the_rebuild_checks(dir);
}

// JONES MARY becomes SMITH JUNE: the third of the group SMITH J. Then SMITH JOHN, the first of
// it, becomes BROWN JOHN: the group closes up behind him.
TEST(PatientRegistration, ANameChangeMovesTheNameEntryIntoTheEndOfTheNewGroupAndClosesTheOld) {
    TempDir dir;
    make_fixture(dir);
    register_patients(dir, "3103{ENTER}{TAB}{TAB}SMITH{TAB}JUNE{ENTER}{ENTER}{ESC}");
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"),
              (std::vector<std::string>{name_entry("SMITH", "JOHN", "01", 2), name_entry("SMITH", "JANE", "02", 3),
                                        name_entry("SMITH", "JUNE", "03", 4)}));
    expect_files_pass_the_rebuild_checks(dir);

    // Works on the files of the first run, where the group is JOHN 01, JANE 02, JUNE 03. With JOHN
    // gone the other two each move down by one, and their keys change although nobody touched
    // their records.
    register_patients(dir, "3101{ENTER}{TAB}{TAB}BROWN{ENTER}{ENTER}{ESC}");
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"),
              (std::vector<std::string>{name_entry("BROWN", "JOHN", "01", 2), name_entry("SMITH", "JANE", "01", 3),
                                        name_entry("SMITH", "JUNE", "02", 4)}));
    // The dump puts six characters in front of each record; the field positions count from behind
    // them.
    EXPECT_EQ(get(test::dump(dir / "PATIENT.DAT")[1].substr(6), PAT_LAST_NAME), "BROWN               ");
    expect_files_pass_the_rebuild_checks(dir);
}

TEST(PatientRegistration, ANameIsFoundWithItsGroupToPickFrom) {
    TempDir dir;
    make_fixture(dir);
    test::Run run = register_patients(dir, "2smith{TAB}j{ENTER}2{ENTER}");
    const auto* group = run.find("SELECT A PATIENT");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(test::Run::line(*group, 7).substr(2, 46), "01   SMITH                 JOHN            101");
    EXPECT_EQ(test::Run::line(*group, 8).substr(2, 46), "02   SMITH                 JANE            102");
    EXPECT_EQ(group->line, 23);
    // the second is the one changed
    const auto& last = run.snapshots.back();
    EXPECT_EQ(test::text_at(last.screen, 3, 32, 18), " CHANGE A PATIENT ");
    EXPECT_EQ(test::text_at(last.screen, 7, 3, 20), "LAST NAME: SMITH    ");
    EXPECT_EQ(test::text_at(last.screen, 7, 37, 16), "FIRST NAME: JANE");

    test::Run missing = register_patients(dir, "2NOBODY{ENTER}");
    EXPECT_NE(missing.find("NO PATIENT OF THAT NAME IS ON FILE"), nullptr);
    test::Run chart = register_patients(dir, "3777{ENTER}");
    EXPECT_NE(chart.find("CHART 000777 IS NOT ON FILE"), nullptr);
}

// What cannot be saved gets its message and the screen of the field; nothing is written.
TEST(PatientRegistration, RefusesWhatWouldBreakTheFilesWithAMessage) {
    struct Case {
        std::string keys;
        const char* message;
    } cases[] = {
        {"1" + new_patient("", "BROWN", "ANN") + "{ENTER}", "CHART NUMBERS 000000 AND 999999 ARE NOT PATIENTS"},
        {"1" + new_patient("999999", "BROWN", "ANN") + "{ENTER}", "CHART NUMBERS 000000 AND 999999 ARE NOT PATIENTS"},
        {"1" + new_patient("102", "BROWN", "ANN") + "{ENTER}", "CHART 000102 IS ALREADY ON FILE"},
        {"1" + new_patient("104", "", "ANN") + "{ENTER}", "THE LAST NAME MUST BE GIVEN"},
        {"1104{TAB}555{TAB}{TAB}BROWN{ENTER}{ENTER}", "BILLING CHART 000555 IS NOT ON FILE"},
        {"1" + new_patient("104", "BROWN", "ANN") + "2{ENTER}", "PRIMARY COMPANY 002 IS NOT ON FILE"},
        {"1" + new_patient("104", "BROWN", "ANN") + "{TAB}{TAB}{TAB}{TAB}7{ENTER}",
         "SECONDARY COMPANY 007 IS NOT ON FILE"},
        {"1" + new_patient("104", "BROWN", "ANN") + "{TAB}{TAB}555{ENTER}",
         "PRIMARY INSURED CHART 000555 IS NOT ON FILE"},
        {"1104{TAB}{TAB}{TAB}BROWN{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}X{ENTER}{ENTER}", "SEX MUST BE M OR F"},
        {"1104{TAB}{TAB}{TAB}BROWN{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}13{TAB}01{TAB}80{ENTER}{ENTER}",
         "THE BIRTH DATE IS NOT A DATE"},
        {"1104{TAB}{TAB}{TAB}BROWN{TAB}{TAB}{TAB}{TAB}{TAB}6270A{ENTER}{ENTER}", "THE ZIP CODE MUST BE DIGITS"},
        {"3103{ENTER}{F2}{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}{TAB}02{TAB}30{ENTER}",
         "THE LAST OH DATE IS NOT A DATE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        make_fixture(dir);
        std::vector<std::string> before[] = {test::dump(dir / "PATIENT.DAT"), test::dump(dir / "PATCHART.DAT"),
                                             test::dump(dir / "PATNAME.DAT")};
        test::Run run = register_patients(dir, c.keys);
        const auto* message = run.find(c.message);
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->pause);
        EXPECT_GE(message->bells, 1);
        EXPECT_TRUE(run.keys_ran_out);  // back on the screen, the values typed kept
        EXPECT_EQ(test::dump(dir / "PATIENT.DAT"), before[0]);
        EXPECT_EQ(test::dump(dir / "PATCHART.DAT"), before[1]);
        EXPECT_EQ(test::dump(dir / "PATNAME.DAT"), before[2]);
    }
}

TEST(PatientRegistration, AHundredthEntryOfANameGroupIsRefused) {
    TempDir dir;
    test::init_dir(dir.path());
    // The header says 100: the 99 patients fill records 2 to 100.
    std::vector<std::string> records{numbered(1, header(100))}, charts, names;
    std::string seq = "01";
    // Patient i has chart i and record i + 1, and the sequence steps along with them, so all three
    // files are built in rising order of their keys.
    for (std::uint32_t i = 1; i <= 99; ++i, seq = next_sequence(seq)) {
        std::string chart = encode_unsigned(i, 6);
        records.push_back(numbered(i + 1, patient("SMITH", "JOHN", chart)));
        charts.push_back(chart_entry(chart, i + 1));
        names.push_back(name_entry("SMITH", "JOHN", seq, i + 1));
    }
    test::load(dir / "PATIENT.DAT", records);
    test::load(dir / "PATCHART.DAT", charts);
    test::load(dir / "PATNAME.DAT", names);
    // JACK shares the initial J with the 99 JOHNs, and it is the initial that makes the group, not
    // the whole first name.
    test::Run run = register_patients(dir, "1" + new_patient("500", "SMITH", "JACK") + "{ENTER}");
    EXPECT_NE(run.find("99 PATIENTS ALREADY SHARE THIS NAME: NO ROOM FOR ANOTHER"), nullptr);
    // Still the header and 99 patients: the full group must be noticed before the record is
    // written.
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT").size(), 100u);
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"), names);
}

// A terminal that stops the process dead (no destructor, no commit, no close) when the
// operator's keys are used up: what kill -9 at that prompt leaves.
class StoppingTerminal : public VirtualTerminal {
public:
    using VirtualTerminal::VirtualTerminal;
    Key read_key() override {
        // Checked ahead of the read, so the process ends at the prompt where the next key would be
        // needed. The parent looks for 77 to tell this end from the 0 of a session that came to
        // its close.
        if (keys_left() == 0) ::_exit(77);
        return VirtualTerminal::read_key();
    }
};

TEST(PatientRegistration, AKilledRunKeepsEveryPatientSavedInAllThreeFiles) {
    TempDir dir;
    make_fixture(dir);
    pid_t child = ::fork();
    if (child == 0) {
        // The 333 at the end is the start of a third patient who is not saved. The process stops
        // in the middle of that entry, with two patients behind it.
        StoppingTerminal term(test::keys("1" + new_patient("104", "SMITH", "JOE") + "{ENTER}" +
                                         new_patient("105", "BROWN", "ANN") + "{ENTER}" + "333"));
        TestClock clock;
        Session session(dir.path(), term, clock);
        // If the session does return, the child has to leave at once by _exit; otherwise it would
        // go on to run the remaining tests a second time beside its parent.
        session.run("KRV01010");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 77);
    // The header, the three old patients and the two new ones make 6 records; each index has one
    // entry fewer, as the header has none.
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT").size(), 6u);
    EXPECT_EQ(test::dump(dir / "PATCHART.DAT").size(), 5u);
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT").size(), 5u);
    expect_files_pass_the_rebuild_checks(dir);
}

TEST(PatientRegistration, ADamagedPatientIsReportedAndNotChanged) {
    TempDir dir;
    make_fixture(dir);
    std::string jones = patient("JONES", "MARY", "000103");
    // A letter where the field must hold digits.
    put(jones, PAT_SSN, "12345678X");
    test::load(dir / "PATIENT.DAT", {numbered(1, header(4)), numbered(2, patient("SMITH", "JOHN", "000101")),
                                     numbered(3, patient("SMITH", "JANE", "000102")), numbered(4, jones)});
    test::Run run = register_patients(dir, "3103{ENTER}x");
    EXPECT_NE(run.find("DAMAGED RECORD IN PATIENT.DAT"), nullptr);
    // The x answers the report. One damaged patient does not end the program: it goes back to its
    // options, and another patient can be chosen.
    EXPECT_EQ(run.snapshots.back().heading(), "--- KRV01010 waiting at 14,46");  // the options again
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT")[3], numbered(4, jones));
}

TEST(PatientRegistration, WithoutAPatientHeaderTheRunEndsOnADamagedRecord) {
    TempDir dir;
    make_fixture(dir);
    // The file is left with a patient in record 2 and no record 1. Without the header no record
    // number can be given out, so this damage ends the run, unlike that of a single patient.
    test::load(dir / "PATIENT.DAT", {numbered(2, patient("SMITH", "JOHN", "000101"))});
    test::Run run = register_patients(dir, "x");
    EXPECT_EQ(run.return_code, FATAL_END);
    EXPECT_NE(run.find("DAMAGED RECORD IN PATIENT.DAT"), nullptr);
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// Runs of forty adds and two name changes killed with SIGKILL at a random moment: the file group
// commits the three files as one, so no patient is ever left without one of its entries.
TEST(PatientRegistration, KilledAtAnyMomentTheThreeFilesStillAgree) {
    // The fixed seed makes the delays the same each time; where in its work a kill meets the child
    // still depends on the machine.
    std::mt19937 random(14);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        make_fixture(dir);
        std::string keys = "1";
        // Charts 200 to 239, all with the initial J, so they join JOHN and JANE in one group. It
        // reaches 42, well below the limit of 99.
        for (int i = 0; i < 40; ++i)
            keys += new_patient(std::to_string(200 + i), "SMITH", "J" + std::to_string(i)) + "{ENTER}";
        keys += "3103{ENTER}{TAB}{TAB}SMITH{TAB}JUNE{ENTER}{ENTER}3101{ENTER}{TAB}{TAB}BROWN{ENTER}{ENTER}";
        pid_t child = ::fork();
        if (child == 0) {
            StoppingTerminal term(test::keys(keys));
            TestClock clock;
            Session session(dir.path(), term, clock);
            session.run("KRV01010");
            ::_exit(0);
        }
        // Between 1 and 400 milliseconds. The child may have used up its keys and ended by then;
        // its process number stays taken until waitpid has collected it, so the kill cannot hit a
        // stranger. Either end is accepted, which is why the status is not asked for.
        long microseconds = std::uniform_int_distribution<long>(1000, 400000)(random);
        // Splits the delay into seconds and nanoseconds: 250000 microseconds become 0 and
        // 250000000. The second part has to stay below one thousand million or nanosleep refuses
        // it.
        timespec delay{microseconds / 1000000, (microseconds % 1000000) * 1000};
        ::nanosleep(&delay, nullptr);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // How many patients got in is not known and not checked, only that the files agree on
        // them.
        expect_files_pass_the_rebuild_checks(dir);
    }
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

constexpr std::string_view CHANGED_MEANWHILE = "PATIENT WAS CHANGED ON ANOTHER TERMINAL - SHOWN AS IT IS NOW";
const std::string NEW_ADDRESS = "{TAB}{TAB}{TAB}{TAB}{TAB}9 OAK AVE{ENTER}{ENTER}";

// Terminal B shows SMITH JOHN; A renames him BRAUN and saves. B's address change is not saved over
// A's: B is told and sees BRAUN, types the address again, and both changes stand, the name index
// holding BRAUN and no longer SMITH JOHN.
TEST(PatientRegistration, APatientChangedOnAnotherTerminalMeanwhileIsShownAsItIsNowNeverOverwritten) {
    TempDir dir;
    make_fixture(dir);
    test::TerminalProcess b(dir.path(), "KRV01010", "desk-b");
    b.send("3101{ENTER}");
    ASSERT_TRUE(b.wait_for("LAST NAME: SMITH")) << b.last_screen();

    test::Run a = register_patients(dir, "3101{ENTER}{TAB}{TAB}BRAUN{ENTER}{ENTER}{ESC}");
    ASSERT_NE(a.find("PATIENT SAVED UNDER CHART 000101"), nullptr);

    b.send(NEW_ADDRESS);
    ASSERT_TRUE(b.wait_for(CHANGED_MEANWHILE)) << b.last_screen();
    EXPECT_TRUE(b.wait_for("LAST NAME: BRAUN")) << b.last_screen();
    EXPECT_EQ(get(test::dump(dir / "PATIENT.DAT")[1].substr(6), PAT_ADDRESS), std::string(30, ' '));

    b.send(NEW_ADDRESS);
    EXPECT_TRUE(b.wait_for("PATIENT SAVED UNDER CHART 000101")) << b.last_screen();
    EXPECT_EQ(b.finish(), test::TerminalProcess::KEYS_RAN_OUT);

    std::string expected = patient("BRAUN", "JOHN", "000101");
    put(expected, PAT_ADDRESS, "9 OAK AVE");
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT")[1], numbered(2, expected));
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"),
              (std::vector<std::string>{name_entry("BRAUN", "JOHN", "01", 2), name_entry("JONES", "MARY", "01", 4),
                                        name_entry("SMITH", "JANE", "01", 3)}));
    test::Run by_new_name = register_patients(dir, "2BRAUN{TAB}J{ENTER}");
    EXPECT_EQ(test::text_at(by_new_name.snapshots.back().screen, 8, 5, 18), "ADDRESS: 9 OAK AVE");
    expect_files_pass_the_rebuild_checks(dir);
}

TEST(PatientRegistration, ASavedPatientIsConfirmedByChartAndEscAtALookUpReturnsToTheOptions) {
    TempDir dir;
    make_fixture(dir);
    test::Run added = register_patients(dir, "1" + new_patient("1010", "BROWN", "ANN") + "{ENTER}");
    const auto* saved = added.find("PATIENT SAVED UNDER CHART 001010");
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->pause);
    EXPECT_EQ(saved->bells, 0);

    for (const char* keys : {"3{ESC}", "2{ESC}", "2SMITH{TAB}J{ENTER}{ESC}"}) {
        SCOPED_TRACE(keys);
        test::Run run = register_patients(dir, keys);
        EXPECT_TRUE(run.keys_ran_out);
        EXPECT_NE(test::text_at(run.final_screen, 3, 1, 80).find("PATIENT REGISTRATION"), std::string::npos)
            << run.final_screen;
    }
}

// The files hold ASCII: a letter with an accent is stored as its plain letter, and a character
// that has none is refused with the bell; nothing is dropped unseen.
TEST(PatientRegistration, LettersWithAccentsAreStoredAsTheirPlainLetters) {
    TempDir dir;
    make_fixture(dir);
    test::Run run = register_patients(dir, "1" + new_patient("104", "Müller-Łęcka", "Zoë李") + "{ENTER}");
    EXPECT_EQ(run.bells, 1);  // the one character without a plain letter
    EXPECT_NE(run.find("PATIENT SAVED UNDER CHART 000104"), nullptr);
    std::vector<std::string> records = test::dump(dir / "PATIENT.DAT");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[4], numbered(5, patient("Muller-Lecka", "Zoe", "000104")));
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT")[1], name_entry("MULLER-LEC", "Z", "01", 5));
}

// A chart freed by the patient delete keeps its account: a new patient is not given it.
TEST(PatientRegistration, ANewPatientIsRefusedAChartThatStillHasAnAccount) {
    TempDir dir;
    make_fixture(dir);
    test::load(dir / "ARBILL.DAT",
               {account_header_record("001010"), account_trailer_record("001010"), file_trailer_record()});
    const auto before = test::dump(dir / "PATIENT.DAT");
    test::Run run = register_patients(dir, "1" + new_patient("1010", "BROWN", "ANN") + "{ENTER}");
    const auto* refused = run.find("CHART 001010 STILL HAS AN ACCOUNT - CHOOSE ANOTHER CHART");
    ASSERT_NE(refused, nullptr);
    EXPECT_GE(refused->bells, 1);
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT"), before);
}

}  // namespace
}  // namespace krv
