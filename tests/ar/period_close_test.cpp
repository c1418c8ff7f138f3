// The period close: aging by one period, payments carried down, settled accounts dropped,
// chart 000000 records passed through, the warning, STATIC.DAT, the totals box and report,
// ARBILL.BAK; bad bill files and failed renames; and kills at every step of the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/record_file.h"
#include "tests/ar/helpers.h"
#include "tests/support/disk_stop.h"
#include "tests/support/fault.h"
#include "tests/support/fixture.h"
#include "tools/commands.h"

namespace krv {
namespace {

using namespace test;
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
    std::ignore = file.close();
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
    EXPECT_FALSE(test::file_exists(dir / "ARBILL.BAK"));
    EXPECT_FALSE(test::file_exists(dir / "ARNEWMST.DAT"));
}

TEST(PeriodClose, AgesEveryAccountAndKeepsTheOldFileAsBackup) {
    TempDir dir;
    make_fixture(dir.path());
    test::write_bytes(dir / "ARKEY.BAK", "stale");
    test::Run run = test::run_program(dir.path(), "KRV03005", "x{F1}");
    EXPECT_EQ(run.last_program, "KRV03000");

    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), OLD_BILLS);
    EXPECT_FALSE(test::file_exists(dir / "ARNEWMST.DAT"));
    EXPECT_FALSE(test::file_exists(dir / "ARKEY.BAK"));
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes('C'));

    const auto* box = run.find("TOTALS FOR PERIOD");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->line, 18);
    EXPECT_EQ(box->column, 39);
    auto at = [&](int line, int column, std::size_t n) { return columns(test::Run::line(*box, line), column, n); };
    EXPECT_EQ(at(6, 11, 3), "╔══");
    EXPECT_EQ(at(8, 12, 57), std::string(57, ' '));  // the blinking DO NOT DISTURB is not left inside
    // the picture's 5 integer digits, and a total of 100,000.00 or more shown whole
    EXPECT_EQ(at(9, 31, 26), "Total Charges:$123,456.78 ");
    EXPECT_EQ(at(10, 30, 27), "Total Payments:    $678.00 ");
    EXPECT_EQ(at(11, 21, 36), "Total Insurance Charges:       $.00 ");
    EXPECT_EQ(at(12, 20, 37), "Total Insurance Payments:  $2,500.00 ");
    EXPECT_EQ(at(13, 18, 39), "Total (net) of Adjustments:$250,000.00-");
    EXPECT_EQ(at(16, 19, 44), "To print a report of these totals press [F1]");

    const std::string rule(80, '=');
    EXPECT_EQ(test::read_bytes(dir / "LPT1"),
              std::string(33, ' ') + "PERIOD TOTALS\n" + "DATE:  12/22/26\n" + rule + "\n\n\n" + std::string(21, ' ') +
                  "ACCUMULATED CHARGES: $123,456.78\n" + std::string(20, ' ') + "ACCUMULATED PAYMENTS:     $678.00\n" +
                  std::string(11, ' ') + "ACCUMULATED INSURANCE CHARGES:        $.00\n" + std::string(10, ' ') +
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
    EXPECT_FALSE(test::file_exists(dir / "LPT1"));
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
    // Left on purpose, the close is no stopped one: the next asks as the period state says.
    test::Run again = test::run_program(dir.path(), "KRV03005", "xN");
    EXPECT_NE(again.find("W A R N I N G"), nullptr);
    EXPECT_EQ(again.find("DID NOT FINISH"), nullptr);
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
    std::vector<std::string> unknown_type = OLD_BILLS;
    unknown_type[5] = bill_transaction("000200", '7', "01", 7000);
    const Case cases[] = {
        {"record of an unknown type", unknown_type, "DAMAGED RECORD IN ARBILL.DAT  KEY 000200261210701"},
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

// A close that cannot read STATIC.DAT says so and never writes it: writing back a copy it could
// not read would wipe the practice's identity, its options and every password.
TEST(PeriodClose, ASystemDataFileThatCannotBeReadIsReportedAndKept) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* report;
    };
    const Case cases[] = {
        {"junk appended", system_bytes('P') + "JUNK", "FILE ERROR ON STATIC.DAT  STATUS = 98"},
        {"one record short", system_bytes('P').substr(0, 240), "FILE ERROR ON STATIC.DAT  STATUS = 10"},
        {"empty", "", "FILE ERROR ON STATIC.DAT  STATUS = 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_fixture(dir.path());
        test::write_bytes(dir / "STATIC.DAT", c.bytes);
        test::Run run = test::run_program(dir.path(), "KRV03005", "{ENTER}{ENTER}{ENTER}");
        EXPECT_EQ(run.return_code, 1);
        EXPECT_NE(run.final_screen.find(c.report), std::string::npos) << run.final_screen;
        EXPECT_TRUE(test::read_bytes(dir / "STATIC.DAT") == c.bytes);
        EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), OLD_BILLS);
    }
    TempDir missing;
    make_fixture(missing.path());
    test::remove_file(missing / "STATIC.DAT");
    test::Run run = test::run_program(missing.path(), "KRV03005", "{ENTER}{ENTER}{ENTER}");
    EXPECT_NE(run.final_screen.find("FILE ERROR ON STATIC.DAT  STATUS = 35"), std::string::npos);
    EXPECT_FALSE(test::file_exists(missing / "STATIC.DAT"));
}

