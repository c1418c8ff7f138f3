// The period close: aging by one period, payments carried down, settled accounts dropped,
// chart 000000 records passed through, the warning, STATIC.DAT, the totals box and report,
// ARBILL.BAK; bad bill files and failed renames; and kills at every step of the close.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/record_file.h"
#include "tests/ar/helpers.h"
#include "tests/support/fixture.h"

namespace krv {
extern void (*period_close_step_hook)(const char* step);

namespace {

using namespace test::ar;
using test::TempDir;
namespace fs = std::filesystem;

// The trailer a close writes: key, balance, minimum due, then spaces.
std::string new_trailer(std::string_view chart, std::int64_t balance, std::int64_t min_due) {
    std::string r = account_trailer(chart, balance, min_due);
    put(r, Field{32, 29}, "");
    return r;
}

// A file trailer whose unused positions 56-60 hold bytes the close must keep.
std::string marked_file_trailer(std::int64_t charges, std::int64_t payments, std::int64_t ins_charges,
                                std::int64_t ins_payments, std::int64_t adjustments) {
    std::string r = file_trailer(charges, payments, ins_charges, ins_payments, adjustments);
    put(r, Field{56, 5}, "  X  ");
    return r;
}

const std::string CHART_ZERO_A = std::string("000000000000000") + std::string(40, '7') + "     ";
const std::string CHART_ZERO_B = std::string("000000261201100") + "x-any-bytes" + std::string(34, ' ');

const std::vector<std::string> OLD_BILLS = {
    CHART_ZERO_A,
    CHART_ZERO_B,
    // no transactions: over 30 moves to over 60
    account_header("000100", 10000, 10000, 0, 0),
    account_trailer("000100", 10000, 2500),
    // 50.00 over 60 and 50.00 over 90 age to 100.00 over 90; a payment of 70.00 leaves 30.00
    account_header("000200", 10000, 0, 5000, 5000),
    bill_transaction("000200", '2', "01", 7000),
    account_trailer("000200", 3000, 0),
    // a payment larger than the balance is carried down to a negative over 30
    account_header("000300", 2000, 2000, 0, 0),
    bill_transaction("000300", '2', "01", 5000),
    account_trailer("000300", -3000, 1000),
    // charges and payments cancel: the account is dropped
    account_header("000400", 0, 0, 0, 0),
    bill_transaction("000400", '1', "01", 4000),
    bill_transaction("000400", '2', "01", 4000),
    account_trailer("000400", 0, 0),
    // a new account: its charges (a positive adjustment counts as one) are over 30
    account_header("000500", 0, 0, 0, 0),
    bill_transaction("000500", '1', "01", 1500),
    bill_transaction("000500", '3', "01", 1000),
    account_trailer("000500", 2500, 0),
    marked_file_trailer(12345678, 67800, 0, 250000, -25000000),
};

std::vector<std::string> new_bills() {
    std::string closed_trailer = file_trailer_record();
    put(closed_trailer, Field{56, 5}, "  X  ");
    return {
        CHART_ZERO_A,
        CHART_ZERO_B,
        account_header("000100", 10000, 0, 10000, 0),
        new_trailer("000100", 10000, 2500),
        account_header("000200", 3000, 0, 0, 3000),
        new_trailer("000200", 3000, 0),
        account_header("000300", -3000, -3000, 0, 0),
        new_trailer("000300", -3000, 1000),
        account_header("000500", 2500, 2500, 0, 0),
        new_trailer("000500", 2500, 0),
        closed_trailer,
    };
}

// STATIC.DAT with a different byte at every position, and the period state given.
std::string system_bytes(char period_state) {
    std::string bytes;
    for (int i = 0; i < 360; ++i) bytes += static_cast<char>('!' + i % 90);
    bytes[120 + 83 - 1] = period_state;
    return bytes;
}

// The records of a file in the bill file's form under any name (ARBILL.BAK is no data file of
// the suite, so dump does not know it).
std::vector<std::string> bill_records(const fs::path& path) {
    IndexedFile file(path, BILL_LENGTH, 1, 15);
    std::vector<std::string> records;
    if (!file.open(OpenMode::input).ok()) return {"cannot open " + path.filename().string()};
    for (std::string r; file.read_next(r).ok();) records.push_back(r);
    file.close();
    return records;
}

void make_fixture(const fs::path& dir, char period_state = 'P', const std::vector<std::string>& bills = OLD_BILLS) {
    test::init_dir(dir);
    test::load(dir / "ARBILL.DAT", bills);
    test::write_bytes(dir / "STATIC.DAT", system_bytes(period_state));
}

void expect_unchanged(const TempDir& dir, char period_state, const std::vector<std::string>& bills = OLD_BILLS) {
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), bills);
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes(period_state));
    EXPECT_FALSE(fs::exists(dir / "ARBILL.BAK"));
    EXPECT_FALSE(fs::exists(dir / "ARNEWMST.DAT"));
}

