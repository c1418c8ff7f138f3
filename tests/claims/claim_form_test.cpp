// The claim form image, its print and its saved records, the billing report entry and the
// charge transactions of one claim, byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "claims/claim_form.h"
#include "data/layouts.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

// A line of the form from (column, text) pieces.
using Pieces = std::vector<std::pair<int, std::string>>;
// Columns count from 1, as on the paper form, so column - 1 is the string index: {63, " 1720.00"}
// fills columns 63 to 70. A piece must end by column 80, since replace would otherwise make the
// line longer than 80 and no image line could match it.
std::string line_of(const Pieces& pieces) {
    std::string line(80, ' ');
    for (const auto& [column, text] : pieces) line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return line;
}

// Builds a service line with its texts at their field widths. The fee is in cents, so 17000 shows
// as 170.00. The date is month, day, year, and "000000" stands for no date.
ServiceLine service(std::string tooth, std::string surface, std::string description, std::string procedure,
                    std::int64_t fee, std::string date) {
    ServiceLine s;
    s.tooth = fit(tooth, 2);
    s.surface = fit(surface, 4);
    s.description = fit(description, 25);
    s.procedure = fit(procedure, 5);
    s.fee = fee;
    s.date = date;
    return s;
}

// A child's statement of actual services with every box the form has.
Claim sample_claim() {
    Claim c;
    c.actual = "X";
    c.carrier = {fit("HARBORLINE DENTAL BENEFITS", 40), fit("PO BOX 4410", 40), fit("MILLBROOK, OR  97931", 40)};
    c.patient_name = fit("JONAS P. ALDERMANN", 25);
    c.relation = "  X ";
    c.sex = "X ";
    c.birth = "050617";
    c.school = fit("MILLBROOK HIGH", 20);
    c.subscriber_name = fit("ROBERT H. ALDERMANN", 27);
    c.subscriber_address = fit("118 WILLOWBROOK LANE", 40);
    c.subscriber_city = fit("MILLBROOK, OR 97931", 40);
    c.subscriber_ssn = "900112345";
    c.subscriber_birth = "680412";
    c.group = fit("HB-20417", 12);
    c.employer = fit("MILLBROOK SCHO", 14);
    c.employer_address = fit("200 EDUCATION WAY MILLBROOK", 27);
    c.dental_plan = fit("HARBOR DENT", 13);
    c.medical_plan = fit("NONE", 13);
    c.other_carrier = {fit("PINEWICK HEALTH PLAN", 23), fit("ASHFORD OR, 97855", 23)};
    c.other_group = fit("PW-5520", 10);
    c.other_employer = {fit("ASHFORD COUNTY HOSP.", 22), fit("9 INFIRMARY ROAD ASHFO", 22)};
    c.other_name = fit("LINDA K. ALDERMANN", 27);
    c.other_ssn = "900245678";
    c.other_birth = "700923";
    c.other_relation = " X  ";
    c.occupational = "X ";
    c.auto_accident = " X";
    c.auto_text = fit("REAR-ENDED 12/01/26", 20);
    c.other_accident = "X ";
    c.other_plan = " X";
    c.other_plan_text = fit("PINEWICK", 24);
    c.prosthesis = " X";
    c.replacement_reason = fit("BROKEN", 15);
    c.prior_placement = "190305";
    c.first_visit = "261201";
    c.place = "X   ";
    c.radiographs = " X";
    c.radiograph_count = 2;
    c.orthodontics = "X ";
    c.dentist = {fit("ROSALIND VANTERHAVEN, D.D.S.", 40), fit("1420 ORCHARD HILL ROAD, SUITE 3", 40),
                 fit("MILLBROOK, OR  97931", 40)};
    c.taxpayer = fit("93-4417825", 12);
    c.licence = fit("DEN-020931", 12);
    c.phone = "5035550137";
    c.lines[0] = service("14", "MOD", "AMALGAM, THREE SURFACES ", "04120", 17000, "121026");
    c.lines[1] = service("3", "", "PORCELAIN CROWN ", "05100", 110000, "121526");
    // This line carries on the crown's description and has no procedure, fee or date. With the
    // next two it covers the incomplete cases: a procedure dated but free of charge, and a fee
    // without a date.
    c.lines[2] = service("", "", "ON NOBLE METAL ", "", 0, "000000");
    c.lines[3] = service("", "", "PERIODIC ORAL EXAM ", "01100", 0, "121026");
    c.lines[4] = service("", "", "NIGHT GUARD ", "11100", 45000, "000000");
    c.total = 172000;
    c.chart = "001002";
    c.account = "001000";
    return c;
}