void setup_close(const TempDir& dir) { make_fixture(dir.path()); }

// The close with its totals report bypassed, then any key for a message it shows.
test::Run close_period(const TempDir& dir) { return test::run_program(dir.path(), "KRV03005", "x{ENTER}x"); }

// Failures of the steps around the new bill file: the old backup cannot be deleted, the new
// file is gone at the rename, the directory cannot be synced after it.
TEST(PeriodClose, AFailedBackupOrRenameIsReportedAndLeavesTheOldBillFile) {
    struct Case {
        const char* what;
        fault::Operation operation;
        const char* file;
        Status status;
        const char* message;
    };
    const Case cases[] = {
        {"backup", fault::Operation::delete_file, "ARBILL.BAK", status::io_error,
         "FILE ERROR ON ARBILL.BAK  STATUS = 30"},
        {"replace", fault::Operation::rename_file, "ARNEWMST.DAT", status::missing_file,
         "FILE ERROR ON ARBILL.DAT  STATUS = 35"},
    };
    const auto operations = test::operations_of(setup_close, close_period);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t n = test::find_operation(operations, c.operation, c.file, true);
        ASSERT_GT(n, 0);
        TempDir dir;
        setup_close(dir);
        test::Run run = test::run_failing_at(dir, n, c.status, close_period);
        EXPECT_NE(run.find(c.message), nullptr);
        EXPECT_FALSE(run.keys_ran_out);
        EXPECT_EQ(run.return_code, 1);
        EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), OLD_BILLS);
        EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes('P'));
        EXPECT_FALSE(test::file_exists(dir / "ARNEWMST.DAT"));
    }
}

// Once the new bill file is in place the period is closed, whatever fails after it: the failure
// is shown and SYS-PERIOD-STATE stays "C", or a second close would age every account twice.
TEST(PeriodClose, AFailureAfterTheRenameIsReportedAndTheCloseStands) {
    const auto operations = test::operations_of(setup_close, close_period);
    std::int64_t sync = test::find_operation(operations, fault::Operation::rename_file, "ARNEWMST.DAT");
    ASSERT_GT(sync, 0);
    while (sync <= static_cast<std::int64_t>(operations.size()) &&
           operations[static_cast<std::size_t>(sync - 1)].operation != fault::Operation::sync_to_disk)
        ++sync;
    ASSERT_LE(sync, static_cast<std::int64_t>(operations.size()));
    TempDir dir;
    setup_close(dir);
    test::Run run = test::run_failing_at(dir, sync, status::io_error, close_period);
    EXPECT_NE(run.find("FILE ERROR ON ARBILL.DAT  STATUS = 30"), nullptr);
    EXPECT_EQ(run.return_code, 1);
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), OLD_BILLS);
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes('C'));
}

