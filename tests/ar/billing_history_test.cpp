// The billing history: what the posting run hands over is appended to ARHIST.DAT once, and the
// transaction file is emptied; transactions that are not posted are never taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/ar/posting_fixture.h"

namespace krv {
namespace {

using namespace test;
using namespace test::posting_fixture;
using test::read_bytes;
using test::TempDir;

std::string history_of(const std::vector<std::string>& transactions) {
    std::string bytes;
    for (const auto& t : transactions) bytes += t;
    return bytes;
}

TEST(BillingHistory, AppendsWhatWasPostedAndEmptiesTheTransactionFile) {
    TempDir dir;
    make_two_accounts(dir);
    set_billing_history(dir, 'Y');
    test::Run posted = run_posting(dir, "KRV03009", "", /*real_history=*/false);
    ASSERT_EQ(posted.last_program, "KRV03014");

    test::Run run = run_posting(dir, "KRV03014");
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(read_bytes(dir / "ARHIST.DAT"), history_of(two_account_transactions()));
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder());
    EXPECT_EQ(run.final_screen.substr(5 * 81 + 28, 24), "UPDATING BILLING HISTORY");
    EXPECT_EQ(run.final_screen.substr(8 * 81 + 33, 14), "DO NOT DISTURB");
    EXPECT_EQ(run.final_screen.substr(13 * 81 + 25, 27), "PROCESSING RECORD NUMBER 8 ");

    // The next run, with a lower-case answer, adds its own transactions after them.
    set_billing_history(dir, 'y');
    auto next = tran("000456", "261220", '2', "000456", "01234", 1000, '0');
    write_transactions(dir, {next});
    run = run_posting(dir);
    EXPECT_EQ(run.last_program, "KRV03000");
    auto all = two_account_transactions();
    all.push_back(next);
    EXPECT_EQ(read_bytes(dir / "ARHIST.DAT"), history_of(all));
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder());
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT").size(), 17u);
}

TEST(BillingHistory, LeavesTransactionsThatAreNotPostedAlone) {
    TempDir dir;
    make_two_accounts(dir);
    Files before = files_of(dir);
    test::Run run = run_posting(dir, "KRV03014");
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(files_of(dir), before);
    ASSERT_FALSE(run.snapshots.empty());
    EXPECT_TRUE(run.snapshots.back().pause);
    EXPECT_NE(run.snapshots.back().screen.find("NO POSTED TRANSACTIONS TO ADD TO THE BILLING HISTORY"),
              std::string::npos);
}

// A run that stopped after emptying the transaction file and before clearing its mark: a charge
// entered afterwards into the new file is posted, even when it is byte for byte the one posted.
TEST(BillingHistory, ChargeEnteredAgainAfterAStoppedHandOverIsPosted) {
    TempDir dir;
    make_two_accounts(dir);
    const auto charge = tran("000456", "261220", '1', "000456", "01110", 8000, '0');
    write_transactions(dir, {charge});
    set_billing_history(dir, 'Y');
    ASSERT_EQ(run_posting(dir, "KRV03009", "", /*real_history=*/false).last_program, "KRV03014");
    // What the hand-over leaves when it stops between emptying the file and clearing the mark:
    // a new file, which the entry program then appends the same charge to.
    test::remove_file(dir / "ARTRANS.DAT");
    write_transactions(dir, {charge});
    set_billing_history(dir, 'N');

    test::Run run = run_posting(dir);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder());
    std::vector<std::string> keys;
    for (const auto& r : test::dump(dir / "ARBILL.DAT")) keys.push_back(r.substr(0, 15));
    EXPECT_EQ(keys,
              (std::vector<std::string>{"000123000000000", "000123261203101", "000123999999999", "000456000000000",
                                        "000456261220101", "000456261220102", "000456999999999", "999999999999999"}));
}

// The charges a run keeps for want of a free sequence are not history yet: they stay.
TEST(BillingHistory, KeepsWhatThePostingRunDidNotPost) {
    TempDir dir;
    test::init_dir(dir.path());
    set_billing_history(dir, 'Y');
    const auto charge = tran("000777", "261201", '1', "000777", "00110", 100, '0');
    write_transactions(dir, std::vector<std::string>(101, charge));
    test::Run run = run_posting(dir);
    EXPECT_EQ(run.last_program, "KRV03000");
    EXPECT_EQ(read_bytes(dir / "ARHIST.DAT"), history_of(std::vector<std::string>(100, charge)));
    EXPECT_EQ(read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder() + charge);
}

}  // namespace
}  // namespace krv