// The form as the layout puts it, lines 1 to 35 and 57; service lines are checked apart.
std::map<int, std::string> expected_lines(bool with_dentist) {
    // Keyed by form line number from 1; a line up to 35 that has no entry is expected blank. Birth
    // months differ by box: the patient's keeps its zero, "06", while the subscriber's and the
    // other insured's show a space, " 4" and " 9".
    std::map<int, std::string> lines = {
        {1, line_of({{41, "HARBORLINE DENTAL BENEFITS"}})},
        {2, line_of({{41, "PO BOX 4410"}})},
        {3, line_of({{1, "X"}, {41, "MILLBROOK, OR  97931"}})},
        {5, line_of({{34, "X"}})},
        {6,
         line_of({{1, "JONAS P. ALDERMANN"}, {44, "X"}, {49, "06"}, {53, "17"}, {57, "05"}, {61, "MILLBROOK HIGH"}})},
        {8, line_of({{1, "ROBERT H. ALDERMANN"}, {69, "HB-20417"}})},
        {9, line_of({{1, "118 WILLOWBROOK LANE"}, {55, "MILLBROOK SCHO"}})},
        {10, line_of({{1, "MILLBROOK, OR 97931"},
                      {29, "900-11-2345"},
                      {42, " 4"},
                      {46, "12"},
                      {50, "68"},
                      {55, "200 EDUCATION WAY MILLBROO"}})},
        {12, line_of({{5, "HARBOR DENT"}, {26, "PINEWICK HEALTH PLAN"}, {59, "ASHFORD COUNTY HOSP."}})},
        {13, line_of({{5, "NONE"}, {26, "ASHFORD OR, 97855"}, {49, "PW-5520"}, {59, "9 INFIRMARY ROAD ASHFO"}})},
        {16, line_of({{1, "LINDA K. ALDERMANN"}, {29, "900-24-5678"}, {43, " 9"}, {47, "23"}, {51, "70"}, {60, "X"}})},
        {23, line_of({{52, "X"}})},
        {24, line_of({{54, "X"}, {56, "REAR-ENDED 12/01/26"}})},
        {25, line_of({{52, "X"}})},
        {27, line_of({{54, "X"}, {56, "PINEWICK"}})},
        {29, line_of({{54, "X"}, {57, "BROKEN"}, {73, "03/05/19"}})},
        {31, line_of({{1, "12/01/26"}, {11, "X"}, {36, "X"}, {38, " 2"}, {52, "X"}})},
        {57, line_of({{63, " 1720.00"}})},
    };
    if (with_dentist) {
        lines[23].replace(0, 28, "ROSALIND VANTERHAVEN, D.D.S.");
        lines[25].replace(0, 31, "1420 ORCHARD HILL ROAD, SUITE 3");
        lines[27].replace(0, 20, "MILLBROOK, OR  97931");
        lines[29].replace(
            0, 39,
            line_of({{1, "93-4417825"}, {15, "DEN-020931"}, {28, "503"}, {32, "555"}, {36, "0137"}}).substr(0, 39));
    }
    return lines;
}

TEST(ClaimForm, ImageLinesOneToThirtyFiveAndTheTotal) {
    // Both runs use the same claim, so without the dentist the left part of the four shared lines
    // must be blank while their boxes still print.
    for (bool with_dentist : {true, false}) {
        FormImage image = form_image(sample_claim(), FormUse::print_now, with_dentist);
        std::map<int, std::string> expected = expected_lines(with_dentist);
        for (int n = 1; n <= 35; ++n) {
            // The count check keeps operator[] from adding an empty string for a line not in the
            // map, which would then be compared with 80 spaces and fail.
            std::string want = expected.count(n) ? expected[n] : std::string(80, ' ');
            EXPECT_EQ(image[n - 1], want) << "line " << n << (with_dentist ? " with" : " without") << " the dentist";
        }
        EXPECT_EQ(image[55], std::string(80, ' '));
        EXPECT_EQ(image[56], expected[57]);
    }
}