// Where the file system makes no second name for a file, ARBILL.BAK is a whole copy.
TEST(PeriodClose, WithoutALinkTheBackupIsACopy) {
    const auto operations = test::operations_of(setup_close, close_period);
    std::int64_t link = test::find_operation(operations, fault::Operation::link_file, "ARBILL.DAT");
    ASSERT_GT(link, 0);
    TempDir dir;
    setup_close(dir);
    test::Run run = test::run_failing_at(dir, link, status::io_error, close_period);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), OLD_BILLS);
    EXPECT_FALSE(test::file_exists(dir / "ARBILL.BAK.NEW"));
}

// ---- kills ----

// A close stopped anywhere and started again with the keys an operator gives ("N" answers
// whatever it asks after the start screen): the accounts are aged exactly once, ARBILL.BAK is
// the old file, and the statements warning, which would ask the wrong question, never shows.
struct Seen {
    int unfinished = 0;  // stopped before the rename, with the new file complete
    int renamed = 0;     // stopped after the rename, before the close had finished
    int complete = 0;    // stopped after the close had finished
    friend bool operator==(const Seen&, const Seen&) = default;
};

void expect_closed_once_when_run_again(const TempDir& dir, Seen& seen) {
    std::vector<std::string> bills = test::dump(dir / "ARBILL.DAT");
    ASSERT_TRUE(bills == OLD_BILLS || bills == new_bills());
    if (bills == new_bills()) {
        EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), OLD_BILLS);
    }
    test::Run again = test::run_program(dir.path(), "KRV03005", "xN");
    EXPECT_EQ(again.find("W A R N I N G"), nullptr);
    EXPECT_EQ(again.last_program, "KRV03000");
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());
    EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), OLD_BILLS);
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes('C'));
    if (again.find("DID NOT FINISH")) ++seen.unfinished;
    if (again.find("IT HAD STOPPED AFTER THE BILL FILE WAS REPLACED")) ++seen.renamed;
    if (again.find("CLOSE ANOTHER PERIOD (Y/N)?")) ++seen.complete;
}

// So does an installation restored from a backup taken after the stop: the close's marks are
// in the bill file the archive holds.
TEST(PeriodClose, AKillAtAnyStepThenTheCloseAgainAgesOnce) {
    Seen seen, restored_seen;
    int stops = test::for_each_stop(setup_close, close_period, [&](const TempDir& dir, const test::FaultAt&) {
        TempDir elsewhere, restored;
        std::ostringstream out, err;
        ASSERT_EQ(backup_installation(dir.path(), elsewhere / "office.tar", false, out, err), 0) << err.str();
        ASSERT_EQ(test::restore_into(elsewhere / "office.tar", restored, out, err), 0) << err.str();
        expect_closed_once_when_run_again(dir, seen);
        expect_closed_once_when_run_again(restored, restored_seen);
    });
    EXPECT_GT(stops, 10);
    EXPECT_GT(seen.unfinished, 0);
    EXPECT_GT(seen.renamed, 0);
    EXPECT_GT(seen.complete, 0);
    EXPECT_EQ(restored_seen, seen);
}

// The same at every change SQLite makes on disk, inside the commits of the marks and of the
// new file (the last change of a run is its last commit, so no stop here finds it complete,
// and STATIC.DAT is no database, so none finds the new file waiting for its rename).
TEST(PeriodClose, AKillAtAnyDiskChangeThenTheCloseAgainAgesOnce) {
    int stopped = 0;
    Seen seen;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("stopped at change " + std::to_string(n));
        TempDir dir;
        setup_close(dir);
        if (!test::stopped_at_disk_change(n, [&] { close_period(dir); })) break;
        ++stopped;
        expect_closed_once_when_run_again(dir, seen);
    }
    EXPECT_GT(stopped, 5);
    EXPECT_GT(seen.renamed, 0);
}

