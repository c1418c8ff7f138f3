// korvenda demo: a new installation filled with sample data that exercises every program: a
// practice, families of patients with their insurance, a fee schedule, carriers, a bill file
// with brought-forward balances and posted transactions, and transactions waiting to be posted.
//
// Everything is fictional and fixed: the same directory comes out every time.
#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data/any_file.h"
#include "data/codec.h"
#include "data/layouts.h"
#include "data/patient_indexes.h"
#include "data/records.h"
#include "data/system_data.h"
#include "tools/commands.h"

namespace krv {
namespace {

// The demo's current date as yymmdd, used to work out ages. The posted and waiting transactions
// and the recalls spell out their own 2026 dates, so moving this date means moving those too.
constexpr std::string_view TODAY = "261222";

// ---- the practice ----

SystemData practice() {
    // Starts from the regular starting records and overwrites only the fields below; the rest keep
    // their starting values. The password is the same one demo_installation passes to
    // init_installation.
    SystemData data = starting_system_data(DEFAULT_PASSWORD);
    std::string& identity = data.records[0];
    put(identity, SYS_DENTIST_NAME, "ROSALIND VANTERHAVEN, D.D.S.");
    put(identity, SYS_DENTIST_ADDRESS, "1420 ORCHARD HILL ROAD, SUITE 3");
    put(identity, SYS_DENTIST_CITY, "MILLBROOK, OR  97931");
    std::string& options = data.records[1];
    put(options, SYS_TAXPAYER_ID, "93-4417825");
    put(options, SYS_LICENSE, "DEN-020931");
    put(options, SYS_PHONE, "5035550137");
    put(options, SYS_BILLING_INTERFACE, "X");
    put(options, SYS_PERIOD_STATE, "P");  // this period's statements are printed: a close needs no warning
    return data;
}

// ---- insurance companies ----

struct Company {
    const char* name;
    const char* address_1;
    const char* address_2;
    const char* city;
    const char* state;
    const char* zip;
    const char* zip_ext;
    // Ten digits without separators; company_records cuts them into three parts by position.
    const char* phone;
};

// A company's place in this table, counted from 1, is the number Plan::company uses: company 1 is
// HARBORLINE, whose group numbers begin with HB. Reordering the rows would give families another
// insurer.
const Company COMPANIES[] = {
    {"HARBORLINE DENTAL BENEFITS", "PO BOX 4410", "", "MILLBROOK", "OR", "97931", "0000", "5035550142"},
    {"NORVALE MUTUAL INSURANCE", "CLAIMS DEPARTMENT", "2200 CEDAR PLAZA, SUITE 400", "EASTON FALLS", "WA", "98877",
     "4417", "2065550190"},
    {"PINEWICK HEALTH PLAN", "881 MAPLE STREET", "", "ASHFORD", "OR", "97855", "0000", "5415550163"},
    {"TALLMERE VALLEY ASSURANCE", "PO BOX 12055", "", "RIVERBEND", "ID", "83799", "0120", "2085550111"},
    {"TEACHERS GUILD DENTAL TRUST", "45 SCHOOLHOUSE ROAD", "", "MILLBROOK", "OR", "97931", "2003", "5035550178"},
    {"STATE DENTAL ASSISTANCE", "PO BOX 900", "", "CAPITOL CITY", "OR", "97399", "0000", "5035550100"},
};

std::vector<std::string> company_records() {
    // The header comes first and holds the number of companies, taken from the table so that the
    // two cannot disagree.
    std::vector<std::string> records{company_header_record(std::size(COMPANIES))};
    for (const Company& c : COMPANIES) {
        // "5035550142" becomes "503", "555" and "0142".
        const std::string phone = c.phone;
        records.push_back(company_record({c.name, c.address_1, c.address_2, c.city, c.state, c.zip, c.zip_ext,
                                          phone.substr(0, 3), phone.substr(3, 3), phone.substr(6, 4)}));
    }
    return records;
}

// ---- the fee schedule ----

struct Procedure {
    // Five digits kept as text; procedure() compares the characters, so the leading zeros count.
    const char* number;
    const char* desc_1;
    const char* desc_2;
    int fee;     // cents
    // Goes into the schedule record only. The demo's charges are built from `fee`.
    int funded;  // cents
};

const Procedure PROCEDURES[] = {
    {"01100", "PERIODIC ORAL EXAM", "", 4500, 3200},
    {"01200", "COMPREHENSIVE ORAL EXAM", "", 8500, 6000},
    {"01300", "EMERGENCY EXAM", "LIMITED, PROBLEM FOCUSED", 6500, 4500},
    {"02100", "BITEWING X-RAYS, 2 FILMS", "", 4000, 2800},
    {"02110", "BITEWING X-RAYS, 4 FILMS", "", 5500, 3900},
    {"02200", "PERIAPICAL X-RAY", "FIRST FILM", 2500, 1800},
    {"02210", "PERIAPICAL X-RAY", "EACH ADDITIONAL FILM", 1800, 1200},
    {"02300", "PANORAMIC X-RAY", "", 11000, 8000},
    {"02400", "FULL MOUTH X-RAY SERIES", "", 14000, 9500},
    {"03100", "ADULT CLEANING", "", 9500, 6500},
    {"03110", "CHILD CLEANING", "", 6500, 4500},
    {"03200", "FLUORIDE TREATMENT", "", 3000, 2000},
    {"03300", "SEALANT, PER TOOTH", "", 4500, 3000},
    {"03400", "SPACE MAINTAINER", "FIXED, UNILATERAL", 28000, 19000},
    {"04100", "AMALGAM, ONE SURFACE", "", 11000, 8000},
    {"04110", "AMALGAM, TWO SURFACES", "", 14000, 10000},
    {"04120", "AMALGAM, THREE SURFACES", "", 17000, 12000},
    {"04200", "RESIN FILLING, ANTERIOR", "ONE SURFACE", 13000, 9000},
    {"04210", "RESIN FILLING, ANTERIOR", "TWO SURFACES", 16000, 11000},
    {"04220", "RESIN FILLING, POSTERIOR", "ONE SURFACE", 15000, 10000},
    {"05100", "PORCELAIN CROWN", "ON NOBLE METAL", 110000, 78000},
    {"05110", "FULL CAST CROWN", "HIGH NOBLE METAL", 105000, 75000},
    {"05200", "CORE BUILD-UP", "INCLUDING PINS", 25000, 17000},
    {"05300", "RECEMENT CROWN", "", 9000, 6000},
    {"06100", "ROOT CANAL, ANTERIOR", "", 72000, 50000},
    {"06110", "ROOT CANAL, BICUSPID", "", 84000, 58000},
    {"06120", "ROOT CANAL, MOLAR", "", 102000, 70000},
    {"06200", "PULPOTOMY", "", 16000, 11000},
    {"07100", "SCALING AND ROOT PLANING", "PER QUADRANT", 21000, 15000},
    {"07200", "PERIODONTAL MAINTENANCE", "", 13500, 9500},
    {"07300", "GINGIVECTOMY", "PER QUADRANT", 48000, 33000},
    {"08100", "COMPLETE DENTURE, UPPER", "", 165000, 115000},
    {"08110", "COMPLETE DENTURE, LOWER", "", 165000, 115000},
    {"08200", "PARTIAL DENTURE, UPPER", "RESIN BASE", 125000, 88000},
    {"08300", "DENTURE RELINE", "CHAIRSIDE", 38000, 26000},
    {"08400", "DENTURE REPAIR", "", 19000, 13000},
    {"09100", "BRIDGE PONTIC", "PORCELAIN ON METAL", 105000, 74000},
    {"09200", "BRIDGE RETAINER CROWN", "", 105000, 74000},
    {"10100", "EXTRACTION, SINGLE TOOTH", "", 16000, 11000},
    {"10110", "SURGICAL EXTRACTION", "ERUPTED TOOTH", 26000, 18000},
    {"10200", "IMPACTED TOOTH REMOVAL", "PARTIAL BONY", 42000, 29000},
    {"11100", "NIGHT GUARD", "", 45000, 0},
    {"11200", "PALLIATIVE TREATMENT", "OF DENTAL PAIN", 7500, 5000},
};

std::vector<std::string> procedure_records() {
    std::vector<std::string> records;
    for (const Procedure& p : PROCEDURES)
        records.push_back(procedure_record({p.number, p.desc_1, p.desc_2, p.fee, p.funded}));
    return records;
}

// A number that is not in the table gets the first row, 01100 at 4500 cents, and no error. Codes
// used by visit() and transaction_records() therefore have to stand in PROCEDURES, or they are
// charged as that exam.
const Procedure& procedure(std::string_view number) {
    for (const Procedure& p : PROCEDURES)
        if (number == p.number) return p;
    return PROCEDURES[0];
}

// ---- families of patients ----

enum Role { head, spouse, child, other_dependant };

struct Member {
    const char* first;
    char middle;
    char sex;
    // yymmdd with a two-digit year; age_on works out the age without a century.
    const char* birth;
    Role role;
    // Copied unchanged into the patient record's inactive code; a blank is the ordinary case.
    char inactive = ' ';
    // Must be set for an other_dependant, because covers() makes a string from it; the other roles
    // never read it.
    const char* relation = nullptr;  // other dependants: their relation to the insured
};

struct Plan {
    // Place in COMPANIES counted from 1; 0 means there is no plan, and covers() leaves such a plan
    // out.
    int company = 0;
    const char* group = "";
    const char* employer = "";
    const char* employer_address = "";
};

// The order of `members` carries meaning: a member's index is the last digit of the chart number.
// covers() takes index 0 for the holder of the head's plan and index 1 for the holder of the
// spouse's plan, so a spouse has to come second.
struct Family {
    const char* last;
    const char* address;
    const char* city;
    const char* zip;
    const char* referred_by;
    Plan head_plan;    // the head's own plan (primary)
    Plan spouse_plan;  // the spouse's own plan
    Plan head_second;  // a second plan of the head's own (secondary)
    std::vector<Member> members;
    // Counted from 1 like the other family numbers: the 20 in the twenty-first entry is THORSBY,
    // so that patient is billed to chart 001200.
    int billed_to = 0;  // another family whose head is billed (0: the family's own head)
};

// Stands in wherever there is no plan: company 0 and empty strings rather than null pointers, so
// its fields can be copied into a record without a test.
const Plan NONE{};

// A family's place in this list, counted from 1, is its number. Charts, phone numbers and recall
// dates are computed from it, and ACCOUNTS, the treatment dates and the waiting transactions refer
// to it. An entry put in the middle would shift them all; one added at the end leaves the existing
// numbers alone. The covers point into this list, which lives as long as the program.
const std::vector<Family>& families() {
    static const std::vector<Family> list = {
        {"ALDERMANN",
         "118 WILLOWBROOK LANE",
         "MILLBROOK, OR",
         "97931",
         "DR. MERIWICK",
         {1, "HB-20417", "MILLBROOK SCHOOLS", "200 EDUCATION WAY MILLBROOK"},
         {3, "PW-5520", "ASHFORD COUNTY HOSP.", "9 INFIRMARY ROAD ASHFORD"},
         NONE,
         {{"ROBERT", 'H', 'M', "680412", head},
          {"LINDA", 'K', 'F', "700923", spouse},
          {"JONAS", 'P', 'M', "050617", child},
          {"JULIA", 'R', 'F', "080214", child}}},
        {"BELLWEATHER",
         "33 CHAPEL STREET",
         "MILLBROOK, OR",
         "97931",
         "NEIGHBOR",
         {5, "TG-0092", "RETIRED TEACHER", "45 SCHOOLHOUSE ROAD"},
         NONE,
         NONE,
         {{"MARGARET", 'A', 'F', "520130", head}}},
        {"CASTELLANE",
         "2750 RIVER BEND DRIVE",
         "ASHFORD, OR",
         "97855",
         "WEBSITE",
         {2, "NV-778120", "RIVERBEND FREIGHT CO", "1 DEPOT ROAD RIVERBEND"},
         NONE,
         NONE,
         {{"THOMAS", 'R', 'M', "750808", head},
          {"MARIA", 'L', 'F', "770311", spouse},
          {"SOFIA", 'E', 'F', "100505", child},
          {"MATEO", 'J', 'M', "130919", child},
          {"LUCIA", 'A', 'F', "160227", child}}},
        {"DUNMORE",
         "9 HEATHER COURT",
         "MILLBROOK, OR",
         "97931",
         "PATIENT",
         {4, "TV-1138", "CEDAR HOLLOW LUMBER CO", "RT 2 BOX 40 CEDAR HOLLOW"},
         NONE,
         NONE,
         {{"PATRICK", 'J', 'M', "610715", head}, {"EILEEN", 'M', 'F', "630102", spouse}}},
        {"ECKHARDT",
         "410 NORTH FIFTH STREET",
         "ASHFORD, OR",
         "97855",
         "",
         NONE,
         NONE,
         NONE,
         {{"WILHELM", 'F', 'M', "580920", head, 'M'}}},
        {"FAIRBAIRN",
         "66 GLEN ROAD",
         "LARKSPUR HILL, OR",
         "97918",
         "DR. MERIWICK",
         {1, "HB-31009", "LARKSPUR CREDIT UNION", "300 MAIN ST LARKSPUR HILL"},
         {2, "NV-440017", "NORTHFIELD CANNERY", "PIER 4 NORTHFIELD"},
         NONE,
         {{"COLIN", 'D', 'M', "800201", head},
          {"HEATHER", 'J', 'F', "820617", spouse},
          {"EWAN", 'C', 'M', "110830", child}}},
        {"GALLOWAY",
         "1201 PINE RIDGE ROAD APT 4",
         "MILLBROOK, OR",
         "97931",
         "SCHOOL NURSE",
         {3, "PW-6610", "CITY OF MILLBROOK", "CITY HALL MILLBROOK"},
         NONE,
         NONE,
         {{"DIANE", 'S', 'F', "720404", head},
          {"TYLER", 'J', 'M', "060112", child},
          {"BROOKE", 'A', 'F', "090921", child}}},
        {"HOLLISTER",
         "7 STATION SQUARE",
         "ASHFORD, OR",
         "97855",
         "WALK-IN",
         NONE,
         NONE,
         NONE,
         {{"NATHAN", 'W', 'M', "880525", head, 'X'}}},
        {"INGRAM-VOSS",
         "840 SUMMIT AVENUE",
         "LARKSPUR HILL, OR",
         "97918",
         "FRIEND",
         {4, "TV-2290", "HOLLOWAY MACHINE WORKS", "12 FOUNDRY LANE ASHFORD"},
         NONE,
         NONE,
         {{"CELESTE", 'M', 'F', "790619", head}, {"ADRIAN", 'T', 'M', "780302", spouse}}},
        {"JASKOWIAK",
         "515 ORCHARD HILL ROAD",
         "MILLBROOK, OR",
         "97931",
         "PATIENT",
         {2, "NV-100245", "NORTHFIELD CANNERY", "PIER 4 NORTHFIELD"},
         {4, "TV-3301", "ASHFORD COUNTY HOSP.", "9 INFIRMARY ROAD ASHFORD"},
         NONE,
         {{"PETER", 'A', 'M', "660909", head},
          {"ANNA", 'M', 'F', "680221", spouse},
          {"MAREK", 'P', 'M', "990716", child}}},
        {"KETTLEBOROUGH",
         "22 LANTERN WAY",
         "CEDAR HOLLOW, OR",
         "97940",
         "WEBSITE",
         {1, "HB-55120", "SELF EMPLOYED", ""},
         NONE,
         {5, "TG-1187", "CEDAR HOLLOW SCHOOLS", "1 ACADEMY ST CEDAR HOLLOW"},
         {{"OLIVER", 'B', 'M', "910117", head}, {"GRACE", 'E', 'F', "930628", spouse}}},
        {"LINDQVIST",
         "3 FJORD LANE",
         "MILLBROOK, OR",
         "97931",
         "DR. MERIWICK",
         {5, "TG-0310", "MILLBROOK SCHOOLS", "200 EDUCATION WAY MILLBROOK"},
         NONE,
         NONE,
         {{"ERIK", 'G', 'M', "550330", head}, {"INGRID", 'S', 'F', "570814", spouse, 'D'}}},
        {"Moreau",
         "17 Larch Street",
         "Millbrook, OR",
         "97931",
         "Friend",
         {1, "HB-60233", "Larkspur Credit Union", "300 Main St Larkspur Hill"},
         NONE,
         NONE,
         {{"Claire", 'N', 'F', "850107", head},
          {"Luc", 'A', 'M', "140420", child},
          {"Amelie", 'R', 'F', "170803", child}}},
        {"NAKAMURA-HALE",
         "901 CRESTVIEW DRIVE",
         "ASHFORD, OR",
         "97855",
         "PATIENT",
         {2, "NV-512870", "ASHFORD COUNTY HOSP.", "9 INFIRMARY ROAD ASHFORD"},
         {1, "HB-70411", "RIVERBEND FREIGHT CO", "1 DEPOT ROAD RIVERBEND"},
         NONE,
         {{"KENJI", 'T', 'M', "740228", head},
          {"REBECCA", 'L', 'F', "760912", spouse},
          {"HANA", 'M', 'F', "070515", child},
          {"DANIEL", 'K', 'M', "100118", child}}},
        {"OKONKWO",
         "45 MEADOWLARK CIRCLE",
         "LARKSPUR HILL, OR",
         "97918",
         "NEIGHBOR",
         {3, "PW-8802", "LARKSPUR CREDIT UNION", "300 MAIN ST LARKSPUR HILL"},
         NONE,
         NONE,
         {{"CHIDI", 'E', 'M', "820930", head},
          {"ADA", 'N', 'F', "840406", spouse},
          {"OBI", 'C', 'M', "120707", child}}},
        {"PETTIGREW",
         "12 OLD MILL ROAD",
         "CEDAR HOLLOW, OR",
         "97940",
         "",
         {6, "SDA-44021", "RETIRED", ""},
         NONE,
         NONE,
         {{"HAROLD", 'E', 'M', "480612", head}, {"MABEL", 'J', 'F', "500318", spouse}}},
        {"QUENNELL",
         "208 HARBOR VIEW APT 12",
         "MILLBROOK, OR",
         "97931",
         "WEBSITE",
         NONE,
         NONE,
         NONE,
         {{"SAMUEL", 'T', 'M', "960222", head}}},
        {"RASMUSSEN",
         "77 BIRCH HOLLOW ROAD",
         "CEDAR HOLLOW, OR",
         "97940",
         "PATIENT",
         {4, "TV-4410", "CEDAR HOLLOW LUMBER CO", "RT 2 BOX 40 CEDAR HOLLOW"},
         NONE,
         NONE,
         {{"LARS", 'O', 'M', "710101", head},
          {"KARIN", 'E', 'F', "730505", spouse},
          {"NILS", 'A', 'M', "040909", child, 'I'}}},
        {"SANTANGELO",
         "1515 VINEYARD LANE",
         "ASHFORD, OR",
         "97855",
         "DR. MERIWICK",
         {2, "NV-230077", "HOLLOWAY MACHINE WORKS", "12 FOUNDRY LANE ASHFORD"},
         NONE,
         NONE,
         {{"VINCENT", 'P', 'M', "690817", head},
          {"ROSA", 'M', 'F', "710226", spouse},
          {"GINA", 'L', 'F', "010610", child}}},
        {"THORSBY",
         "5 ELDER STREET",
         "MILLBROOK, OR",
         "97931",
         "PATIENT",
         {5, "TG-0577", "RETIRED TEACHER", "45 SCHOOLHOUSE ROAD"},
         NONE,
         NONE,
         {{"RUTH", 'A', 'F', "640504", head}}},
        {"WHITFIELDSON",
         "5 ELDER STREET",
         "MILLBROOK, OR",
         "97931",
         "PATIENT",
         NONE,
         NONE,
         NONE,
         {{"CALEB", 'J', 'M', "130322", other_dependant, ' ', "GRANDSON"}},
         20},
        {"WHITFIELDSON",
         "300 BRAMBLE WAY",
         "ASHFORD, OR",
         "97855",
         "FRIEND",
         {3, "PW-9014", "CITY OF MILLBROOK", "CITY HALL MILLBROOK"},
         NONE,
         NONE,
         {{"JAMES", 'R', 'M', "770909", head}, {"JENNIFER", 'A', 'F', "790114", spouse}}},
        {"WHITFIELDSEN",
         "61 CANAL STREET",
         "MILLBROOK, OR",
         "97931",
         "WALK-IN",
         NONE,
         NONE,
         NONE,
         {{"JOAN", 'E', 'F', "860323", head}}},
        {"Ybarra",
         "2020 Sunset Terrace",
         "Larkspur Hill, OR",
         "97918",
         "Website",
         {1, "HB-81150", "Northfield Cannery", "Pier 4 Northfield"},
         NONE,
         NONE,
         {{"Miguel", 'A', 'M', "830811", head},
          {"Elena", 'C', 'F', "850129", spouse},
          {"Diego", 'M', 'M', "150606", child},
          {"Sara", 'L', 'F', "190214", child}}},
        {"ZELINSKI",
         "14 QUARRY ROAD",
         "CEDAR HOLLOW, OR",
         "97940",
         "DR. MERIWICK",
         {6, "SDA-50198", "RETIRED", ""},
         NONE,
         NONE,
         {{"FRANK", 'J', 'M', "590707", head}, {"DOROTHY", 'M', 'F', "600919", spouse}}},
        {"SMITHERSON",
         "88 KESTREL LANE",
         "ASHFORD, OR",
         "97855",
         "FRIEND",
         {4, "TV-6020", "RIVERBEND FREIGHT CO", "1 DEPOT ROAD RIVERBEND"},
         NONE,
         NONE,
         {{"JIM", 'T', 'M', "810505", head}}},
        {"SMITHERSONS",
         "14 KESTREL LANE",
         "ASHFORD, OR",
         "97855",
         "NEIGHBOR",
         NONE,
         NONE,
         NONE,
         {{"JOAN", 'B', 'F', "840708", head}}},
    };
    return list;
}

// A relationship spelt the way one family's records spell it: upper case, capitalised or lower.
std::string spelt(std::string_view word, int family) {
    // `word` has to come in upper case, since letters are only ever lowered. Family 3 writes
    // "WIFE", family 4 "Wife" and family 5 "wife", by the remainder of the family number divided
    // by 3.
    std::string text(word);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool upper = family % 3 == 0 || (family % 3 == 1 && i == 0);
        if (!upper && text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
    return text;
}

// Family 3, member 2 is 1000 + 30 + 2, chart 001032. A family has room for ten members; an
// eleventh would get the chart of the next family's head. Index 0 always ends in 0, and that is
// the chart an account is kept under.
std::string chart_of(int family, int member) { return encode_unsigned(1000 + 10 * family + member, 6); }

int age_on(std::string_view birth, std::string_view today) {
    // Both dates must be digits, as the decoded values are used without a check. Adding 100 before
    // the remainder handles births in the last century: born in 48, seen in 26, gives (26 - 48 +
    // 100) % 100 = 78.
    int by = static_cast<int>(*decode_unsigned(birth.substr(0, 2)));
    int ty = static_cast<int>(*decode_unsigned(today.substr(0, 2)));
    int years = (ty - by + 100) % 100;
    // Month and day compare correctly as text. Before this year's birthday one year comes off;
    // adding 99 modulo 100 does that without going below zero. Someone born 001225 is 25 on
    // 261222, not 26.
    if (today.substr(2, 4) < birth.substr(2, 4)) years = (years + 99) % 100;
    return years;
}

// A date `months` after yymmdd (the day kept; within one century).
std::string add_months(std::string_view yymmdd, int months) {
    // `months` must not be negative. The month is counted from zero for the division and then put
    // back: 261103 plus 6 months gives month 17, which is one year on and month 5, so 270503. The
    // day is not adjusted to the length of the month, so callers pass days up to 28.
    int y = static_cast<int>(*decode_unsigned(yymmdd.substr(0, 2)));
    int m = static_cast<int>(*decode_unsigned(yymmdd.substr(2, 2))) + months;
    y += (m - 1) / 12;
    m = (m - 1) % 12 + 1;
    return encode_unsigned(y % 100, 2) + encode_unsigned(m, 2) + std::string(yymmdd.substr(4, 2));
}

struct Patient {
    // Record number in the patient file, not the chart number.
    std::uint32_t number;
    std::string record;
};

// One plan that covers a patient, and through whom: the person insured and the patient's
// relationship to that person.
struct Cover {
    // Points into the list held by families(), so a Cover may outlive the call that made it.
    const Plan* plan;
    // A chart number, or 000000 when the patient is the insured and the family number is even.
    std::string insured;
    std::string relation;
    bool own;  // the patient is the insured
};

// The plans that cover a member, primary first: an adult's own plan, then the spouse's; a
// child's, the head's plan, then the spouse's; an other dependant's, the plan of the head of
// the family billed. An insured patient names himself by 000000 or by his own chart.
std::vector<Cover> covers(const Family& f, int fi, int mi, const Member& m) {
    std::vector<Cover> list;
    // Odd family numbers name the patient by chart, even ones by 000000, so both forms occur in
    // the data. Family 1's head gets 001010, family 2's head gets 000000.
    auto own = [&](const Plan& p) {
        if (p.company) list.push_back({&p, fi % 2 ? chart_of(fi, mi) : "000000", spelt("SELF", fi), true});
    };
    // For a plan held by somebody else; that person's chart is recorded as the insured. Like
    // own(), it skips a plan with company 0, and the next plan then moves up. The spouse in family
    // 3 has no plan of her own, so her husband's becomes her primary one, insured 001030.
    auto through = [&](const Plan& p, int family, int member, std::string relation) {
        if (p.company) list.push_back({&p, chart_of(family, member), std::move(relation), false});
    };
    // The word describes the patient's relationship to the insured, so it depends on the patient's
    // sex and not on the policyholder's.
    const std::string spouse_word = spelt(m.sex == 'M' ? "HUSBAND" : "WIFE", fi);
    const std::string child_word = spelt(m.sex == 'M' ? "SON" : "DAUGHTER", fi);
    switch (m.role) {
        case head:
            own(f.head_plan);
            through(f.spouse_plan, fi, 1, spouse_word);
            // Third in line: it becomes the secondary plan only if one of the two before it is
            // missing, as in family 11. member_record writes no more than two covers.
            own(f.head_second);
            break;
        case spouse:
            own(f.spouse_plan);
            through(f.head_plan, fi, 0, spouse_word);
            break;
        case child:
            through(f.head_plan, fi, 0, child_word);
            through(f.spouse_plan, fi, 1, child_word);
            break;
        case other_dependant:
            // billed_to counts from 1, hence the minus one; it must not be 0 for this role, or the
            // index would wrap around. The relation is taken as written in the member and not put
            // through spelt().
            through(families()[static_cast<std::size_t>(f.billed_to - 1)].head_plan, f.billed_to, 0, m.relation);
            break;
    }
    return list;
}

// The fields of one plan of a patient record: the primary or the secondary plan.
struct PlanFields {
    // Pointers to members, so that put_cover can fill either set of fields with the same code.
    std::string PatientFields::*company, PatientFields::*group, PatientFields::*employer,
        PatientFields::*employer_address, PatientFields::*insured, PatientFields::*relation;
};
const PlanFields PRIMARY{&PatientFields::primary_company, &PatientFields::primary_group,
                         &PatientFields::employer,        &PatientFields::employer_address,
                         &PatientFields::primary_insured, &PatientFields::primary_relation};
const PlanFields SECONDARY{&PatientFields::secondary_company, &PatientFields::secondary_group,
                           &PatientFields::other_employer,    &PatientFields::other_employer_address,
                           &PatientFields::secondary_insured, &PatientFields::secondary_relation};

// A policyholder's record carries the company, group and employer of both his plans; a
// dependant's only names the insured persons, whose records carry the plans.
void put_cover(PatientFields& p, const std::vector<Cover>& list, std::size_t i, const PlanFields& fields) {
    // Null when the patient has no plan at this position. The fields are still written then:
    // company 0, empty texts, insured 000000 and no relation.
    const Cover* cover = i < list.size() ? &list[i] : nullptr;
    // The first cover decides for both positions. Family 1's head has his own plan first, so his
    // secondary fields also carry the company and group of his wife's plan. His children hold no
    // plan, so they get company 0 and only the insured charts 001010 and 001011. Reading list[0]
    // is valid because a cover was found, so the list is not empty.
    const Plan& plan = cover && list[0].own ? *cover->plan : NONE;
    p.*fields.company = encode_unsigned(plan.company, PAT_PRIMARY_COMPANY.length);
    p.*fields.group = plan.group;
    p.*fields.employer = plan.employer;
    p.*fields.employer_address = plan.employer_address;
    p.*fields.insured = cover ? cover->insured : "000000";
    p.*fields.relation = cover ? cover->relation : "";
}

// Builds one patient record from the tables and from arithmetic on the family number `fi` (from 1)
// and the member index `mi` (from 0). Nothing is random, so a patient comes out the same in each
// run.
std::string member_record(const Family& f, int fi, int mi, const Member& m) {
    PatientFields p;
    p.last_name = f.last;
    p.first_name = m.first;
    p.middle_initial = std::string(1, m.middle);
    p.address = f.address;
    p.city_line = f.city;
    p.zip = f.zip;
    p.age = encode_unsigned(age_on(m.birth, TODAY), PAT_AGE.length);
    p.sex = std::string(1, m.sex);
    p.chart = chart_of(fi, mi);
    p.birth_date = m.birth;
    // Social security numbers beginning with 9 are not issued, so these cannot belong to anyone.
    p.ssn = "9" + encode_unsigned(fi * 1000 + mi * 7 + 31, 2) + encode_unsigned(fi * 7919 + mi * 613, 6);
    // Depends on the family alone, so its members share one number; family 3 gets 5035551111.
    p.home_phone = (fi % 2 ? "503555" : "541555") + encode_unsigned(1000 + fi * 37, 4);

    const bool adult = m.role == head || m.role == spouse;
    const Plan& own = m.role == head ? f.head_plan : m.role == spouse ? f.spouse_plan : NONE;
    // Work phones go to adults whose own plan names an employer. The two retired entries are
    // compared in exact upper case, so another spelling in the table would count as a job.
    const bool employed = adult && own.employer[0] != 0 && std::string_view(own.employer) != "RETIRED" &&
                          std::string_view(own.employer) != "RETIRED TEACHER";
    p.work_phone = employed ? "503555" + encode_unsigned(2000 + fi * 53 + mi, 4) : "0000000000";
    // Given to those employed whose family number and index add up to a multiple of 3: the head of
    // family 3 gets 100 + 33 = 133.
    p.work_ext = employed && (fi + mi) % 3 == 0 ? encode_unsigned(100 + fi * 11, 3) : "";
    p.referred_by = f.referred_by;
    const std::vector<Cover> plans = covers(f, fi, mi, m);
    put_cover(p, plans, 0, PRIMARY);
    put_cover(p, plans, 1, SECONDARY);
    // 000000 means that the patient is billed under his own chart, as heads are. billed_to is
    // tested first, because such a patient is billed outside the family and not to its own index
    // 0.
    p.billing_chart = "000000";
    if (f.billed_to)
        p.billing_chart = chart_of(f.billed_to, 0);
    else if (m.role != head)
        p.billing_chart = chart_of(fi, 0);

    p.recall_dates.fill("000000");
    // Children come back after 6 months. For the others a family number divisible by 4 gives 4
    // months, otherwise one divisible by 5 gives 12, otherwise 6. Family 20 fits both and gets 4,
    // since that test comes first.
    const int months = m.role == child ? 6 : (fi % 4 == 0 ? 4 : (fi % 5 == 0 ? 12 : 6));
    // The month runs from 1 to 11, so the visit lies before TODAY, and the day from 1 to 28, so it
    // exists in whatever month add_months reaches. Family 1's head gets month 1 + 3 and day 1 + 7,
    // which is 260408, and a recall six months later on 261008.
    std::string last_oh = "26" + encode_unsigned(1 + (fi * 3 + mi) % 11, 2) +
                          encode_unsigned(1 + (fi * 7 + mi * 5) % 28, 2);
    p.recall_dates[0] = last_oh;
    p.recall_dates[1] = add_months(last_oh, months);
    p.recall_code = std::to_string(months) + "MO";
    p.recall_months = encode_unsigned(months, PAT_RECALL_MONTHS.length);
    p.recall_days = encode_unsigned(fi % 6 == 0 ? 15 : 0, PAT_RECALL_DAYS.length);
    // One month before the recall due date: 260908 for the head of family 1. Among the listed
    // families this applies to the adults of 1, 6, 11, 16 and 26.
    if (fi % 5 == 1 && adult) p.recall_dates[8] = add_months(last_oh, months - 1);
    p.inactive_code = std::string(1, m.inactive);
    // Stays zero for patients who hold no account; patient_file_records later puts in the dates of
    // those who do.
    p.last_charge_date = "000000";
    p.last_payment_date = "000000";
    return patient_record(p);
}

// Treatment dates a few patients carry besides their recalls.
void add_treatment_dates(std::vector<Patient>& patients) {
    struct Treatment {
        // Written out in full, so these have to follow when families are renumbered. A chart that
        // matches no patient is passed over without a message.
        const char* chart;
        int field;
        const char* date;
    } treatments[] = {
        {"001160", 6, "231104"}, {"001161", 5, "240918"}, {"001040", 4, "240610"}, {"001100", 7, "250318"},
        {"001150", 8, "260115"}, {"001250", 3, "250722"}, {"001030", 3, "260402"}, {"001120", 8, "251009"},
    };
    // Works on finished records and overwrites whatever date member_record has put in that field.
    for (const Treatment& t : treatments)
        for (Patient& p : patients)
            if (get(p.record, PAT_CHART) == t.chart) put(p.record, pat_recall_date(t.field), t.date);
}

// Record 1 is the header; patients follow in family order. Slot 15 held a patient who was
// deleted, so it stays empty.
constexpr std::uint32_t DELETED_SLOT = 15;

std::vector<Patient> patients() {
    std::vector<Patient> list;
    // Record numbers follow the order of the list and have nothing to do with the charts.
    std::uint32_t number = 2;
    int fi = 0;
    for (const Family& f : families()) {
        ++fi;
        int mi = 0;
        for (const Member& m : f.members) {
            // The thirteenth patient, the only member of family 5, has number 14 and the next one,
            // the head of family 6, gets 16.
            if (number == DELETED_SLOT) ++number;
            list.push_back({number++, member_record(f, fi, mi++, m)});
        }
    }
    add_treatment_dates(list);
    return list;
}

// ---- accounts receivable ----

// A small fixed sequence of numbers, so that the demo is the same every time.
class Dice {
public:
    // Gives 0 to n - 1; n must be above zero. Each call moves the sequence on, so a roll added,
    // removed or moved changes all the business generated after it.
    int roll(int n) {
        // Unsigned arithmetic wraps around by definition, which this generator relies on. The
        // result is taken from the upper bits because the low bits of such a sequence repeat after
        // a few steps.
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>((state_ >> 16) % static_cast<unsigned>(n));
    }

private:
    // A new Dice always starts here, so a second one would repeat the rolls of the first.
    unsigned state_ = 20261222u;
};

struct Account {
    int family;
    // Cents. Their sum is the balance brought forward; family 25 starts with a credit, -2500.
    std::int64_t over_30, over_60, over_90;
    int visits;            // posted charges this period
    bool settled = false;  // paid in full on the 18th: a zero balance that the close drops
};

// Twenty-one accounts with a brought-forward balance and this period's business; one of them,
// of a patient who has left the practice, only owes an old balance.
const Account ACCOUNTS[] = {
    {1, 12500, 4500, 0, 3},      {2, 0, 0, 0, 1, true}, {3, 38000, 0, 0, 4},    {4, 9500, 9500, 21000, 2},
    {5, 0, 0, 18500, 0},         {6, 0, 0, 0, 3},       {7, 6500, 6500, 0, 2},  {9, 15000, 0, 0, 1},
    {10, 110000, 25000, 0, 2},   {11, 0, 0, 0, 2},      {12, 4500, 0, 8800, 1}, {13, 0, 0, 0, 3},
    {14, 27000, 13500, 4000, 3}, {15, 9500, 0, 0, 2},   {16, 165000, 0, 0, 1},  {18, 0, 12000, 0, 2},
    {19, 21000, 0, 0, 2},        {20, 7500, 0, 0, 1},   {22, 0, 0, 0, 2},       {24, 33000, 16000, 9000, 3},
    {25, -2500, 0, 0, 1},
};

// The procedures of a visit, by the age of the patient.
std::vector<std::string> visit(Dice& dice, bool young) {
    // The sizes of the two lists, eight and five, are repeated in the rolls below and have to
    // change together with them.
    static const char* adult_work[] = {"04110", "04220", "05100", "06110", "07100", "10100", "02300", "04120"};
    static const char* child_work[] = {"03300", "04100", "06200", "03200", "02200"};
    // An exam and a cleaning are always charged, the cleaning by age.
    std::vector<std::string> list{"01100", young ? "03110" : "03100"};
    if (dice.roll(2)) list.push_back(young ? "03200" : "02110");
    // Happens one time in three on average. Only the chosen branch rolls again, so the number of
    // rolls per visit varies.
    if (dice.roll(3) == 0) list.push_back(young ? child_work[dice.roll(5)] : adult_work[dice.roll(8)]);
    return list;
}

// Charges minus payments plus adjustments.
std::int64_t net_change(const std::vector<TransactionFields>& list) {
    std::int64_t net = 0;
    // A payment is stored as a positive amount and has to be subtracted. An adjustment carries its
    // own sign, so -1250 lowers the balance when added.
    for (const TransactionFields& t : list) net += t.type == '2' ? -t.amount : t.amount;
    return net;
}

// This period's business of one account, in date and type order: its visits with the charges
// and payments of each, a payment on the old balance, adjustments, and a settling payment.
std::vector<TransactionFields> posted_business(Dice& dice, const Account& a, std::int64_t previous) {
    const Family& f = families()[static_cast<std::size_t>(a.family - 1)];
    const std::string chart = chart_of(a.family, 0);
    // The head's plan stands for the whole family here, whichever member is treated.
    const bool insured = f.head_plan.company != 0;
    std::vector<TransactionFields> posted;
    for (int v = 0; v < a.visits; ++v) {
        // Any member may be the patient of a visit, while the charge goes to the account under the
        // head's chart.
        int mi = dice.roll(static_cast<int>(f.members.size()));
        const Member& m = f.members[static_cast<std::size_t>(mi)];
        // Visits fall on the 1st to the 15th, so that the insurance payments below, on the 16th to
        // the 18th, come after them.
        std::string date = "2612" + encode_unsigned(1 + dice.roll(15), 2);
        // No roll is made for a family without a plan, because the test stops at `insured`.
        // Otherwise two charges out of three on average are marked for insurance.
        char ins = insured && dice.roll(3) != 0 ? 'Y' : '0';
        std::int64_t visit_total = 0;
        for (const std::string& number : visit(dice, m.role == child)) {
            std::int64_t fee = procedure(number).fee;
            posted.push_back({chart, date, '1', chart_of(a.family, mi), number, fee, ins});
            visit_total += fee;
        }
        if (ins == 'Y' && dice.roll(2)) {
            std::string paid = "2612" + encode_unsigned(16 + dice.roll(3), 2);
            // The insurer pays 80 percent in whole cents: an exam and an adult cleaning come to
            // 4500 + 9500 = 14000, of which 11200 is paid. An insured visit whose roll fails still
            // has a chance of the patient's payment below.
            posted.push_back({chart, paid, '2', chart_of(a.family, mi), encode_unsigned(40000 + dice.roll(9999), 5),
                              visit_total * 8 / 10, 'Y'});
        } else if (dice.roll(2)) {
            // The patient pays half on the day of the visit, 7000 of 14000.
            posted.push_back({chart, date, '2', chart_of(a.family, mi), encode_unsigned(1000 + dice.roll(8999), 5),
                              visit_total / 2, '0'});
        }
    }
    // Accounts without visits, or with nothing or a credit brought forward, are left out before
    // the roll. Above 10000 cents half the old balance is paid, otherwise all of it: 17000 brings
    // 8500, 7500 brings 7500.
    if (a.visits > 0 && previous > 0 && dice.roll(2))
        posted.push_back({chart, "2612" + encode_unsigned(2 + dice.roll(10), 2), '2', chart,
                          encode_unsigned(100 + dice.roll(900), 5), previous > 10000 ? previous / 2 : previous, '0'});
    // Families 4, 10, 16 and 22 get a credit of 12.50. Family 16 also gets the charge of 25.00
    // below, so that adjustments of both signs occur.
    if (a.family % 6 == 4) posted.push_back({chart, "261210", '3', chart, "00000", -1250, '0'});
    if (a.family == 16) posted.push_back({chart, "261211", '3', chart, "00000", 2500, '0'});
    // Must come after everything else has been added: it pays the old balance plus the net of all
    // entries so far, which brings the account to exactly zero.
    if (a.settled) posted.push_back({chart, "261218", '2', chart, "02218", previous + net_change(posted), '0'});
    // Entries were added visit by visit. yymmdd dates sort correctly as text, and within one day
    // charges ('1') come before payments ('2') and adjustments ('3').
    std::sort(posted.begin(), posted.end(), [](const TransactionFields& x, const TransactionFields& y) {
        return std::tie(x.date, x.type) < std::tie(y.date, y.type);
    });
    return posted;
}

struct BillFile {
    std::vector<std::string> records;
    std::map<std::string, std::pair<std::string, std::string>> last_dates;  // chart: charge, payment
};

BillFile bill_file_records() {
    // One sequence serves all accounts in turn, so changing an account's visits also changes the
    // business of the accounts after it.
    Dice dice;
    BillFile bill;
    FileTotals totals;
    for (const Account& a : ACCOUNTS) {
        const std::string chart = chart_of(a.family, 0);
        const std::int64_t previous = a.over_30 + a.over_60 + a.over_90;
        // An account is written as a header with the aged old balance, its transactions, and a
        // trailer with the closing balance.
        bill.records.push_back(account_header_record(chart, aged_balance(a.over_30, a.over_60, a.over_90)));
        std::int64_t balance = previous;
        // Made anew for each account, so numbering starts again with the next one.
        std::map<std::string, std::string> sequence;  // date + type: last sequence used
        // Creates the entry even if nothing is posted. Family 5 has no business, so both its dates
        // stay empty, and patient_file_records has to test for that.
        auto& dates = bill.last_dates[chart];
        for (const TransactionFields& t : posted_business(dice, a, previous)) {
            // A reference into the map, so the new number is remembered for the next entry of the
            // same date and type. Three charges on one day get three successive numbers, and a
            // payment on that day starts its own count.
            std::string& seq = sequence[t.date + t.type];
            seq = next_sequence(seq.empty() ? "00" : seq);
            bill.records.push_back(bill_transaction_record(transaction_record(t), seq));
            totals.add(t.type, t.billed_ins, t.amount);
            // The same sign rule as in net_change; if the two differed, a settled account would
            // not end at zero.
            balance += t.type == '2' ? -t.amount : t.amount;
            // An empty string sorts before any date, so the first charge is always taken.
            if (t.type == '1') dates.first = std::max(dates.first, t.date);
            if (t.type == '2') dates.second = std::max(dates.second, t.date);
        }
        bill.records.push_back(account_trailer_record(chart, {balance}));
    }
    // Written once, after the last account, when the totals have taken in every posted
    // transaction.
    bill.records.push_back(file_trailer_record(totals));
    return bill;
}

// Business entered since the last posting run, waiting in ARTRANS.DAT.
std::vector<std::string> transaction_records() {
    // The first chart is the account and the second the patient: 001200 is charged for 001210, the
    // grandson billed to family 20. The dates start on the 19th, after the last posted ones.
    // Family 17 has no entry in ACCOUNTS, so the charge for 001170 has no account in the bill
    // file. Charges take their price from the fee schedule, and a payment is again a positive
    // amount.
    const TransactionFields waiting[] = {
        {"001010", "261219", '1', "001012", "01100", procedure("01100").fee, '0'},
        {"001010", "261219", '1', "001012", "03110", procedure("03110").fee, '0'},
        {"001030", "261219", '1', "001033", "03300", procedure("03300").fee, 'Y'},
        {"001070", "261220", '1', "001070", "03100", procedure("03100").fee, '0'},
        {"001070", "261220", '1', "001070", "04110", procedure("04110").fee, '0'},
        {"001140", "261220", '1', "001142", "04100", procedure("04100").fee, 'Y'},
        {"001100", "261221", '2', "001100", "40517", 82000, 'Y'},
        {"001240", "261221", '2', "001240", "01873", 15000, '0'},
        {"001190", "261221", '3', "001190", "00000", -1250, '0'},
        {"001200", "261222", '1', "001210", "01200", procedure("01200").fee, '0'},
        {"001170", "261222", '1', "001170", "01300", procedure("01300").fee, '0'},
    };
    // The placeholder has to be the first record, ahead of the entries, which keep the order of
    // the table.
    std::vector<std::string> records{transaction_placeholder()};
    for (const TransactionFields& t : waiting) records.push_back(transaction_record(t));
    return records;
}

// The patient file: the header, then every patient; an account holder's record carries the
// latest charge and payment dates posted to the account.
void patient_file_records(const BillFile& bill, std::vector<std::string>& records,
                          std::vector<std::uint32_t>& numbers) {
    std::vector<Patient> pats = patients();
    // The header takes the last patient's record number, not the number of patients: 61 patients
    // end at 63, because of the header and the empty slot. back() needs at least one patient.
    records = {new_patient_header(pats.back().number)};
    // Runs parallel to `records`, one number for each; the gap at the deleted slot shows only
    // here.
    numbers = {1};
    for (Patient& p : pats) {
        // Accounts are kept under the chart of a family's first member, so the other members find
        // nothing and keep their zero dates.
        auto dates = bill.last_dates.find(std::string(get(p.record, PAT_CHART)));
        if (dates != bill.last_dates.end()) {
            if (!dates->second.first.empty()) put(p.record, PAT_LAST_CHARGE_DATE, dates->second.first);
            if (!dates->second.second.empty()) put(p.record, PAT_LAST_PAYMENT_DATE, dates->second.second);
        }
        records.push_back(p.record);
        numbers.push_back(p.number);
    }
}

}  // namespace

int demo_installation(const std::filesystem::path& dir, std::ostream& err) {
    // Has to come first: it makes the files that are replaced below, and it refuses a directory
    // that already holds an installation. Its status is passed on unchanged.
    if (int rc = init_installation(dir, DEFAULT_PASSWORD, err, "demo"); rc != 0) return rc;
    // True when the write failed, after one message naming the file. That lets the writes be
    // chained with ||, so the first failure ends the chain and no later file is written.
    const auto failed = [&](std::string_view file, Status status) {
        if (!status.ok())
            err << "korvenda demo: cannot write " << (dir / std::string(file)).string() << " (status " << status.text()
                << ")\n";
        return !status.ok();
    };
    // Built before the patient file, which takes its last charge and payment dates from it.
    const BillFile bill = bill_file_records();
    std::vector<std::string> master;
    std::vector<std::uint32_t> numbers;
    patient_file_records(bill, master, numbers);
    // The records written here replace the starting contents. The patient file alone passes record
    // numbers as well, to keep its empty slot.
    if (failed(SYSTEM_FILE, write_system_data(dir, practice())) ||
        failed(COMPANY_FILE, replace_file(dir, file_layout(COMPANY_FILE), company_records())) ||
        failed(PROCEDURE_FILE, replace_file(dir, file_layout(PROCEDURE_FILE), procedure_records())) ||
        failed(PATIENT_FILE, replace_file(dir, file_layout(PATIENT_FILE), master, numbers)) ||
        failed(BILL_FILE, replace_file(dir, file_layout(BILL_FILE), bill.records)) ||
        failed(TRANSACTION_FILE, replace_file(dir, file_layout(TRANSACTION_FILE), transaction_records())))
        return 1;
    // Comes after the patient file is written, since the indexes are rebuilt from the directory
    // and have to match the new patients.
    IndexRebuild indexes = rebuild_patient_indexes(dir);
    return failed(indexes.failed_file, indexes.status) ? 1 : 0;
}

}  // namespace krv