// What a service line shows of its date, procedure and fee, printed now and saved.
TEST(ClaimForm, ServiceLinesPrintedAndSaved) {
    const Claim c = sample_claim();
    // Both images leave out the dentist, so a difference between them can come only from the use,
    // print_now or save.
    FormImage printed = form_image(c, FormUse::print_now, false);
    FormImage saved = form_image(c, FormUse::save, false);
    struct Case {
        int line;
        std::string printed, saved;
    } cases[] = {
        {36,
         line_of({{15, "14"},
                  {19, "MOD"},
                  {24, "AMALGAM, THREE SURFACES"},
                  {51, "121026"},
                  {58, "04120"},
                  {63, "  170.00"}}),
         line_of({{15, "14"},
                  {19, "MOD"},
                  {24, "AMALGAM, THREE SURFACES"},
                  {51, "121026"},
                  {58, "04120"},
                  {63, "  170.00"}})},
        {37, line_of({{15, "3"}, {24, "PORCELAIN CROWN"}, {51, "121526"}, {58, "05100"}, {63, " 1100.00"}}),
         line_of({{15, "3"}, {24, "PORCELAIN CROWN"}, {51, "121526"}, {58, "05100"}, {63, " 1100.00"}})},
        {38, line_of({{24, "ON NOBLE METAL"}}), line_of({{24, "ON NOBLE METAL"}})},
        {39, line_of({{24, "PERIODIC ORAL EXAM"}, {51, "121026"}, {58, "01100"}, {63, "     .00"}}),
         line_of({{24, "PERIODIC ORAL EXAM"}})},
        {40, line_of({{24, "NIGHT GUARD"}, {58, "11100"}, {63, "  450.00"}}), line_of({{24, "NIGHT GUARD"}})},
        {41, std::string(80, ' '), std::string(80, ' ')},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(printed[k.line - 1], k.printed) << "printed line " << k.line;
        EXPECT_EQ(saved[k.line - 1], k.saved) << "saved line " << k.line;
    }
    for (int n = 1; n <= FORM_LINES; ++n) {
        if (n >= 36 && n <= 40) continue;
        EXPECT_EQ(printed[n - 1], saved[n - 1]) << "line " << n;
    }
}

// A line with a tooth but no description stays blank; line 55 is the 20th service line.
TEST(ClaimForm, BlankDescriptionAndTheTwentiethLine) {
    Claim c;
    c.lines[0] = service("14", "MOD", "", "04120", 17000, "121026");
    c.lines[19] = service("30", "O", "AMALGAM, ONE SURFACE ", "04100", 11000, "121026");
    FormImage image = form_image(c, FormUse::save, true);
    EXPECT_EQ(image[35], std::string(80, ' '));
    EXPECT_EQ(
        image[54],
        line_of(
            {{15, "30"}, {19, "O"}, {24, "AMALGAM, ONE SURFACE"}, {51, "121026"}, {58, "04100"}, {63, "  110.00"}}));
    // A zero total prints as .00 with no digit before the point, unlike the billing entry, which
    // shows 0.00.
    EXPECT_EQ(image[56], line_of({{63, "     .00"}}));
    // an empty claim: boxes blank, no dates, the SSN of zeros printed with its hyphens
    EXPECT_EQ(image[9], line_of({{29, "000-00-0000"}, {42, " 0"}, {46, "00"}, {50, "00"}}));
    EXPECT_EQ(image[15], std::string(80, ' '));
    // The dentist block was asked for, so the phone's zeros print in their three parts even though
    // the dentist's texts are blank.
    EXPECT_EQ(image[28], line_of({{28, "000"}, {32, "000"}, {36, "0000"}}));
    EXPECT_EQ(image[30], std::string(80, ' '));
}

