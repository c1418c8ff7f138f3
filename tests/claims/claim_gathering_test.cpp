// Gathering a claim from patient, insured-person, carrier and system records, and the
// co-insurance exchange of the two plans.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "claims/claim_gathering.h"
#include "data/codec.h"
#include "data/layouts.h"
#include "tests/support/records.h"

namespace krv {
namespace {

// An extension of "0000" means the carrier has none; the city lines then end at the five-digit
// ZIP.
std::string company(std::string_view name, std::string_view address_1, std::string_view address_2,
                    std::string_view city, std::string_view state, std::string_view zip, std::string_view ext) {
    std::string r = new_company_record();
    put(r, INS_NAME, name);
    put(r, INS_ADDRESS_1, address_1);
    put(r, INS_ADDRESS_2, address_2);
    put(r, INS_CITY, city);
    put(r, INS_STATE, state);
    put(r, INS_ZIP, zip);
    put(r, INS_ZIP_EXT, ext);
    return r;
}

// A patient with no plan and no insured person, whose fields the tests then overwrite one by one.
// The sex is in lower case on purpose of the checks below: "m" must still mark the first box, "X
// ".
std::string person(std::string_view last, std::string_view first, std::string_view chart) {
    std::string r = test::patient_record(last, first, chart);
    put(r, PAT_MIDDLE_INITIAL, "Q");
    put(r, PAT_ADDRESS, "12 ELM STREET");
    put(r, PAT_CITY_LINE, "SPRINGFIELD IL 62701");
    put(r, PAT_SEX, "m");
    put(r, PAT_BIRTH_DATE, "800412");
    put(r, PAT_SSN, "012345678");
    put(r, PAT_EMPLOYER, "ACME WIDGET WORKS LTD");
    put(r, PAT_EMPLOYER_ADDRESS, "1 FACTORY ROAD SPRINGFIELD");
    // Zeros mean none: no carrier for a company number, and no related chart to look up for an
    // insured number. A test that wants a plan must put in a company or an insured chart.
    for (Field f : {PAT_PRIMARY_COMPANY, PAT_SECONDARY_COMPANY}) put(r, f, "000");
    for (Field f : {PAT_PRIMARY_INSURED, PAT_SECONDARY_INSURED, PAT_BILLING_CHART}) put(r, f, "000000");
    return r;
}

// A small office: three carriers, the patients by chart, and what the related-chart question
// would be answered.
struct Office {
    // Keyed by number, while the patient record holds three digits, so "001" finds carrier 1.
    // Carrier 2 has its street in the second address line and a ZIP extension, for the tests of
    // those two cases.
    std::map<int, std::string> companies{
        {1, company("HARBORLINE DENTAL BENEFITS", "PO BOX 4410", "", "MILLBROOK", "OR", "97931", "0000")},
        {2, company("NORVALE MUTUAL INSURANCE", "", "2200 CEDAR PLAZA", "EASTON FALLS", "WA", "98877", "4417")},
        {3, company("PINEWICK HEALTH PLAN", "881 MAPLE STREET", "", "ASHFORD", "OR", "97855", "0000")},
    };
    // Empty unless a test fills it, so a related chart that is looked up is by default not on file
    // and shows up in asked.
    std::map<std::string, std::string> patients;
    RelatedAnswer answer = RelatedAnswer::go_on;
    std::vector<std::string> asked;

    // The three sources hold a pointer to this office and read its members when they are called,
    // so the office must outlive them. A test can therefore change patients or answer at any time
    // before it gathers.
    ClaimSources sources() {
        ClaimSources s;
        s.company = [this](int n) -> std::optional<std::string> {
            auto it = companies.find(n);
            if (it == companies.end()) return std::nullopt;
            return it->second;
        };
        s.insured = [this](std::string_view chart) {
            auto it = patients.find(std::string(chart));
            if (it == patients.end()) return InsuredRecord{InsuredRecord::not_on_file, ""};
            return InsuredRecord{InsuredRecord::found, it->second};
        };
        s.related_not_found = [this](std::string_view chart) {
            // Noting the chart before answering lets a test tell that no question was put, or
            // which chart it was about.
            asked.push_back(std::string(chart));
            return answer;
        };
        return s;
    }

