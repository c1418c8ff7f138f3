// A posting run stopped dead at any moment (a power cut, kill -9) and then run again leaves the
// bill file, the patient dates, the transaction file and the billing history as one run would
// have, with every transaction posted once.
//
// The run goes in a child process that the fault point stops dead before its n-th file
// operation (no destructor, no commit, no flush runs), or that is killed by SIGKILL after a delay.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ar/posting.h"
#include "runtime/fault_point.h"
#include "tests/ar/posting_fixture.h"
#include "tests/support/fault.h"
#include "tools/commands.h"

namespace krv {
namespace {

using namespace test;
using namespace test::posting_fixture;
using test::read_bytes;
using test::TempDir;

void run_killed_after(const TempDir& dir, long microseconds) {
    pid_t child = ::fork();
    if (child == 0) {
        run_posting(dir);
        ::_exit(0);
    }
    timespec delay{microseconds / 1000000, (microseconds % 1000000) * 1000};
    ::nanosleep(&delay, nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// The operator starts the posting run again, once, when the transaction file is not empty.
void run_again(const TempDir& dir) {
    if (read_bytes(dir / "ARTRANS.DAT") != transaction_placeholder()) {
        test::Run run = run_posting(dir);
        ASSERT_EQ(run.return_code, 0) << run.final_screen;
        ASSERT_EQ(run.last_program, "KRV03000");
    }
    ASSERT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder());
}

// The same when the run keeps `kept` for a run after the close: runs again until that is all
// the transaction file holds.
void run_again_keeping(const TempDir& dir, const std::string& kept) {
    if (read_bytes(dir / "ARTRANS.DAT") != transaction_placeholder() + kept) {
        test::Run run = run_posting(dir);
        ASSERT_EQ(run.return_code, 0) << run.final_screen;
        ASSERT_EQ(run.last_program, "KRV03000");
    }
    ASSERT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder() + kept);
}

// The period close, its totals report bypassed.
void close_period(const TempDir& dir) {
    test::Run run = test::run_program(dir.path(), "KRV03005", "x{ENTER}");
    ASSERT_EQ(run.last_program, "KRV03000") << run.final_screen;
}

// Charges entered after a stop, for both accounts: the first account's patient record was
// rewritten by the stopped run's dates before the second's was.
const std::string LATE_CHARGE = tran("000123", "261222", '1', "000124", "00410", 5100, 'Y') +
                                tran("000456", "261221", '1', "000124", "00330", 7700, 'Y');

// The two accounts; with the billing history on; or with a bill file of many pages beside them,
// more than the run has transactions, so that the run changes the bill file in place under its
// journal rather than on a copy.
enum class Fixture { plain, history, many_pages };

void make_fixture(const TempDir& dir, Fixture fixture) {
    make_two_accounts(dir);
    if (fixture == Fixture::history) set_billing_history(dir, 'Y');
    if (fixture == Fixture::many_pages) {
        std::vector<std::string> bill = test::dump(dir / "ARBILL.DAT");
        for (int account = 200000; account < 203000; ++account) {
            std::string chart = encode_unsigned(account, 6);
            bill.insert(bill.end() - 1, {account_header(chart, 100, 0), account_trailer(chart, 100, 0)});
        }
        test::load(dir / "ARBILL.DAT", bill);
    }
}

struct Reference {
    Files before, after, after_late_charge, after_close;
    std::string report;
};

Reference reference_runs(Fixture history) {
    Reference r;
    TempDir dir;
    make_fixture(dir, history);
    r.before = files_of(dir);
    run_again(dir);
    r.after = files_of(dir);
    r.report = read_bytes(dir / "LPT1");
    {
        TempDir closed;
        test::copy_installation(dir, closed);
        close_period(closed);
        r.after_close = files_of(closed);
    }
    test::write_bytes(dir / "ARTRANS.DAT", read_bytes(dir / "ARTRANS.DAT") + LATE_CHARGE);
    run_again(dir);
    r.after_late_charge = files_of(dir);
    return r;
}

// For n = 1, 2, ... a fresh fixture in which the posting run is stopped before its n-th file
// operation, until a run ends before that; `check` gets the directory each stopped run left.
// Returns how many runs were stopped.
template <typename Check>
int for_each_stopped_run(Fixture history, Check check) {
    return test::for_each_stop([&](const TempDir& dir) { make_fixture(dir, history); },
                               [](const TempDir& dir) { return run_posting(dir); },
                               [&](const TempDir& dir, const test::FaultAt&) { check(dir); });
}

class PostingCrash : public ::testing::TestWithParam<Fixture> {};

TEST_P(PostingCrash, StoppedAtAnyFileOperationThenRunAgainPostsEachTransactionOnce) {
    const Fixture history = GetParam();
    const Reference ref = reference_runs(history);
    ASSERT_NE(ref.after.bill, ref.before.bill);

    int points = for_each_stopped_run(history, [&](const TempDir& dir) {
        // The bill file holds the whole run or nothing of it.
        Files stopped = files_of(dir);
        EXPECT_TRUE(stopped.bill == ref.before.bill || stopped.bill == ref.after.bill);
        // A power cut can leave part of a record at the end of a history being appended to.
        if (!stopped.history.empty() && stopped.transactions != transaction_placeholder())
            test::write_bytes(dir / "ARHIST.DAT", stopped.history + "0004562612");

        run_again(dir);
        EXPECT_EQ(files_of(dir), ref.after);
        // A run stopped before its commit printed part of the report at most; the run after it
        // prints it whole. A run stopped after its commit had printed it whole already.
        std::string lpt1 = read_bytes(dir / "LPT1");
        EXPECT_TRUE(lpt1.ends_with(ref.report));
        EXPECT_LE(lpt1.size(), 2 * ref.report.size());
    });
    EXPECT_GT(points, 40);
}

// Charges entered after the crash and before the next posting run are posted with it, and the
// transactions posted before the crash are not posted again.
TEST_P(PostingCrash, TransactionsEnteredAfterTheStopArePostedOnceToo) {
    const Fixture history = GetParam();
    const Reference ref = reference_runs(history);
    for_each_stopped_run(history, [&](const TempDir& dir) {
        test::write_bytes(dir / "ARTRANS.DAT", read_bytes(dir / "ARTRANS.DAT") + LATE_CHARGE);
        run_again(dir);
        EXPECT_EQ(files_of(dir), ref.after_late_charge);
    });
}

// A period close between a run stopped after its commit and the run that finishes it: the
// transactions the closed period holds are not posted again.
TEST_P(PostingCrash, PeriodCloseBeforeTheRunAgainPostsNothingTwice) {
    const Fixture history = GetParam();
    const Reference ref = reference_runs(history);
    int points = 0;  // runs stopped after their commit and before the transaction file was emptied
    for_each_stopped_run(history, [&](const TempDir& dir) {
        Files stopped = files_of(dir);
        if (stopped.bill != ref.after.bill || stopped.transactions == transaction_placeholder()) return;
        ++points;
        close_period(dir);
        run_again(dir);
        EXPECT_EQ(files_of(dir), ref.after_close);
    });
    EXPECT_GT(points, history == Fixture::history ? 5 : 3);
}

// A backup taken after a run stopped at any moment after its commit, restored: the restored
// installation posts every transaction once (the stopped run's bill file names the very
// transaction file it posted, which in a copy is another). A run stopped before its commit
// changed nothing that a restore could post twice.
TEST_P(PostingCrash, StoppedThenBackedUpAndRestoredPostsEachTransactionOnce) {
    const Fixture history = GetParam();
    const Reference ref = reference_runs(history);
    int marked = 0;  // archives made while a stopped run's mark stood
    for_each_stopped_run(history, [&](const TempDir& dir) {
        if (files_of(dir).bill != ref.after.bill) return;
        TempDir elsewhere, restored;
        const std::filesystem::path archive = elsewhere / "office.tar";
        std::ostringstream out, err;
        ASSERT_EQ(backup_installation(dir.path(), archive, true, out, err), 0) << err.str();
        ASSERT_EQ(test::restore_into(archive, restored, out, err), 0) << err.str();
        IndexedFile bill = bill_file(restored.path());
        ASSERT_EQ(bill.open(OpenMode::input), status::ok);
        if (!bill.mark(posting::MARK_NAME).empty()) ++marked;
        std::ignore = bill.close();

        run_again(restored);
        EXPECT_EQ(files_of(restored), ref.after);
        // A plain copy, as an archive of a backup that carried no mark holds it: the restore
        // tells by the digest alone.
        TempDir copied;
        test::copy_installation(dir, copied);
        ASSERT_FALSE(posting::carry_mark_into_copy(copied.path(), nullptr).failed());
        run_again(copied);
        EXPECT_EQ(files_of(copied), ref.after);
    });
    EXPECT_GT(marked, 3);
}

// Killed at any moment, also inside the file layer: within SQLite's commit, the rename that
// empties the transaction file, an append to the history.
TEST_P(PostingCrash, KilledAfterRandomDelays) {
    const Fixture history = GetParam();
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back(tran(i % 2 ? "000123" : "000456", "2612" + std::to_string(10 + i / 6 % 18),
                            static_cast<char>('1' + i / 2 % 3), "000124", "00120", 100 + i, i % 5 ? '0' : 'Y'));
    auto make = [&](const TempDir& dir) {
        make_fixture(dir, history);
        write_transactions(dir, many);
    };
    Files expected;
    long duration = 0;
    {
        TempDir dir;
        make(dir);
        auto start = std::chrono::steady_clock::now();
        run_again(dir);
        duration =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        expected = files_of(dir);
    }
    std::mt19937 random(history == Fixture::history ? 7 : 3);
    for (int trial = 0; trial < 25; ++trial) {
        // Most of a run goes to posting; the later half of it holds the commit and the hand-overs.
        long delay = std::uniform_int_distribution<long>(trial % 3 ? duration / 2 : 0, duration + duration / 5)(random);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " microseconds");
        TempDir dir;
        make(dir);
        run_killed_after(dir, delay);
        run_again(dir);
        EXPECT_EQ(files_of(dir), expected);
    }
}

// A file operation that fails (a full disk: "34") is reported, or costs nothing; it leaves the
// bill file whole, and once the fault is mended, running again posts each transaction once.
TEST_P(PostingCrash, AnyFailedFileOperationIsReportedAndRunningAgainPostsEachTransactionOnce) {
    const Fixture history = GetParam();
    const Reference ref = reference_runs(history);
    int failures = test::for_each_failure(
        status::disk_full, [&](const TempDir& dir) { make_fixture(dir, history); },
        [](const TempDir& dir) { return run_posting(dir, "KRV03009", "x"); },
        [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
            Files left = files_of(dir);
            EXPECT_TRUE(left.bill == ref.before.bill || left.bill == ref.after.bill);
            // A message that ends the run stays on the screen; one that carries on waits for a key.
            bool reported = failed.find("STATUS = 34") || failed.final_screen.find("STATUS = 34") != std::string::npos;
            if (!reported) {
                EXPECT_EQ(left, ref.after) << "a failure passed over in silence";
            }
            run_again(dir);
            EXPECT_EQ(files_of(dir), ref.after);
        });
    EXPECT_GT(failures, 50);
}

// Transactions kept for want of a free sequence: a run stopped at any moment and run again keeps
// them, and only them, in the transaction file (and out of the history), and posts the others once.
TEST_P(PostingCrash, StoppedRunKeepsWhatFoundNoFreeSequence) {
    const Fixture history = GetParam();
    const auto charge = tran("000777", "261201", '1', "000777", "00110", 100, '0');
    auto make = [&](const TempDir& dir) {
        make_fixture(dir, history);
        // Account 000777 holds all hundred sequences of its charges of 12/01/26 already.
        std::vector<std::string> bill = test::dump(dir / "ARBILL.DAT");
        std::vector<std::string> full{account_header("000777", 0, 0)};
        for (int seq = 1; seq <= 100; ++seq)
            full.push_back(bill_tran("000777261201"
                                     "1" +
                                         encode_unsigned(seq % 100, 2),
                                     "000777", "00110", "00000100", '0'));
        full.push_back(account_trailer("000777", 10000, 0));
        bill.insert(bill.end() - 1, full.begin(), full.end());
        test::load(dir / "ARBILL.DAT", bill);
        auto transactions = two_account_transactions();
        transactions.insert(transactions.begin() + 2, charge);
        write_transactions(dir, transactions);
    };
    Files expected;
    {
        TempDir dir;
        make(dir);
        run_again_keeping(dir, charge);
        expected = files_of(dir);
    }
    ASSERT_EQ(expected.transactions, transaction_placeholder() + charge);
    test::for_each_stop(
        make, [](const TempDir& dir) { return run_posting(dir); },
        [&](const TempDir& dir, const test::FaultAt&) {
            run_again_keeping(dir, charge);
            EXPECT_EQ(files_of(dir), expected);
        });
}

INSTANTIATE_TEST_SUITE_P(History, PostingCrash,
                         ::testing::Values(Fixture::plain, Fixture::history, Fixture::many_pages),
                         [](const auto& info) {
                             return info.param == Fixture::plain     ? "no_history"
                                    : info.param == Fixture::history ? "history"
                                                                     : "many_pages";
                         });

// A failed change before the commit gives the file error report and leaves every file as it
// was; one after it (emptying the transaction file) leaves the run committed, its transactions
// still there for the run that finishes the work.
TEST(PostingFailure, AFailedWriteGetsTheFileErrorReportAndLeavesTheFilesWhole) {
    const Reference ref = reference_runs(Fixture::plain);
    Files committed = ref.after;
    committed.transactions = ref.before.transactions;
    struct Case {
        fault::Operation operation;
        const char* file;
        const char* message;
        const Files& left;
    };
    const Case cases[] = {
        {fault::Operation::rewrite, "PATIENT.DAT", "FILE ERROR ON PATIENT.DAT  STATUS = 34", ref.before},
        {fault::Operation::set_mark, "ARBILL.DAT", "FILE ERROR ON ARBILL.DAT  STATUS = 34", ref.before},
        {fault::Operation::commit, "ARBILL.DAT", "FILE ERROR ON ARBILL.DAT  STATUS = 34", ref.before},
        {fault::Operation::write, "ARTRANS.DAT", "FILE ERROR ON ARTRANS.DAT  STATUS = 34", committed},
    };
    auto setup = [](const TempDir& dir) { make_fixture(dir, Fixture::plain); };
    auto post = [](const TempDir& dir) { return run_posting(dir, "KRV03009", "x"); };
    const auto operations = test::operations_of(setup, post);
    for (const Case& c : cases) {
        std::int64_t n = test::find_operation(operations, c.operation, c.file);
        SCOPED_TRACE(c.message);
        ASSERT_GT(n, 0);
        TempDir dir;
        setup(dir);
        test::Run run = test::run_failing_at(dir, n, status::disk_full, post);
        EXPECT_NE(run.find(c.message), nullptr);
        EXPECT_EQ(run.return_code, FATAL_END);
        EXPECT_EQ(files_of(dir), c.left);
        run_again(dir);
        EXPECT_EQ(files_of(dir), ref.after);
    }
}

}  // namespace
}  // namespace krv
