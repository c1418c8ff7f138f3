// The claim save of KRV01005 stopped dead before any one of its file operations, or with any
// one of them failing on a full disk: the saved form (BILLINS.DAT), the billing report entry
// (FORMPRNT.DAT) and the charges (ARTRANS.DAT) are all there or none of them is, once the next
// run has started (it takes back what the append journal says was left half done).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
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

// The names of the files in a directory.
std::set<std::string> names_in(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
}

ClaimFiles claim_files(const TempDir& dir) {
    return {read_bytes(dir / SAVE_REPORT_FILE), read_bytes(dir / SAVE_PRINT_FILE), read_bytes(dir / TRANSACTION_FILE)};
}

std::string smith_claim() {
    return chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
           service_keys("14", "MOD", "121026", "04120") + service_keys("3", "", "121526", "05100") +
           std::string(END_LINES);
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
        test::copy_installation(office.dir, dir);
        save_claim(dir);
        after = claim_files(dir);
        files_after = names_in(dir);
        ASSERT_NE(after.forms, before.forms);
        ASSERT_NE(after.entries, before.entries);
        ASSERT_NE(after.charges, before.charges);
    }
    test::Setup setup() {
        return [this](const TempDir& dir) { test::copy_installation(office.dir, dir); };
    }

    ClaimOffice office;
    ClaimFiles before, after;
    std::set<std::string> files_after;  // nothing else is left in the directory
};

TEST_F(ClaimSaveCrash, StoppedAtAnyFileOperationTheNextRunFindsTheClaimInAllThreeFilesOrInNone) {
    int between_files = 0;  // stops that left one file with the claim and another without
    int points = test::for_each_stop(setup(), save_claim, [&](const TempDir& dir, const test::FaultAt&) {
        ClaimFiles stopped = claim_files(dir);
        if (stopped != before && stopped != after) ++between_files;
        start_a_run(dir);
        ClaimFiles left = claim_files(dir);
        EXPECT_TRUE(left == before || left == after);
        EXPECT_EQ(names_in(dir), files_after) << "the start leaves no journal or work file behind";
        // Saved again when it was not saved: once.
        if (left == before) save_claim(dir);
        EXPECT_EQ(claim_files(dir), after);
    });
    if (office.dir.on_database()) {
        // One transaction for the three files: never a stop between them; each file's open and
        // write, the commit.
        EXPECT_EQ(between_files, 0);
        EXPECT_GE(points, 3 * 2 + 1);
    } else {
        EXPECT_GT(between_files, 2);
        // the journal (open, a write per file, close), each file (open, write, close), the commit
        EXPECT_GE(points, 5 + 9 + 2);
    }
}

// A full disk at any operation of the save: the file-error report, and nothing of the claim
// kept; a failure at the journal's delete comes after every file was written and still takes
// the claim back, so that a claim reported as failed never shows up later.
TEST_F(ClaimSaveCrash, AFailedOperationIsReportedAndLeavesNoPartOfTheClaim) {
    int reported = 0;
    const int failures = test::for_each_failure(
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
            EXPECT_EQ(names_in(dir), files_after);
        });
    // On a database the three files are one transaction, which every failure costs.
    if (office.dir.on_database()) {
        EXPECT_EQ(reported, failures);
    } else {
        EXPECT_GE(reported, 10);
    }
}

// The charges cannot be written: the report names the transaction file, and the form and the
// billing entry written before it are taken back.
TEST_F(ClaimSaveCrash, AFullDiskOnTheChargesTakesBackTheFormAndTheEntry) {
    const auto operations = test::operations_of(setup(), save_claim);
    std::int64_t n = test::find_operation(operations, fault::Operation::write, TRANSACTION_FILE);
    ASSERT_GT(n, test::find_operation(operations, fault::Operation::write, SAVE_REPORT_FILE));
    TempDir dir;
    test::copy_installation(office.dir, dir);
    test::Run run = test::run_failing_at(dir, n, status::disk_full, save_claim);
    EXPECT_NE(run.find("FILE ERROR ON ARTRANS.DAT  STATUS = 34"), nullptr);
    EXPECT_EQ(claim_files(dir), before);
}

// Claims saved one after another by a run killed with SIGKILL at some moment, inside the file
// layer too: after the next start, the three files hold the same number of claims.
TEST_F(ClaimSaveCrash, KilledAtRandomMomentsTheThreeFilesHoldTheSameClaims) {
    std::string keys;
    for (int i = 0; i < 30; ++i) keys += smith_claim() + "S";
    // Whole runs in a child, as the killed ones go (on a database with connections of their
    // own): one that only starts, and one that saves every claim; the kills fall between the ends.
    auto run_in_child = [&](const std::string& run_keys) {
        TempDir dir;
        test::copy_installation(office.dir, dir);
        auto start = std::chrono::steady_clock::now();
        pid_t child = ::fork();
        if (child == 0) {
            test::run_program(dir.path(), "KRV01005", run_keys);
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    };
    const long start_us = run_in_child("{ESC}"), whole_us = run_in_child(keys + "{ESC}");
    std::set<std::size_t> counts;
    for (int percent : {5, 15, 30, 45, 60, 75, 90}) {
        const long delay_us = std::max(1L, start_us + (whole_us - start_us) * percent / 100);
        TempDir dir;
        test::copy_installation(office.dir, dir);
        pid_t child = ::fork();
        if (child == 0) {
            test::run_program(dir.path(), "KRV01005", keys + "{ESC}");
            ::_exit(0);
        }
        timespec delay{delay_us / 1000000, (delay_us % 1000000) * 1000};
        ::nanosleep(&delay, nullptr);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        start_a_run(dir);
        const ClaimFiles left = claim_files(dir);
        const std::size_t forms = (left.forms.size() - before.forms.size()) /
                                  (after.forms.size() - before.forms.size());
        EXPECT_EQ(left.forms.size(), before.forms.size() + forms * (after.forms.size() - before.forms.size()))
            << delay_us;
        EXPECT_EQ(left.entries.size(), before.entries.size() + forms * (after.entries.size() - before.entries.size()))
            << delay_us;
        EXPECT_EQ(left.charges.size(), before.charges.size() + forms * (after.charges.size() - before.charges.size()))
            << delay_us;
        counts.insert(forms);
    }
    EXPECT_GT(counts.size(), 2u) << "the kills fell at different moments";
}

// A journal that is damaged is reported at the start and kept, with every file as it stands.
TEST_F(ClaimSaveCrash, ADamagedJournalIsReportedAndNothingIsCut) {
    TempDir dir;
    test::copy_installation(office.dir, dir);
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
