// The database server ends the posting run's connection while the run goes on (an
// administrator, a restart, a cut line): the run ends on a file error that says so, nothing of
// it is kept, and running it again posts every transaction once. On a database the run holds
// its changes in memory and sends them in blocks, so the loss may show only at a later block or
// at the commit: these are the moments tried. Run when KORVENDA_TEST_DATABASE names a test server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/fault_point.h"
#include "runtime/postgres.h"
#include "tests/ar/posting_fixture.h"

namespace krv {
namespace {

using namespace test;
using namespace test::posting_fixture;

// The two accounts and 3,000 more in the bill file, and 6,000 transactions over the 3,000, so
// that the run reads the bill file in several windows and sends several blocks.
void make_many_accounts(const TempDir& dir) {
    make_two_accounts(dir);
    std::vector<std::string> bill = dump(dir / "ARBILL.DAT");
    for (int account = 200000; account < 203000; ++account) {
        const std::string chart = encode_unsigned(account, 6);
        bill.insert(bill.end() - 1, {account_header(chart, 100, 0), account_trailer(chart, 100, 0)});
    }
    load(dir / "ARBILL.DAT", bill);
    std::vector<std::string> transactions;
    for (int i = 0; i < 6000; ++i) {
        const std::string chart = encode_unsigned(200000 + i * 7 % 3000, 6);
        transactions.push_back(tran(chart, "2612" + std::to_string(10 + i % 18), '1', chart, "00120", 100 + i, '0'));
    }
    write_transactions(dir, transactions);
}

using postgres::Result;

// Ends every connection of another session that holds the bill or the patient file of dir's
// schema, and waits until they are gone.
void end_the_runs_connections(postgres::Connection& admin) {
    Result ended = admin.execute(
        "SELECT pg_terminate_backend(l.pid, 5000) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
        " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema()"
        " AND c.relname IN ('ARBILL.DAT', 'PATIENT.DAT') AND l.pid <> pg_backend_pid()");
    ASSERT_EQ(ended.status(), status::ok);
    ASSERT_GT(ended.rows(), 0) << "the run holds the bill file";
}

TEST(PostingOnADatabase, AServerGoneMidRunKeepsNothingAndRunningAgainPostsOnce) {
    const char* server = std::getenv(TEST_DATABASE_VARIABLE);
    if (!server) GTEST_SKIP() << "no test server (KORVENDA_TEST_DATABASE)";
    Files expected;
    {
        TempDir dir;
        make_many_accounts(dir);
        test::Run run = run_posting(dir);
        ASSERT_EQ(run.last_program, "KRV03000") << run.final_screen;
        expected = files_of(dir);
    }
    // The bill file's first write, one in the middle (blocks were sent before it), its last
    // (only the commit is left).
    for (int at : {1, 3000, 6000}) {
        SCOPED_TRACE("the connection ended at the bill file's write " + std::to_string(at));
        TempDir dir;
        make_many_accounts(dir);
        const Files before = files_of(dir);
        std::string error;
        std::unique_ptr<postgres::Connection> admin = postgres::Connection::open(database_url(server, dir.schema()),
                                                                                 error);
        ASSERT_TRUE(admin) << error;
        int writes = 0;
        fault::watch([&](const fault::Event& event) {
            if (event.operation == fault::Operation::write && event.file == "ARBILL.DAT" && ++writes == at)
                end_the_runs_connections(*admin);
        });
        test::Run run = run_posting(dir, "KRV03009", "x");
        fault::clear();
        EXPECT_TRUE(run.find("STATUS = 30") || run.final_screen.find("STATUS = 30") != std::string::npos)
            << run.final_screen;
        EXPECT_NE(run.last_program, "KRV03000") << "the run did not end as if it had posted";
        EXPECT_EQ(files_of(dir), before);
        run = run_posting(dir);
        ASSERT_EQ(run.last_program, "KRV03000") << run.final_screen;
        EXPECT_EQ(files_of(dir), expected);
    }
}

}  // namespace
}  // namespace krv