// A full disk at any step of the close: a close that did not happen is reported and undone, one
// that did (the new bill file in place) shows no failure (but for the sync that makes its
// rename last, as any failure of it is); either way the close run again ages every account
// once. A close mark that the full disk kept on the new file does not stop the next period's
// close.
TEST(PeriodClose, AFullDiskIsReportedOnlyWhenTheCloseDidNotHappen) {
    Seen seen;
    int reported = 0, closed = 0;
    test::for_each_failure(status::disk_full, setup_close, close_period,
                           [&](const TempDir& dir, const test::FaultAt& at, const test::Run& failed) {
                               const bool in_place = test::dump(dir / "ARBILL.DAT") == new_bills();
                               const bool shown = failed.find("STATUS = 34") != nullptr;
                               if (at.event.operation != fault::Operation::sync_to_disk) {
                                   EXPECT_NE(in_place, shown);
                               }
                               if (!in_place) {
                                   EXPECT_TRUE(shown);
                                   ++reported;
                                   EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), system_bytes('P'));
                               } else if (!shown) {
                                   ++closed;
                                   EXPECT_EQ(failed.last_program, "KRV03000");
                               }
                               expect_closed_once_when_run_again(dir, seen);
                           });
    EXPECT_GT(reported, 3);
    EXPECT_GT(closed, 0);

    const auto operations = test::operations_of(setup_close, close_period);
    const std::int64_t last_mark = test::find_operation(operations, fault::Operation::set_mark, "ARBILL.DAT", true);
    ASSERT_GT(last_mark, 0);
    TempDir dir;
    setup_close(dir);
    test::run_failing_at(dir, last_mark, status::disk_full, close_period);
    IndexedFile bills = bill_file(dir.path());
    ASSERT_EQ(bills.open(OpenMode::io), status::ok);
    ASSERT_FALSE(bills.mark("close").empty());
    ASSERT_EQ(bills.write(bill_transaction("000100", '1', "01", 100)), status::ok);
    ASSERT_EQ(bills.close(), status::ok);
    test::write_bytes(dir / "STATIC.DAT", system_bytes('P'));
    test::Run next = test::run_program(dir.path(), "KRV03005", "x{ENTER}");
    EXPECT_EQ(next.find("IS COMPLETE"), nullptr);
    EXPECT_EQ(bill_records(dir / "ARBILL.BAK").size(), new_bills().size() + 1);
}

// A close started again on the very bill file the last close made says so; "Y" closes another
// period all the same.
TEST(PeriodClose, ACloseAgainOnTheFileTheLastCloseMadeAsksFirst) {
    TempDir dir;
    make_fixture(dir.path());
    close_period(dir);
    test::Run declined = test::run_program(dir.path(), "KRV03005", "xN");
    ASSERT_NE(declined.find("CLOSE ANOTHER PERIOD (Y/N)?"), nullptr);
    EXPECT_NE(declined.find("THE PERIOD CLOSE OF"), nullptr);
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), new_bills());

    test::Run again = test::run_program(dir.path(), "KRV03005", "xYY{ENTER}");
    EXPECT_NE(again.find("W A R N I N G"), nullptr);
    EXPECT_NE(test::dump(dir / "ARBILL.DAT"), new_bills());
    EXPECT_EQ(bill_records(dir / "ARBILL.BAK"), new_bills());

    // Anything changed since the close (a posting run, a prior account) makes the next close
    // an ordinary one.
    TempDir changed;
    make_fixture(changed.path());
    close_period(changed);
    IndexedFile bills = bill_file(changed.path());
    ASSERT_EQ(bills.open(OpenMode::io), status::ok);
    ASSERT_EQ(bills.write(bill_transaction("000100", '1', "01", 100)), status::ok);
    ASSERT_EQ(bills.close(), status::ok);
    test::Run ordinary = test::run_program(changed.path(), "KRV03005", "xN");
    EXPECT_EQ(ordinary.find("CLOSE ANOTHER PERIOD (Y/N)?"), nullptr);
    EXPECT_NE(ordinary.find("W A R N I N G"), nullptr);
}

}  // namespace
}  // namespace krv
