// The claim programs stopped dead before each of their file operations, and with each of them
// failing: a saved claim reaches each of its files whole or not at all, and the batch print
// empties a claim work file only after what it held is on the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "tests/claims/claim_office.h"
#include "tests/support/fault.h"

namespace krv {
namespace {

using namespace test::claims;
using test::FaultAt;
using test::TempDir;

// A fresh copy of the small claim office in dir.
test::Setup office_copy(const ClaimOffice& office) {
    return [&office](const TempDir& dir) {
        for (const auto& file : std::filesystem::directory_iterator(office.dir.path()))
            std::filesystem::copy(file.path(), dir / file.path().filename().string());
    };
}

// SMITH's claim of actual services saved: one form, one billing entry, two charges.
const std::string SAVED_CLAIM = chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
                                service_keys("14", "MOD", "121026", "04120") +
                                service_keys("3", "", "121526", "05100") + std::string(END_LINES) + "S{ESC}";

std::size_t count_of(const TempDir& dir, std::string_view file) { return test::dump(dir / file).size(); }

// Each file holds what it held before the claim or all the claim gave it.
void expect_each_file_whole(const TempDir& dir, const std::string& when) {
    EXPECT_EQ(test::read_bytes(dir / SAVE_REPORT_FILE).size() % 80, 0u) << when;
    const std::size_t forms = count_of(dir, SAVE_REPORT_FILE), entries = count_of(dir, SAVE_PRINT_FILE),
                      charges = count_of(dir, TRANSACTION_FILE);
    EXPECT_TRUE(forms == 1 || forms == 58) << when << ": " << forms;
    EXPECT_TRUE(entries == 1 || entries == 2) << when << ": " << entries;
    EXPECT_TRUE(charges == 1 || charges == 3) << when << ": " << charges;
}

TEST(ClaimFaults, ASavedClaimStoppedAnywhereLeavesEachFileWhole) {
    ClaimOffice office;
    auto run = [](const TempDir& dir) { return test::run_program(dir.path(), "KRV01005", SAVED_CLAIM); };
    int stops = test::for_each_stop(office_copy(office), run,
                                    [](const TempDir& dir, const FaultAt& at) { expect_each_file_whole(dir, at.text()); });
    EXPECT_GE(stops, 9);
}

// A failed operation is reported, and a claim it stopped from being saved leaves every file as
// it was: the form, the entry and the charges go in together or not at all.
TEST(ClaimFaults, AFailedOperationLeavesTheClaimSavedWholeOrNotAtAll) {
    ClaimOffice office;
    auto run = [](const TempDir& dir) { return test::run_program(dir.path(), "KRV01005", SAVED_CLAIM); };
    int failures = test::for_each_failure(
        status::disk_full, office_copy(office), run, [](const TempDir& dir, const FaultAt& at, const test::Run& failed) {
            expect_each_file_whole(dir, at.text());
            EXPECT_NE(failed.find("FILE ERROR ON " + at.event.file), nullptr) << at.text();
            // an append that could not start takes back what the other files were given; a close
            // that fails comes after the records are in
            if (at.event.operation != fault::Operation::close) {
                EXPECT_EQ(count_of(dir, SAVE_REPORT_FILE), 1u) << at.text();
                EXPECT_EQ(count_of(dir, SAVE_PRINT_FILE), 1u) << at.text();
                EXPECT_EQ(count_of(dir, TRANSACTION_FILE), 1u) << at.text();
            }
        });
    EXPECT_GE(failures, 9);
}

// Two saved forms and three billing entries.
void saved_work(const TempDir& dir, const ClaimOffice& office) {
    office_copy(office)(dir);
    test::run_program(dir.path(), "KRV01005", SAVED_CLAIM);
    test::run_program(dir.path(), "KRV01005", SAVED_CLAIM);
    std::vector<std::string> entries = test::dump(dir / SAVE_PRINT_FILE);
    entries.push_back(entries.back());
    test::load(dir / SAVE_PRINT_FILE, entries);
    std::filesystem::remove(dir / "LPT1");
}

TEST(ClaimFaults, TheBatchPrintEmptiesAFileOnlyOnceItPrinted) {
    ClaimOffice office;
    auto setup = [&office](const TempDir& dir) { saved_work(dir, office); };
    auto run = [](const TempDir& dir) { return test::run_program(dir.path(), "KRV01013", "N{ENTER}{ENTER}{ENTER}"); };
    auto check = [](const TempDir& dir, const std::string& when) {
        const std::size_t forms = count_of(dir, SAVE_REPORT_FILE), entries = count_of(dir, SAVE_PRINT_FILE);
        const std::string printed =
            std::filesystem::exists(dir / "LPT1") ? test::read_bytes(dir / "LPT1") : std::string();
        EXPECT_TRUE(forms == 1 || forms == 1 + 2 * 57) << when << ": " << forms;
        EXPECT_TRUE(entries == 1 || entries == 4) << when << ": " << entries;
        // emptied only after printing: both forms before the forms file, the report before its file
        if (forms == 1) {
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '\f') >= 2, true) << when;
        }
        if (entries == 1) {
            EXPECT_EQ(forms, 1u) << when;
            EXPECT_NE(printed.find("INSURANCE FORMS PRINTED"), std::string::npos) << when;
        }
    };
    int stops = test::for_each_stop(setup, run, [&](const TempDir& dir, const FaultAt& at) { check(dir, at.text()); });
    EXPECT_GE(stops, 4);
    int failures = test::for_each_failure(status::disk_full, setup, run,
                                          [&](const TempDir& dir, const FaultAt& at, const test::Run& failed) {
                                              check(dir, at.text());
                                              EXPECT_NE(failed.find("FILE ERROR ON"), nullptr) << at.text();
                                          });
    EXPECT_GE(failures, 4);
}

}  // namespace
}  // namespace krv