TEST(PeriodClose, AgesEveryAccountAndKeepsTheOldFileAsBackup) {
    TempDir dir;
    make_fixture(dir.path());
    test::write_bytes(dir / "ARKEY.BAK", "stale");
    test::Run run = test::run_program(dir.path(), "KRV03005", "x{F1}");
    EXPECT_EQ(run.last_program, "KRV03000");

    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), OLD_BILLS);
    EXPECT_FALSE(fs::exists(dir / "ARNEWMST.DAT"));
    EXPECT_FALSE(fs::exists(dir / "ARKEY.BAK"));
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes('C'));

    const auto* box = run.find("TOTALS FOR PERIOD");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->line, 18);
    EXPECT_EQ(box->column, 39);
    auto at = [&](int line, int column, std::size_t n) { return columns(test::Run::line(*box, line), column, n); };
    EXPECT_EQ(at(6, 11, 3), "╔══");
    // the picture's 5 integer digits, and a total of 100,000.00 or more shown whole
    EXPECT_EQ(at(9, 31, 26), "Total Charges:$123,456.78 ");
    EXPECT_EQ(at(10, 30, 27), "Total Payments:    $678.00 ");
    EXPECT_EQ(at(11, 21, 36), "Total Insurance Charges:       $.00 ");
    EXPECT_EQ(at(12, 20, 37), "Total Insurance Payments:  $2,500.00 ");
    EXPECT_EQ(at(13, 18, 39), "Total (net) of Adjustments:$250,000.00-");
    EXPECT_EQ(at(16, 19, 44), "To print a report of these totals press [F1]");

    const std::string rule(80, '=');
    EXPECT_EQ(test::read_bytes(dir / "LPT1"),
              std::string(33, ' ') + "PERIOD TOTALS\n" + "DATE:  12/22/26\n" + rule + "\n\n\n" +
                  std::string(21, ' ') + "ACCUMULATED CHARGES: $123,456.78\n" + std::string(20, ' ') +
                  "ACCUMULATED PAYMENTS:     $678.00\n" + std::string(11, ' ') +
                  "ACCUMULATED INSURANCE CHARGES:        $.00\n" + std::string(10, ' ') +
                  "ACCUMULATED INSURANCE PAYMENTS:   $2,500.00\n" + std::string(11, ' ') +
                  "ACCUMULATED (NET) ADJUSTMENTS: $250,000.00-\n\f");
}

TEST(PeriodClose, ThePostingRunsMarkGoesWithTheBillFile) {
    TempDir dir;
    make_fixture(dir.path());
    {
        IndexedFile bills = bill_file(dir.path());
        ASSERT_EQ(bills.open(OpenMode::io), status::ok);
        ASSERT_EQ(bills.set_mark("posting", "posted:123:4"), status::ok);
        ASSERT_EQ(bills.close(), status::ok);
    }
    test::run_program(dir.path(), "KRV03005", "x{ENTER}");
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    IndexedFile bills = bill_file(dir.path());
    ASSERT_EQ(bills.open(OpenMode::input), status::ok);
    EXPECT_EQ(bills.mark("posting"), "posted:123:4");
}

