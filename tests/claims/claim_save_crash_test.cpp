// The claim save of KRV01005 stopped dead before any one of its file operations, or with any
// one of them failing on a full disk: the saved form (BILLINS.DAT), the billing report entry
// (FORMPRNT.DAT) and the charges (ARTRANS.DAT) are all there or none of them is, once the next
// run has started (it takes back what the append journal says was left half done).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/append_group.h"
#include "tests/claims/claim_office.h"
#include "tests/support/fault.h"

namespace krv {
namespace {

using namespace test::claims;
using test::read_bytes;
using test::TempDir;

struct ClaimFiles {
    std::string forms, entries, charges;
    bool operator==(const ClaimFiles&) const = default;
};

ClaimFiles claim_files(const TempDir& dir) {
    return {read_bytes(dir / SAVE_REPORT_FILE), read_bytes(dir / SAVE_PRINT_FILE), read_bytes(dir / TRANSACTION_FILE)};
}

std::string smith_claim() {
    return chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
           service_keys("14", "MOD", "121026", "04120") + service_keys("3", "", "121526", "05100") +
           std::string(END_LINES);
}

void copy_office(const TempDir& from, const TempDir& to) {
    std::filesystem::copy(from.path(), to.path(), std::filesystem::copy_options::recursive |
                                                      std::filesystem::copy_options::overwrite_existing);
}

test::Run save_claim(const TempDir& dir) { return test::run_program(dir.path(), "KRV01005", smith_claim() + "S{ESC}"); }

// Any program's start; the claim program left at once.
void start_a_run(const TempDir& dir) {
    test::Run run = test::run_program(dir.path(), "KRV01005", "{ESC}");
    ASSERT_EQ(run.last_program, "KRV01000") << run.final_screen;
}

class ClaimSaveCrash : public ::testing::Test {
protected:
    void SetUp() override {
        before = claim_files(office.dir);
        TempDir dir;
        copy_office(office.dir, dir);
        save_claim(dir);
        after = claim_files(dir);
        ASSERT_NE(after.forms, before.forms);
        ASSERT_NE(after.entries, before.entries);
        ASSERT_NE(after.charges, before.charges);
    }
    test::Setup setup() {
        return [this](const TempDir& dir) { copy_office(office.dir, dir); };
    }

    ClaimOffice office;
    ClaimFiles before, after;
};

TEST_F(ClaimSaveCrash, StoppedAtAnyFileOperationTheNextRunFindsTheClaimInAllThreeFilesOrInNone) {
    int between_files = 0;  // stops that left one file with the claim and another without
    int points = test::for_each_stop(setup(), save_claim, [&](const TempDir& dir, const test::FaultAt&) {
        ClaimFiles stopped = claim_files(dir);
        if (stopped != before && stopped != after) ++between_files;
        start_a_run(dir);
        ClaimFiles left = claim_files(dir);
        EXPECT_TRUE(left == before || left == after);
        EXPECT_FALSE(std::filesystem::exists(dir / APPEND_JOURNAL));
        // Saved again when it was not saved: once.
        if (left == before) save_claim(dir);
        EXPECT_EQ(claim_files(dir), after);
    });
    EXPECT_GT(between_files, 2);
    // the journal (open, a write per file, close), each file (open, write, close), the commit
    EXPECT_GE(points, 5 + 9 + 2);
}

// A full disk at any operation of the save: the file-error report, and nothing of the claim
// kept; a failure at the journal's delete comes after every file was written and still takes
// the claim back, so that a claim reported as failed never shows up later.
TEST_F(ClaimSaveCrash, AFailedOperationIsReportedAndLeavesNoPartOfTheClaim) {
    int reported = 0;
    test::for_each_failure(
        status::disk_full, setup(), save_claim, [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
            ClaimFiles left = claim_files(dir);
            if (failed.find("STATUS = 34")) {
                ++reported;
                EXPECT_EQ(left, before);
            } else {
                EXPECT_EQ(left, after) << "a failure passed over in silence";
            }
            start_a_run(dir);
            EXPECT_TRUE(claim_files(dir) == before || claim_files(dir) == after);
            EXPECT_FALSE(std::filesystem::exists(dir / APPEND_JOURNAL));
        });
    EXPECT_GE(reported, 10);
}

// The charges cannot be written: the report names the transaction file, and the form and the
// billing entry written before it are taken back.
TEST_F(ClaimSaveCrash, AFullDiskOnTheChargesTakesBackTheFormAndTheEntry) {
    const auto operations = test::operations_of(setup(), save_claim);
    std::int64_t n = test::find_operation(operations, fault::Operation::write, TRANSACTION_FILE);
    ASSERT_GT(n, test::find_operation(operations, fault::Operation::write, SAVE_REPORT_FILE));
    TempDir dir;
    copy_office(office.dir, dir);
    test::Run run = test::run_failing_at(dir, n, status::disk_full, save_claim);
    EXPECT_NE(run.find("FILE ERROR ON ARTRANS.DAT  STATUS = 34"), nullptr);
    EXPECT_EQ(claim_files(dir), before);
}

// A journal that is damaged is reported at the start and kept, with every file as it stands.
TEST_F(ClaimSaveCrash, ADamagedJournalIsReportedAndNothingIsCut) {
    TempDir dir;
    copy_office(office.dir, dir);
    save_claim(dir);
    test::write_bytes(dir / APPEND_JOURNAL, "JUNK");
    test::Run run = test::run_program(dir.path(), "KRV01005", "{ENTER}");
    EXPECT_NE(run.final_screen.find("APPEND.JNL"), std::string::npos) << run.final_screen;
    EXPECT_NE(run.return_code, 0);
    EXPECT_EQ(claim_files(dir), after);
    EXPECT_TRUE(std::filesystem::exists(dir / APPEND_JOURNAL));
}

}  // namespace
}  // namespace krv