    // Both system records start blank and get just the fields the claim's dentist block is checked
    // for. The default "N" answers the preprinted forms question, so that block is filled unless a
    // test passes a blank.
    GatherEnd gather(const std::string& patient, Claim& claim, std::string_view preprinted = "N") {
        std::string sys1 = blank_record(SYSTEM_LENGTH), sys2 = blank_record(SYSTEM_LENGTH);
        put(sys1, SYS_DENTIST_NAME, "ROSALIND VANTERHAVEN, D.D.S.");
        put(sys2, SYS_TAXPAYER_ID, "93-4417825");
        put(sys2, SYS_PHONE, "5035550137");
        put(sys2, SYS_PREPRINTED_CLAIMS, preprinted);
        return gather_claim(patient, sys1, sys2, sources(), claim);
    }
};

TEST(ClaimGathering, PatientBlockFromTheOwnRecord) {
    Office office;
    std::string p = person("SMITH", "JOHN", "000120");
    put(p, PAT_PRIMARY_COMPANY, "001");
    put(p, PAT_PRIMARY_GROUP, "HB-20417");
    put(p, PAT_PRIMARY_INSURED, "000120");
    put(p, PAT_PRIMARY_RELATION, "SON");  // the patient is his own insured: self whatever it says
    // The billing chart becomes the claim's account, 000100, while the claim's chart stays the
    // patient's own, 000120.
    put(p, PAT_BILLING_CHART, "000100");
    Claim c;
    ASSERT_EQ(office.gather(p, c), GatherEnd::ready);
    EXPECT_EQ(c.patient_name, fit("JOHN Q. SMITH", 25));
    EXPECT_EQ(c.relation, "X   ");
    EXPECT_EQ(c.sex, "X ");
    EXPECT_EQ(c.birth, "800412");
    EXPECT_EQ(c.subscriber_name, fit("JOHN Q. SMITH", 27));
    EXPECT_EQ(c.subscriber_ssn, "012345678");
    EXPECT_EQ(c.subscriber_address, fit("12 ELM STREET", 40));
    EXPECT_EQ(c.subscriber_city, fit("SPRINGFIELD IL 62701", 40));
    // The claim keeps 14 characters of the employer, so ACME WIDGET WORKS LTD ends at WO.
    EXPECT_EQ(c.employer, "ACME WIDGET WO");
    EXPECT_EQ(c.employer_address, fit("1 FACTORY ROAD SPRINGFIELD", 27));
    EXPECT_EQ(c.group, fit("HB-20417", 12));
    EXPECT_EQ(c.carrier[0], fit("HARBORLINE DENTAL BENEFITS", 40));
    EXPECT_EQ(c.carrier[1], fit("PO BOX 4410", 40));
    EXPECT_EQ(c.carrier[2], fit("MILLBROOK, OR  97931", 40));
    EXPECT_EQ(c.account, "000100");
    EXPECT_EQ(c.chart, "000120");
    // No patient is on file in this office, so a lookup of chart 000120 would have raised the
    // question. That none was asked shows the patient's own record was used.
    EXPECT_TRUE(office.asked.empty());
    EXPECT_FALSE(has_second_carrier(c));
    EXPECT_EQ(c.dentist[0], fit("ROSALIND VANTERHAVEN, D.D.S.", 40));
    EXPECT_EQ(c.taxpayer, fit("93-4417825", 12));
    EXPECT_EQ(c.phone, "5035550137");
}

TEST(ClaimGathering, NamesAreCutAtADoubleSpaceAndAt25) {
    // The first name ends at its first pair of spaces, then come a space, the initial, a point, a
    // space and the last name. MARY  ANN gives MARY T. VAN DER BERG. A blank initial still takes
    // its place, which is why BAO is followed by two spaces before the point.
    struct Case {
        const char *last, *first, *middle, *name25;
    } cases[] = {
        {"VAN DER BERG", "MARY  ANN", "T", "MARY T. VAN DER BERG"},
        // eleven letters leave one space in the first-name field: no pair of spaces, all twelve
        {"BARTHOLOMEW-FITZGERALD", "ALEXANDRINA", "K", "ALEXANDRINA  K. BARTHOLOM"},
        {"NGUYEN", "BAO", "", "BAO  . NGUYEN"},
        {"LEE", "", "", "  . LEE"},
    };
    for (const Case& k : cases) {
        std::string p = person(k.last, k.first, "000120");
        put(p, PAT_MIDDLE_INITIAL, k.middle);
        EXPECT_EQ(claim_name(p, 25), fit(k.name25, 25)) << k.last;
    }
    std::string p = person("BARTHOLOMEW-FITZGERALD", "ALEXANDRINA", "000120");
    put(p, PAT_MIDDLE_INITIAL, "K");
    // The cut falls on the joined name, not on its parts: ALEXANDRINA  K. and the space after it
    // take 16 characters, which leaves 9 letters of the last name at width 25 and 11 at width 27.
    EXPECT_EQ(claim_name(p, 27), "ALEXANDRINA  K. BARTHOLOMEW");
}

TEST(ClaimGathering, RelationshipsAndCityLines) {
    EXPECT_EQ(relation_of("Self"), self);
    EXPECT_EQ(relation_of("husband"), spouse);
    EXPECT_EQ(relation_of("DAUGHTER"), child);
    // Not every mix of capitals is known: SON counts as a child in the test of both parents below,
    // but SOn falls to other. The whole word has to match, so GRANDSON is not taken for SON.
    EXPECT_EQ(relation_of("SOn"), other);
    EXPECT_EQ(relation_of("GRANDSON"), other);
    Office office;
    // The two lines punctuate differently. The claim's own carrier has the comma after the city
    // and two spaces before the ZIP; the other carrier has the comma after the state and one
    // space. An extension other than 0000 follows a hyphen.
    EXPECT_EQ(carrier_city_line(office.companies[2]), fit("EASTON FALLS, WA  98877-4417", 40));
    EXPECT_EQ(other_carrier_city_line(office.companies[2]), fit("EASTON FALLS WA, 98877-4417", 30));
    EXPECT_EQ(other_carrier_city_line(office.companies[3]), fit("ASHFORD OR, 97855", 30));
}

TEST(ClaimGathering, OwnSecondPlanFillsTheOtherPlan) {
    Office office;
    std::string p = person("SMITH", "JOHN", "000120");
    put(p, PAT_PRIMARY_COMPANY, "002");  // address line 1 blank: line 2 is used
    put(p, PAT_SECONDARY_COMPANY, "003");
    put(p, PAT_SECONDARY_GROUP, "PW-5520-ABCD");
    put(p, PAT_OTHER_EMPLOYER, "ASHFORD COUNTY HOSP.");
    put(p, PAT_OTHER_EMPLOYER_ADDRESS, "9 INFIRMARY ROAD ASHFORD");
    put(p, PAT_SECONDARY_INSURED, "000999");  // not looked up: the plan is his own
    Claim c;
    ASSERT_EQ(office.gather(p, c), GatherEnd::ready);
    EXPECT_EQ(c.carrier[1], fit("2200 CEDAR PLAZA", 40));
    EXPECT_EQ(c.carrier[2], fit("EASTON FALLS, WA  98877-4417", 40));
    EXPECT_EQ(c.other_carrier[0], fit("PINEWICK HEALTH PLAN", 23));
    EXPECT_EQ(c.other_carrier[1], fit("ASHFORD OR, 97855", 23));
    // The other plan's box holds 10 characters of the 12 in the group number. The exchange below
    // still has to bring back all of PW-5520-ABCD, so the full number must be kept beside the one
    // shown.
    EXPECT_EQ(c.other_group, "PW-5520-AB");
    EXPECT_EQ(c.other_employer[0], fit("ASHFORD COUNTY HOSP.", 22));
    EXPECT_EQ(c.other_employer[1], fit("9 INFIRMARY ROAD ASHFOR", 22));
    EXPECT_EQ(c.other_ssn, "012345678");
    EXPECT_EQ(c.other_birth, "800412");
    EXPECT_EQ(c.other_relation, "X   ");
    // The name stays blank when the second plan is the patient's own, though the SSN, birth date
    // and relation are filled from his record.
    EXPECT_TRUE(is_blank(c.other_name));
    EXPECT_TRUE(office.asked.empty());
    EXPECT_TRUE(has_second_carrier(c));

    // The carrier's street is not among the other plan's two carrier lines, yet it must appear
    // after the exchange. City lines move over as they were written, so carrier[2] now has its
    // comma after the state, and EASTON FALLS, WA  98877-4417 is cut to 23 characters.
    exchange_plans(c);
    EXPECT_EQ(c.carrier[0], fit("PINEWICK HEALTH PLAN", 40));
    EXPECT_EQ(c.carrier[1], fit("881 MAPLE STREET", 40));
    EXPECT_EQ(c.carrier[2], fit("ASHFORD OR, 97855", 40));
    EXPECT_EQ(c.group, "PW-5520-ABCD");
    EXPECT_EQ(c.employer, "ASHFORD COUNTY");
    EXPECT_EQ(c.employer_address, fit("9 INFIRMARY ROAD ASHFO", 27));
    // The other name was blank, so the subscriber's name stays after the exchange, and it is also
    // what the other name becomes.
    EXPECT_EQ(c.subscriber_name, fit("JOHN Q. SMITH", 27));
    EXPECT_EQ(c.other_carrier[0], fit("NORVALE MUTUAL INSURANCE", 23));
    EXPECT_EQ(c.other_carrier[1], fit("EASTON FALLS, WA  98877", 23));
    EXPECT_EQ(c.other_group, fit("", 10));
    EXPECT_EQ(c.other_name, fit("JOHN Q. SMITH", 27));
    // The employer had already been cut to 14 characters for the claim, so the wider field of 22
    // doesn't bring back the rest.
    EXPECT_EQ(c.other_employer[0], fit("ACME WIDGET WO", 22));
}

// A child covered through both parents: the father is the subscriber of the primary plan,
// the mother's plan is the other plan.
TEST(ClaimGathering, ChildThroughBothParents) {
    Office office;
    std::string father = person("ALDERMANN", "ROBERT", "001000");
    put(father, PAT_PRIMARY_COMPANY, "001");
    put(father, PAT_PRIMARY_GROUP, "HB-20417");
    put(father, PAT_BIRTH_DATE, "680412");
    put(father, PAT_SSN, "900112345");
    std::string mother = person("ALDERMANN", "LINDA", "001001");
    // This is the mother's primary plan, but it becomes the child's other plan: a related person's
    // primary company and group are used whichever of the child's two plans she stands for.
    put(mother, PAT_PRIMARY_COMPANY, "003");
    put(mother, PAT_PRIMARY_GROUP, "PW-5520");
    put(mother, PAT_BIRTH_DATE, "700923");
    put(mother, PAT_SSN, "900245678");
    put(mother, PAT_EMPLOYER, "ASHFORD COUNTY HOSP.");
    office.patients = {{"001000", father}, {"001001", mother}};
    std::string kid = person("ALDERMANN", "JONAS", "001002");
    // The child's own company numbers stay zero, so both carriers on the claim can come only from
    // the parents' records.
    put(kid, PAT_PRIMARY_INSURED, "001000");
    put(kid, PAT_PRIMARY_RELATION, "SON");
    put(kid, PAT_SECONDARY_INSURED, "001001");
    put(kid, PAT_SECONDARY_RELATION, "SON");
    Claim c;
    ASSERT_EQ(office.gather(kid, c), GatherEnd::ready);
    EXPECT_EQ(c.relation, "  X ");
    EXPECT_EQ(c.subscriber_name, fit("ROBERT Q. ALDERMANN", 27));
    EXPECT_EQ(c.subscriber_ssn, "900112345");
    EXPECT_EQ(c.subscriber_birth, "680412");
    EXPECT_EQ(c.group, fit("HB-20417", 12));
    EXPECT_EQ(c.carrier[0], fit("HARBORLINE DENTAL BENEFITS", 40));
    EXPECT_EQ(c.other_carrier[0], fit("PINEWICK HEALTH PLAN", 23));
    EXPECT_EQ(c.other_group, fit("PW-5520", 10));
    EXPECT_EQ(c.other_name, fit("LINDA Q. ALDERMANN", 27));
    EXPECT_EQ(c.other_ssn, "900245678");
    EXPECT_EQ(c.other_birth, "700923");
    EXPECT_EQ(c.other_relation, "  X ");
    EXPECT_EQ(c.other_employer[0], fit("ASHFORD COUNTY HOSP.", 22));

    // With two different insured persons the exchange swaps name, SSN and birth date along with
    // the plan, so the mother becomes the subscriber and the father the other insured.
    exchange_plans(c);
    EXPECT_EQ(c.carrier[0], fit("PINEWICK HEALTH PLAN", 40));
    EXPECT_EQ(c.subscriber_name, fit("LINDA Q. ALDERMANN", 27));
    EXPECT_EQ(c.subscriber_ssn, "900245678");
    EXPECT_EQ(c.subscriber_birth, "700923");
    EXPECT_EQ(c.group, fit("PW-5520", 12));
    EXPECT_EQ(c.other_name, fit("ROBERT Q. ALDERMANN", 27));
    EXPECT_EQ(c.other_carrier[1], fit("MILLBROOK, OR  97931", 23));
    EXPECT_EQ(c.other_group, fit("HB-20417", 10));
}

TEST(ClaimGathering, RelatedChartNotOnFile) {
    for (RelatedAnswer answer : {RelatedAnswer::go_on, RelatedAnswer::abandon, RelatedAnswer::leave}) {
        Office office;
        office.answer = answer;
        std::string kid = person("ALDERMANN", "JONAS", "001002");
        put(kid, PAT_PRIMARY_INSURED, "001000");
        put(kid, PAT_PRIMARY_RELATION, "SON");
        Claim c;
        GatherEnd end = office.gather(kid, c);
        // One question, for the primary insured alone; the child's secondary insured is zeros and
        // raises none.
        EXPECT_EQ(office.asked, std::vector<std::string>{"001000"});
        if (answer == RelatedAnswer::go_on) {
            EXPECT_EQ(end, GatherEnd::ready);
            EXPECT_EQ(c.subscriber_name, fit("JONAS Q. ALDERMANN", 27));  // the patient's own items stay
            EXPECT_TRUE(is_blank(c.carrier[0]));
        } else {
            // Both of these answers end the gathering, but with different results, so the caller
            // can tell abandoning the claim from leaving.
            EXPECT_EQ(end, answer == RelatedAnswer::abandon ? GatherEnd::abandoned : GatherEnd::leave);
        }
    }
}

TEST(ClaimGathering, DentistBlockOnlyWhenTheFormsQuestionIsAnswered) {
    Office office;
    Claim c;
    // A blank means the question was never answered: the dentist's lines stay blank and the phone
    // stays at zeros. Y fills the block just as the default N does in the first test, so at this
    // point it matters only that there is an answer.
    ASSERT_EQ(office.gather(person("SMITH", "JOHN", "000120"), c, " "), GatherEnd::ready);
    EXPECT_TRUE(is_blank(c.dentist[0]));
    EXPECT_EQ(c.phone, "0000000000");
    ASSERT_EQ(office.gather(person("SMITH", "JOHN", "000120"), c, "Y"), GatherEnd::ready);
    EXPECT_EQ(c.dentist[0], fit("ROSALIND VANTERHAVEN, D.D.S.", 40));
}

TEST(ClaimGathering, MissingCarrierLeavesTheLinesBlank) {
    Office office;
    std::string p = person("SMITH", "JOHN", "000120");
    // No carrier 7 exists, so the company source returns nullopt. Gathering still ends ready, with
    // blank carrier lines in place of an error.
    put(p, PAT_PRIMARY_COMPANY, "007");
    Claim c;
    ASSERT_EQ(office.gather(p, c), GatherEnd::ready);
    EXPECT_TRUE(is_blank(c.carrier[0]) && is_blank(c.carrier[1]) && is_blank(c.carrier[2]));
    EXPECT_EQ(c.group, fit("", 12));
}

}  // namespace
}  // namespace krv
