// korvenda demo: the sample installation keeps every invariant of the files.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "data/codec.h"
#include "data/layouts.h"
#include "tests/support/fixture.h"
#include "tests/tools/patient_files_check.h"
#include "tools/commands.h"

namespace krv {
namespace {

using test::TempDir;

// The tests share one sample installation, built before the first of them and deleted after the
// last. They read it and must not change it, since a change would show in whichever test runs
// next; the test that tries a second build makes its own directory.
class Demo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        std::ostringstream err;
        // The command is called inside the test process, not through a shell, so its return code
        // is compared directly and its messages come from err.
        ASSERT_EQ(demo_installation(dir->path(), err), 0) << err.str();
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
};
TempDir* Demo::dir = nullptr;

// Reads a signed amount. A field that does not decode is reported with its record and counts as 0,
// so the sums go on and later faults still show. EXPECT is used because ASSERT cannot stand in a
// function that returns a value.
std::int64_t amount(std::string_view record, Field f) {
    auto value = signed_field(record, f);
    EXPECT_TRUE(value) << record;
    return value.value_or(0);
}

// The shared check covers the agreement between the patient files; the rest makes sure the sample
// is varied enough. The flags and sets gather over all patients and are judged after the loop, so
// one patient of each kind is enough.
TEST_F(Demo, PatientFilesAgree) {
    test::expect_consistent_patient_files(dir->path());
    test::PatientFiles f = test::read_patient_files(dir->path());
    EXPECT_GE(f.records.size(), 55u);
    std::set<std::string> billed_to, relations, inactive_codes;
    bool lower_case = false, group_of_three = false, work_extension = false, covered_twice = false;
    for (const auto& [number, r] : f.records) {
        // Record 1 is the file header and has no patient fields to check.
        if (number == 1) continue;
        const std::string chart(get(r, PAT_CHART));
        if (get(r, PAT_BILLING_CHART) != "000000") billed_to.insert(std::string(get(r, PAT_BILLING_CHART)));
        relations.insert(std::string(get(r, PAT_PRIMARY_RELATION)));
        relations.insert(std::string(get(r, PAT_SECONDARY_RELATION)));
        // every insured person is a patient; a patient insured himself names the company
        struct Plan {
            Field insured, relation, company;
        };
        // Both plans obey the same rules, so one loop checks them through their field triples.
        for (const Plan& p : {Plan{PAT_PRIMARY_INSURED, PAT_PRIMARY_RELATION, PAT_PRIMARY_COMPANY},
                              Plan{PAT_SECONDARY_INSURED, PAT_SECONDARY_RELATION, PAT_SECONDARY_COMPANY}}) {
            const std::string person(get(r, p.insured));
            if (person != "000000") {
                EXPECT_TRUE(f.charts.count(person)) << chart << " insured by " << person;
            }
            // 000000 or the patient's own chart number counts as insured himself, provided the
            // relation is filled in. Chart 000012 insured by 000012 as SELF must name a company;
            // insured 000000 with a blank relation is no cover at all and is passed over.
            const bool insured_himself = (person == "000000" || person == chart) && get(r, p.relation) != "          ";
            if (insured_himself) {
                EXPECT_NE(get(r, p.company), "000") << chart;
            }
        }
        // True for a patient whose first plan is another person's and whose second names an
        // insured person but no company.
        covered_twice |= get(r, PAT_PRIMARY_INSURED) != "000000" && get(r, PAT_PRIMARY_INSURED) != chart &&
                         get(r, PAT_SECONDARY_INSURED) != "000000" && get(r, PAT_SECONDARY_COMPANY) == "000";
        if (get(r, PAT_INACTIVE_CODE) != " ") inactive_codes.insert(std::string(get(r, PAT_INACTIVE_CODE)));
        lower_case |= r[1] >= 'a' && r[1] <= 'z';
        work_extension |= get(r, PAT_WORK_EXT) != "    ";
        EXPECT_TRUE(decode_unsigned(get(r, PAT_CHART)) && decode_unsigned(get(r, PAT_BIRTH_DATE)) &&
                    decode_unsigned(get(r, PAT_HOME_PHONE)) && decode_unsigned(get(r, PAT_WORK_PHONE)))
            << r;
        for (int n = 1; n <= 9; ++n) EXPECT_TRUE(decode_unsigned(get(r, pat_recall_date(n)))) << r;
    }
    for (const auto& [key, number] : f.names) group_of_three |= key.ends_with("03");
    EXPECT_GE(billed_to.size(), 15u);  // families billed to one chart
    for (const char* word : {"SELF", "WIFE", "HUSBAND", "SON", "DAUGHTER"}) {
        std::string upper = word, capitalised = word, lower = word;
        for (std::size_t i = 0; i < upper.size(); ++i)
            lower[i] = capitalised[i] = static_cast<char>(std::tolower(upper[i]));
        capitalised[0] = upper[0];
        // Five words in three spellings, such as WIFE, Wife and wife, give 15 to be found. The
        // fields are 10 wide and were stored with their blanks, so the word is padded before the
        // lookup.
        for (std::string spelling : {upper, capitalised, lower}) {
            spelling.resize(10, ' ');
            EXPECT_TRUE(relations.count(spelling)) << spelling;
        }
    }
    EXPECT_TRUE(relations.count("GRANDSON  "));
    EXPECT_TRUE(covered_twice);  // a dependant of two insured persons
    EXPECT_GE(inactive_codes.size(), 3u);
    EXPECT_TRUE(lower_case);
    EXPECT_TRUE(group_of_three);
    EXPECT_TRUE(work_extension);
    EXPECT_FALSE(f.records.count(15));  // a deleted patient's slot
}

// Walks the file once as a sequence of accounts: a type 0 header, its transactions, a type 9
// trailer, and at the very end the file trailer. Balances are recomputed for each account and
// totals for the whole file, then compared with the stored ones.
TEST_F(Demo, TheBillFileAddsUp) {
    std::vector<std::string> bill = test::dump(dir->path() / "ARBILL.DAT");
    ASSERT_FALSE(bill.empty());
    // In order: charges, payments, insurance charges, insurance payments, adjustments.
    std::int64_t totals[5] = {};
    std::int64_t previous = 0, net = 0;
    // Empty between accounts. A header expects it empty and an account trailer clears it, so an
    // account without its trailer is noticed at the next header or after the loop.
    std::string account;
    int accounts = 0, settled = 0, dormant = 0, in_credit = 0, transactions = 0;
    for (const std::string& r : bill) {
        std::string_view type = get(r, BILL_TYPE);
        if (get(r, BILL_KEY) == FILE_TRAILER_KEY) {
            // Comparing addresses shows that this is the last record itself, so a second file
            // trailer earlier in the file would fail.
            EXPECT_EQ(&r, &bill.back());
        } else if (type == "0") {
            EXPECT_TRUE(account.empty()) << "header before the trailer of " << account;
            account = std::string(get(r, BILL_CHART_NO));
            EXPECT_EQ(get(r, BILL_KEY), account + "000000000");
            previous = amount(r, BILL_PREV_BALANCE);
            in_credit += previous < 0;
            transactions = 0;
            // The balance brought forward must be fully spread over the three ages, with nothing
            // left over.
            EXPECT_EQ(previous, amount(r, BILL_OVER_30) + amount(r, BILL_OVER_60) + amount(r, BILL_OVER_90));
            net = 0;
            ++accounts;
        } else if (type == "9") {
            EXPECT_EQ(get(r, BILL_CHART_NO), account);
            // With 5000 brought forward, a charge of 2000 and a payment of 3000, net is -1000 and
            // the stored balance must be 4000.
            EXPECT_EQ(amount(r, BILL_BALANCE), previous + net) << account;
            settled += previous + net == 0;
            dormant += transactions == 0 && previous > 0;
            account.clear();
        } else {
            EXPECT_EQ(get(r, BILL_CHART_NO), account);
            ++transactions;
            std::int64_t a = amount(r, BILL_AMOUNT);
            bool direct = get(r, BILL_BILLED_INS) == "0" || get(r, BILL_BILLED_INS) == " ";
            // Payments lower the balance but are summed as positive amounts: a direct payment of
            // 500 takes 500 from net and adds 500 to totals[1]. Adjustments go to one total
            // whether billed to insurance or not.
            if (type == "1")
                net += a, totals[direct ? 0 : 2] += a;
            else if (type == "2")
                net -= a, totals[direct ? 1 : 3] += a;
            else if (type == "3")
                net += a, totals[4] += a;
            else
                ADD_FAILURE() << r;
        }
    }
    EXPECT_TRUE(account.empty());
    EXPECT_GE(accounts, 18);
    EXPECT_GE(settled, 1);  // the close drops it
    EXPECT_GE(dormant, 1);  // only a brought-forward balance
    EXPECT_GE(in_credit, 1);
    const std::string& trailer = bill.back();
    ASSERT_EQ(get(trailer, BILL_KEY), FILE_TRAILER_KEY);
    EXPECT_EQ(amount(trailer, BILL_TOT_CHARGES), totals[0]);
    EXPECT_EQ(amount(trailer, BILL_TOT_PAYMENTS), totals[1]);
    EXPECT_EQ(amount(trailer, BILL_TOT_INS_CHARGES), totals[2]);
    EXPECT_EQ(amount(trailer, BILL_TOT_INS_PAYMENTS), totals[3]);
    EXPECT_EQ(amount(trailer, BILL_TOT_ADJUSTMENTS), totals[4]);
    // Adjustments, totals[4], are left out, as their sum need not be positive.
    for (int i = 0; i < 4; ++i) EXPECT_GT(totals[i], 0) << i;
}

TEST_F(Demo, ReferenceFilesAndWaitingTransactions) {
    std::vector<std::string> transactions = test::dump(dir->path() / "ARTRANS.DAT");
    ASSERT_GE(transactions.size(), 6u);
    // The first record is a placeholder, so at least five of the six are transactions.
    EXPECT_EQ(transactions[0], transaction_placeholder());

    std::vector<std::string> companies = test::dump(dir->path() / "INSCO.DAT");
    ASSERT_EQ(companies.size(), 7u);
    // The first record carries the count 0006, which agrees with seven records when it is not
    // counted itself.
    EXPECT_EQ(companies[0].substr(0, 10), "00001 0006");
    EXPECT_EQ(companies[6].substr(0, 5), "00007");

    std::vector<std::string> procedures = test::dump(dir->path() / "PROCEDUR.DAT");
    EXPECT_GE(procedures.size(), 35u);
    int two_lines = 0;
    for (const std::string& p : procedures) two_lines += get(p, PROC_DESC_2) != std::string(24, ' ');
    EXPECT_GE(two_lines, 5);

    std::string system = test::read_bytes(dir->path() / "STATIC.DAT");
    // Three records of 120 bytes: the offsets 120 and 240 below are the starts of the second and
    // third.
    ASSERT_EQ(system.size(), 360u);
    EXPECT_NE(system.substr(0, 40), std::string(40, ' '));
    EXPECT_EQ(system.substr(240, 7), "LAST OH");
    EXPECT_EQ(get(system.substr(120, 120), SYS_PERIOD_STATE), "P");
}

TEST_F(Demo, TheSampleIsTheSameEveryTimeAndNeverOverwritesAnInstallation) {
    TempDir again;
    std::ostringstream err;
    ASSERT_EQ(demo_installation(again.path(), err), 0) << err.str();
    for (const char* file : {"PATIENT.DAT", "PATNAME.DAT", "ARBILL.DAT", "ARTRANS.DAT", "INSCO.DAT"})
        EXPECT_EQ(test::dump(again / file), test::dump(dir->path() / file)) << file;
    // The same directory now holds an installation, so a second build in it must be refused.
    EXPECT_EQ(demo_installation(again.path(), err), 1);
}

}  // namespace
}  // namespace krv