TEST(ClaimForm, PrintedWithItsLineFeedsAndSavedAs57Records) {
    FormImage image;
    for (int n = 1; n <= FORM_LINES; ++n) image[n - 1] = line_of({{1, "L" + std::to_string(n)}});
    // These lines are blank so that the expected text shows a bare line feed for each: the six
    // from 17 to 22 follow L16's own line feed, which makes seven in a row. Trailing spaces are
    // not printed, so L1 is followed at once by its line feed.
    for (int n : {4, 7, 11, 14, 17, 18, 19, 20, 21, 22, 26, 28, 30, 32}) image[n - 1] = std::string(80, ' ');
    test::TempDir dir;
    PrintFile printer(dir / "LPT1");
    ASSERT_EQ(printer.open(), status::ok);
    EXPECT_EQ(print_form(printer, image), status::ok);
    ASSERT_EQ(printer.close(), status::ok);
    std::string expected = "L1\nL2\nL3\n\nL5\nL6\n\nL8\nL9\nL10\n\nL12\nL13\n\nL15\nL16\n\n\n\n\n\n\n"
                           "L23\nL24\nL25\n\nL27\n\nL29\n\nL31\n\n";
    for (int n = 33; n <= 56; ++n) expected += "L" + std::to_string(n) + "\n";
    // The last line ends in a form feed instead of a line feed, so the next form starts on a new
    // page.
    expected += "L57\f";
    EXPECT_EQ(test::read_bytes(dir / "LPT1"), expected);

    std::string block = saved_form(image);
    // The saved form is one run of 57 records of 80 bytes, 4560 in all, with nothing between them;
    // line n starts at byte (n - 1) * 80.
    ASSERT_EQ(block.size(), 57u * 80u);
    for (int n = 1; n <= FORM_LINES; ++n) EXPECT_EQ(block.substr((n - 1) * 80u, 80), image[n - 1]);
}

TEST(ClaimForm, BillingEntry) {
    Claim c = sample_claim();
    EXPECT_EQ(
        billing_entry(c),
        line_of({{1, "001002"}, {11, "JONAS P. ALDERMANN"}, {39, "HARBORLINE DENTAL BENEFITS"}, {72, " 1,720.00"}}));
    // The amount takes the nine columns from 72 to 80, with a comma from a thousand up: 99999
    // cents is 999.99 and 100000 is 1,000.00. 99,999.99 fills all nine.
    struct Case {
        std::int64_t total;
        const char* shown;
    } cases[] = {{0, "     0.00"},
                 {5, "     0.05"},
                 {99999, "   999.99"},
                 {100000, " 1,000.00"},
                 {9999999, "99,999.99"}};
    for (const Case& k : cases) {
        c.total = k.total;
        EXPECT_EQ(billing_entry(c).substr(71), k.shown) << k.total;
    }
    c.carrier[0] = fit("A CARRIER NAME OF FORTY CHARACTERS LONG!", 40);
    // The 33 characters from column 39 are the carrier's first 30 and the three spaces that keep
    // it off the amount at column 72.
    EXPECT_EQ(billing_entry(c).substr(38, 33), "A CARRIER NAME OF FORTY CHARAC   ");
}

// One charge per line with a fee, in line order; the second description line and the zero
// fee line post nothing; a line without a date is charged on the day of the claim.
TEST(ClaimForm, ChargeRecords) {
    // The day of the claim is given as year, month, day, and the line dates are turned to that
    // order: 121026 becomes 261210. Fees are cents, zero-filled to eight digits. The records
    // follow each other with no separator. The night guard has no date, so it takes 261222.
    std::string records = charge_records(sample_claim(), "261222");
    EXPECT_EQ(records, std::string("001000") + "261210" + "1" + "001002" + "04120" + "00017000" + "Y" +  //
                           "001000" + "261215" + "1" + "001002" + "05100" + "00110000" + "Y" +           //
                           "001000" + "261222" + "1" + "001002" + "11100" + "00045000" + "Y");
}

}  // namespace
}  // namespace krv
