// KRV02002: the report "INACTIVE RECORDS" on LPT1, line by line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/failure.h"
#include "tests/patients/patient_fixture.h"

namespace krv {
namespace {

using namespace test::patients;
using test::TempDir;

// In name order: Active (active), De  Vries (m), Smith   Jr (M), Van Der Berg (M), ZED (X).
const std::vector<Patient> PATIENTS = {
    {2, "Van Der Berg", "ANN", "000042", 'M'}, {3, "De  Vries", "BO", "000103", 'm'},
    {4, "Smith   Jr", "CY", "000104", 'M'},    {5, "Active", "DI", "000105"},
    {6, "ZED", "EE", "000106", 'X'},
};

const std::string RULE(80, '=');

std::string heading(int page) {
    std::string page_text = std::to_string(page);
    return std::string(32, ' ') + "INACTIVE RECORDS\n" + "DATE:  12/22/26" + std::string(54, ' ') +
           "PAGE: " + std::string(5 - page_text.size(), ' ') + page_text + "\n\n" + RULE +
           "\nCODE      CHART     PATIENT NAME\n" + RULE + "\n\n";
}

// The expected bodies leave off their last newline. This supplies it, followed by the form feed
// that ends the page.
const std::string END = "\n\f";

test::Run list_run(const TempDir& dir, std::string_view keys) {
    return test::run_program(dir.path(), "KRV02002", keys);
}

TEST(InactiveList, RequestScreen) {
    TempDir dir;
    install(dir, PATIENTS);
    // Without keys the run stops at the code field, so the last snapshot is the request screen.
    test::Run run = list_run(dir, "");
    const auto& s = run.snapshots.back();
    EXPECT_EQ(s.heading(), "--- KRV02002 waiting at 05,49");
    EXPECT_EQ(at(s.screen, 1, 33, 13), "INACTIVE LIST");
    EXPECT_EQ(at(s.screen, 5, 30, 17), "CODE TO REPORT ON");
    EXPECT_EQ(at(s.screen, 7, 30, 26), "(ENTER to print all codes)");
    EXPECT_EQ(at(s.screen, 23, 65, 11), " ESC = EXIT");

    test::Run esc = list_run(dir, "{ESC}");
    EXPECT_EQ(esc.last_program, "KRV02000");
    // Leaving at the request must not even create LPT1.
    EXPECT_FALSE(test::file_exists(dir / "LPT1"));
}

// Codes are compared exactly: M lists charts 104 and 42 but not 103, whose code is m. A chart
// number is printed without leading zeros, so 000042 shows as 42. The name is cut at three spaces
// but not at two: "Smith   Jr" prints as Smith, "De  Vries" in full. A code that nobody has is
// named on the nil line.
TEST(InactiveList, ListsTheCodeAskedForOrEveryCodeInNameOrder) {
    struct Case {
        const char* keys;
        std::string body;
    } cases[] = {
        {"{ENTER}",
         "  m          103    De  Vries, BO\n  M          104    Smith, CY\n  M           42    Van Der Berg, ANN\n"
         "  X          106    ZED, EE"},
        {"M{ENTER}", "  M          104    Smith, CY\n  M           42    Van Der Berg, ANN"},
        {"m{ENTER}", "  m          103    De  Vries, BO"},
        {"Q{ENTER}", "\n  Q                 NIL REPORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TempDir dir;
        install(dir, PATIENTS);
        // The dumps taken before and after the run show that the report only reads the data files.
        const Dumps before = dumps(dir);
        test::Run run = list_run(dir, c.keys);
        EXPECT_EQ(run.last_program, "KRV02000");
        EXPECT_EQ(test::read_bytes(dir / "LPT1"), heading(1) + c.body + END);
        EXPECT_EQ(dumps(dir), before);
    }
}

TEST(InactiveList, NoInactivePatientGivesTheNilReport) {
    TempDir dir;
    install(dir, {{2, "Active", "DI", "000105"}});
    list_run(dir, "{ENTER}");
    // No code was asked for, so none stands in front of the words, unlike the nil line for Q
    // above.
    EXPECT_EQ(test::read_bytes(dir / "LPT1"), heading(1) + "\n" + std::string(20, ' ') + "NIL REPORT" + END);
}

TEST(InactiveList, APageHoldsFortyNineLines) {
    TempDir dir;
    std::vector<Patient> many;
    // Records 2 to 51 are fifty patients, one more than a page holds.
    for (std::uint32_t n = 2; n <= 51; ++n) many.push_back({n, "PATIENT", "ANN", encode_unsigned(n, 6), 'Z'});
    install(dir, many);
    test::Run run = list_run(dir, "{ENTER}");
    auto line_of = [](std::uint32_t n) {
        std::string chart = std::to_string(n);
        return "  Z" + std::string(13 - chart.size(), ' ') + chart + "    PATIENT, ANN";
    };
    std::string expected = heading(1);
    // Records 2 to 50 fill the 49 lines of page 1. The last of them has no newline, because the
    // form feed of the page change follows it directly.
    for (std::uint32_t n = 2; n <= 50; ++n) expected += line_of(n) + (n < 50 ? "\n" : "");
    expected += "\f" + heading(2) + line_of(51) + END;
    EXPECT_EQ(test::read_bytes(dir / "LPT1"), expected);
}

TEST(InactiveList, ANameEntryWithoutItsPatientEndsTheRunWithThePagesPrintedAndTheLastOneEnded) {
    TempDir dir;
    install(dir, PATIENTS);
    // The entry for Smith points at record 9, which does not exist. The entry for ZED comes after
    // it in name order, so its absence from the report shows that the run stopped at the bad entry
    // and did not skip it.
    test::load(dir / "PATNAME.DAT", {name_key("De  Vries", "BO") + "0100003", name_key("Smith   Jr", "CY") + "0100009",
                                     name_key("ZED", "EE") + "0100006"});
    test::Run run = list_run(dir, "{ENTER}");
    EXPECT_EQ(run.return_code, FATAL_END);
    EXPECT_EQ(test::text_at(run.final_screen, 1, 1, 37), "BAD KEY ON PATIENT FILEFILE STATUS = ");
    EXPECT_EQ(test::text_at(run.final_screen, 3, 1, 2), "23");
    // The page printed so far ends with the report's blank line and eject: the next report
    // starts on a page of its own.
    EXPECT_EQ(test::read_bytes(dir / "LPT1"), heading(1) + "  m          103    De  Vries, BO" + END);
}

TEST(InactiveList, APrinterThatIsNotReadyShowsThePrinterErrorBox) {
    TempDir dir;
    install(dir, PATIENTS);
    // An empty LPT1 is created first and then made read-only, so opening it for the report fails.
    // The Esc in the keys leaves the error box that follows.
    test::write_bytes(dir / "LPT1", "");
    ::chmod((dir / "LPT1").c_str(), 0444);
    test::Run run = list_run(dir, "{ENTER}{ESC}");
    ASSERT_NE(run.find("PRINTER  ERROR"), nullptr);
    EXPECT_EQ(run.last_program, "KRV02000");
    EXPECT_EQ(test::read_bytes(dir / "LPT1"), "");
}

TEST(InactiveList, AFileThatCannotBeReadIsReportedAndTheMenuComesBack) {
    TempDir dir;
    install(dir, PATIENTS);
    // The report finds its patients through the name index, so the run cannot start without it.
    // The x answers the message.
    test::remove_file(dir / "PATNAME.DAT");
    test::Run run = list_run(dir, "{ENTER}x");
    ASSERT_NE(run.find("FILE ERROR ON PATNAME.DAT  STATUS = 35"), nullptr) << run.final_screen;
    EXPECT_EQ(run.last_program, "KRV02000");
}

}  // namespace
}  // namespace krv