TEST(PeriodClose, AnyOtherKeyAtTheTotalsSkipsTheReport) {
    TempDir dir;
    make_fixture(dir.path(), ' ');
    test::Run run = test::run_program(dir.path(), "KRV03005", "{TAB}{DOWN}");  // keys that are no characters
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    EXPECT_FALSE(fs::exists(dir / "LPT1"));
}

TEST(PeriodClose, WarnsWhenTheStatementsWereNotPrinted) {
    {
        TempDir dir;
        make_fixture(dir.path(), 'C');
        test::Run run = test::run_program(dir.path(), "KRV03005", "xqN");
        const auto* warning = run.find("W A R N I N G");
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(test::Run::line(*warning, 5).substr(20, 39), "STATEMENT PRINT FOR PERIOD NOT COMPLETE");
        EXPECT_EQ(test::Run::line(*warning, 7).substr(20, 38), "MAY FAIL TO UPDATE MINIMUM DUE AMOUNTS");
        EXPECT_EQ(test::Run::line(*warning, 9).substr(26, 25), "PROCEED WITH CLOSE (Y/N)?");
        EXPECT_EQ(warning->line, 9);
        EXPECT_EQ(warning->column, 53);
        EXPECT_EQ(std::count_if(run.snapshots.begin(), run.snapshots.end(),
                                [](const auto& s) { return s.screen.find("W A R N I N G") != std::string::npos; }),
                  2);  // "q" asks again
        EXPECT_EQ(run.last_program, "KRV03000");
        expect_unchanged(dir, 'C');
    }
    {
        TempDir dir;
        make_fixture(dir.path(), 'C');
        test::run_program(dir.path(), "KRV03005", "xy{ENTER}");
        EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    }
}

TEST(PeriodClose, EscInThePrinterErrorBoxLeavesTheBillFileAsItWas) {
    TempDir dir;
    make_fixture(dir.path());
    test::write_bytes(dir / "LPT1", "");
    fs::permissions(dir / "LPT1", fs::perms::none);
    test::Run run = test::run_program(dir.path(), "KRV03005", "x{F1}{ESC}");
    EXPECT_NE(run.find("PRINTER  ERROR"), nullptr);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), OLD_BILLS);
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes('C'));
}

// A bad bill file is reported and changes nothing, not even the period state.
TEST(PeriodClose, ABadBillFileIsReportedAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::vector<std::string> bills;
        const char* message;
    };
    std::string damaged = bill_transaction("000200", '2', "01", 7000);
    put(damaged, BILL_AMOUNT, "0000700z");
    std::vector<std::string> no_trailer(OLD_BILLS.begin(), OLD_BILLS.end() - 1);
    std::vector<std::string> with_damage = OLD_BILLS;
    with_damage[5] = damaged;
    std::vector<std::string> header_missing = OLD_BILLS;
    header_missing.erase(header_missing.begin() + 4);
    std::vector<std::string> trailer_missing = OLD_BILLS;
    trailer_missing.erase(trailer_missing.begin() + 6);
    std::vector<std::string> last_trailer_missing = OLD_BILLS;
    last_trailer_missing.erase(last_trailer_missing.end() - 2);
    const Case cases[] = {
        {"no file trailer", no_trailer, "ERROR IN BILLFILE - MISSING TRAILER"},
        {"damaged amount", with_damage, "DAMAGED RECORD IN ARBILL.DAT  KEY 000200261210201"},
        {"account without header", header_missing, "DAMAGED RECORD IN ARBILL.DAT  KEY 000200261210201"},
        {"account without trailer", trailer_missing, "DAMAGED RECORD IN ARBILL.DAT  KEY 000200000000000"},
        {"last account without trailer", last_trailer_missing, "DAMAGED RECORD IN ARBILL.DAT  KEY 000500000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_fixture(dir.path(), 'P', c.bills);
        test::Run run = test::run_program(dir.path(), "KRV03005", "x");
        EXPECT_NE(run.find(c.message), nullptr);
        EXPECT_TRUE(run.keys_ran_out);  // the message waits for a key
        EXPECT_NE(run.last_program, "KRV03000");
        expect_unchanged(dir, 'P', c.bills);
    }
}

