// Print statements (KRV03012) stopped dead before any one of its file operations, or with any
// one of them failing on a full disk: STATIC.DAT is whole, the old one or the one with the
// period state "P", and "P" only once every statement is on LPT1 whole.
#include <gtest/gtest.h>

#include <string>

#include "data/layouts.h"
#include "runtime/failure.h"
#include "tests/ar/statement_fixture.h"
#include "tests/support/fault.h"

namespace krv {
namespace {

using namespace test;
using namespace test::statement_fixture;
using test::read_bytes;
using test::TempDir;

// Two accounts that owe: 000100 (with 000101 billed to it) and 000200.
void make_fixture(const TempDir& dir) {
    test::init_dir(dir.path());
    write_system(dir, {.period_state = 'C'});
    load_people(dir, {{"000100", "SMITH", "JOHN"}, {"000101", "SMITH", "JANE", "000100"}, {"000200", "BROWN", "ALMA"}});
    load_procedures(dir);
    load_bills(dir, {
                        account_header("000100", 9000, 2000, 3000, 4000),
                        bill_line("000100", "261202", '1', "01", "000101", "01110", 5000),
                        account_trailer("000100", 14000),
                        account_header("000200", 1000, 1000),
                        bill_line("000200", "261211", '1', "01", "000200", "02140", 2500),
                        account_trailer("000200", 3500),
                    });
}

// The report's key wait, and one for a file-error report.
test::Run print(const TempDir& dir) { return test::run_program(dir.path(), "KRV03012", "xx"); }

struct Reference {
    std::string before, after, printout;
};

Reference reference() {
    Reference r;
    TempDir dir;
    make_fixture(dir);
    r.before = read_bytes(dir / "STATIC.DAT");
    test::Run run = print(dir);
    EXPECT_EQ(run.last_program, "KRV03000") << run.final_screen;
    r.after = read_bytes(dir / "STATIC.DAT");
    r.printout = lpt1(dir);
    EXPECT_EQ(r.after.substr(SYSTEM_LENGTH + SYS_PERIOD_STATE.position - 1, 1), "P");
    EXPECT_NE(r.printout.find("ACCOUNT: 000200"), std::string::npos);
    return r;
}

TEST(StatementsCrash, StoppedAtAnyFileOperationThePeriodStateIsPOnlyAfterEveryStatementPrinted) {
    const Reference ref = reference();
    int points = test::for_each_stop(make_fixture, print, [&](const TempDir& dir, const test::FaultAt&) {
        const std::string stopped = read_bytes(dir / "STATIC.DAT");
        EXPECT_TRUE(stopped == ref.before || stopped == ref.after);
        if (stopped == ref.after) {
            EXPECT_EQ(lpt1(dir), ref.printout) << "\"P\" recorded before the statements printed";
            return;
        }
        print(dir);
        EXPECT_EQ(read_bytes(dir / "STATIC.DAT"), ref.after);
        EXPECT_TRUE(lpt1(dir).ends_with(ref.printout));
    });
    EXPECT_GT(points, 5);
}

TEST(StatementsCrash, AFailedOperationIsReportedAndLeavesThePeriodStateAsItWas) {
    const Reference ref = reference();
    int reported = 0;
    test::for_each_failure(status::disk_full, make_fixture, print,
                           [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
                               const std::string left = read_bytes(dir / "STATIC.DAT");
                               if (failed.find("STATUS = 34")) {
                                   ++reported;
                                   EXPECT_EQ(failed.return_code, FATAL_END);
                                   EXPECT_EQ(left, ref.before);
                               } else {
                                   EXPECT_EQ(left, ref.after) << "a failure passed over in silence";
                                   EXPECT_EQ(lpt1(dir), ref.printout);
                               }
                           });
    EXPECT_GT(reported, 5);
}

}  // namespace
}  // namespace krv