// Failures injected at a step of the close, before the new bill file is in place.
fs::path failure_dir;
const char* failing_step = nullptr;
void fail_at_step(const char* step) {
    if (std::string_view(step) != failing_step) return;
    if (std::string_view(step) == "replace") fs::remove(failure_dir / "ARNEWMST.DAT");
    if (std::string_view(step) == "backup") fs::create_directories(failure_dir / "ARBILL.BAK" / "in-the-way");
}

TEST(PeriodClose, AFailedBackupOrRenameIsReportedAndLeavesTheOldBillFile) {
    struct Case {
        const char* step;
        const char* message;
    };
    const Case cases[] = {
        {"backup", "FILE ERROR ON ARBILL.BAK  STATUS = 30"},
        {"replace", "FILE ERROR ON ARBILL.DAT  STATUS = 35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        TempDir dir;
        make_fixture(dir.path());
        failure_dir = dir.path();
        failing_step = c.step;
        period_close_step_hook = fail_at_step;
        test::Run run = test::run_program(dir.path(), "KRV03005", "x{ENTER}x");
        period_close_step_hook = nullptr;
        EXPECT_NE(run.find(c.message), nullptr);
        EXPECT_FALSE(run.keys_ran_out);
        EXPECT_EQ(run.return_code, 1);
        EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), OLD_BILLS);
        EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes('P'));
        EXPECT_FALSE(fs::exists(dir / "ARNEWMST.DAT"));
    }
}

// ---- kills ----

int steps_seen = 0;
int kill_at_step = 0;
void count_steps(const char*) { ++steps_seen; }
void kill_at(const char*) {
    if (++steps_seen == kill_at_step) ::raise(SIGKILL);
}

// Runs the close in a child process that is killed at the given step.
void run_killed_at(const fs::path& dir, int step) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        steps_seen = 0;
        kill_at_step = step;
        period_close_step_hook = kill_at;
        test::run_program(dir, "KRV03005", "x{ENTER}");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << step;
}

TEST(PeriodClose, AKillAtAnyStepLeavesTheOldOrTheNewBillFile) {
    int steps = 0;
    {
        TempDir dir;
        make_fixture(dir.path());
        steps_seen = 0;
        period_close_step_hook = count_steps;
        test::run_program(dir.path(), "KRV03005", "x{ENTER}");
        period_close_step_hook = nullptr;
        steps = steps_seen;
        ASSERT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    }
    ASSERT_GT(steps, 10);
    int old_seen = 0, new_seen = 0;
    for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        TempDir dir;
        make_fixture(dir.path());
        run_killed_at(dir.path(), step);
        std::vector<std::string> bills = test::dump(dir / "ARBILL.DAT");
        if (bills == new_bills()) {
            ++new_seen;
            EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), OLD_BILLS);
            continue;
        }
        ASSERT_EQ(bills, OLD_BILLS);
        ++old_seen;
        // The close can be made again from the unchanged bill file.
        char state = test::read_bytes(dir / "STATIC.DAT")[120 + 83 - 1];
        test::run_program(dir.path(), "KRV03005", state == 'C' ? "xy{ENTER}" : "x{ENTER}");
        EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
        EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), OLD_BILLS);
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

}  // namespace
}  // namespace krv
